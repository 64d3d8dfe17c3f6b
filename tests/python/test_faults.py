"""Faults an editor in a real terminal has to survive: a huge burst of typed
text, megabytes of random bytes, a flood of escape sequences, a clipboard tool
that prints 50 MB, and signals arriving all the time. Each run must end with
the right result, with bounded memory, and with the terminal's attributes as
they were before the call.

Runs that draw megabytes keep only the start of the output (`screen_bytes`)
and count the rest."""

import hashlib
import os
import random

import pytest

from conftest import Resize, Wait
from editor_keys import BACKSPACE, ENTER, call_snippet, ctrl

pytestmark = pytest.mark.pty

# Bytes typed as one burst. The terminal's input queue holds 4 KB, so half a
# megabyte fills it over a hundred times. Each typed byte is a turn of the
# editor (a poll, a one-byte read, a frame, a write) and a round trip through
# the pseudo-terminal, so the wall time follows the machine's scheduling more
# than the editor's CPU: 5 MB took 80 s on a loaded two-core machine for 17 s
# of the editor's CPU, 512 KB takes a few seconds.
BURST_BYTES = 512 * 1024
RANDOM_BYTES = 1_000_000
ESCAPE_SEQUENCES = 10_000
BIG_CLIPBOARD_BYTES = 50 * 1024 * 1024

# A line of words, some of them multi-byte and double width, without line
# breaks (Enter would submit).
WORDS = "lorem ipsum dolor café naïve 日本語 sit amet, 12345 ~!@#$%^&*() ".encode()


def repeated(unit: bytes, size: int) -> bytes:
    """`unit` repeated up to about `size` bytes, never cut inside a unit."""
    return unit * max(1, size // len(unit))


def clipboard_text(data: bytes) -> bytes:
    """What a clipboard read returns for a tool that prints `data`."""
    return data[:-1] if data.endswith(b"\n") else data


@pytest.fixture
def clip_tool(tmp_path):
    """Returns env(data, delay=0): a child environment whose only clipboard
    tool is a stand-in "xclip" that prints `data` after `delay` seconds. PATH
    holds nothing else, so the real tools of this machine are not found.
    EXPECTED_SHA is the hash of what a read returns: `data` less one final
    newline."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    tool = bin_dir / "xclip"
    tool.write_text('#!/bin/sh\n/bin/sleep "$FAKE_CLIP_DELAY"\nexec /bin/cat "$FAKE_CLIP_FILE"\n')
    tool.chmod(0o755)
    clip_file = tmp_path / "clip"

    def env(data: bytes, delay: float = 0.0) -> dict:
        clip_file.write_bytes(data)
        return {"PATH": str(bin_dir), "TMUX": "", "DISPLAY": ":vesk-test",
                "FAKE_CLIP_FILE": str(clip_file),
                "FAKE_CLIP_DELAY": str(delay), "EXPECTED_SHA": hashlib.sha256(clipboard_text(data)).hexdigest()}

    return env


BURST = """
import hashlib, resource, termios, time
_before = termios.tcgetattr(0)
_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
_start = time.monotonic()
_value = vin.multiline_input('> ').encode()
result = {
    "size": len(_value),
    "sha": hashlib.sha256(_value).hexdigest(),
    "seconds": time.monotonic() - _start,
    "rss_growth_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - _rss,
    "restored": termios.tcgetattr(0) == _before,
}
"""


def test_large_burst_is_taken_whole(tty):
    burst = repeated(WORDS, BURST_BYTES)
    run = tty(BURST, [Wait(">"), burst, ENTER], timeout=120, screen_bytes=1 << 16)
    assert run.error is None, run.error
    result = run.result
    assert result["size"] == len(burst)
    assert result["sha"] == hashlib.sha256(burst).hexdigest()
    assert result["restored"]
    # Memory grows with the text (the buffer, the laid-out rows, the result
    # and its Python string), not with the number of keys: 1 MB and 5 MB
    # bursts grew the peak by 0 and 13 MB.
    assert result["rss_growth_kb"] * 1024 < 8 * len(burst) + (8 << 20), result
    # Only changed rows are redrawn: a few hundred bytes per key at most,
    # however long the text is.
    assert run.output_size < 400 * len(burst), run.output_size


# A long text edited whole: the peak memory of the process, measured from
# before the text was made, counts the text's Python string, the run's
# document, its layout and undo, and the result with its Python string. An
# 8 MB text once raised the peak by 850 MB; the bound is 6 bytes a byte.
LONG_TEXT_BYTES = 8 << 20
LONG_TEXT = """
import resource
_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
# Lines of words (some wrap at 80 columns, some are short), every row of
# the layout different.
_line = "lorem ipsum dolor sit amet, consectetur adipiscing elit {} sed do eiusmod\\n"
_parts, _size, _i = [], 0, 0
while _size < SIZE:
    _part = _line.format(_i) * (1 + _i % 3) if _i % 5 else str(_i) + "\\n"
    _parts.append(_part)
    _size += len(_part)
    _i += 1
_text = "".join(_parts)
del _parts
CALL
result = {
    "same": _value == _text,
    "size": len(_text),
    "rss_growth_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - _rss,
}
"""


@pytest.mark.parametrize("how", ["initial", "recalled", "killed"])
def test_memory_per_byte_of_a_long_text(tty, how):
    call, keys = {
        # The text given to edit; the cursor is at its end.
        "initial": ("_value = vin.multiline_edit('> ', _text, False)", [Wait("eiusmod"), ENTER]),
        # The text as the newest history entry, brought back with Up.
        "recalled": ("_h = vin.History()\n_h.append(_text)\n"
                     "_value = vin.multiline_input('> ', history=_h)",
                     [Wait(">"), b"\x1b[A", Wait("eiusmod"), ENTER]),
        # One line, killed whole (the killed text and its undo step) and
        # put back.
        "killed": ("_text = _text.replace('\\n', ' ')\n"
                   "_value = vin.multiline_edit('> ', _text, False)",
                   [Wait("eiusmod"), ctrl("u"), Wait(">"), ctrl("y"), Wait("eiusmod"), ENTER]),
    }[how]
    snippet = LONG_TEXT.replace("SIZE", str(LONG_TEXT_BYTES)).replace("CALL", call)
    run = tty(snippet, keys, timeout=120, screen_bytes=1 << 16)
    assert run.error is None, run.error
    result = run.result
    assert result["same"], result
    assert result["rss_growth_kb"] * 1024 < 6 * result["size"], result


# A text too big for the address space left: the call fails with
# MemoryError before it writes a byte to the terminal (whose queries would
# otherwise be answered into whatever reads it next), and the caller keeps
# its text.
TOO_BIG = """
import resource
def _address_space():
    for line in open('/proc/self/status'):
        if line.startswith('VmSize:'):
            return int(line.split()[1]) * 1024
_size = 64 << 20
_text = 'x' * _size
# Room for one copy of the text and a half, not for a document with room
# to type into besides it.
resource.setrlimit(resource.RLIMIT_AS, (_address_space() + _size * 8 // 5, resource.RLIM_INFINITY))
try:
    vin.multiline_edit('> ', _text, False)
    result = "returned"
except MemoryError:
    result = "MemoryError"
"""


def test_text_too_big_for_memory_fails_before_the_terminal_is_touched(tty):
    run = tty(TOO_BIG, [1.0], timeout=60)
    assert run.error is None, run.error
    assert run.result == "MemoryError"
    assert run.output_size == 0


# Fragments of what terminals send, mixed into the random bytes; the /clip
# command and the paste key are rare, as each one starts a clipboard tool. A
# terminal paste comes whole: its start marker alone would take in all the
# bytes after it.
FRAGMENTS = [b"\x1b", b"\x1b[", b"\x1bO", b"\x1b[1;5", b"\x1b[3", b"\x1b[A", b"\x1bOB",
             b"\x1b[1;5D", b"\x1b[3;5~", b"\x1b[3~", b"\x1b[118;5u", b"\x1b[127;5u",
             b"\x1b[200~pasted\r\x03\x04\x1b[A\x1b[201~", b"\x1b[201~", b"\x1b[H", b"\x1b[F", b"\x1b[" + b"9" * 30, b"\x1b\x7f", b"\x1b\x1b",
             b"\xe6\x97", b"\xf0\x9f\x98", b"\xc3", b"\r\n", b"\x0e", b"\x01", b"\x15", b"\x0b",
             b"\x17", b"\x7f"]
CLIPBOARD_KEYS = [b"/clip", b"\x16", b"\x1b[86;6u"]


def random_stream(seed: int, size: int) -> bytes:
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        roll = rng.random()
        if roll < 0.002:
            out += rng.choice(CLIPBOARD_KEYS)
        elif roll < 0.3:
            out += rng.choice(FRAGMENTS)
        else:
            out += rng.randbytes(rng.randint(1, 16)).replace(b"\x16", b"")
    return bytes(out)


# The terminal stays in a raw mode of the caller's own between the calls
# (with output processing on, unlike the editor's), so that no byte is
# echoed or turned into a signal while no editor runs; every call must put
# that mode back. The child says READY once it is set.
CALLER_RAW_MODE = """
_original = termios.tcgetattr(0)
_mode = termios.tcgetattr(0)
_mode[0] &= ~(termios.BRKINT | termios.ICRNL | termios.INPCK | termios.ISTRIP | termios.IXON)
_mode[3] &= ~(termios.ECHO | termios.ICANON | termios.IEXTEN | termios.ISIG)
_mode[6][termios.VMIN] = 1
_mode[6][termios.VTIME] = 0
termios.tcsetattr(0, termios.TCSANOW, _mode)
sys.stderr.write("READY\\n")
sys.stderr.flush()
"""

# Calls the three editors in turn until one returns the end mark, in the
# caller's raw mode. Each call ends at Enter, Ctrl+D, Ctrl+C or Ctrl+A, so
# the text of any one call stays short.
RANDOM_RUNS = """
import resource, sys, termios
""" + CALLER_RAW_MODE + """
kinds = {}
calls = unrestored = 0
finished = False
while not finished:
    before = termios.tcgetattr(0)
    try:
        if calls % 3 == 0:
            value = vin.multiline_input("> ")
        elif calls % 3 == 1:
            value = vin.multiline_edit("e> ", "seed", enter_newline=False)
        else:
            value = vin.multiline_input_autoreturn("a> ", ["ok"])
        kind = "value" if value is None or isinstance(value, str) else repr(type(value))
        finished = isinstance(value, str) and value.endswith("END-OF-FAULTS")
    except (KeyboardInterrupt, UnicodeDecodeError) as exc:
        kind = type(exc).__name__
    calls += 1
    kinds[kind] = kinds.get(kind, 0) + 1
    unrestored += termios.tcgetattr(0) != before
termios.tcsetattr(0, termios.TCSANOW, _original)
result = {"calls": calls, "kinds": kinds, "unrestored": unrestored,
          "maxrss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}
"""


@pytest.mark.slow
def test_random_bytes_with_escape_fragments(tty, clip_tool):
    stream = random_stream(2024, RANDOM_BYTES)
    # "~" ends any escape sequence left open and completes any character the
    # stream cut off, so the end mark arrives as typed text.
    ending = b"~~~~\r" + b"END-OF-FAULTS\r"
    run = tty(RANDOM_RUNS, [Wait("READY"), stream, ending], timeout=240,
              screen_bytes=1 << 16, env=clip_tool(b"clipboard text"))
    assert run.error is None, run.error
    result = run.result
    assert result["unrestored"] == 0
    assert set(result["kinds"]) <= {"value", "KeyboardInterrupt", "UnicodeDecodeError"}
    # Thousands of runs ended by the Enter, Ctrl+C and Ctrl+D in the stream.
    assert result["calls"] > 1000, result
    assert result["maxrss_kb"] < 200 * 1024, result


# Run after run in one process: the three editors, each ending with its
# submit key, Ctrl+C or a terminal paste then Enter, and a clipboard read
# every hundred runs. What a run takes (descriptors, threads, memory) it
# gives back: the figures after the warm-up runs and at the end are the same.
MANY_RUNS = """
import os, sys, termios
def _status(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
def _figures():
    return {{"fds": len(os.listdir('/proc/self/fd')), "threads": _status('Threads:'),
             "rss_kb": _status('VmRSS:')}}
""" + CALLER_RAW_MODE + """
wrong = interrupts = 0
for i in range({runs}):
    if i == {warm}:
        start = _figures()
    if i == ({warm} + {runs}) // 2:
        middle = _figures()
    if i % 100 == 50:
        wrong += vclip.get_text() != "clipboard text"
    try:
        if i % 3 == 0:
            wrong += vin.multiline_input("> ") not in ("a", "pasted")
        elif i % 3 == 1:
            wrong += vin.multiline_edit("e> ", "seed", enter_newline=False) != "seedb"
        else:
            wrong += vin.multiline_input_autoreturn("a> ", ["ok"]) != "ok"
    except KeyboardInterrupt:
        interrupts += 1
termios.tcsetattr(0, termios.TCSANOW, _original)
result = {{"start": start, "middle": middle, "end": _figures(), "wrong": wrong,
           "interrupts": interrupts}}
"""


def many_runs_keys(runs: int) -> bytes:
    keys = bytearray()
    for i in range(runs):
        if i % 10 == 9:
            keys += ctrl("c")
        elif i % 3 == 0:
            keys += b"\x1b[200~pasted\x1b[201~\r" if i % 2 else b"a\r"
        else:
            keys += [b"b\r", b"ok"][i % 3 - 1]
    return bytes(keys)


@pytest.mark.slow
def test_many_runs_leave_nothing_behind(tty, clip_tool):
    runs, warm = 8000, 500
    run = tty(MANY_RUNS.format(runs=runs, warm=warm), [Wait("READY"), many_runs_keys(runs)],
              timeout=240, screen_bytes=1 << 16, env=clip_tool(b"clipboard text"))
    assert run.error is None, run.error
    result = run.result
    assert result["wrong"] == 0 and result["interrupts"] == runs // 10, result
    start, middle, end = result["start"], result["middle"], result["end"]
    for figures in (middle, end):
        assert figures["fds"] == start["fds"] and figures["threads"] == start["threads"], result
    # The interpreter's heap settles in the first half (about 200 KB); over
    # the second, a leak of 40 bytes a run would show as 150 KB.
    assert end["rss_kb"] - middle["rss_kb"] < 128, result


# Escape sequences, read whole in one burst since each ends at its final
# byte; with the model of what each does to one line of ASCII text.
def _left(text, cursor):
    return text, max(0, cursor - 1)


def _right(text, cursor):
    return text, min(len(text), cursor + 1)


def _home(text, cursor):
    return text, 0


def _end(text, cursor):
    return text, len(text)


def _delete(text, cursor):
    return text[:cursor] + text[cursor + 1:], cursor


def _nothing(text, cursor):
    return text, cursor


def _paste(text, cursor):
    return text[:cursor] + "xy" + text[cursor:], cursor + 2


SEQUENCES = [
    (b"\x1b[D", _left), (b"\x1bOD", _left), (b"\x1b[1;3D", _left),
    (b"\x1b[C", _right), (b"\x1bOC", _right), (b"\x1b[1;2C", _right),
    (b"\x1b[1~", _home), (b"\x1b[7~", _home), (b"\x1b[A", _home), (b"\x1b[1;5A", _home),
    (b"\x1b[4~", _end), (b"\x1b[8~", _end), (b"\x1b[B", _end), (b"\x1b[1;5B", _end),
    (b"\x1b[3~", _delete), (b"\x1b[3;2~", _delete),
    (b"\x1b[2~", _nothing), (b"\x1b[5~", _nothing), (b"\x1b[6~", _nothing),
    (b"\x1b[200~xy\x1b[201~", _paste), (b"\x1b[201~", _nothing), (b"\x1b[24~", _nothing),
    (b"\x1b[97;5u", _home), (b"\x1b[98;5u", _nothing), (b"\x1b[2 q", _nothing),
    (b"\x1b[9;9;9;9;9;9;9;9;9;9;9;9~", _nothing), (b"\x1b[H", _home), (b"\x1bOF", _end),
]


def test_burst_of_escape_sequences(tty):
    rng = random.Random(7)
    text, cursor = "start", 5
    burst = bytearray()
    for _ in range(ESCAPE_SEQUENCES):
        sequence, action = rng.choice(SEQUENCES)
        burst += sequence
        text, cursor = action(text, cursor)
        if rng.random() < 0.3:
            letter = rng.choice("abcdefghij")
            burst += letter.encode()
            text, cursor = text[:cursor] + letter + text[cursor:], cursor + 1
    expected = text[:cursor] + "END" + text[cursor:]
    run = tty("""
import termios
_before = termios.tcgetattr(0)
result = {"value": vin.multiline_input('> '), "restored": termios.tcgetattr(0) == _before}
""", [Wait(">"), "start", bytes(burst), "END", ENTER], timeout=120, screen_bytes=1 << 16)
    assert run.error is None, run.error
    assert run.result == {"value": expected, "restored": True}


BIG_CLIPBOARD = """
import hashlib, os, termios
def _sha(text):
    return hashlib.sha256(text.encode()).hexdigest()
_expected = os.environ["EXPECTED_SHA"]
_direct = vclip.get_text()
_before = termios.tcgetattr(0)
_edited = vin.multiline_input('> ')
result = {"direct": [len(_direct.encode()), _sha(_direct) == _expected],
          "edited": [len(_edited.encode()), _sha(_edited) == _expected],
          "restored": termios.tcgetattr(0) == _before}
"""


@pytest.mark.slow
def test_fifty_megabyte_clipboard(tty, clip_tool):
    data = repeated("héllo wörld 日本 0123456789 paste\n".encode(), BIG_CLIPBOARD_BYTES)
    size = len(clipboard_text(data))
    words = round(size / 5.1)
    run = tty(BIG_CLIPBOARD, [Wait(">"), ctrl("v"), Wait(f"{words} words]", timeout=60), ENTER],
              timeout=120, env=clip_tool(data))
    assert run.error is None, run.error
    assert run.result == {"direct": [size, True], "edited": [size, True],
                          "restored": True}
    # The whole paste is drawn as one summary line after the prompt.
    assert run.screen[0].startswith("> [héllo wörld 日本")
    assert run.screen[0].endswith(f": {words} words]")


# Python handlers for SIGALRM (every 5 ms) and SIGWINCH (window resizes sent
# through the terminal) during a slow clipboard read from Python and during an
# editor run with a slow paste. The handlers run once the interpreter lock is
# back, so each must have run at least once.
SIGNALS = """
import hashlib, os, signal, termios
counts = {"alarm": 0, "winch": 0}
def _count(name):
    def handler(signum, frame):
        counts[name] += 1
    return handler
signal.signal(signal.SIGALRM, _count("alarm"))
signal.signal(signal.SIGWINCH, _count("winch"))
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
_clip = vclip.get_text()
_direct_ok = hashlib.sha256(_clip.encode()).hexdigest() == os.environ["EXPECTED_SHA"]
_alarms_after_read = counts["alarm"]
_before = termios.tcgetattr(0)
_value = vin.multiline_input('> ')
_restored = termios.tcgetattr(0) == _before
signal.setitimer(signal.ITIMER_REAL, 0, 0)
result = {"direct_ok": _direct_ok, "alarms_after_read": _alarms_after_read,
          "value_ok": _value == "b" * 30 + _clip + "a" * 30, "value_size": len(_value),
          "restored": _restored, "counts": counts}
"""


def test_signals_during_a_run_and_a_clipboard_read(tty, clip_tool):
    data = repeated(b"signal-safe clipboard text\n", 300_000)

    def typed_with_resizes(letter):
        steps = []
        for i in range(30):
            steps += [letter, Resize(24 - i % 2 * 4, 80 - i % 3 * 20), 0.01]
        return steps

    keys = [Wait(">", timeout=10), *typed_with_resizes("b"), ctrl("v"), *typed_with_resizes("a"),
            Resize(24, 80), Wait("words]", timeout=10), ENTER]
    run = tty(SIGNALS, keys, timeout=60, env=clip_tool(data, delay=0.5))
    assert run.error is None, run.error
    result = run.result
    assert result["direct_ok"] and result["value_ok"], result
    assert result["value_size"] == len(clipboard_text(data)) + 60
    assert result["restored"]
    assert result["alarms_after_read"] >= 1
    assert result["counts"]["alarm"] > result["alarms_after_read"]
    assert result["counts"]["winch"] >= 1


# A signal every 5 ms (faster than any of the editor's timed waits) must not
# stop those waits from ending: the idle timeout fires, and a finished
# clipboard read is taken in without another key.
SIGNAL_STORM = """
import signal, time
signal.signal(signal.SIGALRM, lambda signum, frame: None)
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
_start = time.monotonic()
_timed_out = vin.multiline_input('> ', timeout_ms=300)
_seconds = time.monotonic() - _start
_pasted = vin.multiline_input('p> ')
signal.setitimer(signal.ITIMER_REAL, 0, 0)
result = {"timed_out": _timed_out, "seconds": _seconds, "pasted": _pasted}
"""


def test_timed_waits_end_under_a_signal_storm(tty, clip_tool):
    data = repeated(b"storm ", 600)
    run = tty(SIGNAL_STORM, [Wait(">"), Wait("p>", timeout=5), "a", ctrl("v"),
                             Wait("words]", timeout=5), ENTER],
              timeout=30, env=clip_tool(data, delay=0.3))
    assert run.error is None, run.error
    assert run.result["timed_out"] == "VESK_TIMEOUT_ERROR"
    assert run.result["seconds"] < 2.0, run.result
    assert run.result["pasted"] == "a" + data.decode()


def test_clip_command_reaching_into_a_paste_block_is_plain_text(tty, clip_tool):
    # The last bytes of a long paste and one typed letter spell the command:
    # it must not start a read over bytes of the block. The block stays whole:
    # Backspace after the letter, then Ctrl+W removes it with all its bytes.
    pasted = b"x" * 130 + b"/cli"
    run = tty(call_snippet("[vin.multiline_input('> '), vin.multiline_input('> ')]"),
              [Wait(">"), ctrl("v"), Wait("words]"), "p", 0.3, ENTER,
               Wait(">"), ctrl("v"), Wait("words]"), "p", 0.3, BACKSPACE, ctrl("w"), "z", ENTER],
              env=clip_tool(pasted))
    assert run.error is None, run.error
    assert run.result["value"] == [pasted.decode() + "p", "z"]
