"""Undo (Ctrl+_, or Ctrl+/ reported as CSI 47;5u) and yank (Ctrl+Y) end to
end on a pseudo-terminal: a kill too many gets the text back, in each of the
three editor modes, and a killed paste block comes back as its summary."""

import pytest

from conftest import Snapshot, Wait
from editor_keys import BACKSPACE, CTRL_DOWN, CTRL_UP, call_snippet, ctrl, typed
from test_editor_paste import clipboard  # noqa: F401  (the stand-in clipboard tool)

pytestmark = pytest.mark.pty

CTRL_UNDERSCORE = b"\x1f"
CTRL_SLASH = b"\x1b[47;5u"
CTRL_Y = ctrl("y")

MODES = {
    "multiline_input": "vin.multiline_input('> ')",
    "multiline_edit": "vin.multiline_edit('> ', 'one two')",
    "multiline_input_autoreturn": "vin.multiline_input_autoreturn('> ', ['never typed'])",
}

# Two lines, the first killed with one Ctrl+K too many (the second finds the
# line end and does nothing), and the keys that bring it back.
KILL = [ctrl("n"), "three four", CTRL_UP, ctrl("k"), ctrl("k"), ctrl("k")]
RECOVERIES = {
    "ctrl+_ undoes the kill": [CTRL_UNDERSCORE],
    "ctrl+/ undoes the kill": [CTRL_SLASH],
    "ctrl+y yanks the killed line": [CTRL_Y],
    "a kill backwards and ctrl+y": [CTRL_Y, CTRL_DOWN, ctrl("u"), ctrl("u"), CTRL_Y],
    "ctrl+w after the yank is undone": [CTRL_Y, ctrl("w"), CTRL_UNDERSCORE],
    "two undos: the yank, then the kill": [CTRL_Y, CTRL_UNDERSCORE, CTRL_UNDERSCORE],
}


@pytest.mark.parametrize("recovery", RECOVERIES.values(), ids=RECOVERIES.keys())
@pytest.mark.parametrize("call", MODES.values(), ids=MODES.keys())
def test_a_kill_too_many_is_taken_back(tty, call, recovery):
    # multiline_edit starts with "one two"; the other two modes type it.
    first = [] if "edit" in call else ["one two"]
    keys = [Wait(">"), *typed(*first, *KILL), Snapshot(), *typed(*recovery), Snapshot(),
            ctrl("d")]
    run = tty(call_snippet(call), keys)
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": "one two\nthree four", "restored": True}
    killed, recovered = run.snapshots
    assert killed.screen[:2] == [">", "three four"]
    assert recovered.screen[:2] == ["> one two", "three four"]


def test_typing_is_undone_a_word_at_a_time(tty):
    keys = [Wait(">"), "alpha beta gamma", CTRL_UNDERSCORE, Wait("> alpha beta"), 0.1,
            CTRL_UNDERSCORE, 0.1, ctrl("d")]
    run = tty(call_snippet(MODES["multiline_input"]), keys)
    assert run.result["value"] == "alpha "


def test_a_killed_paste_block_comes_back_as_its_summary(tty, clipboard):  # noqa: F811
    text = "start " + "word " * 30 + "finish"
    keys = [Wait(">"), "x ", ctrl("v"), Wait("finish"), ctrl("w"), Snapshot(),
            CTRL_UNDERSCORE, Snapshot(), ctrl("d")]
    run = tty(call_snippet(MODES["multiline_input"]), keys, env=clipboard(text))
    assert run.result["value"] == "x " + text
    removed, back = run.snapshots
    assert removed.screen[0] == "> x"
    assert "\n".join(back.screen).startswith("> x [start word")
    assert "words]" in "\n".join(back.screen)
    assert "word word word word word word word" not in "\n".join(back.screen)


def test_backspace_after_a_paste_block_removes_it_whole_and_undo_brings_it_back(tty):
    text = "start " + "word " * 30 + "finish"
    pasted = b"\x1b[200~" + text.encode() + b"\x1b[201~"
    keys = [Wait(">"), "x ", pasted, Wait("words]"), BACKSPACE, 0.3, Snapshot(),
            CTRL_UNDERSCORE, Wait("words]"), Snapshot(), "!", ctrl("d")]
    run = tty(call_snippet(MODES["multiline_input"]), keys)
    assert run.result["value"] == "x " + text + "!"
    removed, back = run.snapshots
    assert removed.screen[0] == "> x"
    assert "\n".join(back.screen).startswith("> x [start word")


# Ctrl+U and Ctrl+K clear to the line start or end through a paste block,
# even when it is all the line holds; one undo brings the line back whole.
@pytest.mark.parametrize("before,kill", [([], ctrl("u")), ([ctrl("a")], ctrl("k"))],
                         ids=["ctrl+u", "ctrl+k"])
def test_a_line_kill_takes_a_paste_block_whole(tty, before, kill):
    text = "start " + "word " * 30 + "finish"
    pasted = b"\x1b[200~" + text.encode() + b"\x1b[201~"
    keys = [Wait(">"), pasted, Wait("words]"), *before, kill, 0.3, Snapshot(),
            CTRL_UNDERSCORE, Wait("words]"), Snapshot(), ctrl("e"), "!", ctrl("d")]
    run = tty(call_snippet(MODES["multiline_input"]), keys)
    assert run.result["value"] == text + "!"
    removed, back = run.snapshots
    assert removed.screen[0] == ">"
    assert back.screen[0].startswith("> [start word")
