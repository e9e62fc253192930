#!/usr/bin/env python3
"""Benchmark: r7q.score_matrix and Gallery.search against the library's C++ search on the same pairs.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_search.py [--build build] [--gallery 20480]
        [--probes 16] [--flavor 360] [--threads N] [--repeats 3]

The gallery is made of the real ISO and .xyt impressions of
../shared/data/fingerprints/ (repeated up to --gallery templates), the probes
are the first impressions of a few fingers. The script writes the gallery as
a pack and the probes as template files, compiles a small C++ driver against
the build's libr7q.so (r7q::search_batch and r7q::score_matrix on the same
pack and probes, timed in the same way), and reports comparisons per second
of both and their ratio, on one thread and on --threads (default every core
of the process's affinity). Each side reports the best of --repeats runs.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import r7q

DRIVER = r"""
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "r7q/search.h"
int main(int argc, char** argv) {
  // pack gallery-size threads repeats probe files... (the size is passed in:
  // the driver calls only what the search needs)
  auto gallery = r7q::Gallery::open_pack(argv[1]);
  if (!gallery.ok()) { std::fprintf(stderr, "%s\n", gallery.reason().c_str()); return 1; }
  const std::size_t n = std::stoul(argv[2]);
  const int threads = std::stoi(argv[3]), repeats = std::stoi(argv[4]);
  std::vector<r7q::Template> probes;
  for (int i = 5; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    probes.push_back(r7q::Template::validate(bytes).value());
  }
  r7q::SearchOptions so; so.threads = threads; so.top_k = 10;
  r7q::MatrixOptions mo; mo.threads = threads;
  std::vector<float> scores(probes.size() * n);
  double best_search = 1e30, best_matrix = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = r7q::search_batch(gallery.value(), probes, so);
    auto t1 = std::chrono::steady_clock::now();
    auto err = r7q::score_matrix(probes.data(), probes.size(), gallery.value(), scores.data(), mo);
    auto t2 = std::chrono::steady_clock::now();
    if (!res.ok() || err) { std::fprintf(stderr, "search failed\n"); return 1; }
    best_search = std::min(best_search, std::chrono::duration<double>(t1 - t0).count());
    best_matrix = std::min(best_matrix, std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("%.9f %.9f\n", best_search, best_matrix);
  return 0;
}
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = pathlib.Path(__file__).resolve().parent.parent
    ap.add_argument("--build", default=str(root / "build"))
    ap.add_argument("--data", default=os.environ.get("R7Q_DATA_DIR", str(root.parent / "shared" / "data")))
    ap.add_argument("--gallery", type=int, default=20480)
    ap.add_argument("--probes", type=int, default=16)
    ap.add_argument("--flavor", default="360")
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    prints = pathlib.Path(args.data) / "fingerprints"
    iso = sorted((prints / "iso19794-2_openafis").glob("*/*.iso"))
    if not iso:
        sys.exit(f"no ISO records under {prints}")
    records = [r7q.read_record(p) for p in iso]
    flavor = r7q.Flavor.parse(args.flavor)
    base = r7q.convert_many(records, flavor)
    galleries = [base[i % len(base)] for i in range(args.gallery)]
    probes = r7q.convert_many(records[: args.probes * 8 : 8], flavor, probe=True)
    g = r7q.Gallery(galleries, [f"{i:07d}" for i in range(len(galleries))])

    with tempfile.TemporaryDirectory(prefix="r7q-bench-") as tmp:
        tmp = pathlib.Path(tmp)
        g.save(tmp / "g.pack")
        mapped = r7q.Gallery.open(tmp / "g.pack")
        probe_files = []
        for i, p in enumerate(probes):
            probe_files.append(tmp / f"p{i}.r7q")
            probe_files[-1].write_bytes(bytes(p))
        (tmp / "driver.cpp").write_text(DRIVER)
        build = pathlib.Path(args.build)
        subprocess.run(["g++", "-O2", "-std=c++17", f"-I{root / 'include'}", str(tmp / "driver.cpp"), "-o",
                        str(tmp / "driver"), f"-L{build}", "-lr7q", f"-Wl,-rpath,{build}"], check=True)
        pairs = len(probes) * len(g)
        print(f"flavor {flavor.tool_name}: {len(probes)} probes x {len(g)} gallery templates = {pairs} comparisons; "
              f"library {r7q.version()['text']}, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
        print(f"{'threads':>7} {'C++ search/s':>14} {'Python search/s':>16} {'ratio':>6} "
              f"{'C++ matrix/s':>14} {'Python matrix/s':>16} {'ratio':>6}")
        for threads in sorted({1, args.threads}):
            # The driver keeps its process, mapping and threads warm over its
            # repeats, as the Python side does; each side reports its best run.
            out = subprocess.run([str(tmp / "driver"), str(tmp / "g.pack"), str(len(g)), str(threads),
                                  str(args.repeats), *map(str, probe_files)],
                                 check=True, capture_output=True, text=True).stdout
            cpp_search, cpp_matrix = map(float, out.split())
            py_search = py_matrix = 1e30
            for _ in range(args.repeats):
                t0 = time.perf_counter()
                mapped.search(probes, top_k=10, threads=threads)
                t1 = time.perf_counter()
                r7q.score_matrix(probes, mapped, threads=threads)
                t2 = time.perf_counter()
                py_search, py_matrix = min(py_search, t1 - t0), min(py_matrix, t2 - t1)
            print(f"{threads:>7} {pairs / cpp_search:>14,.0f} {pairs / py_search:>16,.0f} "
                  f"{cpp_search / py_search:>6.3f} {pairs / cpp_matrix:>14,.0f} {pairs / py_matrix:>16,.0f} "
                  f"{cpp_matrix / py_matrix:>6.3f}")


if __name__ == "__main__":
    main()
