#!/usr/bin/env bash
# Benchmark of `r7q eval`'s matching on every core: FVC2002_DB1_B (.xyt,
# 388x374 at 500 ppi), all pairs, every finger flavor (13 flavors, 6,320
# comparisons each), matched by `r7q eval --scaling` once on one thread and
# then on every core of the process's affinity, in one run; prints the ratio
# to linear scaling, (time on 1 thread) / (time on N threads) / N, with the
# share of the time the N threads were matching and how much longer each
# match took than on one thread (what the machine's other load costs).
#
#   bench/eval_scaling.sh BUILD_DIR [RUNS] [THREADS]
#
# BUILD_DIR must hold the tool (r7q; configure with -DR7Q_BUILD_TOOLS=ON,
# Release). RUNS: how many runs (default 5), each with the load average
# printed before it: the ratio comes from one run and holds only as far as
# the load stayed even. THREADS: default every core of the affinity.
# R7Q_DATA_DIR overrides the data folder (default ../shared/data beside the
# repository).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [RUNS] [THREADS]}" && pwd)"
runs="${2:-5}"
threads="${3:-$(nproc)}"
tool="$build/r7q"
set_dir="${R7Q_DATA_DIR:-$here/../shared/data}/fingerprints/FVC2002_DB1_B"
if [ ! -d "$set_dir" ]; then
  echo "no real-print data at $set_dir: nothing to measure"
  exit 0
fi
[ -x "$tool" ] || { echo "$tool is missing (configure with -DR7Q_BUILD_TOOLS=ON)" >&2; exit 2; }

echo "r7q eval FVC2002_DB1_B, all pairs, every finger flavor: 1 thread, then $threads threads" \
  "($(nproc) cores in the affinity)"
for run in $(seq 1 "$runs"); do
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  line="$("$tool" eval "$set_dir" --image 388x374 --ppi 500 --protocol all --scaling --threads "$threads" |
    grep '^scaling:')"
  echo "run $run, load average $load: ${line#scaling: }"
done
