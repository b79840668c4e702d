#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs the whole test suite:
#   1. installs the Debian packages the build and the tests need;
#   2. builds with warnings as errors and runs every ctest tier;
#   3. builds again with AddressSanitizer and UBSan and runs the suite again;
#   4. builds the fuzz targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/install-deps.sh

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVDD_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Tests that run real processes, sockets and namespaces time their waits in
# seconds; they run with fewer at once so that load does not starve them, and
# a failure is run once more before it counts (the log keeps both runs).
run_tests() {  # run_tests DIR
  ctest --test-dir "$1" -LE 'e2e|netns' -j "$jobs" --output-on-failure
  ctest --test-dir "$1" -L 'e2e|netns' -j 4 --repeat until-pass:2 --output-on-failure
}

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build/release

build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVDD_SANITIZE=ON -DVDD_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
run_tests build/sanitize

build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVDD_FUZZ=ON -DVDD_SANITIZE=ON -DVDD_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
