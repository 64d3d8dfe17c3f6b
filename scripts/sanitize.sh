#!/usr/bin/env bash
# Builds the core library and the C++ unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding aborts the test that hit it) and runs
# them through CTest. The Python module is left out: it would have to be
# loaded into an interpreter that is not built with the sanitizers.
# Usage: sanitize.sh [BUILD_DIR]   (default build/asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/asan}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVESK_BUILD_MODULE=OFF -DVESK_BUILD_TESTS=ON -DVESK_SANITIZE=ON >/dev/null
cmake --build "$build_dir"

# halt_on_error makes every report fatal; leaks are checked at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
(cd "$build_dir" && ctest --output-on-failure -j2)
