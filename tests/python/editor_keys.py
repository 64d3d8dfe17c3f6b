"""Key bytes as a terminal sends them, and a snippet template that runs one
editor call in the child and reports its value and whether the terminal's
attributes came back unchanged, and set-ups that snippets share."""

ENTER = b"\r"
BACKSPACE = b"\x7f"
TAB = b"\t"
LEFT, RIGHT, UP, DOWN = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[B"
HOME, END = b"\x1b[H", b"\x1b[F"
CTRL_LEFT, CTRL_RIGHT = b"\x1b[1;5D", b"\x1b[1;5C"
CTRL_UP, CTRL_DOWN = b"\x1b[1;5A", b"\x1b[1;5B"
DELETE, CTRL_DELETE = b"\x1b[3~", b"\x1b[3;5~"
ALT_BACKSPACE = b"\x1b\x7f"


def ctrl(letter: str) -> bytes:
    return bytes([ord(letter.upper()) & 0x1F])


def typed(*parts):
    """Key steps for run_tty. An escape sequence is followed by a short pause:
    sequences ending in H or F are complete only after 10 ms of silence, and
    a lone ESC after 20 ms, so the next key must not arrive in the same burst."""
    steps = []
    for part in parts:
        steps.append(part)
        if isinstance(part, bytes) and part.startswith(b"\x1b"):
            steps.append(0.05)
    return steps


# Runs `call` (an expression) and reports {"kind", "value", "restored"}:
# kind is "value" or the exception's type name, value the result (or the
# message), restored whether tcgetattr(0) matches what it was before.
CALL = """
import termios
_before = termios.tcgetattr(0)
try:
    _value, _kind = ({call}), "value"
except BaseException as _exc:
    _value, _kind = str(_exc), type(_exc).__name__
result = {{"kind": _kind, "value": _value, "restored": termios.tcgetattr(0) == _before}}
"""


def call_snippet(call: str, setup: str = "") -> str:
    return setup + "\n" + CALL.format(call=call)


def stdin_closed_after(seconds: float) -> str:
    """Set-up for a snippet: descriptor 0 is closed under the running editor
    after `seconds` and the main thread's wait is interrupted (SIGUSR1), so
    that its next poll sees the descriptor gone."""
    return f"""
import os, signal, threading, time
signal.signal(signal.SIGUSR1, lambda *_: None)
_main = threading.get_ident()
def _pull_the_rug():
    time.sleep({seconds})
    os.close(0)
    signal.pthread_kill(_main, signal.SIGUSR1)
threading.Thread(target=_pull_the_rug).start()
"""
