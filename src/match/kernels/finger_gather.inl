// The generic body of the finger gathering kernel (the neighbour counts and
// grid places of the laid-out groups of a VoteBatch), written once over the
// lane layer and compiled once per instruction set: baseline.cpp includes
// this file for the x86-64 baseline, avx2.cpp for AVX2. The includer opens
// namespace R7Q_6_6::detail::<its target>; everything called from here is
// inline in the lane layer's per-target namespace or a constant table.

// FingerVoteGroups (generic.h): for each of the `groups` groups laid out in
// b (owner, first slot, lanes within the scan), the agreement counts of the
// owner's block against the blocks of its eight slots, their cells, and the
// listing of the lanes that vote, lie on the grid and lie within the scan.
void FingerVoteGroups(const FingerGallery& gal, const FingerSample& s, VoteBatch& b, int groups) {
  int count = 0;
  for (int g = 0; g < groups; ++g) {
    const int j = b.owner[g], slot = b.slot[g];
    const unsigned voting =
        AgreementCountsOfEight(gal.block[j], s.blocks + 8 * slot, kStandardNbrMask, b.agreement + 8 * g);
    const unsigned on = OnGridOfEight(s.x.v + slot, s.y.v + slot, gal.bx8[j], gal.by8[j], b.cell + 8 * g);
    const unsigned bits = voting & on & b.lanes[g];
    StoreSetLanes16(b.listed + count, 8 * g, bits);
    count += kBitCount.n[bits];
  }
  b.groups = groups;
  b.count = count;
}
