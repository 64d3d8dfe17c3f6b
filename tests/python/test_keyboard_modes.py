"""The modes a run asks of the terminal, on a pseudo-terminal that plays the
terminal's part: the queries go out with the first frame, the answers (on
time, late, split, never) decide between the keyboard protocol and
modifyOtherKeys, never become text, and every ending turns the modes off."""

import os
import re
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import Wait, run_tty
from editor_keys import ENTER, call_snippet, ctrl, stdin_closed_after
from test_editor_endings import ENDINGS
from test_process import killed_inner, outer_snippet

pytestmark = pytest.mark.pty

QUERIES = b"\x1b[?u\x1b[?2026$p\x1b[c"
# What kitty answers, and what xterm and tmux answer.
KITTY = [b"\x1b[?0u", b"\x1b[?2026;2$y", b"\x1b[?62;52c"]
XTERM = [b"\x1b[?2026;0$y", b"\x1b[?64;1;2;6;9;15;18;21;22c"]
PROTOCOL_ON, PROTOCOL_OFF = b"\x1b[>1u", b"\x1b[<u"
MOK_ON, MOK_OFF = b"\x1b[>4;2m", b"\x1b[>4m"
SYNC_OFF = b"\x1b[?2026l"
PASTE_OFF = b"\x1b[?2004l"

SHIFT_ENTER = {"kitty": b"\x1b[13;2u", "xterm": b"\x1b[27;2;13~"}
CTRL_ENTER = {"kitty": b"\x1b[13;5u", "xterm": b"\x1b[27;5;13~"}
ANSWERS = {"kitty": KITTY, "xterm": XTERM}
ON = {"kitty": PROTOCOL_ON, "xterm": MOK_ON}
OFF = {"kitty": PROTOCOL_OFF + SYNC_OFF, "xterm": MOK_OFF}


@pytest.mark.parametrize("kind", ["kitty", "xterm"])
def test_newline_keys_once_the_answers_came(tty, kind):
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), *ANSWERS[kind], 0.2, "ab", SHIFT_ENTER[kind], "cd", CTRL_ENTER[kind],
               "ef", ENTER])
    assert run.result == {"kind": "value", "value": "ab\ncd\nef", "restored": True}
    assert run.output.count(QUERIES) == 1
    # The mode goes on once the attributes came, and off after the last frame.
    assert run.output.count(ON[kind]) == 1
    assert run.output.endswith(b"\r\n" + PASTE_OFF + OFF[kind])


def test_answers_split_late_and_between_keys_are_never_text(tty):
    # Keys before, between and after the answers keep their order; the
    # answers come in pieces, up to 400 ms apart, the last one after a
    # second of typing.
    steps = [Wait(">"), "ab", b"\x1b[?", 0.2, b"0u", "c", b"\x1b", 0.4, b"[?2026;", 0.2, b"2$y",
             "d", 1.0, b"\x1b[?62", 0.3, b";52c", "e", b"\x1b[13;2u", "f",
             # Reports nobody asked for: a cursor position, the secondary
             # attributes, a status, a mode report, another set of answers.
             b"\x1b[5;10R", b"\x1b[>1;4000;29c", b"\x1b[0n", b"\x1b[?2004;1$y", *KITTY,
             "g", ENTER]
    run = tty(call_snippet("vin.multiline_input('> ')"), steps)
    assert run.result == {"kind": "value", "value": "abcde\nfg", "restored": True}
    assert run.screen[:2] == ["> abcde", "fg"]
    assert run.output.count(PROTOCOL_ON) == 1


def test_nothing_answered_leaves_the_keyboard_alone(tty):
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), "ab", b"\x1b[13;2u", "cd", ENTER])
    # Shift+Enter as tmux sends it after a request: a newline all the same.
    assert run.result["value"] == "ab\ncd"
    assert run.output.count(QUERIES) == 1
    for mode in (PROTOCOL_ON, MOK_ON, PROTOCOL_OFF, MOK_OFF, SYNC_OFF):
        assert mode not in run.output
    assert run.output.endswith(b"\r\n" + PASTE_OFF)


def test_first_frame_does_not_wait_for_answers():
    # A terminal that never answers: the prompt follows the queries at once.
    master, slave = os.openpty()
    env = {**os.environ, "LC_ALL": "C.UTF-8", "TERM": "xterm-256color"}
    code = "import _vesk_prompt.input as vin; vin.multiline_input('> ', 3000)"
    proc = subprocess.Popen([sys.executable, "-c", code], stdin=slave, stdout=slave,
                            stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    output = b""
    asked = drawn = None
    try:
        deadline = time.monotonic() + 20
        while drawn is None and time.monotonic() < deadline:
            if select.select([master], [], [], 0.5)[0]:
                output += os.read(master, 4096)
                now = time.monotonic()
                if asked is None and QUERIES in output:
                    asked = now
                if asked is not None and b"> " in output[output.index(QUERIES):]:
                    drawn = now
    finally:
        proc.kill()
        proc.wait()
        os.close(master)
    assert asked is not None and drawn is not None, output
    assert drawn - asked < 0.1


def test_a_later_run_on_the_same_terminal_asks_nothing(tty):
    code = call_snippet("vin.multiline_input('> ')") + textwrap.dedent("""
    first = result
    second = vin.multiline_input('>> ')
    result = [first["value"], second]
    """)
    run = tty(code, [Wait(">"), *KITTY, 0.2, "a", ENTER, Wait(">>"), "b", SHIFT_ENTER["kitty"],
                     "c", ENTER])
    assert run.result == ["a", "b\nc"]
    assert run.output.count(QUERIES) == 1
    # The second run turns the protocol on at its start, and off at its end.
    assert run.output.count(PROTOCOL_ON) == 2
    assert run.output.count(PROTOCOL_OFF) == 2


@pytest.mark.parametrize("call,keys,kind", [c[1:] for c in ENDINGS], ids=[c[0] for c in ENDINGS])
@pytest.mark.parametrize("terminal", ["kitty", "xterm"])
def test_every_ending_turns_the_modes_off(tty, terminal, call, keys, kind):
    run = tty(call_snippet(call), [Wait(">"), *ANSWERS[terminal], 0.2, *keys])
    assert run.result["kind"] == kind
    assert run.result["restored"]
    assert run.output.count(ON[terminal]) == 1
    assert run.output.endswith(PASTE_OFF + OFF[terminal])


def test_errors_turn_the_modes_off(tty):
    # Descriptor 0 is closed under the run, which ends with EOFError; the
    # terminal itself is still there (on descriptor 1) to see the modes go
    # off.
    code = stdin_closed_after(2.0) + textwrap.dedent("""
    try:
        vin.multiline_input('> ')
    except EOFError as exc:
        result = type(exc).__name__
    """)
    run = tty(code, [Wait(">"), *KITTY, 0.3, "a", Wait("> a")])
    assert run.result == "EOFError", run.error
    assert run.output.count(PROTOCOL_ON) == 1
    assert run.output.endswith(PASTE_OFF + PROTOCOL_OFF + SYNC_OFF)


def test_a_deadly_signal_turns_the_modes_off(tty, tmp_path):
    pid_file = tmp_path / "pid"
    run = tty(outer_snippet(killed_inner("")),
              [Wait(">"), *KITTY, 0.2, "abc", Wait("abc"),
               lambda: os.kill(int(pid_file.read_text()), signal.SIGTERM)],
              env={"VESK_PID_FILE": str(pid_file)})
    assert run.error is None, run.error
    assert run.result["status"] == -signal.SIGTERM, run.result
    assert run.output.count(PROTOCOL_ON) == 1
    # (The terminal's output processing sends the LF as CR LF.)
    assert re.search(re.escape(PASTE_OFF + PROTOCOL_OFF + SYNC_OFF) + rb"\r+\n$", run.output)


def test_ctrl_z_turns_the_modes_off_and_on_again(tty):
    # No shell stops the child's process group here: the run gives the
    # terminal back and takes it again at once.
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), *KITTY, 0.2, "abc", ctrl("z"), 0.5, SHIFT_ENTER["kitty"], "X", ENTER])
    assert run.result["value"] == "abc\nX"
    assert run.output.count(PROTOCOL_ON) == 2
    assert run.output.count(PROTOCOL_OFF) == 2


def test_interpreter_exit_turns_the_modes_off(tty):
    inner = """
    import threading, time
    import _vesk_prompt.input as vin
    threading.Thread(target=vin.multiline_input, args=('> ',), daemon=True).start()
    time.sleep(1.0)
    """
    run = tty(outer_snippet(inner), [Wait(">"), *KITTY, 0.2, "abc"])
    assert run.error is None, run.error
    assert run.result["status"] == 0
    assert run.output.count(PROTOCOL_ON) == 1
    assert PASTE_OFF + PROTOCOL_OFF + SYNC_OFF in run.output


def test_frames_of_several_rows_are_synchronized(tty):
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), *KITTY, 0.2, "one", ctrl("n"), "two", 0.2, b"\x1b[1;5A", 0.2,
               ctrl("n"), ENTER])
    # The newline at the start moves every row down.
    assert run.result["value"] == "\none\ntwo"
    assert b"\x1b[?2026h" in run.output
    # Every synchronized update is closed.
    assert run.output.count(b"\x1b[?2026h") <= run.output.count(b"\x1b[?2026l")
