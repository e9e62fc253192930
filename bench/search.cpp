// search - 1:N search throughput, scaling and pack figures, as ratios of one
// run (a plain program: its figures are ratios of runs made side by side).
//
// (a) Real prints: a gallery of 20,480 templates (the 640 ISO records of
//     the data set, each converted with 32 rotation offsets), 16 probes
//     (impression 2 of 16 fingers), flavors 4 and 9:
//     - one core: search_batch(threads 1) against the bare loop over the
//       same block and pairs (one CR7QMatcher, MatchTemplates per pair);
//     - 4 threads and all cores of the affinity (the 16 probes four times
//       over): search_batch throughput per thread over the one-core
//       figure, and the same for the bare loop on as many std::threads
//       (which tells the machine's load from the search's own overhead).
// (b) A 1,000,000-template synthetic pack (flavor 4; 8,192 distinct
//     synthetic fingers repeated under distinct identifiers), written at
//     start: write rate, open time with each check, RSS growth of open and a
//     full search over the template bytes, and the search throughput per
//     core on it over that on a 20,480-template gallery of the same
//     templates (one core, then every core).
//
//   bench_search [--skip-real] [--skip-pack] [--dir FOLDER]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "r7q.h"
#include "r7q/search.h"
#include "search/fixture.h"
#include "search/real_prints.h"
#include "synthetic.h"

namespace {

using Clock = std::chrono::steady_clock;
using r7q::Flavor;
using r7q::Kind;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// VmRSS, RssAnon and RssFile of this process, bytes.
struct Rss {
  long long total = 0, anon = 0, file = 0;
};
Rss ReadRss() {
  std::ifstream in("/proc/self/status");
  std::string key;
  Rss r;
  while (in >> key) {
    long long kb = 0;
    if (key == "VmRSS:") in >> kb, r.total = kb * 1024;
    else if (key == "RssAnon:") in >> kb, r.anon = kb * 1024;
    else if (key == "RssFile:") in >> kb, r.file = kb * 1024;
  }
  return r;
}

// The bare loop: every probe against every template of the block, on
// `threads` std::threads splitting the gallery evenly, one matcher each.
double BareLoop(const r7q::Gallery& g, const std::vector<r7q::Template>& probes, int threads) {
  const auto flavor = static_cast<R7Q_6_6::R7Q_FLAVOR>(static_cast<int>(g.flavor()));
  std::atomic<double> sink{0};
  auto work = [&](std::size_t begin, std::size_t end) {
    R7Q_6_6::CR7QMatcher m;
    double sum = 0;
    for (const r7q::Template& p : probes)
      for (std::size_t i = begin; i < end; ++i) {
        float s = 0;
        m.MatchTemplates(p.data(), g.template_data(i), flavor, s, -1, 2550, nullptr, nullptr);
        sum += s;
      }
    double old = sink.load();
    while (!sink.compare_exchange_weak(old, old + sum)) {
    }
  };
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  const std::size_t n = g.size();
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, n * t / threads, n * (t + 1) / threads);
  work(0, n / threads);
  for (auto& t : pool) t.join();
  const double s = Seconds(t0, Clock::now());
  if (sink.load() < 0) std::puts("");
  return static_cast<double>(probes.size() * n) / s;
}

double Search(const r7q::Gallery& g, const std::vector<r7q::Template>& probes, int threads) {
  r7q::SearchOptions o;
  o.threads = threads;
  const auto t0 = Clock::now();
  auto r = r7q::search_batch(g, probes, o);
  const double s = Seconds(t0, Clock::now());
  if (!r) {
    std::fprintf(stderr, "search failed: %s\n", r.reason().c_str());
    std::exit(1);
  }
  return static_cast<double>(probes.size() * g.size()) / s;
}

// Best of `reps` alternating runs of two measurements (a, b).
template <class A, class B>
std::pair<double, double> BestOf(int reps, A a, B b) {
  double x = 0, y = 0;
  for (int i = 0; i < reps; ++i) {
    x = std::max(x, a());
    y = std::max(y, b());
  }
  return {x, y};
}

void RealPrints(int cores) {
  const std::vector<r7qsearch::RealPrint> prints = r7qsearch::LoadRealPrints();
  if (prints.empty()) {
    std::puts("(a) skipped: fingerprint data absent (set R7Q_DATA_DIR)");
    return;
  }
  for (Flavor flavor : {Flavor::rot360, Flavor::latent_360}) {
    R7Q_6_6::CR7QConverter conv;
    r7q::GalleryBuilder builder(flavor);
    for (int k = 0; k < 32; ++k)
      for (const auto& p : prints) {
        const std::vector<unsigned char> t =
            r7qsearch::ConvertReal(conv, p, flavor, Kind::gallery, static_cast<short>(-155 + 10 * k));
        if (builder.add(p.name + "@" + std::to_string(k), t.data(), t.size())) std::exit(1);
      }
    r7q::Gallery g = builder.finish().value();
    std::vector<r7q::Template> probes;
    for (std::size_t i = 1; probes.size() < 16; i += 40)
      probes.push_back(r7qsearch::MakeTemplate(r7qsearch::ConvertReal(conv, prints[i], flavor, Kind::probe),
                                               Kind::probe));
    std::printf("(a) flavor %d: %zu gallery templates (%.0f bytes each), %zu probes; load average %s\n",
                static_cast<int>(flavor), g.size(), static_cast<double>(g.template_bytes()) / g.size(),
                probes.size(), LoadAverage().c_str());
    const auto one = BestOf(
        2, [&] { return BareLoop(g, probes, 1); }, [&] { return Search(g, probes, 1); });
    std::printf("    one core: bare loop %.0f/s, search %.0f/s: search / bare = %.3f\n", one.first, one.second,
                one.second / one.first);
    // The batch four times over, so that a many-core run lasts long enough
    // to be timed on a loaded machine.
    std::vector<r7q::Template> many;
    for (int r = 0; r < 4; ++r) many.insert(many.end(), probes.begin(), probes.end());
    for (int threads : {4, cores}) {
      const auto all = BestOf(
          3, [&] { return BareLoop(g, many, threads); }, [&] { return Search(g, many, threads); });
      std::printf("    %2d threads: bare loop %.0f/s (%.3f of linear), search %.0f/s (%.3f of linear); "
                  "load average %s\n",
                  threads, all.first, all.first / (threads * one.first), all.second,
                  all.second / (threads * one.second), LoadAverage().c_str());
    }
  }
}

void Pack(int cores, const std::string& dir) {
  constexpr std::size_t kCount = 1000000, kDistinct = 8192, kSmall = 20480;
  const Flavor flavor = Flavor::rot360;
  // The distinct templates, converted on every core.
  std::vector<std::vector<unsigned char>> distinct(kDistinct);
  {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      R7Q_6_6::CR7QConverter conv;
      for (std::size_t i; (i = next.fetch_add(1)) < kDistinct;) {
        const r7q_synth::Print master = r7q_synth::GenerateFinger(5000 + i);
        const r7q_synth::Print print =
            r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(i, 20.0, 20.0), i * 31 + 7);
        int size = R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(R7Q_6_6::R7Q_FLAVOR_360, 0);
        std::vector<unsigned char> out(static_cast<std::size_t>(size));
        conv.TemplateFromT9W(r7q_synth::ToT9W(print).data(), out.data(), &size, R7Q_6_6::R7Q_FLAVOR_360, false, 0,
                             0, 180, print.width, print.height);
        out.resize(static_cast<std::size_t>(size));
        distinct[i] = std::move(out);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < cores; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
  }
  std::vector<r7q::Template> probes;
  for (unsigned i = 0; i < 16; ++i)
    probes.push_back(r7qsearch::MakeTemplate(r7qsearch::ConvertFinger(flavor, Kind::probe, 5000 + i * 97, 1, 180),
                                             Kind::probe));
  char id[32];
  const std::string path = dir + "/bench-search-1m.pack";
  const auto w0 = Clock::now();
  {
    auto w = r7q::PackWriter::create(path, flavor);
    if (!w) {
      std::fprintf(stderr, "%s\n", w.reason().c_str());
      std::exit(1);
    }
    for (std::size_t i = 0; i < kCount; ++i) {
      std::snprintf(id, sizeof id, "syn-%07zu", i);
      const auto& t = distinct[i % kDistinct];
      if (w->add(id, t.data(), t.size())) std::exit(1);
    }
    if (r7q::Error e = w->finish()) {
      std::fprintf(stderr, "%s\n", e.reason.c_str());
      std::exit(1);
    }
  }
  const double writeSeconds = Seconds(w0, Clock::now());
  std::printf("(b) pack of %zu templates written in %.2f s (%.0f templates/s, checked, synced)\n", kCount,
              writeSeconds, kCount / writeSeconds);

  // Open times (the file is in the page cache: it was just written).
  struct Case {
    const char* what;
    bool check, verify;
  } cases[] = {{"header, layout and index only", false, false},
               {"+ every template's structure (default)", true, false},
               {"+ body checksum", true, true}};
  for (const Case& c : cases) {
    std::vector<double> ms;
    for (int rep = 0; rep < 5; ++rep) {
      r7q::PackOpenOptions o;
      o.check_templates = c.check;
      o.verify_checksum = c.verify;
      const auto t0 = Clock::now();
      auto g = r7q::Gallery::open_pack(path, o);
      ms.push_back(1000 * Seconds(t0, Clock::now()));
      if (!g) {
        std::fprintf(stderr, "%s\n", g.reason().c_str());
        std::exit(1);
      }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("    open, %s: median %.1f ms (min %.1f, max %.1f)\n", c.what, ms[2], ms[0], ms[4]);
  }

  // Memory: RSS growth of opening and searching the whole pack.
  const Rss before = ReadRss();
  auto opened = r7q::Gallery::open_pack(path);
  const r7q::Gallery& big = opened.value();
  const Rss afterOpen = ReadRss();
  const double bigRate = Search(big, std::vector<r7q::Template>(probes.begin(), probes.begin() + 4), cores);
  const Rss afterSearch = ReadRss();
  const double tb = static_cast<double>(big.template_bytes());
  std::printf("    template bytes %.1f MB; RSS growth / template bytes: after open %.3f, after a search %.3f "
              "(of which private %.3f, file-backed shared %.3f)\n",
              tb / 1e6, (afterOpen.total - before.total) / tb, (afterSearch.total - before.total) / tb,
              (afterSearch.anon - before.anon) / tb, (afterSearch.file - before.file) / tb);

  // Throughput per core: the 1M pack against 20,480 of the same templates.
  r7q::GalleryBuilder b(flavor);
  for (std::size_t i = 0; i < kSmall; ++i) {
    std::snprintf(id, sizeof id, "syn-%07zu", i);
    if (b.add(id, distinct[i % kDistinct].data(), distinct[i % kDistinct].size())) std::exit(1);
  }
  const r7q::Gallery small = b.finish().value();
  // Alternating runs over about the same pairs, best of each: the same
  // probes on both galleries (the probes' costs differ), repeated over the
  // small one: on one core 1 probe (48 times over the small gallery), on
  // every core 4 probes (16 times over the small gallery).
  std::vector<r7q::Template> few(probes.begin(), probes.begin() + 4), one(probes.begin(), probes.begin() + 1);
  std::vector<r7q::Template> some, many;
  for (int r = 0; r < 48; ++r) some.push_back(one[0]);
  for (int r = 0; r < 16; ++r) many.insert(many.end(), few.begin(), few.end());
  const auto single = BestOf(
      2, [&] { return Search(small, some, 1); }, [&] { return Search(big, one, 1); });
  std::printf("    1 core, 1 probe: %.0f/s on 1,000,000 vs %.0f/s on 20,480: ratio %.3f; load %s\n",
              single.second, single.first, single.second / single.first, LoadAverage().c_str());
  const auto rates = BestOf(
      3, [&] { return Search(small, many, cores); }, [&] { return Search(big, few, cores); });
  const double smallRate = rates.first, bigRate2 = std::max(bigRate, rates.second);
  std::printf("    %d cores, 4 probes: per core %.0f/s on 1,000,000 vs %.0f/s on 20,480: ratio %.3f; "
              "load %s\n",
              cores, bigRate2 / cores, smallRate / cores, bigRate2 / smallRate, LoadAverage().c_str());
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool real = true, pack = true;
  std::string dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--skip-real")) real = false;
    else if (!std::strcmp(argv[i], "--skip-pack")) pack = false;
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--skip-real] [--skip-pack] [--dir FOLDER]\n", argv[0]);
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int cores = r7q::default_thread_count();
  std::printf("cores of the affinity: %d; load average %s\n", cores, LoadAverage().c_str());
  if (real) RealPrints(cores);
  if (pack) Pack(cores, dir);
  return 0;
}
