#!/usr/bin/env bash
# Runs the fuzz targets of a build made with -DR7Q_BUILD_FUZZ=ON.
#   fuzz/run.sh BUILD_DIR [LIBFUZZER_FLAGS...]
# Each target starts from its generated seeds and keeps what it finds in
# BUILD_DIR/fuzz/corpus/<target>; crashes are written to
# BUILD_DIR/fuzz/artifacts/<target>/. The targets run one after another;
# FUZZ_TARGETS="a b" picks some of them. Examples:
#   fuzz/run.sh build-fuzz -runs=2000            (a smoke run)
#   fuzz/run.sh build-fuzz -max_total_time=180   (three minutes each)
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [LIBFUZZER_FLAGS...]}
shift
dir=$build/fuzz
targets=${FUZZ_TARGETS:-convert_fuzzer match_fuzzer dump_reverse_fuzzer members_fuzzer fuzz_convert validate_fuzzer records_fuzzer pack_fuzzer}
for t in $targets; do
  seeds=$dir/seeds/${t%_fuzzer}
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  echo "=== $t ==="
  "$dir/$t" -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t/" "$@" "$dir/corpus/$t" "$seeds"
done
