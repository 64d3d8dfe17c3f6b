#!/usr/bin/env bash
# Prepares this machine for one or more targets: the system packages each
# needs (only the missing ones are installed) and the project-local virtual
# environment. Quick when nothing changed.
#
# Usage: setup.sh [TARGET...]   (default: test)
#   build     a C++20 compiler, CMake, Ninja, the Python headers; pybind11
#             in .venv (enough for `make demo`)
#   test      build, plus GoogleTest and the terminal and clipboard tools
#             the tests drive; every test requirement in .venv
#   sanitize  build, plus GoogleTest (GCC's sanitizers)
#   fuzz      CMake, Ninja, clang with its libFuzzer runtime and LLVM's tools
#   format    clang-format, for the formatting check of the C++ sources
#   roots     debootstrap, for the Debian roots of the Python 3.14 and
#             wheel lanes (scripts/roots.sh)
#
# Debian packages are installed with apt-get. Where there is no apt-get,
# nothing is installed: a missing tool stops the set-up with a list of what
# to install instead.
set -euo pipefail
cd "$(dirname "$0")/.."

# One set-up at a time on this machine: lanes that run side by side, and
# other checkouts sharing the package cache and maybe the environment.
lock_dir=${VESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-prompt}
mkdir -p "$lock_dir"
exec {lock}>"$lock_dir/setup.lock"
flock "$lock"

targets=("$@")
((${#targets[@]})) || targets=(test)

BUILD_DEB=(g++ cmake ninja-build)
TEST_DEB=(libgtest-dev libgmock-dev
  xvfb xclip xsel tmux wl-clipboard sway xterm kitty xdotool x11-apps netpbm)
FUZZ_DEB=(clang libclang-rt-dev llvm)
FORMAT_DEB=(clang-format)
ROOTS_DEB=(debootstrap)

# Elsewhere: the commands that stand for each target's packages, and what to
# install on other systems.
BUILD_CMDS=(c++ cmake ninja)
TEST_CMDS=(Xvfb xclip xsel tmux wl-copy sway xterm kitty xdotool xwd pnmtopng)
FUZZ_CMDS=(clang++ llvm-symbolizer)
FORMAT_CMDS=(clang-format)
ROOTS_CMDS=(debootstrap)
OTHER_SYSTEMS="  Fedora:     dnf install gcc-c++ cmake ninja-build python3-devel
              (tests: gtest-devel gmock-devel xorg-x11-server-Xvfb xclip xsel tmux
              wl-clipboard sway xterm kitty xdotool xwd netpbm-progs; fuzzing: clang compiler-rt llvm;
              formatting: clang-tools-extra)
  Arch:       pacman -S gcc cmake ninja python
              (tests: gtest xorg-server-xvfb xclip xsel tmux wl-clipboard sway xterm kitty
              xdotool xorg-xwd netpbm; fuzzing: clang compiler-rt llvm; formatting: clang)
  Alpine:     apk add g++ cmake samurai python3-dev linux-headers
  Termux:     pkg install clang cmake ninja python
  Any system: a C++20 compiler (GCC 10 or newer, or clang 12 or newer), CMake 3.18 or
              newer and Ninja (both also from pip: pip install cmake ninja), and the
              headers of the Python that builds the module."

deb=() cmds=() need_test_venv=0
for target in "${targets[@]}"; do
  case $target in
    build) deb+=("${BUILD_DEB[@]}") cmds+=("${BUILD_CMDS[@]}") ;;
    test) deb+=("${BUILD_DEB[@]}" "${TEST_DEB[@]}") cmds+=("${BUILD_CMDS[@]}" "${TEST_CMDS[@]}")
          need_test_venv=1 ;;
    sanitize) deb+=("${BUILD_DEB[@]}" libgtest-dev libgmock-dev) cmds+=("${BUILD_CMDS[@]}") ;;
    fuzz) deb+=("${BUILD_DEB[@]}" "${FUZZ_DEB[@]}") cmds+=(cmake ninja "${FUZZ_CMDS[@]}") ;;
    roots) deb+=("${ROOTS_DEB[@]}") cmds+=("${ROOTS_CMDS[@]}") ;;
    format) deb+=("${FORMAT_DEB[@]}") cmds+=("${FORMAT_CMDS[@]}") ;;
    *) echo "setup: unknown target '$target' (build, test, sanitize, fuzz, roots, format)" >&2; exit 2 ;;
  esac
done

PYTHON=${PYTHON:-python3}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

python_has_headers() {
  "$PYTHON" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null
}

if command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; then
  # A Debian system Python gets its headers from python3-dev and its venv
  # module from python3-venv.
  if ! command -v "$PYTHON" >/dev/null; then
    deb+=(python3 python3-dev python3-venv)
  elif [ "$("$PYTHON" -c 'import sys; print(sys.base_prefix)')" = /usr ] &&
    { ! python_has_headers || ! "$PYTHON" -c 'import ensurepip' 2>/dev/null; }; then
    deb+=(python3-dev python3-venv)
  fi
  missing=()
  for pkg in $(printf '%s\n' "${deb[@]}" | awk '!seen[$0]++'); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "setup: installing Debian packages: ${missing[*]}"
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}" >/dev/null
  fi
else
  absent=()
  for cmd in $(printf '%s\n' "${cmds[@]}" | awk '!seen[$0]++'); do
    command -v "$cmd" >/dev/null || absent+=("$cmd")
  done
  command -v "$PYTHON" >/dev/null && python_has_headers || absent+=("the headers of $PYTHON (Python.h)")
  if ((${#absent[@]})); then
    {
      echo "setup: this system has no apt-get, and these are missing: ${absent[*]}"
      echo "Install them with the system's package manager, then run make again:"
      echo "$OTHER_SYSTEMS"
    } >&2
    exit 1
  fi
fi

VENV=.venv
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
fi
if ((need_test_venv)); then
  stamp=$VENV/.requirements-stamp
  if [ ! -f "$stamp" ] || ! cmp -s requirements-test.txt "$stamp"; then
    "$VENV/bin/python" -m pip install -q --upgrade pip >/dev/null
    "$VENV/bin/python" -m pip install -q -r requirements-test.txt
    cp requirements-test.txt "$stamp"
  fi
elif ! "$VENV/bin/python" -c 'import pybind11' 2>/dev/null; then
  "$VENV/bin/python" -m pip install -q "$(grep '^pybind11' requirements-test.txt)"
fi
