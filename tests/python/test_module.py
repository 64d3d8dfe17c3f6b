"""The module surface: submodules, docstrings, getters and import rules."""

import importlib
import os
import re
import shutil
import subprocess
import sys

import pytest

import _vesk_prompt
import _vesk_prompt.input as vin

GETTERS = {
    "get_timeout_sentinel": "VESK_TIMEOUT_ERROR",
    "get_editing_aborted_sentinel": "EDITING_ABORTED",
    "get_help_multiline_input": (
        "Ctrl+V or /clip: paste | Ctrl+N: newline | Ctrl+Up/Down: buffer start/end\n"
        "Ctrl+W/U/K: delete word/to-start/to-end | Ctrl+Y: paste deleted | Ctrl+_: undo\n"
        "Up/Down: history | Ctrl+R: search | Esc/Ctrl+G: cancel | Ctrl+X Ctrl+E: editor\n"
        "Enter or Ctrl+D: submit | Shift+Enter: newline | Ctrl+L: clear"
    ),
    "get_help_multiline_edit": (
        "Ctrl+V or /clip: paste | Ctrl+N: newline | Ctrl+Up/Down: buffer start/end\n"
        "Ctrl+W/U/K: delete word/to-start/to-end | Ctrl+Y: paste deleted | Ctrl+_: undo\n"
        "Up/Down: history | Ctrl+R: search | Esc/Ctrl+G: cancel | Ctrl+X Ctrl+E: editor\n"
        "Ctrl+A: cancel | Ctrl+D: submit | Shift+Enter: newline | Ctrl+L: clear"
    ),
    "get_help_multiline_input_autoreturn": (
        "Ctrl+V or /clip: paste | Ctrl+N: newline | Ctrl+Up/Down: buffer start/end\n"
        "Ctrl+W/U/K: delete word/to-start/to-end | Ctrl+Y: paste deleted | Ctrl+_: undo\n"
        "Up/Down: history | Ctrl+R: search | Esc/Ctrl+G: cancel | Ctrl+X Ctrl+E: editor\n"
        "Enter or Ctrl+D: submit (auto on match) | Shift+Enter: newline | Ctrl+L: clear"
    ),
}


def test_module_and_submodules():
    m = _vesk_prompt
    assert m.__doc__ == "VESK Prompt - Input and Clipboard Python Bindings (Native Extension)"
    assert sorted(k for k in vars(m) if not k.startswith("__")) == ["clipboard", "input"]
    assert m.clipboard.__doc__ == "Clipboard operations"
    assert m.input.__doc__ == "Multiline input operations"
    for sub in (m.clipboard, m.input):
        assert sub.__file__ == m.__file__
        assert sys.modules[sub.__name__] is sub
    assert sorted(k for k in vars(m.clipboard) if not k.startswith("__")) == ["get_text", "set_text"]
    assert sorted(k for k in vars(m.input) if not k.startswith("__")) == sorted(
        ["History", "multiline_input", "multiline_edit", "multiline_input_autoreturn",
         "multiline_input_async", "multiline_edit_async", "multiline_input_autoreturn_async",
         "print_above", "patch_stdout", *GETTERS]
    )


@pytest.mark.parametrize("name,expected", GETTERS.items())
def test_getters_return_the_constants(name, expected):
    getter = getattr(vin, name)
    first, second = getter(), getter()
    assert first == second == expected
    if name.startswith("get_help"):
        assert all(0 < len(line) <= 80 for line in first.split("\n"))


def test_getter_docstrings():
    assert vin.get_timeout_sentinel.__doc__.endswith(
        'Returns the sentinel string used to indicate an input timeout ("VESK_TIMEOUT_ERROR").\n'
    )
    assert vin.get_editing_aborted_sentinel.__doc__.endswith(
        "Returns the sentinel string used to indicate editing was aborted with Ctrl+A "
        '("EDITING_ABORTED").\n'
    )
    assert vin.get_help_multiline_edit.__doc__.splitlines()[0] == (
        "get_help_multiline_edit(width: typing.SupportsInt | typing.SupportsIndex | None = None)"
        " -> str"
    )


# With a width the key list is re-flowed at its separators: every row fits
# and no key description is broken, at 60 columns as in a narrow window.
@pytest.mark.parametrize("name", [n for n in GETTERS if n.startswith("get_help")])
def test_help_texts_reflow_to_a_width(name):
    getter = getattr(vin, name)
    assert getter(None) == getter() == GETTERS[name]
    descriptions = GETTERS[name].replace("\n", " | ").split(" | ")
    for width in (60, 45):
        rows = getter(width).split("\n")
        assert all(len(row) <= width for row in rows), rows
        assert " | ".join(rows).split(" | ") == descriptions
        assert len(rows) < len(descriptions)
    assert getter(width=200).count("\n") < 3
    with pytest.raises(ValueError):
        getter(0)
    with pytest.raises(TypeError):
        getter("60")


def test_repeated_import_returns_the_same_module():
    again = importlib.import_module("_vesk_prompt")
    assert again is _vesk_prompt
    # Dropping it from sys.modules and importing again still gives the one
    # initialised module object of this interpreter.
    saved = sys.modules.pop("_vesk_prompt")
    try:
        reloaded = importlib.import_module("_vesk_prompt")
        assert reloaded is saved
    finally:
        sys.modules["_vesk_prompt"] = saved


def test_import_submodule_by_dotted_name_in_fresh_interpreter():
    code = (
        "import _vesk_prompt, _vesk_prompt.input as i, _vesk_prompt.clipboard as c;"
        "assert i is _vesk_prompt.input and c is _vesk_prompt.clipboard;"
        "assert i.__file__ == _vesk_prompt.__file__;"
        "print(i.get_timeout_sentinel())"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout == "VESK_TIMEOUT_ERROR\n"


@pytest.mark.pty
def test_getter_on_a_terminal(tty):
    run = tty("print(vin.get_editing_aborted_sentinel()); result = vin.get_timeout_sentinel()")
    assert run.error is None
    assert run.result == "VESK_TIMEOUT_ERROR"
    assert run.screen[0] == "EDITING_ABORTED"


def test_module_built_for_another_minor_version_is_refused(tmp_path):
    """A module built for one minor version must refuse any other one.

    VESK_FOREIGN_MODULE names a module built for a different interpreter (the
    Python 3.14 lane passes the host build); with VESK_REQUIRE_FOREIGN set the
    test may not skip.
    """
    foreign = os.environ.get("VESK_FOREIGN_MODULE")
    if not foreign:
        if os.environ.get("VESK_REQUIRE_FOREIGN"):
            pytest.fail("VESK_FOREIGN_MODULE is not set")
        pytest.skip("no module built for another interpreter here")
    shutil.copy(foreign, tmp_path / "_vesk_prompt.so")
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    out = subprocess.run(
        [sys.executable, "-c", "import _vesk_prompt"], capture_output=True, text=True, env=env
    )
    assert out.returncode != 0
    minor = re.search(r"cpython-3(\d+)", os.path.basename(foreign)).group(1)
    last = out.stderr.strip().splitlines()[-1]
    assert last == (
        f"ImportError: Python version mismatch: module was compiled for Python 3.{minor}, "
        f"but the interpreter version is incompatible: {sys.version}."
    ), out.stderr
