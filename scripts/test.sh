#!/usr/bin/env bash
# Builds and runs every test for one interpreter: the C++ unit tests through
# CTest, then the pytest suite against the freshly built module.
# Usage: test.sh PYTHON BUILD_DIR [pytest args...]
set -euo pipefail
cd "$(dirname "$0")/.."
python=$1 build_dir=$2
shift 2
scripts/build.sh "$python" "$build_dir"
(cd "$build_dir" && ctest --output-on-failure -j2)
PYTHONPATH="$PWD/$build_dir${PYTHONPATH:+:$PYTHONPATH}" "$python" -m pytest -q "$@"
