"""The three line editors under comparison, as the child programs that run
them and the key bytes each one understands.

Every child reads its initial text (possibly empty) from the file named by
BENCH_INITIAL, runs one edit and exits without printing the result, so what
it writes to the terminal is the editor's drawing alone.
"""

from __future__ import annotations

import dataclasses
import os
import sys

_READ_INITIAL = (
    "import os\n"
    "_p = os.environ.get('BENCH_INITIAL')\n"
    "initial = open(_p, encoding='utf-8', newline='').read() if _p else ''\n"
)


@dataclasses.dataclass(frozen=True)
class Editor:
    name: str  # short name used in tables
    title: str
    code: str  # the child program
    submit: bytes  # ends the edit and returns the text
    keys: dict[str, bytes]  # key name -> bytes


VESK = Editor(
    name="vesk",
    title="this module (multiline_edit)",
    code=_READ_INITIAL
    + "import _vesk_prompt.input as vin\n"
    + "vin.multiline_edit('> ', initial)\n",
    submit=b"\x04",  # Ctrl+D
    keys={"left": b"\x1b[D", "backspace": b"\x7f", "up": b"\x1b[A", "down": b"\x1b[B"},
)

READLINE = Editor(
    name="readline",
    title="GNU readline (input())",
    code=_READ_INITIAL
    + "import readline\n"
    + "if initial:\n"
    + "    readline.set_startup_hook(lambda: readline.insert_text(initial))\n"
    + "input('> ')\n",
    submit=b"\r",
    keys={"left": b"\x1b[D", "backspace": b"\x7f", "up": b"\x1b[A", "down": b"\x1b[B"},
)

PROMPT_TOOLKIT = Editor(
    name="ptk",
    title="prompt_toolkit (prompt(multiline=True))",
    code=_READ_INITIAL
    + "from prompt_toolkit import prompt\n"
    + "prompt('> ', multiline=True, default=initial)\n",
    submit=b"\x1b\r",  # Meta+Enter accepts a multiline prompt
    keys={"left": b"\x1b[D", "backspace": b"\x7f", "up": b"\x1b[A", "down": b"\x1b[B"},
)

# The floor of any editor in Python: raw mode, then wait, read what came and
# write it back, until Enter. No editing, no drawing: what every key costs
# the process before an editor does anything with it.
ECHO = Editor(
    name="echo",
    title="bare Python select/read/write echo",
    code="import os, select, termios, tty\n"
    "_saved = termios.tcgetattr(0)\n"
    "tty.setraw(0)\n"
    "os.write(1, b'> ')\n"
    "try:\n"
    "    while True:\n"
    "        select.select([0], [], [])\n"
    "        _b = os.read(0, 4096)\n"
    "        if b'\\r' in _b:\n"
    "            break\n"
    "        os.write(1, _b)\n"
    "finally:\n"
    "    termios.tcsetattr(0, termios.TCSADRAIN, _saved)\n",
    submit=b"\r",
    keys={},
)

# The same edit through the asyncio call, under asyncio.run: what the event
# loop adds to every key.
VESK_ASYNC = Editor(
    name="vesk_async",
    title="this module (multiline_edit_async)",
    code=_READ_INITIAL
    + "import asyncio\n"
    + "import _vesk_prompt.input as vin\n"
    + "asyncio.run(vin.multiline_edit_async('> ', initial))\n",
    submit=b"\x04",  # Ctrl+D
    keys=VESK.keys,
)

ALL = (VESK, READLINE, PROMPT_TOOLKIT)
# Editors a section may add by name beside those compared everywhere.
EXTRA = (VESK_ASYNC, ECHO)

# What a person types: words and spaces, so that word wrapping takes part.
SENTENCE = b"the quick brown fox jumps over the lazy dog "


def typed(count: int) -> list[bytes]:
    return [SENTENCE[i % len(SENTENCE) : i % len(SENTENCE) + 1] for i in range(count)]


def child_env(module_dir: str, initial_path: str | None = None) -> dict[str, str]:
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": os.environ.get("HOME", "/root"),
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "PYTHONPATH": module_dir,
        "PYTHONHASHSEED": "0",
        "PYTHONDONTWRITEBYTECODE": "1",
        # prompt_toolkit would otherwise ask the terminal for the cursor
        # position (and wait for an answer no pty gives); a real terminal
        # answers at once, so leaving the question out favours it slightly.
        "PROMPT_TOOLKIT_NO_CPR": "1",
        # No inputrc of the user's, no history file.
        "INPUTRC": "/dev/null",
    }
    if initial_path:
        env["BENCH_INITIAL"] = initial_path
    return env


def child_argv(editor: Editor, python: str = sys.executable) -> list[str]:
    return [python, "-c", editor.code]
