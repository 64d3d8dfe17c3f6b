"""Modified keys in real terminals: kitty (the progressive keyboard
protocol), xterm (modifyOtherKeys) and tmux with extended keys: Shift+Enter
and Ctrl+Enter insert a newline, Ctrl and Alt keys keep their meaning, and
every ending gives the keyboard back as it was."""

import os
import signal
import textwrap
import time

import pytest

from realterm import kitty_term, tmux_term, x_display, xterm_term  # noqa: F401 (fixtures)

pytestmark = pytest.mark.realterm

TERMINALS = ["kitty", "xterm", "tmux"]

# Key names: xdotool keysyms for the X terminals, tmux's for tmux.
KEYS = {
    "shift+enter": {"x": "shift+Return", "tmux": "S-Enter"},
    "ctrl+enter": {"x": "ctrl+Return", "tmux": "C-Enter"},
    "enter": {"x": "Return", "tmux": "Enter"},
    "ctrl+c": {"x": "ctrl+c", "tmux": "C-c"},
    "ctrl+w": {"x": "ctrl+w", "tmux": "C-w"},
    "alt+b": {"x": "alt+b", "tmux": "M-b"},
}


def open_terminal(request, name: str):
    if name == "tmux":
        return request.getfixturevalue("tmux_term")(cols=60, rows=12, extended_keys=True), "tmux"
    if name == "xterm":
        return request.getfixturevalue("xterm_term")(cols=60, rows=12), "x"
    return request.getfixturevalue("kitty_term")(cols=60, rows=12), "x"


def press(term, kind: str, *keys: str) -> None:
    if keys:
        term.send_keys(*[KEYS[key][kind] for key in keys])


def started(term, code: str) -> None:
    term.start_python(code)
    term.wait_for(">")
    # The terminal's answers take a moment; the modes go on when they came.
    time.sleep(0.5)


@pytest.mark.parametrize("name", TERMINALS)
def test_shift_enter_and_ctrl_enter_insert_newlines(request, name):
    term, kind = open_terminal(request, name)
    started(term, "result = vin.multiline_input('> ')")
    term.send_text("ab")
    press(term, kind, "shift+enter")
    term.send_text("cd")
    press(term, kind, "ctrl+enter")
    term.send_text("ef")
    term.wait_for("ef")
    assert term.screen()[:3] == ["> ab", "cd", "ef"]
    press(term, kind, "enter")
    assert term.wait_exit() == 0
    assert term.result() == "ab\ncd\nef"


@pytest.mark.parametrize("name", TERMINALS)
def test_ctrl_and_alt_keys_keep_their_meaning(request, name):
    term, kind = open_terminal(request, name)
    started(term, """
try:
    first = vin.multiline_input('> ')
except KeyboardInterrupt:
    first = "interrupted"
result = [first, vin.multiline_input('>> ')]
""")
    term.send_text("lost")
    term.wait_for("lost")
    press(term, kind, "ctrl+c")
    term.wait_for(">>")
    term.send_text("one two")
    press(term, kind, "alt+b", "ctrl+w")
    term.send_text("X")
    term.wait_for(">> Xtwo")
    press(term, kind, "enter")
    assert term.wait_exit() == 0
    assert term.result() == ["interrupted", "Xtwo"]


# After the call the program reads the terminal raw: in kitty it asks for the
# keyboard flags (0: the protocol is off), elsewhere it reads a Shift+Enter,
# which must be a plain carriage return again.
AFTER = """
import os, select, termios, tty
_saved = termios.tcgetattr(0)
tty.setraw(0)
os.write(1, {probe!r})
os.write(1, b"READY\\r\\n")
_data = b""
_deadline = time.monotonic() + 3
while time.monotonic() < _deadline and select.select([0], [], [], 0.2)[0]:
    _data += os.read(0, 100)
while not _data.endswith((b"\\r", b"c")) and select.select([0], [], [], 3)[0]:
    _data += os.read(0, 100)
termios.tcsetattr(0, termios.TCSADRAIN, _saved)
result = [_ended, _data.decode("latin-1")]
"""

ENDINGS = {
    "submit": ("""
_ended = vin.multiline_input('> ')
""", ["enter"]),
    "ctrl+c": ("""
try:
    vin.multiline_input('> ')
    _ended = "returned"
except KeyboardInterrupt:
    _ended = "interrupted"
""", ["ctrl+c"]),
    # The test sends the signal once the screen shows every key taken.
    "deadly signal": ("""
import subprocess, sys
_inner = textwrap.dedent('''
    import os
    import _vesk_prompt.input as vin
    with open({pid_file!r}, "w") as _f:
        _f.write(str(os.getpid()))
    vin.multiline_input('> ')
''')
_ended = subprocess.run([sys.executable, "-c", _inner]).returncode
""", []),
}


@pytest.mark.parametrize("ending", list(ENDINGS))
@pytest.mark.parametrize("name", TERMINALS)
def test_every_ending_gives_the_keyboard_back(request, tmp_path, name, ending):
    term, kind = open_terminal(request, name)
    run, keys = ENDINGS[ending]
    pid_file = tmp_path / "pid"
    run = run.replace("{pid_file!r}", repr(str(pid_file)))
    probe = b"\x1b[?u\x1b[c" if name == "kitty" else b""
    started(term, "import textwrap, time\n" + run + AFTER.format(probe=probe))
    term.send_text("typed")
    press(term, kind, *keys)
    if ending == "deadly signal":
        term.wait_for("typed")
        os.kill(int(pid_file.read_text()), signal.SIGTERM)
    term.wait_for("READY")
    if name != "kitty":
        press(term, kind, "shift+enter")
    assert term.wait_exit() == 0
    ended, data = term.result()
    assert ended == {"submit": "typed", "ctrl+c": "interrupted",
                     "deadly signal": -signal.SIGTERM}[ending]
    if name == "kitty":
        assert data.startswith("\x1b[?0u\x1b[?"), repr(data)
    elif name == "xterm":
        assert data == "\r", repr(data)
    else:
        # tmux's send-keys spells out a modified key it cannot send as the
        # terminal's keys stand; with extended keys still on it would be
        # "CSI 13;2u".
        assert data in ("\r", "S-Enter"), repr(data)
