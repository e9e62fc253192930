#!/usr/bin/env bash
# Sets up, builds the library and the r7q tool (Release) and runs `r7q demo`.
# Extra arguments go to the demo, e.g. scripts/demo.sh --fingers 200.
#   BUILD_DIR   build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
r7q_ensure_packages
if [ -n "$(r7q_missing_packages)" ] && command -v dpkg-query >/dev/null 2>&1; then
  exit 1
fi
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DR7Q_BUILD_TOOLS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(r7q_jobs)" --target r7q_cli
exec "$BUILD_DIR/r7q" demo "$@"
