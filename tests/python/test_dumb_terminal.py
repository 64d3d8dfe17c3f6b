"""TERM=dumb (an editor's shell buffer, a log that records the session): no
escape sequence is written, and one line is read in the terminal's own
canonical mode, its own line editing included."""

import os
import subprocess
import sys

import pytest

from conftest import Wait
from editor_keys import ENTER, call_snippet, ctrl

DUMB = {"TERM": "dumb"}
CALLS = {
    "multiline_input": "vin.multiline_input('\\x1b[1;32m>\\x1b[0m \\x07')",
    "multiline_edit": "vin.multiline_edit('\\x1b[1;32m>\\x1b[0m \\x07', 'old')",
    "multiline_input_autoreturn": "vin.multiline_input_autoreturn('\\x1b[1;32m>\\x1b[0m \\x07', ['x'])",
    "multiline_input_async": "__import__('asyncio').run("
                             "vin.multiline_input_async('\\x1b[1;32m>\\x1b[0m \\x07'))",
}


# The line as typed, with the terminal's own erase (DEL) applied, is the
# result; the prompt is drawn without its colours, its bell as "?".
@pytest.mark.pty
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_line_is_read_with_no_escape_sequence(tty, call):
    run = tty(call_snippet(call), [Wait(">"), "x yz", b"\x7f", "\u00e9", ENTER], env=DUMB)
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": "x y\u00e9", "restored": True}
    assert b"\x1b" not in run.output
    assert run.output.startswith(b"> ?x yz")


@pytest.mark.pty
def test_end_of_input_raises_eof_error(tty):
    run = tty(call_snippet(CALLS["multiline_input"]), [Wait(">"), ctrl("d")], env=DUMB)
    assert run.result["kind"] == "EOFError"
    assert b"\x1b" not in run.output


@pytest.mark.pty
def test_the_idle_timeout_and_ctrl_c_still_act(tty):
    code = "vin.multiline_input('> ', timeout_ms=300)"
    run = tty(call_snippet(code), [Wait(">")], env=DUMB)
    assert run.result == {"kind": "value", "value": "VESK_TIMEOUT_ERROR", "restored": True}
    run = tty(call_snippet(CALLS["multiline_input"]), [Wait(">"), "ab", ctrl("c")], env=DUMB)
    assert run.result["kind"] == "KeyboardInterrupt"


# Standard input need not be a terminal: each call takes one line and no
# byte past it, the last line may lack its end, and then input ends.
def test_lines_from_a_pipe_one_a_call():
    code = """
import _vesk_prompt.input as vin
for _ in range(4):
    try:
        print(repr(vin.multiline_input("> ")))
    except EOFError as e:
        print("EOFError", e)
"""
    out = subprocess.run([sys.executable, "-c", code], input=b"one\r\ntwo\nlast",
                         env={**os.environ, **DUMB}, capture_output=True, check=True, timeout=20)
    assert out.stdout.decode() == ("> 'one'\n> 'two'\n> 'last'\n"
                                   "> EOFError standard input: end of input\n")
