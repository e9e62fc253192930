// pack_fuzzer - Gallery::open_pack on files made of fuzz bytes. A pack that
// opens with its templates checked must be safe to match: every template is
// matched against a probe of its flavor (the sanitizers watch the reads),
// and the pack written back from the gallery must open to the same
// identifiers and bytes.
//
// Input: an option byte, then the file. Option bits: 0 seal the header
// checksum, 1 seal the body checksum (so that mutations reach the checks
// behind them), 2 open with verify_checksum, 3 open without the template
// check (then nothing is matched: such a pack is trusted by contract).
//
// Built a second time with R7Q_PACK_SEEDS, the same file is the program
// that writes the seed corpus (a small valid pack per flavor family).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/flavors.h"
#include "r7q.h"
#include "r7q/search.h"
#include "search/hash64.h"
#include "search/pack_format.h"
#include "synthetic.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Convert(int flavor, bool probe, std::uint64_t seed) {
  static R7Q_6_6::CR7QConverter converter;
  r7q_synth::Print print;
  if (flavor == R7Q_6_6::R7Q_FLAVOR_PALM_360) {
    r7q_synth::PalmParams pp;
    pp.minMinutiae = 40;
    pp.maxMinutiae = 60;
    pp.width = 600;
    pp.height = 600;
    print = r7q_synth::GeneratePalm(seed, pp);
  } else {
    print = r7q_synth::GenerateFinger(seed);
  }
  const auto f = static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor);
  int size = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(f, 100)
                   : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(f, 100);
  Bytes out(static_cast<std::size_t>(size));
  if (converter.TemplateFromT9W(r7q_synth::ToT9W(print).data(), out.data(), &size, f, probe, 100, 0, 0, print.width,
                                print.height) != 0)
    return {};
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string TempPath(const char* what) {
  static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return dir + "/r7q-pack-fuzz-" + std::to_string(getpid()) + "-" + what;
}

void WriteFile(const std::string& path, const unsigned char* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

#ifndef R7Q_PACK_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace r7q::detail;
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  Bytes file(data + 1, data + size);
  if ((options & 2) && file.size() >= kPackHeaderSize)
    StoreU64(file.data() + kFieldBodyChecksum, Hash64(file.data() + kPackHeaderSize, file.size() - kPackHeaderSize));
  if ((options & 1) && file.size() >= kPackHeaderSize)
    StoreU64(file.data() + kFieldHeaderChecksum, Hash64(file.data(), kFieldHeaderChecksum));
  const std::string path = TempPath("in.pack");
  WriteFile(path, file.data(), file.size());
  r7q::PackOpenOptions o;
  o.verify_checksum = (options & 4) != 0;
  o.check_templates = (options & 8) == 0;
  r7q::Result<r7q::Gallery> g = r7q::Gallery::open_pack(path, o);
  std::remove(path.c_str());
  if (!g) {
    if (g.reason().empty()) std::abort();  // every refusal says why
    return 0;
  }
  const r7q::Gallery& gallery = g.value();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < gallery.size(); ++i) {
    if (gallery.id(i).empty()) std::abort();
    bytes += gallery.template_size(i);
  }
  if (bytes != gallery.template_bytes()) std::abort();
  if (!o.check_templates) return 0;

  // Match every template (a few, when the pack is large) against a probe.
  static Bytes probes[r7q::kFlavorCount];
  const int flavor = static_cast<int>(gallery.flavor());
  if (probes[flavor].empty()) probes[flavor] = Convert(flavor, true, 7);
  static R7Q_6_6::CR7QMatcher matcher;
  const bool capRefused = R7Q_6_6::detail::Flavor(flavor).galleryCap == R7Q_6_6::detail::kCapMustBeNegative;
  for (std::size_t i = 0; i < gallery.size() && i < 8; ++i) {
    // Exactly the template's bytes, so a read past its end is caught.
    const Bytes t(gallery.template_data(i), gallery.template_data(i) + gallery.template_size(i));
    float score = 0;
    matcher.MatchTemplates(probes[flavor].data(), t.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor), score, -1,
                           capRefused ? -1 : 2550, nullptr, nullptr);
  }
  // Written back, the gallery opens to the same content.
  const std::string again = TempPath("again.pack");
  r7q::PackWriteOptions wo;
  wo.sync = false;
  if (r7q::write_pack(again, gallery, wo)) std::abort();
  r7q::PackOpenOptions full;
  full.verify_checksum = true;
  r7q::Result<r7q::Gallery> back = r7q::Gallery::open_pack(again, full);
  std::remove(again.c_str());
  if (!back || back.value().size() != gallery.size() || back.value().flavor() != gallery.flavor()) std::abort();
  for (std::size_t i = 0; i < gallery.size(); ++i)
    if (back.value().id(i) != gallery.id(i) || back.value().template_size(i) != gallery.template_size(i) ||
        std::memcmp(back.value().template_data(i), gallery.template_data(i), gallery.template_size(i)) != 0)
      std::abort();
  return 0;
}

#else  // R7Q_PACK_SEEDS: writes seeds into the folder given

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int flavors[] = {0, 2, 4, 10, 12};
  for (int f : flavors) {
    const std::string path = TempPath("seed.pack");
    auto w = r7q::PackWriter::create(path, static_cast<r7q::Flavor>(f));
    if (!w) return 1;
    for (int i = 0; i < 3; ++i) {
      const Bytes t = Convert(f, false, 100 + static_cast<std::uint64_t>(i));
      if (t.empty() || w->add("seed-" + std::to_string(i), t.data(), t.size())) return 1;
    }
    if (w->finish()) return 1;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return 1;
    Bytes file(1, 3);  // option byte: seal both checksums
    unsigned char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) file.insert(file.end(), buf, buf + n);
    std::fclose(in);
    std::remove(path.c_str());
    WriteFile(dir + "/flavor" + std::to_string(f) + ".seed", file.data(), file.size());
  }
  return 0;
}

#endif
