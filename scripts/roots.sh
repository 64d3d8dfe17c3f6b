# Debian roots made with debootstrap, for the lanes that need another
# distribution release than this machine's: a sid root with Python 3.14, and
# a bullseye root (glibc 2.31) that the portable wheels link against and are
# tried on. Sourced by the lane scripts; needs root (debootstrap, chroot and
# mounts).
#
# Roots are cached outside the repository (VESK_CACHE_DIR, default
# ~/.cache/vesk-prompt) and reused; a root is made again when it is missing or
# broken, and a cached root made for an older package list gets the missing
# packages.

vesk_cache=${VESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-prompt}

# What the sid root holds: Python 3.14 with everything the build and the tests
# need, from Debian's packages. The 3.14 wheel is compiled by g++-12, the
# compiler of the other wheels: GCC 14 and newer call a C++ runtime function
# (__cxa_call_terminate) that Debian 11's libstdc++ lacks.
SID_PACKAGES=python3.14,python3.14-dev,python3.14-venv,pybind11-dev,python3-pybind11,g++,g++-12,\
cmake,ninja-build,libgtest-dev,libgmock-dev,python3-pytest,python3-pyte,python3-mypy,python3-build,\
python3-scikit-build-core,python3-auditwheel,patchelf,xvfb,xclip,xsel,tmux,wl-clipboard,sway,\
locales-all

# What the bullseye root holds: the C and C++ development files the wheels
# are linked against, and Python 3.9 with venv to install a wheel into.
BULLSEYE_PACKAGES=libc6-dev,libstdc++-10-dev,python3-venv

roots_die() { echo "roots: $*" >&2; exit 1; }

# The archive this machine already uses for its own release: the first
# package source that `apt-cache policy` lists for the host's codename.
archive_uri() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt-cache policy 2>/dev/null |
    awk -v suite="$codename/main" '$3 == suite && $2 ~ /^https?:/ { print $2; exit }'
}

# ensure_root NAME SUITE PACKAGES CHECK: leaves a usable root in
# $vesk_cache/NAME and prints its path. CHECK is a shell command run inside
# the root that succeeds when the root works.
ensure_root() {
  local name=$1 suite=$2 packages=$3 check=$4
  local root=$vesk_cache/$name
  local ready=$root/.vesk-ready
  if [ -f "$ready" ] && chroot "$root" sh -c "$check" >/dev/null 2>&1; then
    [ "$(cat "$ready")" = "$packages" ] && { echo "$root"; return 0; }
    echo "roots: adding packages to the cached $suite root" >&2
    # The archive may serve a frozen suite whose Release file has expired.
    if chroot "$root" apt-get -o Acquire::Check-Valid-Until=false update -qq >"$vesk_cache/apt-$name.log" 2>&1 &&
      chroot "$root" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends ${packages//,/ } >>"$vesk_cache/apt-$name.log" 2>&1; then
      echo "$packages" >"$ready"
      echo "$root"
      return 0
    fi
  fi
  command -v debootstrap >/dev/null || roots_die "debootstrap is missing (scripts/setup.sh roots installs it)"
  local uri
  uri=$(archive_uri)
  [ -n "$uri" ] || roots_die "no Debian archive found in this machine's apt configuration"
  echo "roots: creating the $suite root in $root (from the machine's archive)" >&2
  rm -rf "$root"
  mkdir -p "$vesk_cache"
  debootstrap --variant=minbase --include="$packages" "$suite" "$root" "$uri" \
    >"$vesk_cache/debootstrap-$name.log" 2>&1 || {
    tail -n 30 "$vesk_cache/debootstrap-$name.log" >&2
    roots_die "debootstrap of $suite failed"
  }
  chroot "$root" sh -c "$check" >/dev/null 2>&1 || roots_die "the new $suite root fails its check: $check"
  echo "$packages" >"$ready"
  echo "$root"
}

ensure_sid_root() {
  ensure_root sid-root sid "$SID_PACKAGES" 'python3.14 -c "import pytest, pyte"'
}

# The bullseye root also serves as a sysroot: its library links point into
# the root itself rather than to absolute paths, which the linker would look
# up on this machine.
ensure_bullseye_root() {
  local root link
  root=$(ensure_root bullseye-root bullseye "$BULLSEYE_PACKAGES" \
    'python3.9 -c "import venv, ensurepip" && test -f /usr/include/c++/10/vector')
  for link in "$root"/usr/lib/x86_64-linux-gnu/* "$root"/usr/lib64/*; do
    if [ -L "$link" ] && [[ $(readlink "$link") == /* ]]; then
      ln -sfr "$root$(readlink "$link")" "$link"
    fi
  done
  echo "$root"
}

# Mounts made for a chroot run, undone on every exit path of the lane.
root_mounts=()
unmount_roots() {
  local i
  for ((i = ${#root_mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${root_mounts[i]}" 2>/dev/null || true
  done
  root_mounts=()
}

mount_into_root() {  # mount_into_root TARGET MOUNT-ARGS...
  local target=$1
  shift
  [ -e "$target" ] || mkdir -p "$target"
  mount "$@" "$target"
  root_mounts+=("$target")
}

# prepare_chroot ROOT REPO: /proc, a private devpts instance (for
# pseudo-terminals) and the repository at /work.
prepare_chroot() {
  local root=$1 repo=$2
  mount_into_root "$root/proc" -t proc proc
  mount_into_root "$root/dev/pts" -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts
  [ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
  mount_into_root "$root/dev/ptmx" --bind "$root/dev/pts/ptmx"
  mount_into_root "$root/work" --bind "$repo"
}

# in_root ROOT COMMAND...: runs a command in the root with a clean
# environment, from /work.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    "${ROOT_ENV[@]}" bash -c 'cd /work && "$@"' bash "$@"
}
ROOT_ENV=()
