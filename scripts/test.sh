#!/usr/bin/env bash
# Configures, builds (the library, its tests, the r7q tool and the Python
# package) and runs every test.
#   BUILD_DIR   build directory (default: build)
#   BUILD_TYPE  CMake build type (default: Release)
#   CXX_FLAGS   compiler flags for the whole build (e.g. sanitizers)
#   CMAKE_ARGS  extra arguments for the configure step
#   CTEST_ARGS  extra arguments for ctest (e.g. "-R Concurrent")
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
r7q_ensure_packages

BUILD_DIR="${BUILD_DIR:-build}"
BUILD_TYPE="${BUILD_TYPE:-Release}"
JOBS="$(r7q_jobs)"
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCMAKE_CXX_FLAGS="${CXX_FLAGS:-}" -DR7Q_BUILD_TOOLS=ON -DR7Q_BUILD_PYTHON=ON ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
# shellcheck disable=SC2086
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}
