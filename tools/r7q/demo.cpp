// demo.cpp - the r7q demo: a synthetic population, one impression per finger
// enrolled in an in-memory gallery, every other impression identified, one
// table row per flavor.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "commands.h"
#include "r7q/search.h"
#include "synthetic.h"
#include "tool.h"

namespace r7q_tool {
namespace {

// Builds one synthetic population from a seed and runs every requested flavor over it, so the rows
// can be compared. For a flavor, the first impression of each finger is enrolled, the others
// become probes, and a single score matrix yields the rank-1 rate, the mean scores and the speed.
// The code relies on a finger having the same index in the population, the identifiers and the
// gallery. A flavor that fails gets a row with a note, and the run goes on with the next one.
struct Row {
  int flavor = 0;
  bool available = false;
  std::string note;
  double rank1 = 0;
  double genuineMean = 0;
  double impostorMean = 0;
  double matchesPerSecond = 0;
};

// Derives a seed from two numbers, with unsigned arithmetic that wraps modulo 2^64. For a fixed a
// each step is reversible, so different values of b give different results, and different fingers
// or impressions do not share a seed by collision. The arguments are not interchangeable.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 32);
}

// Each early return leaves available false and puts the reason in note, so callers must test
// available before they use the numbers. One failed conversion gives up the whole flavor.
Row RunFlavor(int flavor, const std::vector<std::vector<T9WInput>>& population, int threads) {
  Row row;
  row.flavor = flavor;
  const size_t fingers = population.size();
  Converter conv;
  ConvertOptions co;
  co.flavor = flavor;

  // Enrol the first impression of every finger in a gallery in memory.
  std::vector<std::string> ids;
  std::vector<r7q::Template> enrolled;
  for (size_t f = 0; f < fingers; ++f) {
    co.probe = false;
    r7q::Result<r7q::Template> g = conv.Convert(population[f][0], co);
    if (!g.ok()) {
      row.note = std::string("gallery conversion: ") + r7q::status_text(g.status());
      return row;
    }
    char id[32];
    // The zero padding makes identifier order equal to numeric order: finger00002 sorts before
    // finger00010, while finger10 would sort before finger2. Scoring depends on this. Five digits
    // suffice up to index 99999, the last one that --fingers allows.
    std::snprintf(id, sizeof id, "finger%05zu", f);
    ids.push_back(id);
    enrolled.push_back(std::move(g).value());
  }
  r7q::Result<r7q::Gallery> made = r7q::Gallery::from_templates(ToFlavor(flavor), ids, enrolled);
  if (!made.ok()) {
    row.note = made.reason();
    return row;
  }
  const r7q::Gallery& gallery = made.value();

  // Convert every search impression, then score them all against the
  // gallery on every thread.
  std::vector<size_t> finger;
  std::vector<r7q::Template> probes;
  for (size_t f = 0; f < fingers; ++f) {
    // Starts at 1 because impression 0 is the enrolled one and must not be searched against
    // itself.
    for (size_t k = 1; k < population[f].size(); ++k) {
      co.probe = true;
      r7q::Result<r7q::Template> p = conv.Convert(population[f][k], co);
      if (!p.ok()) {
        row.note = std::string("probe conversion: ") + r7q::status_text(p.status());
        return row;
      }
      // finger[p] names the finger of probe p. Both vectors grow only after a successful
      // conversion, so they stay in step.
      finger.push_back(f);
      probes.push_back(std::move(p).value());
    }
  }
  r7q::MatrixOptions mo;
  mo.threads = threads;
  // Only the scoring is timed; the conversions are finished by now and do not lower the reported
  // speed. The steady clock is unaffected by changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  r7q::Result<std::vector<float>> scores = r7q::score_matrix(probes, gallery, mo);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!scores.ok()) {
    row.note = scores.reason();
    return row;
  }

  double genuineSum = 0, impostorSum = 0;
  size_t genuine = 0, impostor = 0, hits = 0;
  bool anyNonZero = false;
  const size_t n = gallery.size();
  for (size_t p = 0; p < probes.size(); ++p) {
    // The scores lie in one array, a row of n per probe. With 100 enrolled fingers, probe 2 starts
    // at element 200.
    const float* s = scores.value().data() + p * n;
    // Rank 1: the best score, ties by identifier (the gallery is in
    // identifier order, so the first of equal scores).
    size_t best = 0;
    for (size_t g = 0; g < n; ++g) {
      if (s[g] > s[best]) best = g;
      anyNonZero = anyNonZero || s[g] != 0;
      // A gallery position is compared directly with a finger number, which works because the
      // padded identifiers keep both in the same order. Each probe therefore has one same-finger
      // score and n - 1 others.
      if (g == finger[p]) {
        genuineSum += s[g];
        ++genuine;
      } else {
        impostorSum += s[g];
        ++impostor;
      }
    }
    if (n > 0 && best == finger[p]) ++hits;
  }
  // A matrix of nothing but zeros is reported as unavailable, because the tie rule would otherwise
  // credit finger 0 with hits.
  if (!anyNonZero) {
    row.note = "every score is 0";
    return row;
  }
  row.available = true;
  // With 300 probes and 270 hits this is 90 percent. The divisions here and below are guarded, so
  // an empty set gives 0.
  row.rank1 = probes.empty() ? 0 : 100.0 * static_cast<double>(hits) / static_cast<double>(probes.size());
  row.genuineMean = genuine ? genuineSum / static_cast<double>(genuine) : 0;
  row.impostorMean = impostor ? impostorSum / static_cast<double>(impostor) : 0;
  // The two counts add up to all pairs compared: 300 probes against 100 fingers are 30000, which
  // in half a second make 60000 matches per second.
  row.matchesPerSecond = seconds > 0 ? static_cast<double>(genuine + impostor) / seconds : 0;
  return row;
}

}  // namespace

// Needs at least one finger and two impressions to have anything to search; AddDemo enforces two
// of each. The exit code is kExitOk even when flavors are unavailable.
int RunDemo(int fingers, int impressions, int threads, const std::vector<int>& flavors, std::uint64_t seed,
            bool asJson) {
  // Resolved before anything is printed, so the table and the JSON show the real thread count and
  // not 0.
  if (threads <= 0) threads = CoreCount();
  // The population: master fingers and their impressions as T9W templates.
  std::vector<std::vector<T9WInput>> population(static_cast<size_t>(fingers));
  size_t minutiae = 0, templates = 0;
  for (int f = 0; f < fingers; ++f) {
    // The seed depends only on the user's seed and the finger number, so finger 3 gets the same
    // one in a population of 10 or of 1000.
    const r7q_synth::Print master = r7q_synth::GenerateFinger(Mix(seed, static_cast<std::uint64_t>(f)));
    for (int k = 0; k < impressions; ++k) {
      // Mixed in two stages, finger first and then impression, so that impressions of one finger
      // differ from each other while all start from the same master.
      const std::uint64_t s =
          Mix(Mix(seed, static_cast<std::uint64_t>(f)), static_cast<std::uint64_t>(k) + 1);
      const r7q_synth::Print imp =
          r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(s, 20.0, 25.0), s);
      T9WInput in;
      in.t9w = r7q_synth::ToT9W(imp);
      in.width = imp.width;
      in.height = imp.height;
      minutiae += imp.minutiae.size();
      ++templates;
      population[static_cast<size_t>(f)].push_back(std::move(in));
    }
  }

  // 100 fingers with 4 impressions make 300 searches. At the largest option values it is 100000 *
  // 99 = 9900000, which fits an int.
  const int searches = fingers * (impressions - 1);
  if (!asJson) {
    std::printf(
        "r7q demo: %d synthetic fingers x %d impressions (%.1f minutiae on average, 500 ppi), "
        "%d enrolled, %d searches per flavor, %d threads\n\n",
        fingers, impressions, static_cast<double>(minutiae) / static_cast<double>(templates), fingers,
        searches, threads);
    std::printf("%-26s %8s %13s %17s %12s\n", "flavor", "rank-1", "same-finger", "different-finger",
                "matches/s");
    // Flushed here and after each row, so that progress shows while a slow flavor is still
    // running, even when the output is a pipe.
    std::fflush(stdout);
  }
  nlohmann::json rows = nlohmann::json::array();
  for (int f : flavors) {
    const Row r = RunFlavor(f, population, threads);
    const std::string name = std::to_string(f) + " " + FlavorName(f);
    // JSON rows are collected and printed together after the loop, while table rows appear as soon
    // as they are ready.
    if (asJson) {
      nlohmann::json j = {{"flavor", FlavorName(f)}, {"number", f}, {"available", r.available}};
      // The figures appear only for an available flavor and the note only for an unavailable one,
      // so readers of the JSON should look at available first.
      if (r.available) {
        j["rank1Percent"] = r.rank1;
        j["sameFingerMean"] = r.genuineMean;
        j["differentFingerMean"] = r.impostorMean;
        j["matchesPerSecond"] = r.matchesPerSecond;
      } else {
        j["note"] = r.note;
      }
      rows.push_back(j);
    } else if (r.available) {
      std::printf("%-26s %7.1f%% %13.1f %17.1f %12.0f\n", name.c_str(), r.rank1, r.genuineMean,
                  r.impostorMean, r.matchesPerSecond);
    } else {
      std::printf("%-26s not available: %s\n", name.c_str(), r.note.c_str());
    }
    std::fflush(stdout);
  }
  if (asJson) {
    nlohmann::json j = {
        {"fingers", fingers}, {"impressions", impressions}, {"threads", threads}, {"flavors", rows}};
    std::cout << j.dump(2) << "\n";
  }
  return kExitOk;
}

Command AddDemo(CLI::App& app, Global& g) {
  // The initial values are the real defaults; the help texts below repeat them and must be changed
  // along with them.
  struct Args {
    int fingers = 100, impressions = 4, threads = 0;
    std::string flavors = "0,2,4,9,11";
    std::uint64_t seed = 2026;
  };
  auto a = std::make_shared<Args>();
  auto* sub = app.add_subcommand("demo", "Identify synthetic fingers and print a table per flavor");
  // The upper limit also keeps finger numbers within the five digits of the gallery identifiers.
  sub->add_option("--fingers", a->fingers, "Fingers in the population (default 100)")->check(CLI::Range(2, 100000));
  sub->add_option("--impressions", a->impressions, "Impressions per finger, one enrolled (default 4)")
      ->check(CLI::Range(2, 100));
  sub->add_option("--threads", a->threads, "Matching threads (default: one per core)")->check(CLI::Range(0, 1024));
  sub->add_option("--flavors", a->flavors, "Comma-separated flavors (default 0,2,4,9,11; \"all\" for 0..13)");
  // Parsed here: the option parser would wrap -1 to 2^64 - 1 and saturate
  // 2^64 and above to it, so that different seeds gave one population.
  sub->add_option_function<std::string>(
         "--seed",
         [a](const std::string& text) {
           char* end = nullptr;
           // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE
           // would otherwise reject a good seed.
           errno = 0;
           const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
           // The digit test is needed because strtoull itself accepts leading spaces and signs. It
           // refuses -1 and +5, and ERANGE refuses 18446744073709551616, which is 2^64.
           if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
               errno == ERANGE)
             throw ToolError(kExitBadInput, "--seed \"" + text + "\": use a whole number 0.." +
                                                std::to_string(std::numeric_limits<std::uint64_t>::max()));
           a->seed = static_cast<std::uint64_t>(v);
         },
         "Seed of the population, 0..2^64-1 (default 2026)")
      ->type_name("UINT");
  AddJsonFlag(sub, g, "Print the table");
  // The flavor list is split and parsed when the command runs. The shared pointer in the capture
  // keeps the parsed arguments alive until then.
  return {sub, [a, &g] {
            std::vector<int> flavors;
            if (ToLower(a->flavors) == "all") {
              for (int f = 0; f < r7q::kFlavorCount; ++f) flavors.push_back(f);
            } else {
              std::istringstream in(a->flavors);
              std::string item;
              while (std::getline(in, item, ',')) flavors.push_back(ParseFlavor(item));
            }
            // An empty --flavors text yields no item from getline, so it ends here instead of
            // printing a table without rows.
            if (flavors.empty()) throw ToolError(kExitBadInput, "--flavors: no flavor given");
            return RunDemo(a->fingers, a->impressions, a->threads, flavors, a->seed, g.json);
          }};
}

}  // namespace r7q_tool
