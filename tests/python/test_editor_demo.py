"""The demo a newcomer runs first: all three modes, then the clipboard."""

import os
import stat
import textwrap

import pytest

from conftest import Wait
from editor_keys import CTRL_UP, ENTER, ctrl

pytestmark = pytest.mark.pty

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "demo.py")
RUN_DEMO = textwrap.dedent(f"""
    import runpy
    try:
        runpy.run_path({DEMO!r}, run_name="__main__")
    except SystemExit as exc:
        result = exc.code
""")


@pytest.fixture
def clipboard_path(tmp_path):
    """Returns path(working): a PATH whose only clipboard tools are a stand-in
    wl-copy / wl-paste pair sharing one file, or a wl-copy that fails."""
    clip = tmp_path / "clip"

    def path(working: bool) -> str:
        bin_dir = tmp_path / ("bin" if working else "failing")
        bin_dir.mkdir()
        tools = [("wl-copy", f'cat > "{clip}"' if working else "exit 1"),
                 ("wl-paste", f'cat "{clip}"')]
        for name, body in tools:
            tool = bin_dir / name
            tool.write_text(f"#!/bin/sh\n{body}\n")
            tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
        return f"{bin_dir}:/usr/bin:/bin"

    return path


# (PATH, what the clipboard part of the demo says)
CLIPBOARD_OUTCOMES = {
    "clipboard tool": ("working", "The text came back unchanged."),
    "failing clipboard tool": ("failing", "could not be written (wl-copy exited with status 1)"),
    "no clipboard tool": ("empty", "could not be written (no clipboard tool on PATH)"),
}


@pytest.mark.parametrize("tool,says", CLIPBOARD_OUTCOMES.values(), ids=CLIPBOARD_OUTCOMES.keys())
def test_demo_runs_every_mode_and_prints_results(tty, clipboard_path, tool, says, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    path = str(empty) if tool == "empty" else clipboard_path(tool == "working")
    keys = [Wait("1. multiline_input"), 0.2, "hi", ctrl("n"), "there", ENTER,
            Wait("2. multiline_edit"), 0.2, CTRL_UP, 0.05, ">", ctrl("d"),
            Wait("Continue?"), 0.2, "no", Wait("Goodbye")]
    run = tty(RUN_DEMO, keys, rows=60,
              env={"PATH": path, "TMUX": "", "WAYLAND_DISPLAY": "vesk-test"})
    assert run.result == 0
    assert "multiline_input returned: 'hi\\nthere'" in run.text
    assert "multiline_edit returned: '>Dear reader," in run.text
    assert "multiline_input_autoreturn returned: 'no'" in run.text
    # The help texts are shown dimmed above each prompt.
    assert b"\x1b[2m   Ctrl+V or /clip: paste" in run.output
    if tool == "working":
        assert "get_text returned: 'Hello from VESK Prompt!'" in run.text
    assert says in run.text.replace("\n", "")


def test_demo_says_goodbye_on_ctrl_c(tty):
    run = tty(RUN_DEMO, [Wait("1. multiline_input"), 0.2, "x", ctrl("c")])
    assert run.result == 0
    assert run.error is None
    assert run.text.splitlines()[-1] == "Interrupted. Goodbye!"
