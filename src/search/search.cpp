// search.cpp - 1:N search, batch search and score matrices over a gallery's
// block, on the library's own thread pool.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "format/flavors.h"
#include "r7q.h"
#include "r7q/calibration.h"
#include "search/gallery_impl.h"
#include "search/thread_pool.h"
#include "search/top_k.h"

namespace r7q {
namespace {

using R7Q_6_6::CR7QMatcher;

// The core matcher's arguments for a flavor and MatchOptions, as the
// integrator layer passes them: no cap is the palm limit (every count), a
// flavor whose cap must be negative (palm_360) always -1.
struct MatchArgs {
  R7Q_6_6::R7Q_FLAVOR flavor = R7Q_6_6::R7Q_FLAVOR_STRAIGHT;
  short max_rotation = -1;
  short max_gallery = R7Q_6_6::detail::kPalmMinutiaLimit;
  bool region = false;
  R7Q_6_6::_tagR7QRegionOfInterest roi = {0, 0, 0, 100, 100};
};

Error PrepareMatch(Flavor flavor, const MatchOptions& o, MatchArgs* out) {
  // The refusals of Matcher::match, in its words.
  // Outside the enumeration: flavor 0's row, as flavor_facts does.
  const int f = static_cast<int>(flavor);
  const R7Q_6_6::detail::FlavorInfo& row = R7Q_6_6::detail::Flavor(R7Q_6_6::detail::IsMatchingFlavor(f) ? f : 0);
  const bool capRefused = row.galleryCap == R7Q_6_6::detail::kCapMustBeNegative;
  const bool noCap = row.galleryCap != R7Q_6_6::detail::kCapApplies;
  const int limit = flavor_facts(flavor).minutia_limit;
  if (o.max_rotation < -1 || o.max_rotation > 180)
    return Error{kInvalidArgument, "MatchOptions::max_rotation " + std::to_string(o.max_rotation) +
                                       " is neither -1 (from the templates) nor 0..180"};
  if (noCap && o.max_gallery_minutiae != 0)
    return Error{kInvalidArgument, "MatchOptions::max_gallery_minutiae " + std::to_string(o.max_gallery_minutiae) +
                                       ": flavor " + flavor_name(flavor) + " has no gallery cap (use 0)"};
  if (o.max_gallery_minutiae != 0 && (o.max_gallery_minutiae < 2 || o.max_gallery_minutiae > limit))
    return Error{kInvalidArgument, "MatchOptions::max_gallery_minutiae " + std::to_string(o.max_gallery_minutiae) +
                                       " is neither 0 (no cap) nor 2.." + std::to_string(limit)};
  if (o.region_enabled) {
    if (!row.takesRegion) return Error{kInvalidArgument, "MatchOptions::region_enabled: a region of interest is for palm_360 only"};
    auto percent = [](int v) { return v >= 0 && v <= 100; };
    if (!percent(o.region_left) || !percent(o.region_top) || !percent(o.region_right) ||
        !percent(o.region_bottom) || o.region_left > o.region_right || o.region_top > o.region_bottom)
      return Error{kInvalidArgument, "MatchOptions::region_* " + std::to_string(o.region_left) + ", " +
                                         std::to_string(o.region_top) + ", " + std::to_string(o.region_right) + ", " +
                                         std::to_string(o.region_bottom) +
                                         " (left, top, right, bottom): percentages 0..100 with left <= right and "
                                         "top <= bottom"};
  }
  out->flavor = static_cast<R7Q_6_6::R7Q_FLAVOR>(static_cast<int>(flavor));
  out->max_rotation = static_cast<short>(o.max_rotation);
  out->max_gallery = capRefused ? short{-1}
                                : static_cast<short>(o.max_gallery_minutiae == 0 ? R7Q_6_6::detail::kPalmMinutiaLimit
                                                                                 : o.max_gallery_minutiae);
  out->region = row.takesRegion && o.region_enabled;
  out->roi = {1, static_cast<unsigned char>(o.region_left), static_cast<unsigned char>(o.region_top),
              static_cast<unsigned char>(o.region_right), static_cast<unsigned char>(o.region_bottom)};
  return Error{};
}

Error CheckProbes(const Gallery& gallery, const Template* probes, std::size_t count) {
  if (count > 0 && probes == nullptr) return Error{kInvalidArgument, "no probe array"};
  for (std::size_t p = 0; p < count; ++p) {
    const Template& t = probes[p];
    const std::string which = count == 1 ? "probe" : "probe " + std::to_string(p);
    if (t.size() == 0) return Error{kInvalidArgument, which + " is empty"};
    if (t.kind() != Kind::probe) return Error{kWrongKind, which + " is a gallery template, not a probe"};
    if (t.flavor() != gallery.flavor())
      return Error{kWrongFlavor, which + " is of flavor " + std::to_string(static_cast<int>(t.flavor())) +
                                     ", the gallery of flavor " + std::to_string(static_cast<int>(gallery.flavor()))};
  }
  return Error{};
}

Error ThreadCount(int requested, std::size_t jobs, int* out) {
  if (requested < 0) return Error{kInvalidArgument, "threads " + std::to_string(requested) + " (use 0 or more)"};
  std::size_t t = requested == 0 ? static_cast<std::size_t>(detail::AffinityCoreCount())
                                 : static_cast<std::size_t>(requested);
  t = std::min<std::size_t>({t, jobs, 1024});
  *out = static_cast<int>(std::max<std::size_t>(t, 1));
  return Error{};
}

// The pieces of the work: probe p, gallery templates [begin, end).
struct Plan {
  std::size_t n = 0;       // gallery templates
  std::size_t chunk = 1;   // templates per piece
  std::size_t pieces = 0;  // per probe
  std::size_t jobs = 0;

  Plan(std::size_t galleryCount, std::size_t probeCount, int threadsWanted) : n(galleryCount) {
    const std::size_t t = static_cast<std::size_t>(std::max(threadsWanted, 1));
    // Enough pieces that the last ones finish close together, few enough
    // that taking one costs nothing next to its matches.
    chunk = std::min<std::size_t>(512, std::max<std::size_t>(8, n / (t * 16)));
    pieces = n == 0 ? 0 : (n + chunk - 1) / chunk;
    jobs = pieces * probeCount;
  }
};

// Runs every (probe, gallery template) match of `plan`: sink.Begin(worker,
// p) when a worker moves to probe p, sink.Score(worker, p, i, score) for
// each match. Returns the first failure.
template <class Sink>
Error RunMatches(const Gallery::Impl& g, const Template* probes, const Plan& plan, const MatchArgs& args,
                 int threads, Sink& sink) {
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  Error failure;
  detail::ThreadPool pool(threads);
  std::vector<std::unique_ptr<CR7QMatcher>> matchers(static_cast<std::size_t>(pool.size()));
  auto job = [&](int worker, std::size_t j) {
    if (failed.load(std::memory_order_relaxed)) return;
    std::unique_ptr<CR7QMatcher>& m = matchers[static_cast<std::size_t>(worker)];
    if (!m) {
      m.reset(new (std::nothrow) CR7QMatcher);
      if (!m) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failed.exchange(true)) failure = Error{kOutOfMemory, "no memory for a matcher"};
        return;
      }
    }
    const std::size_t p = j / plan.pieces;
    const std::size_t begin = (j % plan.pieces) * plan.chunk;
    const std::size_t end = std::min(plan.n, begin + plan.chunk);
    const unsigned char* probe = probes[p].data();
    R7Q_6_6::_tagR7QRegionOfInterest roi = args.roi;
    R7Q_6_6::_tagR7QRegionOfInterest* region = args.region ? &roi : nullptr;
    try {
      sink.Begin(worker, p);
    } catch (...) {  // top_k 0: the lists grow with the candidates
      std::lock_guard<std::mutex> guard(failureLock);
      if (!failed.exchange(true)) failure = Error{kOutOfMemory, "no memory for the candidates"};
      return;
    }
    for (std::size_t i = begin; i < end; ++i) {
      float score = 0.0f;
      const int status = m->MatchTemplates(probe, g.templates + g.offsets[i], args.flavor, score, args.max_rotation,
                                           args.max_gallery, region, nullptr);
      if (status != 0) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failed.exchange(true))
          failure = Error{status, "matching probe " + std::to_string(p) + " against template " + std::to_string(i) +
                                      " (id \"" + std::string(g.Id(i)) + "\") failed: " + status_text(status)};
        return;
      }
      try {
        sink.Score(worker, p, i, score);
      } catch (...) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failed.exchange(true)) failure = Error{kOutOfMemory, "no memory for the candidates"};
        return;
      }
    }
  };
  pool.Run(plan.jobs, job);
  return failure;
}

// Keeps the best candidates of each probe: a heap per worker for the probe
// it is on, handed over to the probe's shared heap when it moves on.
struct TopSink {
  const Gallery::Impl* g;
  std::size_t k;
  float min_score;
  Flavor flavor = Flavor::straight;
  double max_fmr = 1.0;                    // below 1: candidates filtered by their estimate
  std::vector<FmrFeatures> probe_features;  // per probe, when max_fmr < 1
  std::vector<detail::TopK> shared;    // per probe
  std::vector<detail::TopK> local;     // per worker
  std::vector<std::size_t> current;    // probe of each worker's local heap
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::mutex locks[64];

  // A top_k above the gallery's size keeps every candidate, as 0 does: the
  // heaps are sized for what can come, not for what was asked (a caller may
  // pass SIZE_MAX for "all").
  TopSink(const Gallery::Impl* gallery, std::size_t top, float minScore, std::size_t probes, int workers)
      : g(gallery), k(top == 0 || top >= gallery->count ? 0 : top), min_score(minScore) {
    shared.reserve(probes);
    for (std::size_t p = 0; p < probes; ++p) shared.emplace_back(g, k);
    local.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) local.emplace_back(g, k);
    current.assign(static_cast<std::size_t>(workers), kNone);
  }
  void Hand(int worker) {
    const std::size_t p = current[static_cast<std::size_t>(worker)];
    if (p == kNone) return;
    detail::TopK& mine = local[static_cast<std::size_t>(worker)];
    {
      std::lock_guard<std::mutex> guard(locks[p % 64]);
      shared[p].Merge(mine);
    }
    mine.Clear();
    current[static_cast<std::size_t>(worker)] = kNone;
  }
  void Begin(int worker, std::size_t p) {
    if (current[static_cast<std::size_t>(worker)] == p) return;
    Hand(worker);
    current[static_cast<std::size_t>(worker)] = p;
  }
  void Score(int worker, std::size_t p, std::size_t i, float score) {
    if (!(score >= min_score)) return;
    if (max_fmr < 1.0 &&
        estimate_fmr(flavor, score, probe_features[p], fmr_features(g->templates + g->offsets[i])) > max_fmr)
      return;
    local[static_cast<std::size_t>(worker)].Offer({score, i});
  }
};

struct MatrixSink {
  float* scores;
  std::size_t n;
  void Begin(int, std::size_t) {}
  void Score(int, std::size_t p, std::size_t i, float score) { scores[p * n + i] = score; }
};

// The views of a gallery with no templates.
struct EmptyImpl {
  Gallery::Impl impl;
  EmptyImpl() { impl.Attach(); }
};

}  // namespace

int default_thread_count() noexcept { return detail::AffinityCoreCount(); }

Result<std::vector<std::vector<Candidate>>> search_batch(const Gallery& gallery, const Template* probes,
                                                         std::size_t count, const SearchOptions& options) noexcept {
  try {
    if (!(options.max_fmr > 0.0 && options.max_fmr <= 1.0))
      return Error{kInvalidArgument, "SearchOptions::max_fmr " + std::to_string(options.max_fmr) +
                                         " is outside (0, 1] (1: no filter)"};
    MatchArgs args;
    Error e = PrepareMatch(gallery.flavor(), options.match, &args);
    if (e) return e;
    e = CheckProbes(gallery, probes, count);
    if (e) return e;
    const Gallery::Impl* g = GalleryAccess::Of(gallery);
    static const EmptyImpl empty;
    if (g == nullptr) g = &empty.impl;
    int threads = 1;
    e = ThreadCount(options.threads, std::max<std::size_t>(1, Plan(g->count, count, 1).jobs), &threads);
    if (e) return e;
    const Plan plan(g->count, count, threads);
    std::vector<std::vector<Candidate>> out(count);
    if (plan.jobs == 0) return out;
    threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), plan.jobs));
    TopSink sink(g, options.top_k, options.min_score, count, threads);
    if (options.max_fmr < 1.0) {
      sink.flavor = gallery.flavor();
      sink.max_fmr = options.max_fmr;
      sink.probe_features.reserve(count);
      for (std::size_t p = 0; p < count; ++p) sink.probe_features.push_back(fmr_features(probes[p]));
    }
    e = RunMatches(*g, probes, plan, args, threads, sink);
    if (e) return e;
    for (int w = 0; w < threads; ++w) sink.Hand(w);
    for (std::size_t p = 0; p < count; ++p) {
      std::vector<detail::Entry>& ranked = sink.shared[p].Ranked();
      out[p].reserve(ranked.size());
      for (const detail::Entry& entry : ranked) out[p].push_back({std::string(g->Id(entry.index)), entry.index, entry.score});
    }
    return out;
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "no memory for the search"};
  } catch (...) {
    return Error{kInternal, "unexpected failure in the search"};
  }
}

Result<std::vector<std::vector<Candidate>>> search_batch(const Gallery& gallery, const std::vector<Template>& probes,
                                                         const SearchOptions& options) noexcept {
  return search_batch(gallery, probes.data(), probes.size(), options);
}

Result<std::vector<Candidate>> search(const Gallery& gallery, const Template& probe,
                                      const SearchOptions& options) noexcept {
  Result<std::vector<std::vector<Candidate>>> r = search_batch(gallery, &probe, 1, options);
  if (!r) return r.error();
  return std::move(r.value()[0]);
}

Error score_matrix(const Template* probes, std::size_t count, const Gallery& gallery, float* scores,
                   const MatrixOptions& options) noexcept {
  try {
    MatchArgs args;
    Error e = PrepareMatch(gallery.flavor(), options.match, &args);
    if (e) return e;
    e = CheckProbes(gallery, probes, count);
    if (e) return e;
    const Gallery::Impl* g = GalleryAccess::Of(gallery);
    if (g == nullptr || g->count == 0 || count == 0) return Error{};
    if (scores == nullptr) return Error{kInvalidArgument, "no score array"};
    int threads = 1;
    e = ThreadCount(options.threads, Plan(g->count, count, 1).jobs, &threads);
    if (e) return e;
    const Plan plan(g->count, count, threads);
    threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), plan.jobs));
    MatrixSink sink{scores, g->count};
    return RunMatches(*g, probes, plan, args, threads, sink);
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "no memory for the score matrix"};
  } catch (...) {
    return Error{kInternal, "unexpected failure in the score matrix"};
  }
}

Result<std::vector<float>> score_matrix(const std::vector<Template>& probes, const Gallery& gallery,
                                        const MatrixOptions& options) noexcept {
  try {
    std::vector<float> scores(probes.size() * gallery.size(), 0.0f);
    Error e = score_matrix(probes.data(), probes.size(), gallery, scores.data(), options);
    if (e) return e;
    return scores;
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "no memory for the score matrix"};
  }
}

}  // namespace r7q
