// make_seeds - writes the seed corpus of every fuzz target into the
// directory given as its argument (one subdirectory per target), made at
// build time from synthetic fingers and palms, so no binary input is kept in
// the source tree. Each seed starts with the parameter bytes its target reads.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "r7q.h"
#include "r7q/records.h"
#include "synthetic.h"

using namespace R7Q_6_6;
using Bytes = std::vector<unsigned char>;

namespace {

// Set once in main from the command line before the first Save, which builds each output path from
// it.
std::string g_root;

// Writes one seed as g_root/target/name, replacing a file of that name. The mkdir results are
// ignored because the directories usually exist already; a directory that could not be made shows
// up when fopen fails, which ends the program with status 1. mkdir makes one level at a time, so
// the root comes first and its own parent must exist.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  mkdir(g_root.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Low byte first, as Reader::U16 expects. A negative value keeps its two's complement bits: -1
// becomes FF FF, which Reader::S16 turns back into -1.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void PutBig16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v & 0xFF));
}

// Builds a template of at most budget minutiae, exiting on failure so that no broken seed is
// saved. Probe and gallery get the same rotation offset, so their offset difference is 0.
Bytes Convert(CR7QConverter& c, const Bytes& t9w, int flavor, bool probe, int budget) {
  const R7Q_FLAVOR f = static_cast<R7Q_FLAVOR>(flavor);
  Bytes out(probe ? CR7QConverter::GetProbeTemplateSize(f, budget)
                  : CR7QConverter::GetGalleryTemplateSize(f, budget));
  int size = 0;
  if (c.TemplateFromT9W(t9w.data(), out.data(), &size, f, probe, static_cast<unsigned short>(budget), 10, 30,
                        400, 400) != 0) {
    std::fprintf(stderr, "conversion failed for flavor %d\n", flavor);
    std::exit(1);
  }
  // The buffer was sized for the full budget. Cutting it to the bytes written matters in match
  // seeds, where the gallery must start right after the bytes the probe's header declares.
  out.resize(static_cast<size_t>(size));
  return out;
}

// An ISO 2005 (iso) or ANSI 2004 finger minutiae record of one view.
Bytes FingerRecord(bool iso, const r7q_synth::Print& print) {
  Bytes b = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
  // Both branches reserve the length field at offset 8 with zeros, to be filled in at the end:
  // four bytes for ISO, two for ANSI. The ANSI header therefore ends up two bytes longer, 26
  // against 24.
  if (iso) {
    PutBig16(b, 0);
    PutBig16(b, 0);
  } else {
    PutBig16(b, 0);
    PutBig16(b, 0x1234);
    PutBig16(b, 0x0001);
  }
  PutBig16(b, 0);
  PutBig16(b, static_cast<unsigned>(print.width));
  PutBig16(b, static_cast<unsigned>(print.height));
  PutBig16(b, 197);
  PutBig16(b, 197);
  b.push_back(1);
  b.push_back(0);
  // The view header stores the count in one byte, so minutiae after the first 255 are dropped.
  const size_t n = print.minutiae.size() < 255 ? print.minutiae.size() : 255;
  b.insert(b.end(), {7, 0, 80, static_cast<unsigned char>(n)});
  for (size_t i = 0; i < n; ++i) {
    const r7q_synth::Minutia& m = print.minutiae[i];
    // The type takes the top two bits and x the lower 14: type 1 at x = 200 gives 0x40C8.
    PutBig16(b, (static_cast<unsigned>(m.type) << 14) | static_cast<unsigned>(m.x));
    PutBig16(b, static_cast<unsigned>(m.y));
    // The angle byte is a running pattern, not the print's direction; it wraps modulo 256, so i =
    // 37 gives 259 - 256 = 3.
    b.push_back(static_cast<unsigned char>(i * 7));
    b.push_back(static_cast<unsigned char>(m.quality));
  }
  PutBig16(b, 0);
  // The size is known only now. With 30 minutiae an ISO record has 24 + 4 + 180 + 2 = 210 bytes,
  // and an ANSI record 212; both are stored high byte first.
  if (iso) {
    for (int k = 0; k < 4; ++k) b[8 + k] = static_cast<unsigned char>(b.size() >> (24 - 8 * k));
  } else {
    b[8] = static_cast<unsigned char>(b.size() >> 8);
    b[9] = static_cast<unsigned char>(b.size() & 0xFF);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  CR7QConverter converter;
  r7q_synth::FingerParams small;
  small.minMinutiae = 20;
  small.maxMinutiae = 40;
  const r7q_synth::Print master = r7q_synth::GenerateFinger(7, small);
  const r7q_synth::Print first = r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(1), 11);
  const r7q_synth::Print second = r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(2), 12);
  const Bytes t9wA = r7q_synth::ToT9W(first);
  const Bytes t9wB = r7q_synth::ToT9W(second, 3);
  // A small palm, still above the 255 minutiae that one-byte counts hold.
  r7q_synth::PalmParams palmParams;
  palmParams.width = 700;
  palmParams.height = 700;
  palmParams.minMinutiae = 280;
  palmParams.maxMinutiae = 320;
  const r7q_synth::Print palm = r7q_synth::GeneratePalm(5, palmParams);
  const Bytes t9wPalm = r7q_synth::ToT9W(palm);

  // Conversion: parameters, then the T9W template.
  for (int flavor = 0; flavor < 14; ++flavor) {
    for (int probe = 0; probe < 2; ++probe) {
      Bytes s = {static_cast<unsigned char>(flavor),
                 static_cast<unsigned char>(probe | 4 | (flavor & 1 ? 24 : 0))};
      Put16(s, flavor == 10 ? 0 : 24 + flavor);
      Put16(s, 20 - 3 * flavor);
      s.push_back(static_cast<unsigned char>(9 * flavor));
      Put16(s, 388);
      Put16(s, 374);
      const Bytes& t9w = flavor == 10 ? t9wPalm : (probe ? t9wA : t9wB);
      s.insert(s.end(), t9w.begin(), t9w.end());
      Save("convert", "f" + std::to_string(flavor) + (probe ? "_probe" : "_gallery"), s);
    }
  }

  // Conversion with trailing parameters: the T9W template, then the budget,
  // the kind and the flavor bytes.
  for (int flavor = 0; flavor < 15; flavor += 2) {
    Bytes s = flavor == 10 ? t9wPalm : t9wA;
    s.insert(s.end(), {static_cast<unsigned char>(20 + flavor), static_cast<unsigned char>(flavor & 1),
                       static_cast<unsigned char>(flavor)});
    Save("fuzz_convert", "f" + std::to_string(flavor), s);
  }

  // Matching: parameters, then a probe and a gallery of two impressions of
  // one finger (of a palm for flavor 10).
  for (int flavor = 0; flavor < 14; ++flavor) {
    const bool isPalm = flavor == 10;
    const int budget = isPalm ? 60 : 30;
    const Bytes probe = Convert(converter, isPalm ? t9wPalm : t9wA, flavor, true, budget);
    const Bytes gallery = Convert(converter, isPalm ? t9wPalm : t9wB, flavor, false, budget);
    for (int variant = 0; variant < 2; ++variant) {
      Bytes s = {static_cast<unsigned char>(flavor)};
      Put16(s, variant ? -1 : 45);
      Put16(s, isPalm ? -1 : (variant ? 20 : 250));
      s.push_back(static_cast<unsigned char>(variant ? 0x0F : 0x0C));
      s.insert(s.end(), {1, 10, 10, 90, 90});
      s.insert(s.end(), probe.begin(), probe.end());
      s.insert(s.end(), gallery.begin(), gallery.end());
      Save("match", "f" + std::to_string(flavor) + "_" + std::to_string(variant), s);
    }
  }

  // Dumps and reverse conversion: operation, flavor, then a template.
  for (int flavor = 0; flavor < 14; flavor += 3) {
    const Bytes probe = Convert(converter, t9wA, flavor, true, 20);
    const Bytes gallery = Convert(converter, t9wB, flavor, false, 20);
    const std::string tag = "f" + std::to_string(flavor);
    Bytes s = {0, static_cast<unsigned char>(flavor)};
    s.insert(s.end(), gallery.begin(), gallery.end());
    Save("dump_reverse", tag + "_gallery_dump", s);
    s = {1, static_cast<unsigned char>(flavor % 2 ? 14 : flavor)};
    s.insert(s.end(), probe.begin(), probe.end());
    Save("dump_reverse", tag + "_probe_dump", s);
    s = {2, static_cast<unsigned char>(flavor)};
    s.insert(s.end(), gallery.begin(), gallery.end());
    Save("dump_reverse", tag + "_reverse8", s);
    s = {7, static_cast<unsigned char>(flavor)};
    s.insert(s.end(), probe.begin(), probe.end());
    Save("dump_reverse", tag + "_reverse16_probe", s);
  }

  // Matcher building blocks: a hybrid pass on the parts of a converted probe
  // and gallery, and the other operations on small ascending data.
  {
    const Bytes probe = Convert(converter, t9wA, 11, true, 40);
    const Bytes gallery = Convert(converter, t9wB, 11, false, 40);
    const int nP = probe[2] | (probe[3] << 8), nG = gallery[2] | (gallery[3] << 8);
    Bytes s = {5};
    Put16(s, nP);
    Put16(s, nG);
    for (int v : {30, 1, 7, 255}) {
      Put16(s, v);
      Put16(s, 0);
    }
    s.insert(s.end(), probe.begin() + 1456, probe.begin() + 1456 + 4 * nP);
    s.insert(s.end(), probe.begin() + 1456 + 4 * nP + probe[15],
             probe.begin() + 1456 + 12 * nP + 8 + probe[15]);
    s.insert(s.end(), gallery.begin() + 16, gallery.begin() + 16 + 4 * nG);
    s.insert(s.end(), gallery.begin() + 16 + 4 * nG + gallery[15],
             gallery.begin() + 24 + 12 * nG + gallery[15]);
    Save("members", "hybrid", s);
    for (int op = 0; op < 5; ++op) {
      Bytes t = {static_cast<unsigned char>(op)};
      Put16(t, 30);
      Put16(t, 30);
      for (int k = 0; k < 1200; ++k) t.push_back(static_cast<unsigned char>((k * 37) % 61));
      Save("members", "op" + std::to_string(op), t);
    }
  }

  // Records: options (detect, view 0, 388 x 374 at 500 ppi, flags), then a
  // hand-made ISO 2005 record, an ANSI 2004 record or .xyt text (the
  // library-written records of every format follow below).
  const Bytes options = {0, 0, 0x84, 0x01, 0x76, 0x01, 0xF4, 0x01, 0};
  Bytes s = options;
  const Bytes iso = FingerRecord(true, first);
  s.insert(s.end(), iso.begin(), iso.end());
  Save("records", "handmade_iso2005", s);
  s = options;
  const Bytes ansi = FingerRecord(false, second);
  s.insert(s.end(), ansi.begin(), ansi.end());
  Save("records", "handmade_ansi2004", s);
  std::string xyt;
  for (const r7q_synth::Minutia& m : first.minutiae)
    xyt += std::to_string(static_cast<int>(m.x)) + " " + std::to_string(static_cast<int>(m.y)) + " " +
           std::to_string(static_cast<int>(m.direction * 57.3) % 360) + " " + std::to_string(m.quality) +
           "\n";
  s = options;
  s.insert(s.end(), xyt.begin(), xyt.end());
  Save("records", "handmade_xyt", s);
  s[8] = 1;
  Save("records", "handmade_xyt_m1", s);

  // Validation: whole templates of every flavor and kind, small enough to
  // keep the runs fast (the palm one above 255 minutiae).
  for (int flavor = 0; flavor < 14; ++flavor) {
    for (int probe = 0; probe < 2; ++probe) {
      const Bytes t = flavor == 10 ? Convert(converter, t9wPalm, flavor, probe != 0, probe ? 6 : 260)
                                   : Convert(converter, probe ? t9wA : t9wB, flavor, probe != 0, 12);
      Save("validate", "f" + std::to_string(flavor) + (probe ? "_probe" : "_gallery"), t);
    }
  }

  // Records: options (format, view, width, height, ppi, flags), then a
  // record of every format written by the library from the first print.
  {
    r7q::Record rec;
    rec.width = 400;
    rec.height = 400;
    rec.ppcm_x = rec.ppcm_y = 197;
    for (const r7q_synth::Minutia& m : first.minutiae) {
      r7q::Minutia out;
      out.x = static_cast<int>(m.x) % 400;
      out.y = static_cast<int>(m.y) % 400;
      out.direction = m.direction * 57.29577951308232;
      out.type = r7q::MinutiaType::ridge_ending;
      out.quality = m.quality % 101;
      rec.minutiae.push_back(out);
    }
    rec.cores.push_back({200, 210, true, 90.0, 0, 0});
    rec.deltas.push_back({100, 300, true, 10.0, 130.0, 250.0});
    const Bytes head = {0, 0, 0x90, 0x01, 0x90, 0x01, 0xF4, 0x01, 0};
    const r7q::Format formats[] = {r7q::Format::iso2005, r7q::Format::iso2011, r7q::Format::ansi2004,
                                   r7q::Format::ansi2009, r7q::Format::xyt, r7q::Format::t9w};
    for (r7q::Format f : formats) {
      const r7q::Result<Bytes> b = r7q::write_record(rec, f);
      if (!b.ok()) {
        std::fprintf(stderr, "writing %s failed: %s\n", r7q::format_name(f), b.reason().c_str());
        std::exit(1);
      }
      Bytes seed = head;
      seed.insert(seed.end(), b->begin(), b->end());
      Save("records", r7q::format_name(f), seed);
    }
  }
  return 0;
}
