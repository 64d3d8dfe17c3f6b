#!/usr/bin/env bash
# Builds the module and runs every test under Python 3.14, inside a Debian
# sid root made with debootstrap (scripts/roots.sh: cached outside the
# repository and reused). /proc and a private devpts instance (for
# pseudo-terminals) are mounted for the run and unmounted on every exit path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/roots.sh"

[ "$(id -u)" -eq 0 ] || roots_die "the Python 3.14 lane needs root (debootstrap, chroot and mounts)"
enter_mount_namespace "$repo/scripts/py314.sh" "$@"
"$repo/scripts/setup.sh" test roots
use_sid_root
root=$root_path

# The host build provides a module for another minor version, which the 3.14
# interpreter must refuse to import.
"$repo/scripts/build.sh" "$repo/.venv/bin/python" "$repo/build/host" >/dev/null
foreign=$(ls "$repo"/build/host/_vesk_prompt*.so | head -n 1)

trap unmount_roots EXIT INT TERM
prepare_chroot "$root" "$repo"
echo "py314: $(chroot "$root" python3.14 --version)"
ROOT_ENV=(VESK_FOREIGN_MODULE="/work/${foreign#"$repo"/}" VESK_REQUIRE_FOREIGN=1)
in_root "$root" scripts/test.sh python3.14 build/py314 -p no:cacheprovider "$@"
