"""The terminal shared with the program while the editor runs: plain prints
from other threads; Ctrl+L."""

import textwrap

import pytest

from conftest import Snapshot, Wait
from editor_keys import ENTER, call_snippet, ctrl

pytestmark = pytest.mark.pty

CTRL_L = ctrl("l")


def in_thread(body: str, delay: float = 1.0) -> str:
    """Setup code that runs `body` in a thread after `delay` seconds."""
    body = textwrap.indent(textwrap.dedent(body).strip(), "    ")
    return (f"import threading, time\ndef _talk():\n    time.sleep({delay})\n{body}\n"
            "threading.Thread(target=_talk, daemon=True).start()\n")


def test_plain_print_from_a_thread_starts_at_the_left_edge(tty):
    # Output processing stays on during the run: each line of a stray print
    # starts at the first column, never as a staircase.
    setup = in_thread('print("one\\ntwo\\nthree", flush=True)')
    code = call_snippet("vin.multiline_input('> ')", setup=setup)
    run = tty(code, [Wait(">"), "abc", Wait("three"), Snapshot(), ENTER])
    assert run.result["value"] == "abc"
    lines = run.snapshots[0].screen
    assert "two" in lines and "three" in lines


def test_ctrl_l_clears_the_screen_and_draws_the_frame_at_the_top(tty):
    setup = 'print("old output\\n" * 5, end="")\n' + in_thread('print("stray", flush=True)', 0.5)
    code = call_snippet("vin.multiline_input('> ')", setup=setup)
    run = tty(code, [Wait("stray"), "abc", Wait("abc"), CTRL_L, 0.3, Snapshot(), "d", ENTER])
    assert run.result["value"] == "abcd"
    shot = run.snapshots[0]
    assert shot.screen[0] == "> abc"
    assert shot.screen[1:] == [""] * (len(shot.screen) - 1)
    assert shot.cursor == (5, 0)
