// scores.cpp - computes the score matrices that the calibration is fitted to.
//
// Imports every impression of the fingerprint data (the eight .xyt sets at
// the image sizes and resolutions of the data's README, and the eight ISO
// 19794-2 sets at the size their records state) through the tool's record
// reading (the library's records), converts each one as a probe and as a
// gallery with the tool's default settings (rotation offset 0, rotation
// uncertainty 180, the flavor's minutia limit), and matches every probe with
// every gallery of the same extractor (all sets; self-matches are skipped)
// for each flavor, on several threads, one CR7QMatcher per thread, the tool's
// match defaults (sMaxRotation -1, sMaxGalleryMinutiae 2550, -1 for palm_360).
//
// Output (little-endian, read by fit.py):
//   "R7QSCOR1", int32 impressions N, int32 flavors F, int32 flavor ids[F],
//   N records of int32 {extractor, set, finger, impression},
//   F x N int32 probe minutia counts, F x N int32 gallery minutia counts,
//   for each flavor and extractor an n_e x n_e float32 matrix (probe row,
//   gallery column) over that extractor's impressions in record order;
//   the diagonal holds NaN; then "R7QFEAT1" and, for each flavor and
//   impression, the probe's first sample and the gallery up to the end of
//   their minutia records (header, index tables in the probe layout,
//   4 bytes per minutia), each as int32 length and bytes: what the fit reads
//   the template features from.
//
// Usage: r7q_calibrate_scores [--data DIR] [--threads N] [--flavors 0,2,...] -o FILE
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../r7q/tool.h"
#include "r7q.h"

namespace {

using r7q_tool::Bytes;

struct SetInfo {
  const char* name;
  int width, height, ppi;  // of the .xyt images
};

// The data README's table: image size and published resolution per set.
const SetInfo kSets[8] = {
    {"FVC2002_DB1_B", 388, 374, 500}, {"FVC2002_DB2_B", 296, 560, 569}, {"FVC2002_DB3_B", 300, 300, 500},
    {"FVC2002_DB4_B", 288, 384, 500}, {"FVC2004_DB1_B", 640, 480, 500}, {"FVC2004_DB2_B", 328, 364, 512},
    {"FVC2004_DB3_B", 300, 480, 512}, {"FVC2004_DB4_B", 288, 384, 500},
};

struct Impression {
  int extractor;  // 0 .xyt, 1 ISO
  int set;        // 0..7
  int finger;     // 101..110
  int impression; // 1..8
  r7q_tool::T9WInput input;
};

std::string DataDir(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("R7Q_DATA_DIR")) {
    if (*env) return std::string(env) + "/fingerprints";
  }
  return std::string(R7Q_SHARED_DATA_DIR) + "/fingerprints";
}

void WriteI32(std::ofstream& out, std::int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

int main(int argc, char** argv) {
  std::string data, output;
  int threads = std::min(8, r7q_tool::CoreCount());
  std::vector<int> flavors;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--data") {
      data = next();
    } else if (a == "--threads") {
      threads = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--flavors") {
      const std::string list = next();
      size_t p = 0;
      while (p <= list.size()) {
        const size_t q = std::min(list.find(',', p), list.size());
        flavors.push_back(r7q_tool::ParseFlavor(list.substr(p, q - p)));
        p = q + 1;
      }
    } else if (a == "-o") {
      output = next();
    } else {
      std::fprintf(stderr, "usage: %s [--data DIR] [--threads N] [--flavors LIST] -o FILE\n", argv[0]);
      return 2;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "-o FILE is required\n");
    return 2;
  }
  if (flavors.empty())
    for (int f = 0; f < r7q::kFlavorCount; ++f) flavors.push_back(f);
  const std::string dir = DataDir(data);

  std::vector<Impression> imps;
  try {
    for (int e = 0; e < 2; ++e) {
      for (int s = 0; s < 8; ++s) {
        for (int finger = 101; finger <= 110; ++finger) {
          for (int k = 1; k <= 8; ++k) {
            r7q_tool::InputOptions o;
            std::string path;
            if (e == 0) {
              path = dir + "/" + kSets[s].name + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".xyt";
              o.read.format = r7q::Format::xyt;
              o.read.width = kSets[s].width;
              o.read.height = kSets[s].height;
              o.read.ppi = kSets[s].ppi;
            } else {
              path = dir + "/iso19794-2_openafis/" + kSets[s].name + "/" + std::to_string(finger) + "_" +
                     std::to_string(k) + ".iso";
              o.read.format = r7q::Format::iso2005;
            }
            imps.push_back({e, s, finger, k, r7q_tool::LoadMinutiae(path, o)});
          }
        }
      }
    }
  } catch (const r7q_tool::ToolError& err) {
    std::fprintf(stderr, "%s\n", err.what());
    return 2;
  }
  const int n = static_cast<int>(imps.size());
  std::fprintf(stderr, "%d impressions from %s, %d threads\n", n, dir.c_str(), threads);

  std::ofstream out(output, std::ios::binary);
  out.write("R7QSCOR1", 8);
  WriteI32(out, n);
  WriteI32(out, static_cast<std::int32_t>(flavors.size()));
  for (int f : flavors) WriteI32(out, f);
  for (const auto& im : imps) {
    WriteI32(out, im.extractor);
    WriteI32(out, im.set);
    WriteI32(out, im.finger);
    WriteI32(out, im.impression);
  }

  std::vector<std::vector<std::optional<r7q::Template>>> probes(flavors.size()), galleries(flavors.size());
  // Conversion: impressions split over the threads, one converter each.
  for (size_t fi = 0; fi < flavors.size(); ++fi) {
    probes[fi].resize(static_cast<size_t>(n));
    galleries[fi].resize(static_cast<size_t>(n));
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    auto work = [&]() {
      r7q_tool::Converter conv;
      for (int i; (i = next.fetch_add(1)) < n;) {
        r7q_tool::ConvertOptions o;
        o.flavor = flavors[fi];
        o.probe = true;
        r7q::Result<r7q::Template> p = conv.Convert(imps[i].input, o);
        o.probe = false;
        r7q::Result<r7q::Template> g = conv.Convert(imps[i].input, o);
        if (!p.ok() || !g.ok()) {
          failures.fetch_add(1);
          continue;
        }
        probes[fi][i] = std::move(p).value();
        galleries[fi][i] = std::move(g).value();
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    if (failures.load() != 0) {
      std::fprintf(stderr, "flavor %d: %d conversions failed\n", flavors[fi], failures.load());
      return 1;
    }
  }
  for (size_t fi = 0; fi < flavors.size(); ++fi)
    for (int i = 0; i < n; ++i) WriteI32(out, probes[fi][i]->minutia_count());
  for (size_t fi = 0; fi < flavors.size(); ++fi)
    for (int i = 0; i < n; ++i) WriteI32(out, galleries[fi][i]->minutia_count());

  for (size_t fi = 0; fi < flavors.size(); ++fi) {
    const int flavor = flavors[fi];
    const auto start = std::chrono::steady_clock::now();
    long long pairs = 0;
    for (int e = 0; e < 2; ++e) {
      std::vector<int> members;
      for (int i = 0; i < n; ++i)
        if (imps[i].extractor == e) members.push_back(i);
      const int m = static_cast<int>(members.size());
      std::vector<float> matrix(static_cast<size_t>(m) * static_cast<size_t>(m),
                                std::numeric_limits<float>::quiet_NaN());
      std::atomic<int> next{0};
      std::atomic<int> failures{0};
      auto work = [&]() {
        r7q::Matcher matcher;
        const r7q::MatchOptions o = r7q_tool::LayerMatchOptions(r7q_tool::MatchOptions{}, false);  // the tool's defaults
        for (int r; (r = next.fetch_add(1)) < m;) {
          const r7q::Template& p = *probes[fi][members[r]];
          for (int c = 0; c < m; ++c) {
            if (c == r) continue;
            const r7q::MatchResult res = matcher.match(p, *galleries[fi][members[c]], o);
            if (!res.ok()) failures.fetch_add(1);
            matrix[static_cast<size_t>(r) * m + c] = res.score;
          }
        }
      };
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) pool.emplace_back(work);
      for (auto& t : pool) t.join();
      if (failures.load() != 0) {
        std::fprintf(stderr, "flavor %d: %d matches failed\n", flavor, failures.load());
        return 1;
      }
      out.write(reinterpret_cast<const char*>(matrix.data()), static_cast<std::streamsize>(matrix.size() * 4));
      pairs += static_cast<long long>(m) * (m - 1);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "flavor %2d %-24s %lld pairs in %.1f s\n", flavor, r7q_tool::FlavorName(flavor).c_str(),
                 pairs, secs);
  }
  out.write("R7QFEAT1", 8);
  for (size_t fi = 0; fi < flavors.size(); ++fi)
    for (int i = 0; i < n; ++i)
      for (const r7q::Template* t : {&*probes[fi][i], &*galleries[fi][i]}) {
        // Probes and palm galleries carry the index tables after the header.
        const bool probe_layout =
            t->kind() == r7q::Kind::probe || r7q::flavor_facts(t->flavor()).gallery_in_probe_layout;
        const std::size_t base =
            probe_layout ? sizeof(R7Q_6_6::R7QXProbeHeader) : sizeof(R7Q_6_6::R7QXGalleryHeader);
        const int len = static_cast<int>(
            std::min(t->size(), base + 4 * static_cast<std::size_t>(t->minutia_count())));
        WriteI32(out, len);
        out.write(reinterpret_cast<const char*>(t->data()), len);
      }
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: write failed\n", output.c_str());
    return 2;
  }
  return 0;
}
