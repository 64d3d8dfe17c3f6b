"""The terminal shared with the program while the editor runs: text printed
above the frame with print_above, from another thread or with no editor
running; plain prints from other threads; Ctrl+L."""

import textwrap

import pytest

from conftest import Snapshot, Wait
from editor_keys import ENTER, UP, call_snippet, ctrl

pytestmark = pytest.mark.pty

CTRL_L = ctrl("l")


def in_thread(body: str, delay: float = 1.0) -> str:
    """Setup code that runs `body` in a thread after `delay` seconds."""
    body = textwrap.indent(textwrap.dedent(body).strip(), "    ")
    return (f"import threading, time\ndef _talk():\n    time.sleep({delay})\n{body}\n"
            "threading.Thread(target=_talk, daemon=True).start()\n")


def test_print_above_from_a_thread_goes_above_the_frame(tty):
    # A two-row frame with the cursor on its first row: the lines go above
    # the frame's first row, the frame is drawn whole below them, the cursor
    # stays in the edit and the edit goes on where it was.
    setup = 'print("before")\n' + in_thread("""
        vin.print_above("news one")
        vin.print_above("news two\\nnews three\\n")
        """)
    code = call_snippet("vin.multiline_edit('> ', 'line a\\nline b')", setup=setup)
    run = tty(code, [Wait("line b"), UP, 0.05, "X", Wait("news three"), Snapshot(), "Y", ctrl("d")])
    assert run.error is None, run.error
    shot = run.snapshots[0]
    lines = shot.screen
    assert lines[:4] == ["before", "news one", "news two", "news three"]
    assert lines[4].endswith("line aX") and lines[5].endswith("line b")
    assert lines[6:] == [""] * (len(lines) - 6)
    assert shot.cursor == (lines[4].index("X") + 1, 4)
    assert run.result["value"] == "line aXY\nline b"


def test_print_above_from_a_signal_handler(tty):
    # The handler runs on the editor's thread while the call waits for keys.
    setup = ('import os, signal\n'
             'signal.signal(signal.SIGUSR1, lambda *_: vin.print_above("got USR1"))\n'
             + in_thread("os.kill(os.getpid(), signal.SIGUSR1)"))
    code = call_snippet("vin.multiline_input('> ')", setup=setup)
    run = tty(code, [Wait(">"), "abc", Wait("got USR1"), Snapshot(), "d", ENTER])
    assert run.result["value"] == "abcd"
    shot = run.snapshots[0]
    row = shot.screen.index("got USR1")
    assert shot.screen[row + 1] == "> abc"
    assert shot.cursor == (5, row + 1)


def test_print_above_with_no_editor_running_writes_to_stdout(tty, tmp_path):
    # Through sys.stdout, in order with the program's own prints, each text
    # with one line end.
    out = tmp_path / "out"
    code = """
    print("first")
    vin.print_above("alpha\\nbeta")
    vin.print_above("gamma\\n")
    vin.print_above("")
    print("last")
    result = "ok"
    """
    run = tty(code, [], stdout_to=str(out))
    assert run.result == "ok", run.error
    assert out.read_bytes() == b"first\nalpha\nbeta\ngamma\n\nlast\n"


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
