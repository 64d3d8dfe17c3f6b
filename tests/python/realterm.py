"""Real terminal emulators for end-to-end tests: tmux, which re-wraps
soft-wrapped lines when its window is resized, xterm under a private
Xvfb, which does not and has the classic pending-wrap state at the right
margin, and kitty under the same Xvfb, which speaks the progressive keyboard
protocol and synchronized output.

Both drive a program the same way:

    term = tmux_term(cols=40, rows=10)          # a fixture: a factory
    term.start_python('print("x"); result = vin.multiline_input("> ")')
    term.wait_for("> ")
    term.send_text("hello")
    term.send_keys("Enter")
    term.wait_exit()
    assert term.result() == "hello"

`start_python(code)` runs `code` in a child interpreter with the module on
PYTHONPATH, with `vp`, `vin` and `vclip` in scope like the pty fixture of
conftest; the snippet reports back by assigning `result`. The child stays
in the pane after it ends (a shell-less `sleep` takes its place), so the
screen it left can be read. `start(command)` runs any command line under
`sh -c`; pass `bash --norc --noprofile` as the command when a shell should
read what is typed after the program.

Common methods: `send_text`, `send_keys` (tmux key names, e.g. "Enter",
"C-c", "Up"; xterm keysyms for xdotool, e.g. "Return", "ctrl+c"), `screen()`
(list of lines, trailing spaces stripped), `cursor()` ((x, y), 0-based),
`resize(cols, rows)`, `wait_for(text)`, `wait_quiet()`, `wait_exit()`,
`result()`. tmux adds `send_hex` (raw bytes, split sequences with pauses),
`paste` (bracketed when the program asked for it), `history()` (screen with
scrollback) and `tty_modes()` (`stty -a` of the pane's terminal).

The fixtures skip a test, with the reason, only when a tool is missing.
"""

from __future__ import annotations

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path
from typing import Callable, Iterator

import pytest

from conftest import _BOOTSTRAP
from xvfb import start_xvfb, stop_process

_MODULE_DIR = Path(__file__).resolve().parent


def _require(*tools: str) -> None:
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"needs {', '.join(missing)} on PATH")


def _poll(predicate: Callable[[], bool], timeout: float, what: str, describe: Callable[[], str]):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; screen:\n{describe()}")
        time.sleep(0.02)


class _Child:
    """The files of one child interpreter: its snippet, its result and its
    exit status, in a private directory."""

    def __init__(self, base: Path, code: str, env: dict[str, str] | None):
        self.dir = Path(tempfile.mkdtemp(prefix="vesk-rt-", dir=base))
        self.snippet = self.dir / "snippet.py"
        self.result_file = self.dir / "result.json"
        self.status_file = self.dir / "status"
        self.snippet.write_text(code)
        exports = {
            "VESK_SNIPPET": str(self.snippet),
            "VESK_RESULT": str(self.result_file),
            # Absolute, since the terminal's shell may start elsewhere.
            "PYTHONPATH": os.pathsep.join(
                os.path.abspath(entry)
                for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep)
                if entry
            ),
            "LC_ALL": "C.UTF-8",
            **(env or {}),
        }
        script = self.dir / "run.sh"
        lines = ["#!/bin/sh"]
        lines += [f"export {name}={shlex.quote(value)}" for name, value in exports.items()]
        lines.append(f"{shlex.quote(sys.executable)} -c {shlex.quote(_BOOTSTRAP)}")
        # The status is written before the pane is handed to a plain sleep,
        # which keeps what the child left on the screen.
        lines.append(f"echo $? > {shlex.quote(str(self.status_file))}")
        lines.append("exec sleep 100000")
        script.write_text("\n".join(lines) + "\n")
        script.chmod(0o755)
        self.command = str(script)

    def exited(self) -> bool:
        return self.status_file.exists() and self.status_file.read_text().strip() != ""

    def status(self) -> int:
        return int(self.status_file.read_text())

    def outcome(self) -> dict:
        if not self.result_file.exists():
            return {"result": None, "error": {"type": "NoResult", "message": "no result written"}}
        return json.loads(self.result_file.read_text())


class _Terminal:
    """What both emulators share: the child and the waits."""

    def __init__(self, base: Path):
        self.base = base
        self.child: _Child | None = None

    def start_python(self, code: str, env: dict[str, str] | None = None) -> None:
        self.child = _Child(self.base, code, env)
        self.start(self.child.command)

    def start(self, command: str) -> None:
        raise NotImplementedError

    def screen(self) -> list[str]:
        raise NotImplementedError

    def text(self) -> str:
        """The screen's lines without the empty ones at the bottom."""
        lines = self.screen()
        while lines and not lines[-1]:
            lines.pop()
        return "\n".join(lines)

    def wait_for(self, text: str, timeout: float = 10.0) -> None:
        _poll(lambda: text in "\n".join(self.screen()), timeout, repr(text), self.text)

    def wait_quiet(self, quiet: float = 0.25, timeout: float = 10.0) -> list[str]:
        """Waits until screen and cursor have not changed for `quiet` seconds;
        returns the screen."""
        deadline = time.monotonic() + timeout
        last = (self.screen(), self.cursor())
        stable_since = time.monotonic()
        while time.monotonic() - stable_since < quiet:
            if time.monotonic() > deadline:
                raise AssertionError("the screen kept changing:\n" + self.text())
            time.sleep(0.05)
            now = (self.screen(), self.cursor())
            if now != last:
                last, stable_since = now, time.monotonic()
        return last[0]

    def wait_exit(self, timeout: float = 10.0) -> int:
        assert self.child is not None, "no Python child was started"
        _poll(self.child.exited, timeout, "the child to exit", self.text)
        return self.child.status()

    def result(self):
        """The child's `result`; an exception it raised fails the test."""
        assert self.child is not None, "no Python child was started"
        outcome = self.child.outcome()
        if outcome["error"]:
            raise AssertionError(f"child failed: {outcome['error']}")
        return outcome["result"]

    def cursor(self) -> tuple[int, int]:
        raise NotImplementedError


class Tmux(_Terminal):
    """A private tmux server with one window of `cols` x `rows`, no status
    line and no delay on ESC; with `extended_keys` it forwards modified keys
    (Shift+Enter) to a program that asks for them."""

    def __init__(self, base: Path, cols: int, rows: int, extended_keys: bool = False):
        super().__init__(base)
        self.extended_keys = extended_keys
        self.name = f"vesk-rt-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.cols, self.rows = cols, rows
        self.started = False

    def tmux(self, *args: str, check: bool = True) -> str:
        return subprocess.run(
            ["tmux", "-L", self.name, *args],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            check=check,
            timeout=15,
        ).stdout.decode()

    def start(self, command: str) -> None:
        assert not self.started, "one program per terminal"
        self.started = True
        env = {**os.environ, "TERM": "xterm-256color"}
        env.pop("TMUX", None)
        subprocess.run(
            ["tmux", "-L", self.name, "-f", "/dev/null", "start-server", ";",
             "set", "-g", "status", "off", ";",
             "set", "-g", "escape-time", "0", ";",
             "setw", "-g", "aggressive-resize", "off", ";",
             "set", "-s", "extended-keys", "on" if self.extended_keys else "off", ";",
             "new-session", "-d", "-s", "s", "-x", str(self.cols), "-y", str(self.rows),
             command],
            stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=15, env=env,
        )

    def send_text(self, text: str) -> None:
        self.tmux("send-keys", "-t", "s", "-l", text)

    def send_keys(self, *keys: str) -> None:
        self.tmux("send-keys", "-t", "s", *keys)

    def send_hex(self, *chunks: bytes, pause: float = 0.1) -> None:
        """Sends each chunk of raw bytes in its own call, `pause` seconds
        apart (the halves of a split escape sequence, for example)."""
        for i, chunk in enumerate(chunks):
            if i:
                time.sleep(pause)
            self.tmux("send-keys", "-t", "s", "-H", *[f"{b:02x}" for b in chunk])

    def paste(self, text: str) -> None:
        """A terminal paste of `text`: bracketed when the program enabled
        bracketed paste, as in a real terminal."""
        with tempfile.NamedTemporaryFile("wb", dir=self.base, delete=False) as f:
            f.write(text.encode())
        self.tmux("load-buffer", "-b", "rt", f.name)
        self.tmux("paste-buffer", "-p", "-d", "-b", "rt", "-t", "s")
        os.unlink(f.name)

    def screen(self) -> list[str]:
        out = self.tmux("capture-pane", "-p", "-t", "s")
        lines = [line.rstrip() for line in out.split("\n")[: self.rows]]
        return lines + [""] * (self.rows - len(lines))

    def history(self) -> list[str]:
        """The scrollback and the screen, trailing empty lines dropped."""
        out = self.tmux("capture-pane", "-p", "-S", "-", "-t", "s")
        lines = [line.rstrip() for line in out.split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def cursor(self) -> tuple[int, int]:
        x, y = self.tmux("display-message", "-p", "-t", "s", "#{cursor_x},#{cursor_y}").split(",")
        return int(x), int(y)

    def tty_modes(self) -> str:
        tty = self.tmux("display-message", "-p", "-t", "s", "#{pane_tty}").strip()
        return subprocess.run(
            ["stty", "-a", "-F", tty], capture_output=True, text=True, check=True, timeout=15
        ).stdout

    def resize(self, cols: int, rows: int) -> None:
        self.cols, self.rows = cols, rows
        self.tmux("resize-window", "-t", "s", "-x", str(cols), "-y", str(rows))

    def close(self) -> None:
        if self.started:
            self.tmux("kill-server", check=False)


# The font "fixed" has cells of 6 x 13 pixels; xterm adds an inner border of
# 2 pixels on each side, and the X border of 1 pixel is in a window dump.
_CELL_W, _CELL_H, _INNER = 6, 13, 2


class _StartFailed(Exception):
    pass


class _XWindow(_Terminal):
    """An emulator's window on a private X server, `cols` x `rows` cells:
    keys typed into it through the X server, its start tried again when it
    fails to open the display (now and then at the first try on a loaded
    machine)."""

    def __init__(self, base: Path, display: str, cols: int, rows: int):
        super().__init__(base)
        self.display = display
        self.cols, self.rows = cols, rows
        self.name = f"vesk-rt-{uuid.uuid4().hex[:8]}"
        self.log = base / f"{self.name}.log"
        self.proc: subprocess.Popen | None = None
        self.window = ""

    def _env(self) -> dict[str, str]:
        return {**os.environ, "DISPLAY": self.display}

    def _x(self, *args: str) -> str:
        return subprocess.run(
            list(args), env=self._env(), stdin=subprocess.DEVNULL, capture_output=True,
            check=True, timeout=15,
        ).stdout.decode()

    def _launch(self, args: list[str], env: dict[str, str], what: str, timeout: float,
                ready: Callable[[], bool] = lambda: True) -> None:
        """Starts `args` and waits until its window is mapped and focused
        (only a mapped window takes the focus, and keys typed through the X
        server go to the focused one) and `ready` holds."""
        assert self.proc is None, "one program per terminal"

        def up() -> bool:
            assert self.proc is not None
            if self.proc.poll() is not None:
                raise _StartFailed(self.log.read_text(errors="replace"))
            try:
                self.window = self._x(
                    "xdotool", "search", "--onlyvisible", "--classname", self.name
                ).split()[0]
                self._x("xdotool", "windowfocus", "--sync", self.window)
                return ready()
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired, IndexError):
                return False

        for attempt in range(3):
            with open(self.log, "wb") as log:
                self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                             stdout=log, stderr=log)
            try:
                _poll(up, timeout, f"the {what} window", lambda: "")
                return
            except _StartFailed as failure:
                if attempt == 2:
                    raise AssertionError(f"{what} exited at start: {failure}") from None
                time.sleep(0.5)

    def send_text(self, text: str) -> None:
        self._x("xdotool", "type", "--delay", "20", text)

    def send_keys(self, *keys: str) -> None:
        self._x("xdotool", "key", "--delay", "20", *keys)

    def close(self) -> None:
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class XTerm(_XWindow):
    """xterm on a private X server, `cols` x `rows` cells, black on white.
    The screen is read through xterm's print action, which Ctrl+Shift+F12
    runs; the cursor is found in a window dump as the one dark cell."""

    placed = 0

    def __init__(self, base: Path, display: str, cols: int, rows: int):
        super().__init__(base, display, cols, rows)
        self.print_file = base / f"{self.name}.screen"

    def start(self, command: str) -> None:
        resources = [
            f"*printerCommand: cat > {self.print_file}",
            "*printAttributes: 0",
            "*VT100.translations: #override Ctrl Shift <Key>F12: print()",
        ]
        # Side by side, so that a window dump of one never shows another.
        XTerm.placed += 1
        place = f"+{(XTerm.placed % 2) * 800}+{(XTerm.placed // 2 % 2) * 600}"
        args = ["xterm", "-name", self.name, "-geometry", f"{self.cols}x{self.rows}{place}",
                "-fn", "fixed", "-fg", "black", "-bg", "white", "+sb", "-hold"]
        for resource in resources:
            args += ["-xrm", resource]
        self._launch(args + ["-e", "sh", "-c", command], {**self._env(), "TERM": "xterm"},
                     "xterm", 15)

    def screen(self) -> list[str]:
        self.print_file.unlink(missing_ok=True)
        self._x("xdotool", "key", "ctrl+shift+F12")
        # The print command runs in a child of xterm: wait for all lines.
        lines: list[str] = []

        def printed() -> bool:
            nonlocal lines
            if not self.print_file.exists():
                return False
            content = self.print_file.read_text(errors="replace")
            lines = content.split("\n")
            return content.endswith("\n") and len(lines) > self.rows

        _poll(printed, 10, "xterm's print", lambda: "")
        return [line.rstrip() for line in lines[: self.rows]]

    def screenshot(self, path: Path) -> None:
        """A PNG of the window, for looking at a failure."""
        dump = subprocess.run(
            ["sh", "-c", f"xwd -id {self.window} -silent | xwdtopnm 2>/dev/null | pnmtopng"],
            env=self._env(), capture_output=True, check=True, timeout=15,
        ).stdout
        path.write_bytes(dump)

    def cursor(self) -> tuple[int, int]:
        # The cursor is a filled cell only in the focused window.
        self._x("xdotool", "windowfocus", "--sync", self.window)
        found: list[tuple[int, int]] = []

        def one_cell() -> bool:
            nonlocal found
            found = self._dark_cells()
            return len(found) == 1

        _poll(one_cell, 5, "one cursor cell", lambda: f"dark cells {found}")
        return found[0]

    def _dark_cells(self) -> list[tuple[int, int]]:
        ppm = subprocess.run(
            ["sh", "-c", f"xwd -id {self.window} -silent | xwdtopnm 2>/dev/null"],
            env=self._env(), capture_output=True, check=True, timeout=15,
        ).stdout
        width, height, pixels = _parse_ppm(ppm)
        origin_x = (width - self.cols * _CELL_W) // 2
        origin_y = (height - self.rows * _CELL_H) // 2
        dark_cells = []
        for row in range(self.rows):
            for col in range(self.cols):
                dark = 0
                for y in range(origin_y + row * _CELL_H, origin_y + (row + 1) * _CELL_H):
                    start = (y * width + origin_x + col * _CELL_W) * 3
                    line = pixels[start : start + _CELL_W * 3 : 3]
                    dark += sum(1 for v in line if v < 128)
                if dark * 2 > _CELL_W * _CELL_H:
                    dark_cells.append((col, row))
        return dark_cells

    def resize(self, cols: int, rows: int) -> None:
        self.cols, self.rows = cols, rows
        self._x("xdotool", "windowsize", self.window,
                str(cols * _CELL_W + 2 * _INNER), str(rows * _CELL_H + 2 * _INNER))

class Kitty(_XWindow):
    """kitty on a private X server with software OpenGL, `cols` x `rows`
    cells. The screen and the cursor are read over kitty's remote control
    socket; keys are typed through the X server into the focused window."""

    def __init__(self, base: Path, display: str, cols: int, rows: int):
        super().__init__(base, display, cols, rows)
        self.socket = base / f"{self.name}.sock"

    def _env(self) -> dict[str, str]:
        return {**super()._env(), "LIBGL_ALWAYS_SOFTWARE": "1"}

    def kitty(self, *args: str) -> str:
        return self._x("kitty", "@", "--to", f"unix:{self.socket}", *args)

    def start(self, command: str) -> None:
        args = ["kitty", "--config", "NONE", "--class", self.name,
                "--listen-on", f"unix:{self.socket}",
                "-o", "allow_remote_control=yes", "-o", "remember_window_size=no",
                "-o", f"initial_window_width={self.cols}c",
                "-o", f"initial_window_height={self.rows}c",
                "-o", "window_padding_width=0", "-o", "placement_strategy=top-left",
                "-o", "enable_audio_bell=no", "sh", "-c", command]

        def answers() -> bool:
            self.kitty("ls")  # its remote control is up
            return True

        self._launch(args, self._env(), "kitty", 30, answers)

    def screen(self) -> list[str]:
        out = self.kitty("get-text", "--extent", "screen")
        lines = [line.rstrip() for line in out.split("\n")[: self.rows]]
        return lines + [""] * (self.rows - len(lines))

    def cursor(self) -> tuple[int, int]:
        out = self.kitty("get-text", "--extent", "screen", "--add-cursor")
        # The position comes last, as ESC [ ROW ; COL H, with ESC [ ? 25 h or
        # l (shown or hidden) around it.
        row, col = re.findall(r"\x1b\[(\d+);(\d+)H", out)[-1]
        return int(col) - 1, int(row) - 1

def _parse_ppm(data: bytes) -> tuple[int, int, bytes]:
    """Width, height and RGB bytes of a binary PPM (P6) with maxval 255."""
    fields: list[bytes] = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1 :]


@pytest.fixture
def tmux_term(tmp_path) -> Iterator[Callable[..., Tmux]]:
    """A factory of private tmux terminals: `tmux_term(cols=80, rows=24)`."""
    _require("tmux")
    made: list[Tmux] = []

    def make(cols: int = 80, rows: int = 24, extended_keys: bool = False) -> Tmux:
        term = Tmux(tmp_path, cols, rows, extended_keys)
        made.append(term)
        return term

    yield make
    for term in made:
        term.close()


@pytest.fixture(scope="module")
def x_display() -> Iterator[str]:
    """A private X server for the xterms of one test module. Xvfb picks a
    free display number itself (-displayfd), so servers started at the same
    time by other test runs cannot take the same one."""
    _require("Xvfb", "xterm", "xdotool", "xwd", "xwdtopnm")
    proc, display = start_xvfb("-screen", "0", "1600x1200x24")
    try:
        env = {**os.environ, "DISPLAY": display}

        def accepts() -> bool:
            probe = ["xdotool", "getdisplaygeometry"]
            return subprocess.run(probe, env=env, capture_output=True, timeout=15).returncode == 0

        _poll(accepts, 15, "Xvfb to accept clients", lambda: "")
        yield display
    finally:
        stop_process(proc)


@pytest.fixture
def xterm_term(tmp_path, x_display) -> Iterator[Callable[..., XTerm]]:
    """A factory of xterms on the module's X server: `xterm_term(cols, rows)`."""
    made: list[XTerm] = []

    def make(cols: int = 80, rows: int = 24) -> XTerm:
        term = XTerm(tmp_path, x_display, cols, rows)
        made.append(term)
        return term

    yield make
    for term in made:
        term.close()


@pytest.fixture
def kitty_term(tmp_path, x_display) -> Iterator[Callable[..., Kitty]]:
    """A factory of kitty terminals on the module's X server:
    `kitty_term(cols, rows)`."""
    _require("kitty")
    made: list[Kitty] = []

    def make(cols: int = 80, rows: int = 24) -> Kitty:
        term = Kitty(tmp_path, x_display, cols, rows)
        made.append(term)
        return term

    yield make
    for term in made:
        term.close()
