"""The screen layout on a pty rendered by pyte: prompts and texts that carry
control bytes reach the terminal only as text, a window narrower than ten
columns is laid out to its width, and the view of a tall text stays put
while the cursor moves inside it."""

import json
import re

import pytest

from conftest import Snapshot, Wait
from editor_keys import UP, ctrl, typed

pytestmark = pytest.mark.pty

# An ESC that does not begin a CSI: OSC (title, clipboard), DCS, charset
# switches and the like.
ESC_NOT_CSI = re.compile(rb"\x1b(?!\[)")


def test_prompt_cannot_smuggle_an_osc(tty):
    prompt = "\x1b[\x1b]2;PWNED\x1b[\x1b\\> "
    run = tty(f"result = vin.multiline_edit({prompt!r}, 'x')",
              [Wait("PWNED"), Snapshot(), ctrl("d")])
    assert run.snapshots[0].screen[0] == "?[?]2;PWNED?[?\\> x"
    assert not ESC_NOT_CSI.search(run.output)
    assert run.result == "x"


def test_open_csi_at_the_end_of_the_prompt_does_not_take_typed_text(tty):
    code = "print('earlier output')\nresult = vin.multiline_edit('\\x1b[1m>\\x1b[0m \\x1b[', '')"
    run = tty(code, [Wait(">"), "2J", Wait("2J"), Snapshot(), ctrl("d")])
    assert run.snapshots[0].screen[:2] == ["earlier output", "> ?[2J"]
    assert b"\x1b[2J" not in run.output
    # The colours of the prompt still reach the terminal.
    assert b"\x1b[1m>\x1b[0m " in run.output
    assert run.result == "2J"


def test_stray_c1_bytes_of_the_text_show_as_question_marks(tty):
    code = """
print('earlier output')
try:
    vin.multiline_edit('', b'ok\\x9b2J \\x85x')
except UnicodeDecodeError as exc:
    result = exc.object.hex()
"""
    run = tty(code, [Wait("ok"), Snapshot(), ctrl("d")])
    assert run.snapshots[0].screen[:2] == ["earlier output", "ok?2J ?x"]
    assert b"\x9b" not in run.output and b"\x85" not in run.output
    assert run.result == b"ok\x9b2J \x85x".hex()


def test_five_column_window(tty):
    code = f"result = vin.multiline_edit('> ', {json.dumps('abcdefghi日')})"
    run = tty(code, [Wait("日"), Snapshot(), ctrl("d")], cols=5)
    shot = run.snapshots[0]
    assert shot.screen[:4] == ["> abc", "defgh", "i日", ""]
    assert shot.cursor == (3, 2)
    assert run.result == "abcdefghi日"


def test_view_of_a_tall_text_stays_while_the_cursor_moves_inside_it(tty):
    text = "\n".join(f"line{i}" for i in range(1, 9))
    keys = [Wait("line8"), Snapshot()]
    for _ in range(5):
        keys += typed(UP) + [Snapshot()]
    run = tty(f"result = vin.multiline_edit('', {json.dumps(text)})", keys + [ctrl("d")], rows=5)
    bottom = ["line4", "line5", "line6", "line7", "line8"]
    screens = [shot.screen for shot in run.snapshots]
    rows = [shot.cursor[1] for shot in run.snapshots]
    # Four moves up stay inside the view; the fifth scrolls it by one row.
    assert screens == [bottom] * 5 + [["line3", "line4", "line5", "line6", "line7"]]
    assert rows == [4, 3, 2, 1, 0, 0]
    assert run.result == text
