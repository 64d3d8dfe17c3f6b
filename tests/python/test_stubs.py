"""The type stubs agree with the built module, and type-check real usage."""

from __future__ import annotations

import ast
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _vesk_prompt

ROOT = Path(__file__).resolve().parents[2]
STUBS = ROOT / "stubs"

pytest.importorskip("mypy")


def _mypy(*args: str, cwd: Path = ROOT) -> subprocess.CompletedProcess[str]:
    module_dir = os.path.dirname(_vesk_prompt.__file__)
    env = dict(os.environ, MYPYPATH=str(STUBS), PYTHONPATH=module_dir)
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True,
                          env=env, cwd=cwd)


def test_stubtest_passes(tmp_path):
    out = _mypy("mypy.stubtest", "_vesk_prompt", cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


def _stub_functions(name: str) -> dict[str, ast.FunctionDef]:
    tree = ast.parse((STUBS / "_vesk_prompt" / f"{name}.pyi").read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def _runtime_signature(func) -> tuple[list[tuple[str, str | None]], str]:
    """Parameter names with defaults, and the result type, from pybind11's docstring."""
    first = func.__doc__.splitlines()[0]
    match = re.fullmatch(r"\w+\((.*)\) -> (.*)", first)
    assert match, first
    params = []
    for part in filter(None, re.split(r", (?=\w+:)", match.group(1))):
        name, _, rest = part.partition(": ")
        default = rest.split(" = ")[1] if " = " in rest else None
        params.append((name, default))
    return params, match.group(2)


@pytest.mark.parametrize("submodule", ["input", "clipboard"])
def test_stub_signatures_match_the_module(submodule):
    runtime = getattr(_vesk_prompt, submodule)
    stubs = _stub_functions(submodule)
    names = sorted(k for k, v in vars(runtime).items() if callable(v) and not k.startswith("__"))
    assert sorted(stubs) == names
    for name in names:
        params, result = _runtime_signature(getattr(runtime, name))
        stub = stubs[name]
        defaults = [None] * (len(stub.args.args) - len(stub.args.defaults)) + [
            ast.unparse(d) for d in stub.args.defaults
        ]
        assert [(a.arg, d) for a, d in zip(stub.args.args, defaults)] == params, name
        assert ast.unparse(stub.returns) == result, name
        runtime_doc = getattr(runtime, name).__doc__.split("\n", 2)[2]
        assert ast.get_docstring(stub) == runtime_doc.strip(), name


def test_typed_example_passes_strict_mypy():
    out = _mypy("mypy", "--strict", "examples/typed_usage.py")
    assert out.returncode == 0, out.stdout


def test_strict_mypy_catches_misuse(tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text(
        "import _vesk_prompt.input as vin\n"
        "text: str = vin.multiline_edit('> ', 'x')\n"  # may be None
        "vin.multiline_input_autoreturn('> ', 'yes')\n"  # fine for mypy: str is a Sequence
        "vin.multiline_input(prompt=1)\n"
    )
    out = _mypy("mypy", "--strict", str(bad))
    assert out.returncode == 1
    # mypy spells the optional type `Optional[str]` when it targets Python 3.9.
    assert re.search(r'Incompatible types in assignment \(expression has type '
                     r'"(str \| None|Optional\[str\])"', out.stdout), out.stdout
    assert 'Argument "prompt" to "multiline_input" has incompatible type "int"' in out.stdout
