"""The type stubs agree with the built module, and type-check real usage."""

from __future__ import annotations

import ast
import inspect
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
    allowlist = Path(__file__).with_name("stubtest_allowlist.txt")
    out = _mypy("mypy.stubtest", "_vesk_prompt", "--allowlist", str(allowlist), cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


def _stub_definitions(name: str) -> tuple[dict[str, ast.FunctionDef], dict[str, ast.ClassDef]]:
    tree = ast.parse((STUBS / "_vesk_prompt" / f"{name}.pyi").read_text())
    return ({node.name: node for node in tree.body
             if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))},
            {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)})


def _runtime_signature(func) -> tuple[list[tuple[str, str | None]], str, str]:
    """Parameter names with defaults ("*" before keyword-only ones), the result
    type and the docstring, from pybind11's docstring, or from the signature
    of a coroutine function written in Python."""
    if inspect.iscoroutinefunction(func):
        params = []
        for p in inspect.signature(func).parameters.values():
            if p.kind is p.KEYWORD_ONLY and ("*", None) not in params:
                params.append(("*", None))
            params.append((p.name, None if p.default is p.empty else repr(p.default)))
        return params, func.__annotations__["return"], inspect.getdoc(func)
    signature, _, doc = func.__doc__.partition("\n")
    match = re.fullmatch(r"\w+\((.*)\) -> (.*)", signature)
    assert match, signature
    params = []
    for part in filter(None, re.split(r", (?=\w+:|\*)", match.group(1))):
        name, _, rest = part.partition(": ")
        default = rest.split(" = ")[1] if " = " in rest else None
        params.append((name, default))
    return params, match.group(2), doc.strip()


def _stub_signature(stub: ast.FunctionDef | ast.AsyncFunctionDef) -> tuple[list[tuple[str, str | None]], str, str]:
    args = stub.args
    defaults = [None] * (len(args.args) - len(args.defaults)) + [
        ast.unparse(d) for d in args.defaults
    ]
    params = [(a.arg, d) for a, d in zip(args.args, defaults)]
    if args.kwonlyargs:
        params.append(("*", None))
        params += [(a.arg, None if d is None else ast.unparse(d))
                   for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return params, ast.unparse(stub.returns), ast.get_docstring(stub) or ""


def _public_callables(namespace) -> list[str]:
    return sorted(k for k, v in vars(namespace).items()
                  if callable(v) and not isinstance(v, type) and not k.startswith("_"))


@pytest.mark.parametrize("submodule", ["input", "clipboard"])
def test_stub_signatures_match_the_module(submodule):
    runtime = getattr(_vesk_prompt, submodule)
    functions, classes = _stub_definitions(submodule)
    assert sorted(functions) == _public_callables(runtime)
    assert sorted(classes) == sorted(k for k, v in vars(runtime).items() if isinstance(v, type))
    for name in functions:
        assert _stub_signature(functions[name]) == _runtime_signature(getattr(runtime, name)), name
    for name, stub_class in classes.items():
        cls = getattr(runtime, name)
        assert ast.get_docstring(stub_class) == cls.__doc__, name
        methods = {node.name: node for node in stub_class.body
                   if isinstance(node, ast.FunctionDef)}
        assert sorted(methods) == sorted(["__init__", *_public_callables(cls)]), name
        for method, stub in methods.items():
            assert _stub_signature(stub) == _runtime_signature(getattr(cls, method)), method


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
        "vin.multiline_input('> ', history=3)\n"
    )
    out = _mypy("mypy", "--strict", str(bad))
    assert out.returncode == 1
    # mypy spells the optional type `Optional[str]` when it targets Python 3.9.
    assert re.search(r'Incompatible types in assignment \(expression has type '
                     r'"(str \| None|Optional\[str\])"', out.stdout), out.stdout
    assert 'Argument "prompt" to "multiline_input" has incompatible type "int"' in out.stdout
    assert 'Argument "history" to "multiline_input" has incompatible type "int"' in out.stdout
