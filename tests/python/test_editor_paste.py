"""The background clipboard paste in a running editor, with a stand-in
clipboard tool: a "wl-paste" script first on PATH that prints a file after
an optional delay."""

from __future__ import annotations

import os
import stat
import time

import pytest

from clipboard_tools import all_dead, recorded_pids
from conftest import CloseMaster, Wait
from editor_keys import ENTER, call_snippet, ctrl

pytestmark = pytest.mark.pty

LOADING = "[loading clipboard...]"
CTRL_V = ctrl("v")
CTRL_SHIFT_V = b"\x1b[118;6u"
CTRL_W = ctrl("w")


@pytest.fixture
def clipboard(tmp_path):
    """Returns env(text, delay=0): the environment for a child whose
    clipboard holds `text` and takes `delay` seconds to read."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    tool = bin_dir / "wl-paste"
    tool.write_text('#!/bin/sh\nsleep "$FAKE_CLIP_DELAY"\ncat "$FAKE_CLIP_FILE"\n')
    tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
    clip_file = tmp_path / "clip"

    def env(text: str | bytes, delay: float = 0.0) -> dict:
        clip_file.write_bytes(text if isinstance(text, bytes) else text.encode())
        return {"PATH": f"{bin_dir}:{os.environ['PATH']}", "TMUX": "",
                "WAYLAND_DISPLAY": "vesk-test", "FAKE_CLIP_FILE": str(clip_file),
                "FAKE_CLIP_DELAY": str(delay)}

    return env


def hung_tool(tmp_path):
    """A wl-paste that never ends, with a child of its own: returns the
    directory to put first on PATH and the file where both record their
    process ids."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    pids = tmp_path / "pids"
    tool = bin_dir / "wl-paste"
    tool.write_text(f"#!/bin/sh\n/bin/sleep 1000 & echo $! >> {pids}; echo $$ >> {pids}\nwait\n")
    tool.chmod(0o755)
    return bin_dir, pids


INPUT = call_snippet("vin.multiline_input('> ')")

# (id, clipboard text, tool delay in seconds, keys after the prompt, result)
PASTE_CASES = [
    ("ctrl+v at the cursor", "hello", 0, ["ab", CTRL_V, 0.5, "cd", ENTER], "abhellocd"),
    ("ctrl+shift+v", "hello", 0, ["ab", CTRL_SHIFT_V, 0.5, ENTER], "abhello"),
    # "/clip" is read once the word is complete: a blank after it stays.
    ("typed /clip is replaced", "a\r\nb", 0, ["x /clip ", 0.5, "y", ENTER], "x a\nb y"),
    ("/clip as a word in a sentence", "hi", 0, ["see /clip ok", 0.5, ENTER], "see hi ok"),
    ("a word that begins with /clip is text", "SECRET", 0,
     ["/clipboard is handy", 0.5, ENTER], "/clipboard is handy"),
    ("/clip then more letters is text", "SECRET", 0, ["/clip", 0.5, "s", " ", 0.5, ENTER],
     "/clips "),
    # A submit key right after the word completes it: the paste comes in,
    # and the next submit sends it.
    ("/clip at the start", "hi", 0, ["/clip", ENTER, 0.5, ENTER], "hi"),
    ("a terminal paste of /clip is text", "ZZZ", 0,
     [b"\x1b[200~/clip\x1b[201~", 0.5, "!", ENTER], "/clip!"),
    # Pasted text is never a command, whatever key is typed after it.
    ("a pasted /clip with a blank typed after it is text", "SECRET", 0,
     [b"\x1b[200~see /clip\x1b[201~", " ", 0.5, ENTER], "see /clip "),
    ("a pasted /clip with Enter after it submits", "SECRET", 0,
     [b"\x1b[200~see /clip\x1b[201~", ENTER], "see /clip"),
    ("/clip inside a URL is text", "ZZZ", 0,
     ["see https://example.com/clipart/cat.png", 0.5, ENTER],
     "see https://example.com/clipart/cat.png"),
    ("lone CRs become LF", "a\rb\rc", 0, ["/clip", ENTER, 0.5, ENTER], "a\nb\nc"),
    ("/cli then elsewhere is plain text", "zzz", 0, ["/cli", ctrl("a"), "p", 0.5, ENTER],
     "p/cli"),
    ("an empty clipboard leaves nothing", "", 0, ["ab", CTRL_V, 0.5, "c", ENTER], "abc"),
    ("typing after the placeholder while loading", "hi", 0.3, ["a", CTRL_V, "b", 0.8, ENTER],
     "ahib"),
    ("second ctrl+v while loading is ignored", "hi", 0.3, ["a", CTRL_V, CTRL_V, 0.8, ENTER],
     "ahi"),
    ("/clip typed while loading is plain text", "hi", 0.3, [CTRL_V, " /clip ", 0.8, ENTER],
     "hi /clip "),
]


@pytest.mark.parametrize("clip,delay,keys,expected", [c[1:] for c in PASTE_CASES],
                         ids=[c[0] for c in PASTE_CASES])
def test_paste(tty, clipboard, clip, delay, keys, expected):
    run = tty(INPUT, [Wait(">"), *keys], env=clipboard(clip, delay))
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


# A clipboard that is not UTF-8 is taken like a terminal paste of the same
# bytes: each ill-formed sequence becomes U+FFFD, and the call returns.
BAD_UTF8_CASES = {
    "latin-1 letter": (b"caf\xe9", "caf\ufffd"),
    "stray bytes and a cut-off character": (b"\xff\xfe ok \xe2\x82", "\ufffd\ufffd ok \ufffd"),
    "surrogate and overlong forms": (b"\xed\xa0\x80|\xc0\xaf", "\ufffd\ufffd\ufffd|\ufffd\ufffd"),
    "long paste drawn as a summary": (b"x\xe9" * 100, "x\ufffd" * 100),
}


@pytest.mark.parametrize("clip,expected", BAD_UTF8_CASES.values(), ids=BAD_UTF8_CASES.keys())
def test_clipboard_bytes_that_are_not_utf8_become_replacement_characters(tty, clipboard, clip,
                                                                         expected):
    run = tty(INPUT, [Wait(">"), "<", CTRL_V, 0.5, ">", ENTER], env=clipboard(clip))
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": "<" + expected + ">", "restored": True}
    # The same bytes pasted through the terminal give the same text.
    run = tty(INPUT, [Wait(">"), "<", b"\x1b[200~" + clip + b"\x1b[201~", ">", ENTER])
    assert run.result == {"kind": "value", "value": "<" + expected + ">", "restored": True}


def test_slow_clipboard_shows_loading_then_the_text(tty, clipboard):
    run = tty(INPUT, [Wait(">"), "ab", CTRL_V, Wait(LOADING), "!", Wait("ab" + LOADING + "!"),
                      Wait("> abpasted!"), ENTER], env=clipboard("pasted", 0.6))
    assert run.result["value"] == "abpasted!"
    assert run.screen[0] == "> abpasted!"


def test_typing_before_the_placeholder_moves_it(tty, clipboard):
    run = tty(INPUT, [Wait(">"), "ab", CTRL_V, Wait(LOADING), ctrl("a"), "12", Wait("12ab"),
                      Wait("> 12abXY"), ENTER], env=clipboard("XY", 0.6))
    assert run.result["value"] == "12abXY"


def test_long_paste_is_drawn_as_one_label_and_submitted_whole(tty, clipboard):
    text = "start " + "word " * 30 + "MIDDLE " + "word " * 30 + "finish"
    run = tty(INPUT, [Wait(">"), "x", CTRL_V, Wait("finish"), "y", ENTER],
              env=clipboard(text))
    assert run.result["value"] == "x" + text + "y"
    assert "MIDDLE" not in run.text  # only the head and tail excerpts are drawn
    # The label wraps at its blanks like text; y follows it.
    assert run.text.startswith("> x[start word")
    assert run.text.endswith("finish: 63\nwords]y")


# Ways a run ends while the clipboard tool hangs: (call, the ending keys,
# result). Enter, Ctrl+D and Ctrl+C come from the user while the loading label
# shows; the auto-return comes from the placeholder itself, the very turn the
# paste key starts the read; a terminal that goes away ends the run with
# EOFError.
ENDINGS = {
    "enter": ("vin.multiline_input('> ')", [ENTER], ["value", "[...]", True]),
    "ctrl+d": ("vin.multiline_edit('> ', '')", [ctrl("d")], ["value", "[...]", True]),
    "ctrl+c": ("vin.multiline_input('> ')", [ctrl("c")], ["KeyboardInterrupt", "", True]),
    "auto-return": ("vin.multiline_input_autoreturn('> ', ['[...]'])", [],
                    ["value", "[...]", True]),
    "terminal gone": ("vin.multiline_input('> ')", [CloseMaster()], ["EOFError"]),
}

# [kind, value, terminal attributes restored, clock reading at the return]
ENDING_SNIPPET = """
import signal, termios, time
signal.signal(signal.SIGHUP, signal.SIG_IGN)  # the terminal going away sends it
_before = termios.tcgetattr(0)
try:
    _value, _kind = {call}, "value"
except BaseException as _exc:
    _value, _kind = str(_exc), type(_exc).__name__
_returned = time.monotonic()
try:
    _restored = termios.tcgetattr(0) == _before
except termios.error:
    _restored = None
result = [_kind, _value, _restored, _returned]
"""


@pytest.mark.parametrize("call,keys,expected", ENDINGS.values(), ids=ENDINGS.keys())
def test_ending_a_run_cancels_a_hung_read_at_once(tty, tmp_path, call, keys, expected):
    bin_dir, pids = hung_tool(tmp_path)
    sent = []

    def steps():
        yield Wait(">")
        if keys:
            yield CTRL_V
            yield Wait(LOADING)
            # The tool and its child are up.
            for _ in range(500):
                if len(recorded_pids(pids)) == 2:
                    break
                time.sleep(0.01)
        sent.append(time.monotonic())  # the shared monotonic clock
        yield from keys or [CTRL_V]

    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "TMUX": "", "WAYLAND_DISPLAY": "vesk-test"}
    run = tty(ENDING_SNIPPET.format(call=call), steps(), env=env)
    assert run.error is None, run.error
    assert run.result[:len(expected)] == expected
    assert run.result[-1] - sent[0] < 0.1  # from the ending key to the return
    stopped = recorded_pids(pids)
    if keys:
        assert len(stopped) == 2
    assert all_dead(stopped)  # after the auto-return, whatever of the tool had started


# How the program ends while an editor in a thread loads a paste from a hung
# tool: killed, terminated (SIGTERM at its default), or exiting normally with
# the editor in a daemon thread.
PROGRAM_ENDS = {
    "SIGKILL": "os.kill(os.getpid(), signal.SIGKILL)",
    "SIGTERM": "os.kill(os.getpid(), signal.SIGTERM)",
    "normal exit": "result = 'exited'",
}


@pytest.mark.parametrize("ending", PROGRAM_ENDS.values(), ids=PROGRAM_ENDS.keys())
def test_a_loading_paste_s_tool_dies_with_the_program(tty, tmp_path, ending):
    bin_dir, pids = hung_tool(tmp_path)
    code = f"""
import os, signal, threading, time
threading.Thread(target=vin.multiline_input, args=("> ",), daemon=True).start()
while len(open({str(pids)!r}).read().split()) < 2 if os.path.exists({str(pids)!r}) else True:
    time.sleep(0.01)
{ending}
"""
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "TMUX": "", "WAYLAND_DISPLAY": "vesk-test"}
    try:
        tty(code, [Wait(">"), CTRL_V], env=env)
        started = recorded_pids(pids)
        assert len(started) == 2
        assert all_dead(started, timeout=1.0)
    finally:
        for pid in recorded_pids(pids):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


def test_idle_timeout_waits_for_the_paste_then_counts_from_it(tty, clipboard):
    code = call_snippet("[vin.multiline_input('> ', 300), time.monotonic() - t0]",
                        setup="import time\nt0 = time.monotonic()")
    run = tty(code, [Wait(">"), CTRL_V], env=clipboard("late", 1.0))
    value, elapsed = run.result["value"]
    assert value == "VESK_TIMEOUT_ERROR"
    assert elapsed >= 1.0 + 0.3
    assert "> late" in run.text


def test_completed_paste_can_auto_return(tty, clipboard):
    code = call_snippet("vin.multiline_input_autoreturn('> ', ['yes'])")
    run = tty(code, [Wait(">"), "/clip", ENTER], env=clipboard("yes"))
    assert run.result == {"kind": "value", "value": "yes", "restored": True}


def test_deleting_the_loading_block_cancels_the_paste(tty, clipboard):
    run = tty(INPUT, [Wait(">"), "ab ", CTRL_V, Wait(LOADING), CTRL_W, "z", 1.2, Wait("> ab z"),
                      ENTER], env=clipboard("PASTED", 0.5))
    assert run.result["value"] == "ab z"
    assert LOADING not in run.text
    assert b"PASTED" not in run.output
