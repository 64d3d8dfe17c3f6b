"""Checks the files of a release before anything is installed from them.

    check_dist.py sdist FILE.tar.gz
    check_dist.py wheel FILE.whl MAX_GLIBC

An sdist holds what a build needs and the license, and none of the fuzz
corpora. A wheel holds only the module and its type stubs, carries the
license in its metadata, is tagged for Linux with glibc MAX_GLIBC (for
example 2.31) or older, and its module needs only the system libraries a
manylinux platform provides, with every symbol it takes from them versioned
(an unversioned one could be missing from an older C library and would only
fail at import).
"""

from __future__ import annotations

import email.parser
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libgcc_s.so.1",
                    "libstdc++.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
WHEEL_FILES = re.compile(
    r"_vesk_prompt\.cpython-[^/]+\.so$"
    r"|_vesk_prompt-stubs/(__init__|input|clipboard)\.pyi$"
    r"|vesk_prompt-[^/]+\.dist-info/(METADATA|WHEEL|RECORD|licenses/LICENSE)$"
)


def fail(message: str) -> None:
    sys.exit(f"check_dist: {message}")


def check_metadata(text: str, where: str) -> None:
    meta = email.parser.Parser().parsestr(text)
    version = tuple(int(p) for p in meta["Metadata-Version"].split("."))
    if version < (2, 4):
        fail(f"{where}: Metadata-Version {meta['Metadata-Version']}, 2.4 needed for License-Expression")
    if meta["License-Expression"] != "MIT" or "LICENSE" not in meta.get_all("License-File", []):
        fail(f"{where}: the license is not declared as MIT with its file")
    classifiers = set(meta.get_all("Classifier", []))
    for minor in range(9, 15):
        if f"Programming Language :: Python :: 3.{minor}" not in classifiers:
            fail(f"{where}: no classifier for Python 3.{minor}")
    if "Typing :: Typed" not in classifiers or not meta.get_all("Project-URL"):
        fail(f"{where}: typing classifier or project URLs missing")


def check_sdist(path: Path) -> None:
    with tarfile.open(path) as tar:
        names = [n.split("/", 1)[1] for n in tar.getnames() if "/" in n]
        pkg_info = tar.extractfile(next(m for m in tar.getmembers() if m.name.endswith("/PKG-INFO")))
        check_metadata(pkg_info.read().decode(), path.name)
    for needed in ("pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "stubs/_vesk_prompt/input.pyi"):
        if needed not in names:
            fail(f"{path.name}: {needed} is missing")
    if not any(n.startswith("src/binding/") for n in names):
        fail(f"{path.name}: the sources are missing")
    stray = [n for n in names if n.startswith(("fuzz/corpus", "build/", ".venv", "dist/"))]
    if stray:
        fail(f"{path.name}: holds files no build needs, e.g. {stray[:3]}")


def undefined_symbols(library: Path) -> list[tuple[str, str]]:
    """(name, version) of each undefined dynamic symbol, version '' when none;
    weak ones are left out, since a missing weak symbol resolves to null."""
    out = subprocess.run(["readelf", "--dyn-syms", "--wide", str(library)],
                         capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND" and fields[4] != "WEAK":
            name, _, version = fields[7].partition("@")
            symbols.append((name, version.lstrip("@").split(" ")[0]))
    return symbols


def needed_libraries(library: Path) -> set[str]:
    out = subprocess.run(["readelf", "--dynamic", "--wide", str(library)],
                         capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out))


def check_wheel(path: Path, max_glibc: str) -> None:
    match = re.fullmatch(r"vesk_prompt-[^-]+-(cp3\d+)-(cp3\d+)-(.+)\.whl", path.name)
    if not match:
        fail(f"{path.name}: not a CPython wheel name")
    limit = tuple(int(p) for p in max_glibc.split("."))
    for platform in match.group(3).split("."):
        tag = re.fullmatch(r"manylinux_(\d+)_(\d+)_x86_64|manylinux(2014|2010|1)_x86_64", platform)
        if not tag:
            fail(f"{path.name}: platform tag {platform} is not a manylinux tag")
        glibc = (int(tag.group(1)), int(tag.group(2))) if tag.group(1) else \
            {"2014": (2, 17), "2010": (2, 12), "1": (2, 5)}[tag.group(3)]
        if glibc > limit:
            fail(f"{path.name}: {platform} needs a glibc newer than {max_glibc}")
    with zipfile.ZipFile(path) as wheel, tempfile.TemporaryDirectory() as tmp:
        names = [n for n in wheel.namelist() if not n.endswith("/")]
        stray = [n for n in names if not WHEEL_FILES.match(n)]
        if stray:
            fail(f"{path.name}: unexpected files {stray}")
        modules = [n for n in names if n.endswith(".so")]
        if len(modules) != 1 or not any(n.endswith("_vesk_prompt-stubs/input.pyi") for n in names):
            fail(f"{path.name}: the module or its stubs are missing: {names}")
        check_metadata(wheel.read(next(n for n in names if n.endswith("METADATA"))).decode(), path.name)
        module = Path(wheel.extract(modules[0], tmp))
        extra = needed_libraries(module) - SYSTEM_LIBRARIES
        if extra:
            fail(f"{path.name}: the module needs libraries a manylinux system may lack: {extra}")
        unversioned = [name for name, version in undefined_symbols(module)
                       if not version and not name.startswith(("Py", "_Py"))]
        if unversioned:
            fail(f"{path.name}: unversioned symbols from system libraries: {unversioned}")


def main() -> None:
    kind, path = sys.argv[1], Path(sys.argv[2])
    if kind == "sdist":
        check_sdist(path)
    elif kind == "wheel":
        check_wheel(path, sys.argv[3])
    else:
        fail(f"unknown kind {kind}")
    print(f"check_dist: {path.name}: ok")


if __name__ == "__main__":
    main()
