#!/usr/bin/env python3
"""Distributed search throughput: a sharded synthetic gallery on LocalClusters of 1, 2 and 4 worker processes.

Generates a synthetic gallery (default 1,000,000 straight templates: a set
of distinct synthetic fingers converted once and repeated under new
identifiers), writes it as 16 shards and as one pack, and searches it with
64 probes:

- one process: ``Gallery.search`` of the whole pack on one thread;
- ``r7q.distributed.search`` on a LocalCluster of 1, 2 and 4 worker
  processes of one thread each (shards mapped on the workers first).

Prints comparisons per second of each, the two ratios the targets name
(1 worker against one process, 4 workers against 4 x 1 worker), and where
the rest of the wall time goes: the library's search inside the tasks, the
probes' scatter, the merge on the client, and what is left (scheduling,
task start, result transfer, waiting for the last task). Every distributed
result is checked against the one-process result.

Run with the package on the path, e.g.
``PYTHONPATH=build/python /usr/bin/python3 bench/python_distributed.py``.
"""
from __future__ import annotations

import argparse
import logging
import os
import shutil
import sys
import tempfile
import time
from typing import Dict, List

import numpy as np

import r7q
import r7q.distributed as rd


def synthetic_record(rng: np.random.Generator, n: int, width: int = 400, height: int = 420) -> r7q.Record:
    """A record of n random minutiae inside a width x height image."""
    m = np.zeros(n, dtype=r7q.MINUTIA_DTYPE)
    m["x"] = rng.integers(10, width - 10, n)
    m["y"] = rng.integers(10, height - 10, n)
    m["direction"] = rng.integers(0, 256, n) * 360.0 / 256
    m["type"] = rng.integers(1, 3, n)
    m["quality"] = rng.integers(20, 101, n)
    return r7q.Record(minutiae=m, width=width, height=height)


def jittered(rng: np.random.Generator, record: r7q.Record) -> r7q.Record:
    """Another impression of a synthetic finger: shifted, jittered, a tenth of the minutiae lost."""
    m = record.minutiae.copy()
    m["x"] = np.clip(m["x"] + 5 + rng.integers(-2, 3, len(m)), 0, record.width - 1)
    m["y"] = np.clip(m["y"] - 3 + rng.integers(-2, 3, len(m)), 0, record.height - 1)
    m["direction"] = np.mod(m["direction"] + rng.integers(-4, 5, len(m)), 360)
    return r7q.Record(minutiae=m[rng.random(len(m)) > 0.1], width=record.width, height=record.height)


def main() -> int:
    """Generates the gallery, runs the searches and prints the figures."""
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--templates", type=int, default=1_000_000)
    p.add_argument("--distinct", type=int, default=20_000, help="distinct synthetic fingers, repeated to --templates")
    p.add_argument("--shards", type=int, default=16)
    p.add_argument("--probes", type=int, default=64)
    p.add_argument("--flavor", default="straight")
    p.add_argument("--workers", default="1,2,4", help="LocalCluster sizes, comma-separated")
    p.add_argument("--batch", type=int, default=rd.DEFAULT_BATCH, help="probes per batch")
    p.add_argument("--dir", help="folder for the packs (default: a temporary folder, removed afterwards)")
    args = p.parse_args()
    from distributed import Client, LocalCluster

    flavor = r7q.Flavor.parse(args.flavor)
    folder = args.dir or tempfile.mkdtemp(prefix="r7q-dist-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        rng = np.random.default_rng(20)
        t = time.perf_counter()
        bases = [synthetic_record(rng, int(n)) for n in rng.integers(25, 60, args.distinct)]
        distinct = r7q.convert_many(bases, flavor)
        probes = r7q.convert_many([jittered(rng, bases[k]) for k in range(args.probes)], flavor, probe=True)
        templates = [distinct[k % len(distinct)] for k in range(args.templates)]
        ids = [f"{k:08d}" for k in range(args.templates)]
        whole_path = os.path.join(folder, "whole.pack")
        r7q.write_pack(whole_path, templates, ids, flavor)
        manifest = rd.shard_templates(list(zip(ids, templates)), os.path.join(folder, "shards"), shards=args.shards,
                                      overwrite=True)
        del templates
        print(f"gallery: {args.templates} {flavor.tool_name} templates ({len(distinct)} distinct), "
              f"{args.shards} shards of {manifest.shards[0].templates}, {args.probes} probes; "
              f"generated in {time.perf_counter() - t:.1f} s", flush=True)

        pairs = args.probes * args.templates
        whole = r7q.Gallery.open(whole_path)
        whole.search(probes[:1], top_k=10, threads=1)  # page the pack in
        t = time.perf_counter()
        expected = whole.search(probes, top_k=10, threads=1)
        single = pairs / (time.perf_counter() - t)
        print(f"one process, Gallery.search, 1 thread: {single:,.0f} comparisons/s", flush=True)

        rates: Dict[int, float] = {}
        for n in [int(w) for w in args.workers.split(",")]:
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                    Client(cluster) as client:
                client.wait_for_workers(n, timeout=120)
                rd.warm(client, manifest, timeout=600)
                t = time.perf_counter()
                pending = rd.start_search(client, manifest, probes, top_k=10, batch_size=args.batch, threads=1)
                got = pending.result(timeout=3600)
                wall = time.perf_counter() - t
                if got != expected:
                    print(f"{n} workers: results differ from the one-process search", file=sys.stderr)
                    return 1
                rates[n] = pairs / wall
                busy = pending.search_seconds
                rest = wall * n - busy - pending.merge_seconds - pending.scatter_seconds
                print(f"{n} worker(s): {rates[n]:,.0f} comparisons/s, wall {wall:.2f} s; of {wall * n:.2f} "
                      f"worker-seconds: library search {busy:.2f} s ({busy / (wall * n):.1%}), probes' scatter "
                      f"{pending.scatter_seconds:.3f} s, merge {pending.merge_seconds:.3f} s, the rest "
                      f"(scheduling, task start, results, waiting for the last task) {rest:.2f} s", flush=True)
        if 1 in rates:
            print(f"1 worker / one process: {rates[1] / single:.3f} (target >= 0.9)")
            for n in sorted(rates):
                if n > 1:
                    print(f"{n} workers / ({n} x 1 worker): {rates[n] / (n * rates[1]):.3f}"
                          + (" (target >= 0.85)" if n == 4 else ""))
        return 0
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
