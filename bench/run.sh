#!/usr/bin/env bash
# Builds the module into build/bench, installs what only the benchmarks need
# (prompt_toolkit into .venv, valgrind from Debian when missing) and runs the
# benchmark harness. Usage: bench/run.sh [--quick] [bench.py args...]
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PY:-.venv/bin/python}
BUILD=${BENCH_BUILD:-build/bench}

scripts/setup.sh
if ! command -v valgrind >/dev/null; then
  echo "bench: installing valgrind"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends valgrind >/dev/null
fi
stamp=.venv/.bench-requirements-stamp
if [ ! -f "$stamp" ] || ! cmp -s bench/requirements.txt "$stamp"; then
  "$PY" -m pip install -q -r bench/requirements.txt
  cp bench/requirements.txt "$stamp"
fi
scripts/build.sh "$PY" "$BUILD" >/dev/null
exec "$PY" bench/bench.py --module-dir "$BUILD" "$@"
