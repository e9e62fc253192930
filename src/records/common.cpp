// common.cpp - what the record readers and writers share (see common.h).
#include "records/common.h"

#include <cmath>

namespace r7q {
namespace records {

// Halves go towards positive infinity: 22.5 gives 23, -2.5 gives -2.
long long RoundHalfUp(double v) { return static_cast<long long>(std::floor(v + 0.5)); }

// fmod keeps the sign of its argument, so -90 stays -90 and is then lifted to 270. Non-finite
// input becomes 0 here; writers that must refuse it call CheckDirection first.
double NormalizeDegrees(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  // A tiny negative remainder plus 360 can round to exactly 360.0, which lies outside the
  // half-open range.
  return d >= 360.0 ? 0.0 : d;
}

unsigned IsoAngleOf(double degrees) {
  return static_cast<unsigned>(RoundHalfUp(NormalizeDegrees(degrees) * 256.0 / 360.0) % 256);
}
// Likewise 359 degrees is 179.5 units, rounds to 180 and wraps to 0, so the result stays within
// the 0..179 that the readers accept.
unsigned AnsiAngleOf(double degrees) {
  return static_cast<unsigned>(RoundHalfUp(NormalizeDegrees(degrees) / 2.0) % 180);
}

std::string ViewName(int view) { return "view " + std::to_string(view); }
std::string MinutiaName(int view, int k) { return ViewName(view) + " minutia " + std::to_string(k); }

void CheckInsideImage(const Record& r, const std::string& view_name) {
  for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
    const Minutia& m = r.minutiae[k];
    const std::string name = view_name + " minutia " + std::to_string(k);
    if (r.width > 0 && m.x >= r.width)
      Fail(name + ": x " + std::to_string(m.x) + " is outside the image width " + std::to_string(r.width));
    if (r.height > 0 && m.y >= r.height)
      Fail(name + ": y " + std::to_string(m.y) + " is outside the image height " + std::to_string(r.height));
  }
}

// Run before a view's minutiae are packed into words. Coordinates are checked against the field's
// range first, then against the image where its size is stated, so an image of size 0 still has
// the range limit.
void CheckWritable(const Record& r, const std::string& view_name, int max_coordinate) {
  for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
    const Minutia& m = r.minutiae[k];
    const std::string name = view_name + " minutia " + std::to_string(k);
    ByteWriter::check(m.x, max_coordinate, name + " x");
    ByteWriter::check(m.y, max_coordinate, name + " y");
    if (r.width > 0 && m.x >= r.width)
      Fail(name + " x " + std::to_string(m.x) + " is outside the image width " + std::to_string(r.width),
           kInvalidArgument);
    if (r.height > 0 && m.y >= r.height)
      Fail(name + " y " + std::to_string(m.y) + " is outside the image height " + std::to_string(r.height),
           kInvalidArgument);
    const int type = static_cast<int>(m.type);
    // The type fills two bits and 3 is the reserved value, which would be read back as other.
    if (type < 0 || type > 2) Fail(name + " type " + std::to_string(type) + " is not a minutia type", kInvalidArgument);
    CheckDirection(m.direction, name + " direction");
  }
}

namespace {
// A stated ppcm wins over ppi; 500 ppi gives 196.85 and so 197. With neither stated the result is
// 0.
int PpcmOf(int ppcm, int ppi) {
  if (ppcm > 0) return ppcm;
  if (ppi > 0) return static_cast<int>(RoundHalfUp(ppi / 2.54));
  return 0;
}
}  // namespace
int PpcmX(const Record& r) { return PpcmOf(r.ppcm_x, r.ppi_x); }
int PpcmY(const Record& r) { return PpcmOf(r.ppcm_y, r.ppi_y); }

namespace {

struct Area {
  unsigned type;
  // Offsets into the whole data buffer, not into the block, so a Cursor can be built from them
  // directly.
  std::size_t begin, end;  // the area's data
};

// Splits [c.pos(), c.end()) into areas; false when they do not add up
// exactly to the block.
bool SplitAreas(const Cursor& block, bool header_included, std::vector<Area>* out) {
  // ReadExtendedData may call again with the same vector after a failed split, which can leave
  // areas behind.
  out->clear();
  const unsigned char* d = block.data();
  std::size_t p = block.pos();
  const std::size_t end = block.end();
  while (p < end) {
    if (end - p < 4) return false;
    const unsigned type = (unsigned{d[p]} << 8) | d[p + 1];
    const std::size_t len = (std::size_t{d[p + 2]} << 8) | d[p + 3];
    // An area with 8 data bytes states 12 when its header is counted and 8 when it is not; both
    // give a total of 12.
    const std::size_t total = header_included ? len : len + 4;
    // A total below 4 cannot hold the header, and a total of 0 would keep p in place forever. The
    // upper bound keeps p from passing end, so the loop can only finish exactly on it.
    if (total < 4 || total > end - p) return false;
    out->push_back({type, p + 4, p + total});
    p += total;
  }
  return true;
}

bool IsIso(PointLayout layout) { return layout == PointLayout::iso2005 || layout == PointLayout::iso2011; }

// Takes the cursor by value and reads the core list, then the delta list; each has its own count
// byte, present even when the list is empty.
void ReadPoints(Cursor a, PointLayout layout, Record* r, const std::string& name) {
  for (int list = 0; list < 2; ++list) {
    const bool delta = list == 1;
    const std::string what = name + (delta ? " delta" : " core");
    const unsigned head = a.u8(what + " count");
    unsigned count;
    bool ansi_angles = false;
    if (IsIso(layout)) {
      count = layout == PointLayout::iso2005 ? (head & 0x3F) : head;
    } else {
      // In the ANSI layouts one flag covers the whole list: 0x42 means two points, both with
      // angles.
      ansi_angles = (head & 0x40) != 0;
      count = head & 0x0F;
    }
    std::vector<SingularPoint>& out = delta ? r->deltas : r->cores;
    for (unsigned k = 0; k < count; ++k) {
      const std::string pname = what + " " + std::to_string(k);
      const unsigned wx = a.u16(pname + " x");
      const unsigned wy = a.u16(pname + " y");
      SingularPoint p;
      if (IsIso(layout)) {
        // ISO flags each point by itself: an x word of 0x4064 is x 100 with an angle, 0x0064 the
        // same x without one.
        p.has_direction = (wx >> 14) == 1;
        p.x = static_cast<int>(wx & 0x3FFF);
        p.y = static_cast<int>(wy & 0x3FFF);
      } else {
        p.has_direction = ansi_angles;
        p.x = static_cast<int>(layout == PointLayout::ansi2004 ? wx : (wx & 0x3FFF));
        p.y = static_cast<int>(layout == PointLayout::ansi2004 ? wy : (wy & 0x3FFF));
      }
      if (p.has_direction) {
        double* angles[3] = {&p.direction, &p.direction_2, &p.direction_3};
        // A core carries one angle and a delta three, so a delta with angles takes 7 bytes.
        for (int j = 0; j < (delta ? 3 : 1); ++j) {
          const unsigned v = a.u8(pname + " angle");
          if (!IsIso(layout) && v > 179)
            Fail(pname + " angle " + std::to_string(v) + " is outside 0..179");
          *angles[j] = IsIso(layout) ? IsoAngleDegrees(v) : AnsiAngleDegrees(v);
        }
      }
      out.push_back(p);
    }
  }
  if (!a.at_end())
    Fail(name + ": " + std::to_string(a.left()) + " bytes follow the deltas of the core-and-delta area");
}

}  // namespace

void ReadExtendedData(Cursor& c, PointLayout layout, Record* r, const std::string& view_name) {
  const std::size_t length = c.u16(view_name + " extended data length");
  Cursor block = c.sub(length, view_name + " extended data block");
  if (length == 0) return;
  // ISO 2005 readers differ on whether an area length counts the area
  // header; the reading under which the areas fill the block is taken.
  std::vector<Area> areas;
  // The reading that counts the header is tried first and wins if both fit; the other layouts have
  // no second reading.
  if (!SplitAreas(block, true, &areas) && !(layout == PointLayout::iso2005 && SplitAreas(block, false, &areas)))
    Fail(view_name + ": extended data areas do not add up to the block length " + std::to_string(length));
  for (const Area& area : areas) {
    if (area.type == 0x0002) {
      ReadPoints(Cursor(block.data(), area.begin, area.end), layout, r, view_name);
      // Stopping here keeps a second core-and-delta area from adding its points to the same lists.
      break;
    }
  }
}

void WriteExtendedData(ByteWriter& w, PointLayout layout, const Record& r, const std::string& view_name) {
  if (r.cores.empty() && r.deltas.empty()) {
    w.u16(0, view_name + " extended data length");
    return;
  }
  ByteWriter a;
  for (int list = 0; list < 2; ++list) {
    const bool delta = list == 1;
    const std::vector<SingularPoint>& points = delta ? r.deltas : r.cores;
    const std::string what = view_name + (delta ? " deltas" : " cores");
    // Starts false for an empty list, so its ANSI count byte is 0 without the angle flag. If only
    // some points have a direction, the ANSI layouts write no angles for that list, while ISO
    // decides point by point.
    bool all_angles = !points.empty();
    for (const SingularPoint& p : points) all_angles = all_angles && p.has_direction;
    if (IsIso(layout)) {
      a.u8(static_cast<long long>(points.size()), what + " count");
      if (layout == PointLayout::iso2005) ByteWriter::check(static_cast<long long>(points.size()), 63, what + " count");
    } else {
      // Checked before the flag is merged in, since a count above 15 would not fit the four bits
      // the reader takes.
      ByteWriter::check(static_cast<long long>(points.size()), 15, what + " count");
      a.u8(static_cast<long long>(points.size()) | (all_angles ? 0x40 : 0), what + " count");
    }
    for (std::size_t k = 0; k < points.size(); ++k) {
      const SingularPoint& p = points[k];
      const std::string pname = what + " " + std::to_string(k);
      // Holding x to 14 bits keeps it clear of the 0x4000 flag merged in below.
      ByteWriter::check(p.x, 0x3FFF, pname + " x");
      ByteWriter::check(p.y, 0x3FFF, pname + " y");
      const bool angles = IsIso(layout) ? p.has_direction : all_angles;
      a.u16(p.x | (IsIso(layout) && angles ? 0x4000 : 0), pname + " x");
      a.u16(p.y, pname + " y");
      if (angles) {
        const double dirs[3] = {p.direction, p.direction_2, p.direction_3};
        for (int j = 0; j < (delta ? 3 : 1); ++j) {
          CheckDirection(dirs[j], pname + " direction");
          a.u8(IsIso(layout) ? IsoAngleOf(dirs[j]) : AnsiAngleOf(dirs[j]), pname + " angle");
        }
      }
    }
  }
  // The area is the only one in the block and its length counts its header, so both length fields
  // hold the same number. One core without direction and no deltas gives 1 + 4 + 1 data bytes and
  // a length of 10.
  const long long area_length = 4 + static_cast<long long>(a.size());
  w.u16(area_length, view_name + " extended data length");
  w.u16(0x0002, view_name + " area type");
  w.u16(area_length, view_name + " core-and-delta area length");
  w.bytes.insert(w.bytes.end(), a.bytes.begin(), a.bytes.end());
}

Record PickView(std::vector<Record>&& views, int view) {
  if (views.empty()) Fail("the record holds no finger view");
  const int n = static_cast<int>(views.size());
  if (view < 0 || view >= n)
    Fail("view " + std::to_string(view) + " requested, the record holds " + std::to_string(n) + " (0.." +
             std::to_string(n - 1) + ")",
         kInvalidArgument);
  // Moves the chosen record out of the list, so the caller's vector is not to be used for that
  // view afterwards. The range check above must precede the indexing.
  Record r = std::move(views[static_cast<std::size_t>(view)]);
  r.view = view;
  r.views = n;
  return r;
}

}  // namespace records
}  // namespace r7q
