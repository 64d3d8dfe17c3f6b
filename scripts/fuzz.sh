#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in their own build
# directory and runs them, one after the other.
#
# Usage: fuzz.sh explore [TARGET...]   run each target FUZZ_SECONDS (default 60)
#                                      on a scratch copy of its seed corpus
#        fuzz.sh ci [TARGET...]        run each target over its seed corpus,
#                                      then explore FUZZ_SECONDS (default 20)
#
# Any crash, leak, sanitizer report, failed check or timeout fails the run;
# the input that caused it is written to $FUZZ_ARTIFACTS (default
# build/fuzz/artifacts/). New inputs found while exploring go to
# build/fuzz/corpus/<target>/, never into the committed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-explore}
shift || true
build_dir=${FUZZ_BUILD_DIR:-build/fuzz}
case $mode in
  explore) seconds=${FUZZ_SECONDS:-60} ;;
  ci) seconds=${FUZZ_SECONDS:-20} ;;
  *) echo "fuzz.sh: unknown mode '$mode' (explore or ci)" >&2; exit 2 ;;
esac

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DVESK_BUILD_MODULE=OFF -DVESK_BUILD_TESTS=OFF -DVESK_FUZZ=ON >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
cmake --build "$build_dir" --target "${targets[@]}"

artifacts=${FUZZ_ARTIFACTS:-$build_dir/artifacts}
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

for target in "${targets[@]}"; do
  binary=$build_dir/$target
  [ -x "$binary" ] || { echo "fuzz.sh: no such target: $target" >&2; exit 2; }
  seeds=fuzz/corpus/$target
  work=$build_dir/corpus/$target
  mkdir -p "$work"
  log=$build_dir/$target.log
  flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$artifacts/$target-")
  [ -f "fuzz/$target.dict" ] && flags+=(-dict="fuzz/$target.dict")
  if [ "$mode" = ci ]; then
    # Every seed first, as regression inputs, then a bounded exploration.
    echo "fuzz: $target: $(find "$seeds" -type f | wc -l) seeds"
    "$binary" -runs=0 "${flags[@]}" "$seeds" >"$log" 2>&1 || { tail -n 60 "$log" >&2; exit 1; }
  fi
  echo "fuzz: $target: exploring for ${seconds}s"
  if ! "$binary" "${flags[@]}" "$work" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed; the input is in $artifacts/" >&2
    exit 1
  fi
  awk '/stat::number_of_executed_units|stat::average_exec_per_sec/ { printf "  %s %s", $1, $2 } END { print "" }' "$log"
done
