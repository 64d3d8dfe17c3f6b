#!/usr/bin/env bash
# Builds the module and runs every test under Python 3.14, inside a Debian
# sid root made with debootstrap. The root is cached outside the repository
# and reused; it is rebuilt when missing or broken. /proc and a private devpts
# instance (for pseudo-terminals) are mounted for the run and unmounted on
# every exit path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-prompt}
root=$cache/sid-root
ready=$root/.vesk-ready
PACKAGES=python3.14,python3.14-dev,python3.14-venv,pybind11-dev,python3-pybind11,g++,cmake,ninja-build,\
libgtest-dev,libgmock-dev,python3-pytest,python3-pyte,python3-mypy,python3-build,\
python3-scikit-build-core,python3-auditwheel,patchelf,xvfb,xclip,xsel,tmux,wl-clipboard,sway,locales-all

die() { echo "py314: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"

# The archive this machine already uses for its own release: the first
# package source that `apt-cache policy` lists for the host's codename.
archive_uri() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt-cache policy 2>/dev/null |
    awk -v suite="$codename/main" '$3 == suite && $2 ~ /^https?:/ { print $2; exit }'
}

root_ok() {
  [ -f "$ready" ] && chroot "$root" python3.14 -c 'import pytest, pyte' >/dev/null 2>&1
}

# A cached root made for an older package list gets the missing packages.
update_root() {
  [ "$(cat "$ready")" = "$PACKAGES" ] && return 0
  echo "py314: adding packages to the cached sid root"
  # The archive may serve a frozen sid whose Release file has expired.
  chroot "$root" apt-get -o Acquire::Check-Valid-Until=false update -qq >/dev/null &&
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends ${PACKAGES//,/ } >/dev/null ||
    return 1
  echo "$PACKAGES" >"$ready"
}

build_root() {
  command -v debootstrap >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  }
  local uri
  uri=$(archive_uri)
  [ -n "$uri" ] || die "no Debian archive found in this machine's apt configuration"
  echo "py314: creating the sid root in $root (from the machine's archive)"
  rm -rf "$root"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include="$PACKAGES" sid "$root" "$uri" \
    >"$cache/debootstrap.log" 2>&1 || { tail -n 30 "$cache/debootstrap.log" >&2; die "debootstrap failed"; }
  echo "$PACKAGES" >"$ready"
}

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT INT TERM

mount_into_root() {  # mount_into_root TARGET MOUNT-ARGS...
  local target=$1
  shift
  [ -e "$target" ] || mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

if ! root_ok; then
  build_root
  root_ok || die "the new sid root has no working python3.14 with pytest and pyte"
fi
update_root || { build_root && root_ok; } || die "could not bring the sid root up to date"

# The host build provides a module for another minor version, which the 3.14
# interpreter must refuse to import.
"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" "$repo/.venv/bin/python" "$repo/build/host" >/dev/null
foreign=$(ls "$repo"/build/host/_vesk_prompt*.so | head -n 1)

mount_into_root "$root/proc" -t proc proc
mount_into_root "$root/dev/pts" -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts
[ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
mount_into_root "$root/dev/ptmx" --bind "$root/dev/pts/ptmx"
mount_into_root "$root/work" --bind "$repo"

echo "py314: $(chroot "$root" python3.14 --version)"
chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
  VESK_FOREIGN_MODULE="/work/${foreign#"$repo"/}" VESK_REQUIRE_FOREIGN=1 \
  bash -c 'cd /work && scripts/test.sh python3.14 build/py314 -p no:cacheprovider "$@" &&
           scripts/wheel.sh python3.14 build/wheel-py314 --no-isolation' bash "$@"

