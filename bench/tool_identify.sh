#!/usr/bin/env bash
# Benchmark of the r7q tool's 1:N path: a gallery of 20,480 templates (the
# 640 ISO records of the real-print data, each enrolled 32 times under its
# own identifier) in a store, written as a pack, and searched with a list of
# 16 probes, on one thread and on every core of the process's affinity.
# Beside it, the bare match loop of the library on the same pairs
# (bench_identify_loop, one thread). Prints the figures and their ratios.
#
#   bench/tool_identify.sh BUILD_DIR [FLAVOR]
#
# BUILD_DIR must hold the tool (r7q) and bench/bench_identify_loop
# (configure with -DR7Q_BUILD_TOOLS=ON -DR7Q_BUILD_BENCH=ON, Release).
# FLAVOR: 360 (default) or any other finger flavor. R7Q_DATA_DIR overrides
# the data folder (default ../shared/data beside the repository). The
# machine's load average is printed with the figures: the ratios come from
# one run and hold only as far as the load stayed even.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [FLAVOR]}" && pwd)"
flavor="${2:-360}"
tool="$build/r7q"
loop="$build/bench/bench_identify_loop"
data="${R7Q_DATA_DIR:-$here/../shared/data}/fingerprints/iso19794-2_openafis"
if [ ! -d "$data" ]; then
  echo "no real-print data at $data: nothing to measure"
  exit 0
fi
# R7Q_BENCH_WORK: a folder kept between runs (the store is enrolled once).
if [ -n "${R7Q_BENCH_WORK:-}" ]; then
  work="$R7Q_BENCH_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

# The gallery: all 640 records, 32 times, each copy under its own identifiers.
list="$work/list.txt"
: >"$list"
for copy in $(seq 1 32); do
  for f in "$data"/*/*.iso; do
    set_name="$(basename "$(dirname "$f")")"
    printf 'c%02d/%s/%s\t%s\n' "$copy" "$set_name" "$(basename "$f" .iso)" "$f" >>"$list"
  done
done
records=$(wc -l <"$list")
[ -f "$work/g.db" ] || "$tool" enroll --db "$work/g.db" --from-list "$list" --flavor "$flavor" >/dev/null
# 16 probes: impression 2 of two fingers of each set, as probe templates.
probes="$work/probes.txt"
: >"$probes"
probe_templates=()
for s in "$data"/*/; do
  for finger in 101 106; do
    p="$work/$(basename "$s")_${finger}.r7q"
    "$tool" convert "$s/${finger}_2.iso" -o "$p" --flavor "$flavor" --probe
    echo "$p" >>"$probes"
    probe_templates+=("$p")
  done
done

cores=$(nproc)
echo "records enrolled: $records, probes: ${#probe_templates[@]}, flavor $flavor, cores of the affinity: $cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Packing: the store streamed into a pack (best of 3).
best_pack=""
for _ in 1 2 3; do
  out="$("$tool" pack --db "$work/g.db" --flavor "$flavor" -o "$work/g.pack" --json)"
  rate=$(python3 -c 'import json,sys; j=json.loads(sys.argv[1]); print(int(j["templates"]/j["seconds"]))' "$out")
  stream=$(python3 -c 'import json,sys; j=json.loads(sys.argv[1]); print(int(j["templates"]/j["stream_seconds"]))' "$out")
  if [ -z "$best_pack" ] || [ "$rate" -gt "${best_pack%% *}" ]; then best_pack="$rate $stream"; fi
done
echo "pack: ${best_pack%% *} templates/s from the command's start (store opened and checked), ${best_pack##* } templates/s streaming rows into the pack writer"

now() { date +%s.%N; }
# identify on T threads; best of 3 rounds; comparisons per second.
identify_rate() {
  local threads=$1 best=0
  for _ in 1 2 3; do
    local t0 t1
    t0=$(now)
    "$tool" identify --pack "$work/g.pack" --probes "$probes" --flavor "$flavor" --top 10 --threads "$threads" \
      >"$work/out.txt"
    t1=$(now)
    best=$(python3 -c "import sys; r=$records*16/($t1-$t0); print(max(r, $best))")
  done
  echo "$best"
}
one=$(identify_rate 1)
others=""
for t in 2 4 8; do
  [ "$t" -lt "$cores" ] && others="$others $t:$(identify_rate "$t")"
done
all=$(identify_rate "$cores")
bare="$("$loop" "$work/g.pack" "${probe_templates[@]}" --rounds=3)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$one" "$all" "$cores" "$bare" "$others" <<'EOF'
import json, sys
one, allc, cores = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
bare = json.loads(sys.argv[4])
print(f"identify, 1 thread:       {one:12.0f} comparisons/s (whole process: load, convert, search, print)")
for item in sys.argv[5].split():
    t, r = item.split(":")
    print(f"identify, {int(t):2d} threads:     {float(r):12.0f} comparisons/s, {float(r) / one / int(t):.3f} of linear")
print(f"identify, {cores:2d} threads:     {allc:12.0f} comparisons/s")
print(f"scaling 1 -> {cores} threads:   {allc / one / cores:.3f} of linear")
print(f"bare loop, core matcher:  {bare['core_per_second']:12.0f} comparisons/s (one thread)")
print(f"bare loop, r7q::Matcher:  {bare['layer_per_second']:12.0f} comparisons/s (one thread)")
print(f"identify per core / bare core loop:  {one / bare['core_per_second']:.3f}")
print(f"identify per core / bare layer loop: {one / bare['layer_per_second']:.3f}")
EOF
