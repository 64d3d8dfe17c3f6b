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
#
# Several runs may share the cache (two worktrees, two `make` at once): a run
# holds each root it uses under a lock (flock on NAME.lock beside it) until it
# ends, shared while it uses the root, exclusive while it makes or tops one
# up, so no run changes a root that another is reading. A lane runs in a
# mount namespace of its own (enter_mount_namespace), so its mounts inside a
# root are its own too.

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

# enter_mount_namespace SCRIPT ARGS...: runs the lane script again in a private
# mount namespace, so its mounts (into roots that other runs may be using at
# the same time) are seen by nobody else and go away when the lane ends.
enter_mount_namespace() {
  [ -n "${VESK_MOUNT_NAMESPACE:-}" ] && return 0
  VESK_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private "$@"
}

# lock_root NAME -s|-x: takes (or changes) this run's lock on a root; held
# until the run ends.
declare -A root_lock_fds=()
lock_root() {
  local name=$1 mode=$2 fd
  mkdir -p "$vesk_cache"
  fd=${root_lock_fds[$name]:-}
  if [ -z "$fd" ]; then
    exec {fd}>"$vesk_cache/$name.lock"
    root_lock_fds[$name]=$fd
  fi
  if ! flock -n "$mode" "$fd"; then
    echo "roots: waiting for another run to finish with the $name root" >&2
    flock "$mode" "$fd"
  fi
}

# root_ready NAME PACKAGES CHECK: whether the cached root was made for this
# package list and passes its check.
root_ready() {
  local root=$vesk_cache/$1
  [ -f "$root/.vesk-ready" ] && [ "$(cat "$root/.vesk-ready")" = "$2" ] &&
    chroot "$root" sh -c "$3" >/dev/null 2>&1
}

# make_root NAME SUITE PACKAGES CHECK [FIXUP]: under the exclusive lock, tops
# up a working root made for another package list, or makes it anew; then
# runs FIXUP ROOT (a function) and marks the root ready.
make_root() {
  local name=$1 suite=$2 packages=$3 check=$4 fixup=${5:-}
  local root=$vesk_cache/$name
  local ready=$root/.vesk-ready
  if [ -f "$ready" ] && chroot "$root" sh -c "$check" >/dev/null 2>&1; then
    echo "roots: adding packages to the cached $suite root" >&2
    # The archive may serve a frozen suite whose Release file has expired.
    if chroot "$root" apt-get -o Acquire::Check-Valid-Until=false update -qq >"$vesk_cache/apt-$name.log" 2>&1 &&
      chroot "$root" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends ${packages//,/ } >>"$vesk_cache/apt-$name.log" 2>&1; then
      [ -z "$fixup" ] || "$fixup" "$root"
      echo "$packages" >"$ready"
      return 0
    fi
  fi
  command -v debootstrap >/dev/null || roots_die "debootstrap is missing (scripts/setup.sh roots installs it)"
  local uri
  uri=$(archive_uri)
  [ -n "$uri" ] || roots_die "no Debian archive found in this machine's apt configuration"
  echo "roots: creating the $suite root in $root (from the machine's archive)" >&2
  rm -rf "$root"
  debootstrap --variant=minbase --include="$packages" "$suite" "$root" "$uri" \
    >"$vesk_cache/debootstrap-$name.log" 2>&1 || {
    tail -n 30 "$vesk_cache/debootstrap-$name.log" >&2
    roots_die "debootstrap of $suite failed"
  }
  chroot "$root" sh -c "$check" >/dev/null 2>&1 || roots_die "the new $suite root fails its check: $check"
  [ -z "$fixup" ] || "$fixup" "$root"
  echo "$packages" >"$ready"
}

# use_root NAME SUITE PACKAGES CHECK [FIXUP]: leaves a usable root in
# $vesk_cache/NAME, held under a shared lock for the rest of the run, and
# sets root_path to it. Call it in the lane's own shell, not in $(...): the
# lock lives as long as the shell that took it.
use_root() {
  local name=$1
  root_path=$vesk_cache/$name
  lock_root "$name" -s
  root_ready "$name" "$3" "$4" && return 0
  lock_root "$name" -x
  # Another run may have made it while this one waited.
  root_ready "$name" "$3" "$4" || make_root "$@"
  lock_root "$name" -s
}

use_sid_root() {
  use_root sid-root sid "$SID_PACKAGES" 'python3.14 -c "import pytest, pyte"'
}

# The bullseye root also serves as a sysroot: its library links point into
# the root itself rather than to absolute paths, which the linker would look
# up on this machine.
relative_library_links() {
  local link
  for link in "$1"/usr/lib/x86_64-linux-gnu/* "$1"/usr/lib64/*; do
    if [ -L "$link" ] && [[ $(readlink "$link") == /* ]]; then
      ln -sfr "$1$(readlink "$link")" "$link"
    fi
  done
}

use_bullseye_root() {
  use_root bullseye-root bullseye "$BULLSEYE_PACKAGES" \
    'python3.9 -c "import venv, ensurepip" && test -f /usr/include/c++/10/vector' \
    relative_library_links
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
