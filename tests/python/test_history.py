"""input.History and the `history` argument: the file (round trip, mode,
processes appending at once, the bound, damage, bad paths and arguments) in
plain processes, and what an editing run stores on a pseudo-terminal."""

from __future__ import annotations

import json
import os
import pathlib
import re
import signal
import stat
import subprocess
import sys
import textwrap
import time

import pytest

import _vesk_prompt.input as vin
from conftest import Snapshot, Wait
from editor_keys import BACKSPACE, DOWN, ENTER, LEFT, UP, call_snippet, ctrl, typed

MARKER = "\\#vesk-prompt history 1"

ROUND_TRIP = [
    "plain",
    "two\nlines",
    "trailing newline\n",
    "blank\n\n\nlines inside",
    "\ttabs\tand  spaces ",
    "back\\slash\\",
    "\\n \\r \\x41 \\\\ look like escapes",
    "crlf\r\nline\r\n",
    "lone\rreturn",
    "non-BMP \U0001F600 and \u00e9\u0301 and \u65e5\u672c",
    "controls \x00 \x1b[31m \x7f",
    "x" * 100_000 + "\n" + "y" * 1000,
]


def test_round_trip_through_the_file(tmp_path):
    path = tmp_path / "h"
    writer = vin.History(path)
    for text in ROUND_TRIP:
        writer.append(text)
    assert vin.History(str(path)).entries() == ROUND_TRIP
    # A person reads one entry a line, after the marker line.
    assert path.read_bytes().count(b"\n") == 1 + len(ROUND_TRIP)
    assert path.read_text().splitlines()[:3] == [MARKER, "plain", "two\\nlines"]


def test_what_append_keeps_out(tmp_path):
    for history in (vin.History(), vin.History(tmp_path / "h")):
        for text in ["a", "a", "", " \t\n", "b", "a", "a\n"]:
            history.append(text)
        assert history.entries() == ["a", "b", "a", "a\n"]
        history.clear()
        assert history.entries() == []
        with pytest.raises(UnicodeEncodeError):
            history.append("lone \udc80 surrogate")


def test_file_is_created_0600_and_an_existing_mode_kept(tmp_path):
    old = os.umask(0o022)
    try:
        vin.History(tmp_path / "new")
        existing = tmp_path / "existing"
        existing.write_text("")
        existing.chmod(0o644)
        vin.History(existing).append("x")
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "new").stat().st_mode) == 0o600
    assert stat.S_IMODE(existing.stat().st_mode) == 0o644


APPENDER = """
import os, sys, time
import _vesk_prompt.input as vin
path, proc, go, limit = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
while not os.path.exists(go):
    time.sleep(0.001)
history = vin.History(path, max_entries=limit)
for n in range(300):
    history.append(f"{proc} {n}\\n" + proc * (1 + n % 50) + "\\\\")
"""


@pytest.mark.parametrize("limit", [1000, 400], ids=["all kept", "rewritten while appending"])
def test_three_processes_appending_at_once(tmp_path, limit):
    path, go = tmp_path / "h", tmp_path / "go"
    children = [subprocess.Popen([sys.executable, "-c", APPENDER, str(path), proc, str(go),
                                  str(limit)], env=dict(os.environ))
                for proc in "ABC"]
    go.touch()
    for child in children:
        assert child.wait(timeout=120) == 0
    # Every line, rewritten or not: nothing interleaved, and from each
    # process an unbroken run of its newest entries.
    entries = vin.History(path, max_entries=10**6).entries()
    seen = {proc: [] for proc in "ABC"}
    for entry in entries:
        head, _, tail = entry.partition("\n")
        proc, n = head.split(" ")
        assert tail == proc * (1 + int(n) % 50) + "\\", entry
        seen[proc].append(int(n))
    for proc, numbers in seen.items():
        assert numbers == list(range(300 - len(numbers), 300)), proc
    if limit == 1000:
        assert len(entries) == 900
    else:
        assert limit <= len(entries) <= 2 * limit
        assert len(vin.History(path, max_entries=limit).entries()) == limit


def test_bound_drops_the_oldest_and_rewrites_at_twice_the_limit(tmp_path):
    path = tmp_path / "h"
    history = vin.History(path, max_entries=3)
    for n in range(6):
        history.append(f"e{n}")
    assert history.entries() == ["e3", "e4", "e5"]
    assert path.read_text().splitlines() == [MARKER] + [f"e{n}" for n in range(6)]
    history.append("e6")
    assert path.read_text().splitlines() == [MARKER, "e4", "e5", "e6"]
    assert sorted(os.listdir(tmp_path)) == ["h"]


def test_damaged_file_gives_its_readable_entries(tmp_path):
    path = tmp_path / "h"
    path.write_bytes(MARKER.encode() + b"\ngood one\n\xff\xfe bad utf-8\n\x00\x01garbage \\q\n"
                     b"multi\\nline\n\xc3\n\ngood two\ntorn \\n last entr")
    history = vin.History(path)
    assert history.entries() == ["good one", "multi\nline", "good two"]
    history.append("after")
    assert vin.History(path).entries() == ["good one", "multi\nline", "good two", "after"]


def test_bad_paths_raise_oserror(tmp_path):
    locked = tmp_path / "locked"
    locked.write_text("")
    locked.chmod(0o000)
    cases = [(tmp_path, IsADirectoryError), (tmp_path / "missing" / "h", FileNotFoundError)]
    if os.geteuid() != 0:  # root reads and writes whatever the mode
        cases.append((locked, PermissionError))
    for path, error in cases:
        with pytest.raises(error) as raised:
            vin.History(path)
        assert raised.value.filename == str(path)


@pytest.mark.parametrize("args,error", [
    ((5,), TypeError), ((b"/tmp/h",), TypeError), ((None, 0), ValueError),
    ((None, -1), ValueError), ((None, "3"), TypeError),
])
def test_bad_history_arguments(args, error):
    with pytest.raises(error):
        vin.History(*args)


CALLS = [
    "vin.multiline_input('> ', history={h})",
    "vin.multiline_edit('> ', 'x', history={h})",
    "vin.multiline_input_autoreturn('> ', ['y'], history={h})",
]


def test_bad_history_argument_raises_before_the_terminal_is_touched(tmp_path):
    # Without a terminal, touching it would raise RuntimeError instead.
    code = textwrap.dedent("""
        import json, sys
        import _vesk_prompt.input as vin
        out = []
        for call in json.loads(sys.argv[1]):
            try:
                eval(call)
                out.append("returned")
            except Exception as exc:
                out.append(type(exc).__name__)
        print(json.dumps(out))
    """)
    foreign = tmp_path / "notes"
    foreign.write_text("not a history\n")
    bad = {"3": "TypeError", "b'/tmp/h'": "TypeError", "1.5": "TypeError",
           repr(str(foreign)): "OSError",
           repr(str(tmp_path)): "IsADirectoryError",
           f"pathlib.Path({str(tmp_path / 'no' / 'h')!r})": "FileNotFoundError"}
    calls = [call.format(h=h) for h in bad for call in CALLS]
    out = subprocess.run([sys.executable, "-c", "import pathlib\n" + code, json.dumps(calls)],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    assert json.loads(out.stdout) == [kind for kind in bad.values() for _ in CALLS]


def passwd_like(lines):
    return "".join(f"user{n}:x:{1000 + n}:100:User {n}:/home/user{n}:/bin/sh\n"
                   for n in range(lines)).encode()


@pytest.mark.parametrize("contents", [b"x" * 5_000_000, passwd_like(2100)],
                         ids=["no line feed", "passwd-like lines"])
def test_a_file_that_is_no_history_is_refused_and_never_changed(tmp_path, contents):
    real, link = tmp_path / "real", tmp_path / "link"
    real.write_bytes(contents)
    link.symlink_to(real)
    for path in (real, link):
        with pytest.raises(OSError) as raised:
            vin.History(path, max_entries=1)
        assert raised.value.filename == str(path)
        assert "not a history file" in str(raised.value)
    # Made while empty, then filled by someone else: refused when used.
    late = tmp_path / "late"
    late.write_bytes(b"")
    history = vin.History(late, max_entries=1)
    late.write_bytes(contents)
    for call in (history.entries, lambda: history.append("new"), history.clear):
        with pytest.raises(OSError, match="not a history file"):
            call()
    assert real.read_bytes() == contents and late.read_bytes() == contents


# Holds the file's lock, taken as argv[2] says, until killed.
LOCKER = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
if sys.argv[2] == "flock":
    fcntl.flock(fd, fcntl.LOCK_EX)
else:
    fcntl.lockf(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(120)
"""


def test_ctrl_c_ends_a_wait_for_the_lock_in_the_methods(tmp_path):
    path = tmp_path / "h"
    vin.History(path).append("old")
    locker = subprocess.Popen([sys.executable, "-c", LOCKER, str(path), "flock"],
                              stdout=subprocess.PIPE, text=True)
    code = textwrap.dedent(f"""
        import _vesk_prompt.input as vin
        print("waiting", flush=True)
        try:
            vin.History({str(path)!r}).append("new")
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    waiter = None
    try:
        assert locker.stdout.readline() == "locked\n"
        waiter = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        assert waiter.stdout.readline() == "waiting\n"
        time.sleep(0.3)
        waiter.send_signal(signal.SIGINT)
        assert waiter.communicate(timeout=5)[0] == "interrupted\n"
        assert waiter.returncode == 0
    finally:
        for process in (locker, waiter):
            if process is not None:
                process.kill()
                process.wait()
    assert vin.History(path).entries() == ["old"]


# Appends in a thread while the main thread forks children that live on: no
# child may keep the lock of an append it was forked in the middle of.
FORK_WHILE_APPENDING = """
import fcntl, os, sys, threading, time
import _vesk_prompt.input as vin
path = sys.argv[1]
history = vin.History(path, max_entries=10**6)
stop = threading.Event()
def appending():
    n = 0
    while not stop.is_set():
        history.append(f"entry {n}")
        n += 1
thread = threading.Thread(target=appending)
thread.start()
children = []
for _ in range(60):
    pid = os.fork()
    if pid == 0:
        time.sleep(60)
        os._exit(0)
    children.append(pid)
    time.sleep(0.003)
stop.set()
thread.join()
fd = os.open(path, os.O_RDWR)
try:
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("free")
except BlockingIOError:
    print("held by a child")
for pid in children:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
"""


def test_a_child_forked_during_an_append_does_not_keep_the_lock(tmp_path):
    out = subprocess.run([sys.executable, "-W", "ignore", "-c", FORK_WHILE_APPENDING,
                          str(tmp_path / "h")], capture_output=True, text=True, timeout=60)
    assert out.stdout == "free\n", out.stderr


# Appends entries big enough that rewriting the file takes a while, forever.
REWRITING = """
import sys
import _vesk_prompt.input as vin
history = vin.History(sys.argv[1], max_entries=10)
print("ready", flush=True)
n = 0
while True:
    history.append(f"{n} " + "x" * 100_000)
    n += 1
"""


def test_a_kill_while_the_file_is_rewritten_leaves_no_copy(tmp_path):
    path = tmp_path / "h"
    for kill in range(40):
        writer = subprocess.Popen([sys.executable, "-c", REWRITING, str(path)],
                                  stdout=subprocess.PIPE)
        assert writer.stdout.readline() == b"ready\n"
        time.sleep(0.02 + (kill % 8) * 0.015)
        writer.kill()
        writer.wait()
        writer.stdout.close()
    assert sorted(os.listdir(tmp_path)) == ["h"]
    entries = vin.History(path, max_entries=10).entries()
    assert entries and all(entry.endswith("x" * 100_000) for entry in entries)


# -- what a run stores, on a pseudo-terminal -----------------------------------

PASTE = "pasted " * 30  # long enough to show as a paste block

# (id, call with {h} for the history argument, keys, what the file holds after)
STORED = [
    ("input submitted with enter", "vin.multiline_input('> ', history={h})",
     ["one", ctrl("n"), "two", ENTER], ["old", "one\ntwo"]),
    ("input submitted with ctrl+d", "vin.multiline_input('> ', history={h})",
     ["three", ctrl("d")], ["old", "three"]),
    ("a paste block is stored whole", "vin.multiline_input('> ', history={h})",
     [b"\x1b[200~" + PASTE.encode() + b"\x1b[201~", 0.2, "!", ENTER], ["old", PASTE + "!"]),
    ("blank is not stored", "vin.multiline_input('> ', history={h})",
     ["  ", ctrl("n"), ENTER], ["old"]),
    ("the newest again is not stored", "vin.multiline_input('> ', history={h})",
     ["old", ENTER], ["old"]),
    ("edit submitted", "vin.multiline_edit('> ', 'ab', history={h})",
     ["c", ctrl("d")], ["old", "abc"]),
    ("edit aborted", "vin.multiline_edit('> ', 'ab', history={h})",
     ["c", ctrl("a")], ["old"]),
    ("interrupted", "vin.multiline_input('> ', history={h})", ["typed", ctrl("c")], ["old"]),
    ("timed out", "vin.multiline_input('> ', 300, history={h})", ["typed"], ["old"]),
    ("auto-return option match", "vin.multiline_input_autoreturn('> ', ['yes'], history={h})",
     ["yes"], ["old"]),
    ("auto-return text that matches no option",
     "vin.multiline_input_autoreturn('> ', ['yes'], history={h})", ["nope", ENTER],
     ["old", "nope"]),
]


@pytest.mark.pty
@pytest.mark.parametrize("call,keys,stored", [c[1:] for c in STORED], ids=[c[0] for c in STORED])
def test_a_run_stores_what_was_submitted(tty, tmp_path, call, keys, stored):
    path = tmp_path / "h"
    vin.History(path).append("old")
    run = tty(call_snippet(call.format(h=repr(str(path)))), [Wait(">"), *typed(*keys), 0.3])
    assert run.error is None, run.error
    assert run.result["restored"]
    assert vin.History(path).entries() == stored


@pytest.mark.pty
@pytest.mark.parametrize("way", ["flock", "posix"])
def test_a_history_locked_by_another_process_does_not_hold_the_editor(tty, tmp_path, way):
    path = tmp_path / "h"
    vin.History(path).append("old")
    locker = subprocess.Popen([sys.executable, "-c", LOCKER, str(path), way],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert locker.stdout.readline() == "locked\n"
        call = call_snippet(f"vin.multiline_input('> ', history={str(path)!r})",
                            "print('calling', flush=True)")
        # The prompt comes within the bound, with a note in its place for a
        # few seconds and without the entries (Up recalls nothing); the
        # submitted text is not stored.
        note = "history file locked by another process: no entries this time"
        run = tty(call, [Wait(note, timeout=3), Snapshot(), UP, "typed", Wait("> typed", 6),
                         ENTER])
        assert run.result == {"kind": "value", "value": "typed", "restored": True}, run.error
        assert run.snapshots[0].screen[1] == note
        run = tty(call, [Wait(note, timeout=3), "typed", ctrl("c")])
        assert run.result["kind"] == "KeyboardInterrupt"
        # Ctrl+C during the wait for the lock ends the call at once.
        run = tty(call, [Wait("calling"), 0.3, ctrl("c"), 0.5])
        assert run.result["kind"] == "KeyboardInterrupt"
        assert ">" not in run.text and note not in run.text, run.text
    finally:
        locker.kill()
        locker.wait()
    assert vin.History(path).entries() == ["old"]


@pytest.mark.pty
def test_in_memory_history_across_calls(tty):
    code = textwrap.dedent("""
        h = vin.History(max_entries=2)
        vin.multiline_input('1> ', history=h)
        vin.multiline_edit('2> ', 'b', history=h)
        vin.multiline_input_autoreturn('3> ', ['no'], history=h)
        result = h.entries()
    """)
    run = tty(code, [Wait("1>"), "a", ENTER, Wait("2>"), ctrl("d"), Wait("3>"), "c", ENTER])
    assert run.error is None, run.error
    assert run.result == ["b", "c"]


@pytest.mark.pty
def test_unreadable_history_does_not_fail_the_run(tty, tmp_path):
    path = tmp_path / "h"
    code = textwrap.dedent(f"""
        import os
        h = vin.History({str(path)!r})
        os.remove({str(path)!r})
        os.mkdir({str(path)!r})  # the path is a directory by the time the run uses it
        result = vin.multiline_input('> ', history=h)
    """)
    run = tty(code, [Wait(">"), "kept", ENTER])
    assert run.error is None, run.error
    assert run.result == "kept"



# -- the history keys, on a pseudo-terminal ------------------------------------

ENTRIES = ["git status", "two\nlines", "make test"]
ESC = b"\x1b"


def with_history(call, path=None, entries=ENTRIES):
    """A snippet that fills a history and runs `call` with it as `h`; the
    result is the call's value and the entries after it."""
    made = f"vin.History({str(path)!r})" if path else "vin.History()"
    return textwrap.dedent(f"""
        h = {made}
        for text in {entries!r}:
            h.append(text)
        result = [{call}, h.entries()]
    """)


def shown(shot):
    return [line for line in shot.screen if line], shot.cursor


@pytest.mark.pty
def test_up_and_down_walk_the_entries_and_bring_the_draft_back(tty, tmp_path):
    path = tmp_path / "h"
    keys = [Wait(">"), "dr", ctrl("n"), "aft",
            *typed(UP), Snapshot(),            # the draft's first row
            *typed(UP), Snapshot(),            # the newest entry, cursor at its end
            *typed(UP), Snapshot(),            # a two-line entry: its last row
            *typed(UP), Snapshot(),            # ... then its first row
            *typed(UP, UP, UP), Snapshot(),    # the oldest, where Up stays
            *typed(DOWN), Snapshot(),          # newer: the end of its first line
            *typed(DOWN, DOWN, DOWN), Snapshot(),  # past the newest: the draft
            "!", ENTER]
    run = tty(with_history("vin.multiline_input('> ', history=h)", path), keys, rows=8, cols=40)
    assert run.error is None, run.error
    assert [shown(s) for s in run.snapshots] == [
        (["> dr", "aft"], (4, 0)),
        (["> make test"], (11, 0)),
        (["> two", "lines"], (5, 1)),
        (["> two", "lines"], (5, 0)),
        (["> git status"], (2, 0)),
        (["> two", "lines"], (5, 0)),
        (["> dr", "aft"], (4, 0)),
    ]
    assert run.result == ["dr!\naft", ENTRIES + ["dr!\naft"]]


@pytest.mark.pty
def test_a_recalled_entry_is_edited_for_the_run_and_the_entry_kept(tty, tmp_path):
    path = tmp_path / "h"
    # The edit lives on while moving away and back.
    keys = [Wait(">"), *typed(UP), "!", *typed(DOWN), Snapshot(), *typed(UP), "?", ENTER]
    run = tty(with_history("vin.multiline_input('> ', history=h)", path), keys)
    assert run.error is None, run.error
    assert shown(run.snapshots[0]) == ([">"], (2, 0))
    assert run.result == ["make test!?", ENTRIES + ["make test!?"]]


SEARCHES = [
    # (id, keys after the prompt, what the screen shows before the last Enter, result)
    ("accept, then enter submits", ["x", ctrl("r"), "ta", Snapshot(), ENTER, Snapshot()],
     [(["> git status", "search: ta"], (7, 0)), (["> git status"], (12, 0))], "git status"),
    ("again finds older, backspace widens",
     ["x", ctrl("r"), "t", ctrl("r"), Snapshot(), BACKSPACE, "s", ctrl("r"), Snapshot(),
      ctrl("r"), ctrl("r"), Snapshot(), ENTER],
     [(["> two", "lines", "search: t"], (2, 0)), (["> two", "lines", "search: s"], (4, 1)),
      (["> git status", "search: s  (no older match)"], (6, 0))], "git status"),
    ("ctrl+g cancels", ["dr", LEFT, ctrl("r"), "make", Snapshot(), ctrl("g"), Snapshot()],
     [(["> make test", "search: make"], (2, 0)), (["> dr"], (3, 0))], "dr"),
    ("esc cancels", ["dr", ctrl("r"), "git", ESC, 0.8, Snapshot()], [(["> dr"], (4, 0))], "dr"),
    ("no match leaves the draft and says so",
     ["dr", ctrl("r"), "zz", Snapshot(), ENTER, Snapshot()],
     [(["> dr", "search: zz  (no match)"], (4, 0)), (["> dr"], (4, 0))], "dr"),
]


@pytest.mark.pty
@pytest.mark.parametrize("keys,screens,result", [c[1:] for c in SEARCHES],
                         ids=[c[0] for c in SEARCHES])
def test_ctrl_r_searches_back_through_the_entries(tty, keys, screens, result):
    run = tty(with_history("vin.multiline_input('> ', history=h)"),
              [Wait(">"), *typed(*keys), ENTER], rows=8, cols=40)
    assert run.error is None, run.error
    assert [shown(s) for s in run.snapshots] == screens
    assert run.result[0] == result


@pytest.mark.pty
def test_the_found_part_is_marked_in_reverse_video(tty):
    run = tty(with_history("vin.multiline_input('> ', history=h)"),
              [Wait(">"), ctrl("r"), b"\x1b[200~tes\x1b[201~", Wait("search: tes"), 0.2,
               ctrl("c")])
    assert run.error["type"] == "KeyboardInterrupt"
    assert re.search(rb"make \x1b\[(0;)?7mtes\x1b\[(27|0)?m", run.output), run.output
    # The run ends with the draft on screen, not the search.
    assert [line for line in run.screen if line] == [">"]


CALL_KEYS = [
    ("input", "vin.multiline_input('> ', history=h)", [ENTER]),
    ("edit", "vin.multiline_edit('> ', 'draft', history=h)", [ctrl("d")]),
    ("autoreturn", "vin.multiline_input_autoreturn('> ', ['no'], history=h)", [ENTER]),
]


@pytest.mark.pty
@pytest.mark.parametrize("call,submit", [c[1:] for c in CALL_KEYS], ids=[c[0] for c in CALL_KEYS])
def test_history_keys_in_every_call(tty, call, submit):
    # Up twice, then Ctrl+R on to an older entry; Enter accepts in every
    # mode (in multiline_edit, where Enter is a newline), then submits.
    code = textwrap.dedent(f"""
        h = vin.History()
        h.append("first")
        h.append("second")
        result = [{call}]
        result.append({call})
        result.append(h.entries())
    """)
    keys = [Wait(">"), *typed(UP, UP), *submit, 0.3,
            ctrl("r"), "seco", ENTER, *submit]
    run = tty(code, keys)
    assert run.error is None, run.error
    assert run.result == ["first", "second", ["first", "second", "first", "second"]]
