"""Shared fixtures: run a Python snippet on a pseudo-terminal and see what a
user would see.

`run_tty(code, keys, rows=24, cols=80)` starts a child interpreter whose
standard streams are the slave side of a fresh pseudo-terminal of that size,
executes `code` in it, feeds `keys` to the master side, and returns a
`TtyRun` with the child's result, the raw output and the screen as rendered
by pyte.

The snippet runs with `vp` (the module), `vin` (`vp.input`) and `vclip`
(`vp.clipboard`) in scope and reports back by assigning `result` (any JSON
value); an exception escaping the snippet is reported as `error`.

`keys` is a sequence of steps:
  bytes / str      written to the terminal as typed input (str as UTF-8)
  float / int      a pause in seconds
  Wait(text)       block until the rendered screen contains `text`;
                   Wait(text, cursor=(x, y)) also until the cursor is there
  a callable       called with no argument, e.g. to send a signal once the
                   screen shows that the keys before it were taken
  CloseMaster()    close the master side (the terminal goes away)
  Snapshot()       once the child has taken every byte typed so far, sleeps
                   waiting for more, and all it wrote has been rendered,
                   record the screen and the cursor (x, y), 0-based, in
                   `snapshots`
  Resize(rows, cols)  set the terminal's size, as a window resize does (the
                   child's process group gets SIGWINCH; the rendered screen
                   keeps its size)
  ResumeOutput()   start reading the child's output, for a run started with
                   `output_paused=True` (nothing is read until then, so the
                   terminal's output buffer fills and the child's writes
                   block)

For runs that draw megabytes, `screen_bytes=N` keeps (and renders) only the
first N bytes of output; `output_size` still counts every byte, and
`output_tail` holds the last `tail_bytes` (64 KiB unless told).
"""

from __future__ import annotations

import dataclasses
import fcntl
import json
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import textwrap
import threading
import time
from typing import Any, Iterable

import pyte
from wcwidth import wcwidth
import pytest

_BOOTSTRAP = r"""
import json, os, sys, traceback
import _vesk_prompt as vp
import _vesk_prompt.input as vin
import _vesk_prompt.clipboard as vclip
_out = {"result": None, "error": None}
_scope = {"vp": vp, "vin": vin, "vclip": vclip, "__name__": "__snippet__"}
try:
    exec(compile(open(os.environ["VESK_SNIPPET"]).read(), "<snippet>", "exec"), _scope)
    _out["result"] = _scope.get("result")
except BaseException as exc:
    _out["error"] = {"type": type(exc).__name__, "message": str(exc),
                     "traceback": traceback.format_exc()}
with open(os.environ["VESK_RESULT"], "w") as f:
    json.dump(_out, f)
"""


def _process_sleeps(pid: int) -> bool:
    """Whether no thread of process `pid` runs or waits for a processor
    (true once the process is gone)."""
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            if stat[stat.rindex(")") + 2] == "R":
                return False
    except OSError:
        pass
    return True


def _child_setup() -> None:
    """Runs in the child before exec: the pseudo-terminal becomes its
    controlling terminal, and SIGINT gets its default disposition back. A
    test run started as a background job inherits an ignored SIGINT, and
    Python installs its KeyboardInterrupt handler only over the default."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@dataclasses.dataclass
class Wait:
    text: str
    timeout: float = 5.0
    cursor: tuple[int, int] | None = None  # (x, y), 0-based


@dataclasses.dataclass
class CloseMaster:
    pass


@dataclasses.dataclass
class Snapshot:
    quiet: float = 0.05
    timeout: float = 10.0


@dataclasses.dataclass
class Resize:
    rows: int
    cols: int


@dataclasses.dataclass
class ResumeOutput:
    pass


@dataclasses.dataclass
class ScreenShot:
    screen: list[str]
    cursor: tuple[int, int]  # (x, y), 0-based


@dataclasses.dataclass
class TtyRun:
    result: Any
    error: dict | None
    output: bytes
    screen: list[str]
    returncode: int | None
    elapsed: float
    cursor: tuple[int, int] | None = None  # final (x, y), 0-based
    snapshots: list[ScreenShot] = dataclasses.field(default_factory=list)
    output_size: int = 0  # every byte the child wrote, kept or not
    output_tail: bytes = b""  # the last bytes the child wrote

    @property
    def text(self) -> str:
        """The screen's non-empty lines joined by newlines."""
        lines = list(self.screen)
        while lines and not lines[-1]:
            lines.pop()
        return "\n".join(lines)


class _Terminal:
    def __init__(self, rows: int, cols: int, screen_bytes: int | None = None,
                 output_paused: bool = False, tail_bytes: int = 65536):
        self.master, self.slave = os.openpty()
        self.slave_name = os.ttyname(self.slave)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.screen_bytes = screen_bytes
        self.output_size = 0
        self.tail = bytearray()
        self.tail_bytes = tail_bytes
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.reading = threading.Event()
        if not output_paused:
            self.reading.set()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self) -> None:
        # Polls with a short timeout so that close_master() can stop the
        # reader first: a read blocked in another thread would keep the
        # master open and the child would never see the hang-up.
        poller = select.poll()
        poller.register(self.master, select.POLLIN)
        while not self.stopped.is_set():
            if not self.reading.is_set():
                self.reading.wait(0.02)
                continue
            if not poller.poll(20):
                continue
            # Read and rendered under the lock: a snapshot then never sees
            # output that has left the terminal but is not on the screen.
            with self.lock:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.output_size += len(chunk)
                self.tail += chunk
                if len(self.tail) > self.tail_bytes:
                    del self.tail[:-self.tail_bytes]
                if self.screen_bytes is not None:
                    chunk = chunk[:max(0, self.screen_bytes - len(self.output))]
                self.output += chunk
                self.stream.feed(chunk)

    def display(self) -> list[str]:
        """The screen's lines, as pyte's `display` gives them, except that the
        right half of a wide character whose left half was overwritten shows
        as a space (pyte's own `display` fails on it; a stream cut off at
        `screen_bytes` can end there)."""
        with self.lock:
            lines = []
            for y in range(self.screen.lines):
                row = self.screen.buffer[y]
                cells = []
                x = 0
                while x < self.screen.columns:
                    data = row[x].data
                    cells.append(data or " ")
                    x += 2 if data and wcwidth(data[0]) == 2 else 1
                lines.append("".join(cells).rstrip())
            return lines

    def cursor(self) -> tuple[int, int]:
        with self.lock:
            return (self.screen.cursor.x, self.screen.cursor.y)

    def _typed_bytes_waiting(self) -> bool:
        """Whether bytes written to the terminal wait for a reader. A poll of
        the terminal's side first hands on what the kernel still holds
        between the two sides (a count of the read queue would miss that)."""
        try:
            fd = os.open(self.slave_name, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            return bool(select.select([fd], [], [], 0)[0])
        finally:
            os.close(fd)

    def _output_waiting(self) -> bool:
        """Whether output is left on the master side for the reader."""
        return bool(select.select([self.master], [], [], 0)[0])

    def settled(self, pid: int) -> bool:
        """Whether the child has read every typed byte, sleeps (no thread of
        it runs or waits to run), and the reader has taken all it wrote.
        Under load a child can be between a read and its frame for much
        longer than any quiet time, so quiet output alone is no sign."""
        return (not self._typed_bytes_waiting() and _process_sleeps(pid)
                and not self._output_waiting())

    def snapshot(self, quiet: float, timeout: float, pid: int) -> ScreenShot:
        deadline = time.monotonic() + timeout
        seen = -1
        while time.monotonic() < deadline:
            with self.lock:
                size = self.output_size
                if size == seen and self.settled(pid):
                    break
            seen = size
            time.sleep(quiet)
        with self.lock:
            return ScreenShot([line.rstrip() for line in self.screen.display],
                              (self.screen.cursor.x, self.screen.cursor.y))

    def wait_for(self, text: str, timeout: float, cursor: tuple[int, int] | None = None) -> None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in "\n".join(self.display()) and cursor in (None, self.cursor()):
                return
            time.sleep(0.01)
        raise AssertionError(f"timed out waiting for {text!r} with the cursor at {cursor}; cursor "
                             f"{self.cursor()}, screen:\n" + "\n".join(self.display()))

    def close_master(self) -> None:
        self.stopped.set()
        self.reader.join()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


def run_tty(
    code: str,
    keys: Iterable[Any] = (),
    *,
    rows: int = 24,
    cols: int = 80,
    timeout: float = 20.0,
    env: dict[str, str] | None = None,
    stdout_to: str | None = None,
    screen_bytes: int | None = None,
    output_paused: bool = False,
    answers: bool = False,
    tail_bytes: int = 65536,
) -> TtyRun:
    """Runs `code` in a child on a new pseudo-terminal; see the module doc.
    With `answers`, the terminal answers cursor position requests (CSI 6 n)
    from where pyte's cursor is, as a real terminal does."""
    term = _Terminal(rows, cols, screen_bytes, output_paused, tail_bytes)
    if answers:
        term.screen.write_process_input = lambda data: os.write(term.master, data.encode())
    with tempfile.TemporaryDirectory() as tmp:
        snippet = os.path.join(tmp, "snippet.py")
        result_file = os.path.join(tmp, "result.json")
        with open(snippet, "w") as f:
            f.write(textwrap.dedent(code))
        child_env = dict(os.environ)
        child_env.update({"VESK_SNIPPET": snippet, "VESK_RESULT": result_file,
                          "TERM": "xterm-256color", "LC_ALL": "C.UTF-8"})
        child_env.update(env or {})
        stdout = open(stdout_to, "wb") if stdout_to else term.slave
        snapshots: list[ScreenShot] = []
        start = time.monotonic()
        proc = subprocess.Popen(
            [sys.executable, "-c", _BOOTSTRAP],
            stdin=term.slave, stdout=stdout, stderr=term.slave,
            env=child_env, start_new_session=True,
            preexec_fn=_child_setup,
        )
        if stdout_to:
            stdout.close()
        os.close(term.slave)
        try:
            for step in keys:
                if isinstance(step, (bytes, bytearray)):
                    os.write(term.master, step)
                elif isinstance(step, str):
                    os.write(term.master, step.encode())
                elif isinstance(step, (int, float)):
                    time.sleep(step)
                elif isinstance(step, Wait):
                    term.wait_for(step.text, step.timeout, step.cursor)
                elif isinstance(step, CloseMaster):
                    term.close_master()
                elif isinstance(step, Snapshot):
                    snapshots.append(term.snapshot(step.quiet, step.timeout, proc.pid))
                elif isinstance(step, ResumeOutput):
                    term.reading.set()
                elif isinstance(step, Resize):
                    fcntl.ioctl(term.master, termios.TIOCSWINSZ,
                                struct.pack("HHHH", step.rows, step.cols, 0, 0))
                elif callable(step):
                    step()
                else:
                    raise TypeError(f"unknown key step {step!r}")
            proc.wait(timeout=timeout)
        except BaseException:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise
        finally:
            elapsed = time.monotonic() - start
        # The reader ends by itself once the child's side is closed (EIO);
        # the join only bounds the wait for it to drain the last output.
        term.reading.set()
        term.reader.join(timeout=2.0)
        term.close_master()
        outcome = {"result": None, "error": {"type": "NoResult", "message": "child wrote no result"}}
        if os.path.exists(result_file):
            with open(result_file) as f:
                outcome = json.load(f)
    return TtyRun(outcome["result"], outcome["error"], bytes(term.output), term.display(),
                  proc.returncode, elapsed, term.cursor(), snapshots, term.output_size,
                  bytes(term.tail))


@pytest.fixture
def tty():
    """The `run_tty` function, as a fixture."""
    return run_tty


# The marker each fixture needs, so that a lane's -m selection cannot miss a
# test that starts a terminal or a clipboard tool.
FIXTURE_MARKERS = {
    "tty": "pty",
    "tmux_term": "realterm",
    "xterm_term": "realterm",
    "kitty_term": "realterm",
    "x_display": "realterm",
    "x_server": "clipboard_tools",
}


def pytest_collection_modifyitems(config, items):
    missing = [f"{item.nodeid}: uses {fixture} but is not marked {marker}"
               for item in items
               for fixture, marker in FIXTURE_MARKERS.items()
               if fixture in getattr(item, "fixturenames", ()) and item.get_closest_marker(marker) is None]
    if missing:
        raise pytest.UsageError("tests without the marker of their fixture:\n" + "\n".join(missing))
