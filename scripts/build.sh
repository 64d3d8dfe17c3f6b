#!/usr/bin/env bash
# Configures and builds the core library, the extension module and the C++
# tests for one interpreter.  Usage: build.sh PYTHON BUILD_DIR [cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
python=$1 build_dir=$2
shift 2
# Two lanes that build the same tree (make test runs lanes side by side) take
# turns.
mkdir -p "$build_dir"
exec {lock}>"$build_dir/.build.lock"
if command -v flock >/dev/null; then flock "$lock"; fi
export PATH="$(dirname "$python"):$PATH"  # CMake and Ninja may come from pip, beside the interpreter
pybind11_dir=$("$python" -c 'import pybind11; print(pybind11.get_cmake_dir())' 2>/dev/null || true)
args=(-S . -B "$build_dir" -G Ninja -DVESK_BUILD_TESTS=ON -DPython_EXECUTABLE="$python")
[ -n "$pybind11_dir" ] && args+=(-Dpybind11_DIR="$pybind11_dir")
cmake "${args[@]}" "$@" >/dev/null
cmake --build "$build_dir"
