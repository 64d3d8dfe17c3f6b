"""Terminal input in real terminal emulators: pastes that must stay in the
editor (tmux and xterm), escape sequences split by a slow link, a key right
after a sequence, and the Alt keys (tmux)."""

import json
import os
import shlex
import subprocess
import sys
import time

import pytest

from realterm import tmux_term, x_display, xterm_term  # noqa: F401 (fixtures)

pytestmark = pytest.mark.realterm

PROGRAM = """
import json, sys
import _vesk_prompt.input as vin
value = {call}
with open(sys.argv[1], "w") as f:
    json.dump(value, f)
print("DONE")
"""


def _module_path() -> str:
    return os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(
        os.pathsep) if p)


def test_multiline_paste_under_bash_stays_in_the_editor(tmux_term, tmp_path):
    # The program runs from an interactive bash; were the paste's first line
    # break an Enter, the program would end there and bash would run the
    # lines after it, creating the marker file.
    marker = tmp_path / "marker"
    program = tmp_path / "program.py"
    program.write_text(PROGRAM.format(call="vin.multiline_input('> ')"))
    out = tmp_path / "out.json"
    term = tmux_term(cols=70, rows=12)
    term.start("bash --norc --noprofile")
    term.wait_for("bash-")
    term.send_text(f"PYTHONPATH={shlex.quote(_module_path())} LC_ALL=C.UTF-8 "
                   f"{shlex.quote(sys.executable)} {program} {out}")
    term.send_keys("Enter")
    term.wait_for(">")
    pasted = f"echo one\ntouch {marker}\necho three\n"
    term.paste(pasted)
    term.wait_for("echo three")
    term.send_keys("Enter")
    term.wait_for("DONE")
    term.wait_quiet()
    assert json.loads(out.read_text()) == pasted
    time.sleep(0.3)
    assert not marker.exists()


def test_paste_into_multiline_edit_keeps_tabs(tmux_term):
    term = tmux_term(cols=40, rows=10)
    term.start_python("result = vin.multiline_edit('> ', 'x')")
    term.wait_for("> x")
    term.paste("\ta\tb\nc\t")
    term.wait_for("c")
    term.send_keys("C-d")
    assert term.wait_exit() == 0
    assert term.result() == "x\ta\tb\nc\t"


def test_paste_mode_is_off_once_the_run_is_over(tmux_term):
    # After the call, the snippet reads raw bytes: a paste made now must come
    # without the markers, as the program did not ask for them.
    term = tmux_term(cols=40, rows=10)
    term.start_python("""
import os, select, sys, tty
first = vin.multiline_input('> ')
tty.setraw(0)
print("READY", end="\\r\\n", flush=True)
data = b""
while select.select([0], [], [], 1.0)[0]:
    data += os.read(0, 100)
result = [first, data.decode()]
""")
    term.wait_for(">")
    term.paste("in\nrun")
    term.wait_for("> in")
    term.send_keys("Enter")
    term.wait_for("READY")
    term.paste("after")
    assert term.wait_exit() == 0
    assert term.result() == ["in\nrun", "after"]


# (id, text typed first, steps, result). A step is ("hex", chunks, pause):
# raw bytes, each chunk in its own write; ("keys", names...): tmux keys;
# ("text", text); ("pause", seconds).
KEY_CASES = [
    ("sequences split by a slow link", "one two", [
        ("hex", [b"\x1b[1;5", b"D"], 0.03),  # Ctrl+Left: before "two"
        ("hex", [b"\x1b[", b"D"], 0.1),  # Left: before the blank
        ("hex", [b"\x1b", b"[D"], 0.03),  # Left: before "e"
        ("text", "X"),
    ], "onXe two"),
    ("a key right after a sequence in one read", "abc", [
        ("hex", [b"\x1b[Hx"], 0),  # Home, then x
        ("hex", [b"\x1bOHy"], 0),  # Home, then y
        ("hex", [b"\x1b[Zz"], 0),  # Shift+Tab does nothing; z
    ], "yzxabc"),
    ("alt keys and escape", "one two three", [
        ("keys", "M-b", "M-b", "M-d", "M-f"),  # delete "two", then after "three"
        ("keys", "Escape", "Escape"),  # nothing
        ("pause", 0.5),
        ("keys", "M-Enter"),
        ("text", "!"),
    ], "one  three\n!"),
]


@pytest.mark.parametrize("typed,steps,expected", [c[1:] for c in KEY_CASES],
                         ids=[c[0] for c in KEY_CASES])
def test_keys(tmux_term, typed, steps, expected):
    term = tmux_term(cols=40, rows=10)
    term.start_python("result = vin.multiline_input('> ')")
    term.wait_for(">")
    term.send_text(typed)
    term.wait_for("> " + typed)
    for kind, *args in steps:
        if kind == "hex":
            term.send_hex(*args[0], pause=args[1])
        elif kind == "keys":
            term.send_keys(*args)
        elif kind == "text":
            term.send_text(args[0])
        else:
            time.sleep(args[0])
    term.send_keys("Enter")
    assert term.wait_exit() == 0
    assert term.result() == expected


def test_xterm_shift_insert_paste_is_one_edit(xterm_term, tmp_path):
    # xterm pastes the primary selection on Shift+Insert; xclip owns it and
    # serves two requests: the check that it is there, then xterm's.
    text = "one\ntwo\tcolumn\nthree"
    selection = tmp_path / "selection"
    selection.write_text(text)
    term = xterm_term(cols=40, rows=10)
    term.start_python("result = vin.multiline_input('> ')")
    term.wait_for(">")
    env = {**os.environ, "DISPLAY": term.display}
    owner = subprocess.Popen(
        ["xclip", "-selection", "primary", "-loops", "2", "-quiet", "-i", str(selection)],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while subprocess.run(["xclip", "-selection", "primary", "-o"], env=env,
                             capture_output=True, timeout=10).stdout != text.encode():
            assert time.monotonic() < deadline, "xclip did not take the selection"
            time.sleep(0.05)
        term.send_keys("shift+Insert")
        term.wait_for("three")
        term.send_keys("Return")
        assert term.wait_exit() == 0
        assert term.result() == "one\ntwo\tcolumn\nthree"
    finally:
        owner.terminate()
        owner.wait()
