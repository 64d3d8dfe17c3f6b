"""Terminal input on a pseudo-terminal: bracketed paste (the mode switches as
bytes, and pastes as one edit), the word keys of Alt, and bytes that are no
UTF-8."""

import re
import textwrap

import pytest

from conftest import CloseMaster, Wait
from editor_keys import ENTER, call_snippet, ctrl
from test_editor_endings import ENDINGS

pytestmark = pytest.mark.pty

PASTE_ON = b"\x1b[?2004h"
PASTE_OFF = b"\x1b[?2004l"
START, END = b"\x1b[200~", b"\x1b[201~"
FFFD = "\ufffd"


def pasted(text: str) -> bytes:
    return START + text.encode() + END


@pytest.mark.parametrize("call,keys,kind", [c[1:] for c in ENDINGS], ids=[c[0] for c in ENDINGS])
def test_bracketed_paste_is_on_exactly_while_the_run_holds_the_terminal(tty, call, keys, kind):
    run = tty(call_snippet(call), [Wait(">"), *keys])
    assert run.result["kind"] == kind
    assert run.result["restored"]
    # On before the first frame, off after the last byte of the run.
    assert run.output.startswith(PASTE_ON)
    assert run.output.count(PASTE_ON) == 1
    assert run.output.count(PASTE_OFF) == 1
    assert run.output.endswith(b"\r\n" + PASTE_OFF)


@pytest.mark.parametrize("ignored", [True, False], ids=["SIGHUP ignored", "SIGHUP handled"])
def test_hang_up_is_end_of_input(tty, tmp_path, ignored):
    # The window closes while the process lives on: the call raises EOFError
    # naming the terminal, as input() ends at end of input. Standard output
    # goes to a file, which gets nothing of the editor.
    out = tmp_path / "out"
    disposition = "signal.SIG_IGN" if ignored else "lambda *_: hups.append(1)"
    code = textwrap.dedent(f"""
    import signal, time
    hups = []
    signal.signal(signal.SIGHUP, {disposition})
    try:
        vin.multiline_input('> ')
    except EOFError as exc:
        time.sleep(0.1)
        result = [str(exc), len(hups)]
    """)
    run = tty(code, [Wait(">"), "a", Wait("> a"), CloseMaster()], stdout_to=str(out))
    assert run.error is None, run.error
    message, hups = run.result
    assert re.fullmatch(r"/dev/pts/\d+: the terminal is gone .*", message), message
    assert hups == (0 if ignored else 1)
    assert out.read_bytes() == b""


INPUT = "vin.multiline_input('> ')"
EDIT = "vin.multiline_edit('> ', '')"
AUTO = "vin.multiline_input_autoreturn('> ', ['yes', 'a\\nb'])"

# (id, call, keys after the prompt, result)
PASTE_CASES = [
    # The lines of a paste are text: only the Enter typed after it submits.
    ("lines do not submit", INPUT, [pasted("one\rtwo\rthree\r"), 0.3, "!", ENTER],
     "one\ntwo\nthree\n!"),
    ("line ends normalised", INPUT, [pasted("a\r\nb\rc\nd"), ENTER], "a\nb\nc\nd"),
    ("tabs and control bytes kept", EDIT, [pasted("a\tb\x01c\x1bd"), ctrl("d")],
     "a\tb\x01c\x1bd"),
    ("keys inside do nothing", INPUT,
     [pasted("x\x03y\x04z\x01\x1b[D\x16"), "!", ENTER], "x\x03y\x04z\x01\x1b[D\x16!"),
    ("at the cursor", INPUT, ["ab", b"\x1b[D", pasted("XY"), "!", ENTER], "aXY!b"),
    ("split with pauses", INPUT, [START + b"ab", 0.2, b"cd\x1b[2", 0.2, b"01~", "!", ENTER],
     "abcd!"),
    ("auto-return after it", AUTO, [pasted("a\rb")], "a\nb"),
    ("auto-return on an exact paste", AUTO, [pasted("yes")], "yes"),
    ("latin-1 byte", INPUT, [START + b"caf\xe9" + END, ENTER], "caf" + FFFD),
]


@pytest.mark.parametrize("call,keys,expected", [c[1:] for c in PASTE_CASES],
                         ids=[c[0] for c in PASTE_CASES])
def test_terminal_paste(tty, call, keys, expected):
    run = tty(call_snippet(call), [Wait(">"), *keys])
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


def test_long_paste_shows_the_summary_of_a_clipboard_paste(tty):
    text = "start " + "word " * 30 + "MIDDLE " + "word " * 30 + "finish"
    run = tty(call_snippet(INPUT), [Wait(">"), "x", pasted(text), Wait("finish"), "y", ENTER])
    assert run.result["value"] == "x" + text + "y"
    assert "MIDDLE" not in run.text
    assert run.text.startswith("> x[start word")
    assert run.text.endswith("finish: 63\nwords]y")


# The paste arrives as the snippet's first key; the CPU time of the call is
# the editor's (the Python string of the result included).
BIG_PASTE = """
import hashlib, resource, termios
def _cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
_before = termios.tcgetattr(0)
_cpu0 = _cpu()
_value = vin.multiline_input('> ')
result = {"cpu": _cpu() - _cpu0, "size": len(_value.encode()),
          "sha": hashlib.sha256(_value.encode()).hexdigest(),
          "restored": termios.tcgetattr(0) == _before}
"""


def test_ten_megabyte_paste_is_one_edit_in_well_under_a_second(tty):
    import hashlib

    line = "héllo wörld 日本 0123456789 paste\n"
    body = (line * (10_000_000 // len(line.encode()))).encode()
    run = tty(BIG_PASTE, [Wait(">"), START + body.replace(b"\n", b"\r") + END, Wait("words]"),
                          ENTER], timeout=120, screen_bytes=1 << 16)
    assert run.error is None, run.error
    result = run.result
    assert result["size"] == len(body)
    assert result["sha"] == hashlib.sha256(body).hexdigest()
    assert result["restored"]
    assert result["cpu"] < 0.5, result


# Memory of a large paste: the child notes its resident size before the call
# and the peak after it; the peak while the paste is in the editor is read
# from /proc by the test once its summary is shown.
PASTE_MEMORY = """
import os
def _status(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) << 10
_rss = _status('VmRSS:')
with open({pid_file!r}, 'w') as f:
    f.write(str(os.getpid()))
_value = vin.multiline_input('> ')
result = {{"rss": _rss, "peak": _status('VmHWM:'), "size": len(_value)}}
"""


@pytest.mark.slow
def test_hundred_megabyte_paste_is_held_once(tty, tmp_path):
    pid_file = tmp_path / "pid"
    line = b"the quick brown fox jumps over the lazy dog 0123456789\r"
    body = line * ((100 << 20) // len(line))
    peak = {}

    def note_peak():
        pid = int(pid_file.read_text())
        with open(f"/proc/{pid}/status") as f:
            peak.update(line.split()[:2] for line in f if line.startswith("VmHWM:"))

    run = tty(PASTE_MEMORY.format(pid_file=str(pid_file)),
              [Wait(">"), START + body + END, Wait("words]"), note_peak, ENTER],
              timeout=300, screen_bytes=1 << 16)
    assert run.error is None, run.error
    result = run.result
    assert result["size"] == len(body)
    # While it is in the editor the paste is held once, not in the decoder,
    # the sanitised copy and the document each (three times its size).
    in_editor = (int(peak["VmHWM:"]) << 10) - result["rss"]
    assert in_editor < 1.5 * len(body), in_editor / len(body)
    # Returned, it is the Python string besides the text it is made from.
    assert result["peak"] - result["rss"] < 2.25 * len(body), (result["peak"] - result["rss"]) / len(body)


# (id, call, keys after the prompt, result)
KEY_CASES = [
    ("alt+b and alt+f move by words", INPUT,
     ["one two three", b"\x1bb", b"\x1bb", "X", b"\x1bf", "Y", ENTER], "one XtwoY three"),
    ("alt+d deletes the next word", INPUT, ["one two three", b"\x1bb", b"\x1bb", b"\x1bd", ENTER],
     "one  three"),
    ("esc esc does nothing", INPUT, ["ab", b"\x1b\x1b", 0.8, "c", ENTER], "abc"),
    # Alt+U, Alt+L, Alt+C change the case of the next word and move past it,
    # one undo step each; an Alt+key without a command types nothing.
    ("alt+u, alt+l, alt+c", INPUT,
     ["one TWO thrEE four", ctrl("a"), b"\x1bu", b"\x1bl", b"\x1bc", b"\x1b[117;3u", ENTER],
     "ONE two Three FOUR"),
    ("alt+c is one undo step", INPUT, ["one two", ctrl("a"), b"\x1bc", b"\x1bc", b"\x1f", ENTER],
     "One two"),
    ("alt+letters without a command type nothing", INPUT,
     ["a", b"\x1bq", b"\x1bx", b"\x1b\xc3\xa9", b"\x1b[113;3u", "b", ENTER], "ab"),
    ("alt+enter in multiline_input", INPUT, ["a", b"\x1b\r", "b", ENTER], "a\nb"),
    ("alt+enter with enter submitting", "vin.multiline_edit('> ', '', False)",
     ["a", b"\x1b\r", "b", ENTER], "a\nb"),
    ("alt+enter in auto-return", "vin.multiline_input_autoreturn('> ', ['x'])",
     ["a", b"\x1b\r", "b", ENTER], "a\nb"),
    ("a key right after home", INPUT, ["bc", b"\x1b[Ha", ENTER], "abc"),
    ("ctrl+b in the kitty encoding is no word deletion", INPUT,
     ["one two", b"\x1b[98;5u", ENTER], "one two"),
    # A Latin-1 terminal sends one byte for "é": it becomes U+FFFD, and the
    # Enter after it still submits.
    ("latin-1 byte then enter", INPUT, [b"caf\xe9", ENTER], "caf" + FFFD),
    ("stray bytes", INPUT, [b"\xff", "b", b"\x80", ENTER], FFFD + "b" + FFFD),
    ("edit keeps its initial text", "vin.multiline_edit('> ', 'a')", [b"\xe9", ctrl("d")],
     "a" + FFFD),
]


@pytest.mark.parametrize("call,keys,expected", [c[1:] for c in KEY_CASES],
                         ids=[c[0] for c in KEY_CASES])
def test_keys(tty, call, keys, expected):
    run = tty(call_snippet(call), [Wait(">"), *keys])
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


def test_lead_byte_without_continuation_lets_ctrl_c_through(tty):
    run = tty(call_snippet(INPUT), [Wait(">"), b"\xc3", ctrl("c")])
    assert run.result == {"kind": "KeyboardInterrupt", "value": "", "restored": True}


def test_lead_byte_without_continuation_keeps_the_idle_timeout(tty):
    code = call_snippet("[vin.multiline_input('> ', 300), time.monotonic() - t0]",
                        setup="import time\nt0 = time.monotonic()")
    run = tty(code, [Wait(">"), b"\xe9"])
    value, elapsed = run.result["value"]
    assert value == "VESK_TIMEOUT_ERROR"
    assert elapsed < 3.0
    assert "> " + FFFD in run.text


def test_keys_read_with_a_paste_reach_the_next_run(tty):
    # The paste is read in chunks: the Enter and the next run's keys come in
    # the same read as its end marker, and none of them is lost.
    code = "result = [vin.multiline_input('> '), vin.multiline_input('>> ')]"
    run = tty(code, [Wait(">"), pasted("one\rtwo") + b"\rnext\r"])
    assert run.error is None, run.error
    assert run.result == ["one\ntwo", "next"]


# A paste ends only at its end marker, however long its bytes pause; after a
# pause a lone Ctrl+C is the way out of a paste whose marker never comes.
PAUSED_PASTE_CASES = [
    ("a pause inside a paste", INPUT,
     [START + b"one\rtwo", 2.3, b"\rthree" + END, "!", ENTER], "one\ntwo\nthree!"),
    ("pauses inside the end marker", INPUT,
     [START + b"one\r", 2.3, b"\x1b[20", 2.3, b"1~", ENTER], "one\n"),
    ("ctrl+c inside a paste is pasted", INPUT,
     [START + b"a\x03b" + END, ENTER], "a\x03b"),
]


@pytest.mark.slow
@pytest.mark.parametrize("call,keys,expected", [c[1:] for c in PAUSED_PASTE_CASES],
                         ids=[c[0] for c in PAUSED_PASTE_CASES])
def test_paused_paste_is_one_paste(tty, call, keys, expected):
    run = tty(call_snippet(call), [Wait(">")] + keys)
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


@pytest.mark.slow
def test_ctrl_c_after_a_paste_stalls_interrupts_without_submitting(tty):
    run = tty(call_snippet(INPUT), [Wait(">"), START + b"one\rtwo", 2.5, ctrl("c")])
    assert run.error is None, run.error
    assert run.result == {"kind": "KeyboardInterrupt", "value": "", "restored": True}
