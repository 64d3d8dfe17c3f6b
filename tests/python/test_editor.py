"""The editor end to end on a pseudo-terminal: keys of each mode, what the
screen shows, auto-return and the idle timeout."""

import re

import pytest

from conftest import Snapshot, Wait
from editor_keys import (ALT_BACKSPACE, BACKSPACE, CTRL_DELETE, CTRL_DOWN, CTRL_LEFT, CTRL_RIGHT,
                         CTRL_UP, DELETE, DOWN, END, ENTER, HOME, LEFT, RIGHT, TAB, UP,
                         call_snippet, ctrl, typed)

pytestmark = pytest.mark.pty

INPUT = "vin.multiline_input('> ')"

# (id, keys after the prompt appears, expected result of multiline_input)
INPUT_CASES = [
    ("enter submits", ["abc", ENTER], "abc"),
    ("ctrl+d submits", ["abc", ctrl("d")], "abc"),
    ("ctrl+n inserts a newline", ["ab", ctrl("n"), "cd", ENTER], "ab\ncd"),
    ("left and right", ["ac", LEFT, "b", RIGHT, "d", ENTER], "abcd"),
    ("right stops at the end", ["ab", RIGHT, RIGHT, "c", ENTER], "abc"),
    ("home and end on the current line",
     ["x", ctrl("n"), "bc", HOME, "a", END, "d", ENTER], "x\nabcd"),
    ("ctrl+a goes to the line start", ["x", ctrl("n"), "bc", ctrl("a"), "a", ENTER], "x\nabc"),
    ("ctrl+e goes to the line end", ["bc", ctrl("a"), ctrl("e"), "d", ENTER], "bcd"),
    ("ctrl+left by words", ["foo bar baz", CTRL_LEFT, CTRL_LEFT, "X", ENTER], "foo Xbar baz"),
    ("ctrl+right by words", ["foo bar", CTRL_UP, CTRL_RIGHT, "X", ENTER], "fooX bar"),
    ("ctrl+w deletes the word and blanks before", ["foo bar  ", ctrl("w"), ENTER], "foo "),
    ("alt+backspace deletes a word", ["foo bar", ALT_BACKSPACE, ENTER], "foo "),
    ("ctrl+delete deletes the next word", ["foo bar", CTRL_UP, CTRL_DELETE, ENTER], " bar"),
    ("ctrl+u kills to the line start", ["ab", ctrl("n"), "cd", ctrl("u"), ENTER], "ab\n"),
    ("ctrl+k kills to the line end", ["abcd", LEFT, LEFT, ctrl("k"), ENTER], "ab"),
    ("ctrl+k does not join lines", ["ab", ctrl("n"), "c", CTRL_UP, END, ctrl("k"), ENTER],
     "ab\nc"),
    ("backspace and delete", ["abcd", BACKSPACE, LEFT, LEFT, DELETE, ENTER], "ac"),
    ("up keeps the column", ["xyzw", ctrl("n"), "abc", UP, "1", ENTER], "xyz1w\nabc"),
    ("down keeps the column", ["ab", ctrl("n"), "xyzw", UP, "1", DOWN, "2", ENTER],
     "ab1\nxyz2w"),
    ("up on the first line goes to the start", ["abc", UP, "X", ENTER], "Xabc"),
    ("down on the last line goes to the end", ["abc", HOME, DOWN, "X", ENTER], "abcX"),
    ("ctrl+up and ctrl+down", ["ab", ctrl("n"), "cd", CTRL_UP, "X", CTRL_DOWN, "Y", ENTER],
     "Xab\ncdY"),
    ("ignored keys change nothing", ["a", TAB, b"\x1b", ctrl("l"), b"\x1b[5~", "b", ENTER], "ab"),
    ("wide characters are one step each", ["日本", LEFT, "X", ENTER], "日X本"),
    ("a combining mark moves with its base", ["e\u0301a", LEFT, LEFT, "X", ENTER], "Xe\u0301a"),
    ("backspace removes a whole cluster", ["ae\u0301", BACKSPACE, ENTER], "a"),
    ("ctrl+left stops at a multi-byte character", ["héllo wörld", CTRL_LEFT, "|", ENTER],
     "héllo w|örld"),
]


@pytest.mark.parametrize("keys,expected", [c[1:] for c in INPUT_CASES],
                         ids=[c[0] for c in INPUT_CASES])
def test_input_keys(tty, keys, expected):
    run = tty(call_snippet(INPUT), [Wait(">"), *typed(*keys)])
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


EDIT_CASES = [
    ("unchanged submit returns the initial text", "'abc'", [ctrl("d")], "abc"),
    ("the cursor starts at the end", "'abc'", ["d", ctrl("d")], "abcd"),
    ("enter inserts a newline by default", "'abc'", [ENTER, "d", ctrl("d")], "abc\nd"),
    ("enter_newline=True", "'abc', enter_newline=True", [ENTER, "d", ctrl("d")], "abc\nd"),
    ("enter_newline=False submits on enter", "'abc', enter_newline=False", ["d", ENTER], "abcd"),
    ("ctrl+a aborts whatever the text", "'abc'", ["xyz", ctrl("a")], "EDITING_ABORTED"),
    ("empty initial text", "''", ["ab", ctrl("n"), "c", ctrl("d")], "ab\nc"),
    ("typed sentinel is a plain string", "''", ["EDITING_ABORTED", ctrl("d")],
     "EDITING_ABORTED"),
]


@pytest.mark.parametrize("args,keys,expected", [c[1:] for c in EDIT_CASES],
                         ids=[c[0] for c in EDIT_CASES])
def test_edit_keys(tty, args, keys, expected):
    run = tty(call_snippet(f"vin.multiline_edit('> ', {args})"), [Wait(">"), *typed(*keys)])
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


def test_edit_shows_initial_text_with_cursor_at_end(tty):
    run = tty(call_snippet("vin.multiline_edit('> ', 'one\\ntwo')"),
              [Wait("two"), Snapshot(), ctrl("d")])
    shot = run.snapshots[0]
    assert shot.screen[:2] == ["> one", "two"]
    assert shot.cursor == (3, 1)
    assert run.result["value"] == "one\ntwo"


AUTORETURN_CASES = [
    ("typed option returns without enter", "['yes', 'no']", ["y", 0.1, "e", 0.1, "s"], "yes"),
    ("the other option", "('yes', 'no')", ["n", "o"], "no"),
    ("a trailing blank does not match", "['yes', 'no']", ["es ", HOME, "y", 0.2, ENTER], "yes "),
    ("case matters", "['yes', 'no']", ["Yes", 0.2, ENTER], "Yes"),
    ("no options behaves like multiline_input", "[]",
     ["yes", ctrl("n"), "no", 0.2, ENTER], "yes\nno"),
    ("the empty option returns at once", "['x', '']", [], ""),
    ("an option reached by deleting", "['ab']", ["abc", 0.2, BACKSPACE], "ab"),
]


@pytest.mark.parametrize("options,keys,expected", [c[1:] for c in AUTORETURN_CASES],
                         ids=[c[0] for c in AUTORETURN_CASES])
def test_autoreturn(tty, options, keys, expected):
    code = call_snippet(f"vin.multiline_input_autoreturn('? ', {options})")
    run = tty(code, [Wait("?"), *typed(*keys)])
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": expected, "restored": True}


def test_autoreturn_ends_right_after_drawing_the_match(tty):
    code = "result = vin.multiline_input_autoreturn('? ', ['yes'])\nprint('after')"
    run = tty(code, [Wait("?"), "ye", 0.2, "s"])
    assert run.result == "yes"
    assert run.screen[:2] == ["? yes", "after"]
    # The frame showing the match is drawn (the "s" alone), then the run
    # ends below it and turns bracketed paste off. (The terminal's output
    # processing sends each LF as CR LF.)
    tail = run.output[run.output.rindex(b"s"):]
    assert re.match(rb"s\r+\n\x1b\[\?2004lafter", tail), tail


def test_empty_option_returns_before_any_key(tty):
    run = tty(call_snippet("_timed(vin.multiline_input_autoreturn('', ['']))", setup=TIMED), [])
    value, elapsed = run.result["value"]
    assert value == "" and elapsed < 1.0


def test_screen_shows_prompt_wrapped_text_and_cursor(tty):
    code = "result = vin.multiline_input('> ')\nprint('after')"
    run = tty(code, [Wait(">"), "hello world foo bar baz", Wait("baz"), Snapshot(),
                     CTRL_UP, Snapshot(), ENTER], cols=20)
    end, start = run.snapshots
    assert end.screen[:3] == ["> hello world foo", "bar baz", ""]
    assert end.cursor == (7, 1)
    assert start.cursor == (2, 0)
    assert run.result == "hello world foo bar baz"
    # Later output starts on the line below the frame.
    assert run.screen[:3] == ["> hello world foo", "bar baz", "after"]


def test_wide_and_combining_characters_on_screen(tty):
    run = tty("result = vin.multiline_input('> ')",
              [Wait(">"), "日本e\u0301x", Wait("x"), Snapshot(), LEFT, 0.05, Snapshot(), ENTER])
    typed_shot, left_shot = run.snapshots
    # pyte folds the combining mark into its base cell (NFC); the bytes
    # written are the typed ones.
    assert typed_shot.screen[0] == "> 日本\u00e9x"
    assert "e\u0301x".encode() in run.output
    # Two double-width characters, one cluster of width 1, then x.
    assert typed_shot.cursor == (2 + 4 + 1 + 1, 0)
    assert left_shot.cursor == (7, 0)
    assert run.result == "日本e\u0301x"


def test_multiline_frame_is_redrawn_in_place(tty):
    code = "print('earlier output')\nresult = vin.multiline_input('> ')"
    run = tty(code, [Wait(">"), "one", ctrl("n"), "two", ctrl("n"), "three", Wait("three"),
                     CTRL_UP, ctrl("k"), 0.1, ctrl("d")])
    assert run.screen[:4] == ["earlier output", ">", "two", "three"]
    assert run.result == "\ntwo\nthree"


# Snippet set-up: _timed(value) gives [value, seconds since the snippet began].
TIMED = """
import time
_t0 = time.monotonic()
def _timed(value):
    return [value, time.monotonic() - _t0]
"""

TIMEOUT_CALLS = {
    "input": "vin.multiline_input('> ', timeout_ms=500)",
    "edit": "vin.multiline_edit('> ', 'abc', timeout_ms=500)",
    "autoreturn": "vin.multiline_input_autoreturn('> ', ['x'], 500)",
}


@pytest.mark.parametrize("call", TIMEOUT_CALLS.values(), ids=TIMEOUT_CALLS.keys())
def test_idle_timeout_returns_the_sentinel(tty, call):
    run = tty(call_snippet(f"_timed({call})", setup=TIMED), [Wait(">")])
    value, elapsed = run.result["value"]
    assert value == "VESK_TIMEOUT_ERROR"
    assert 0.45 <= elapsed < 2.0
    assert run.result["restored"]




def test_keys_restart_the_idle_timer(tty):
    code = call_snippet("_timed(vin.multiline_input('> ', 600))", setup=TIMED)
    keys = [Wait(">")]
    for key in [TAB, LEFT, TAB, b"\x1b[5~", TAB, TAB]:
        keys += [0.35, key]
    run = tty(code, keys)
    value, elapsed = run.result["value"]
    assert value == "VESK_TIMEOUT_ERROR"
    # Six keys 0.35 s apart, each well inside the 0.6 s timeout.
    assert elapsed >= 6 * 0.35 + 0.55


@pytest.mark.parametrize("timeout_ms", [0, -1000])
def test_no_timeout_when_not_positive(tty, timeout_ms):
    code = call_snippet(f"_timed(vin.multiline_input('> ', {timeout_ms}))", setup=TIMED)
    run = tty(code, [Wait(">"), 1.5, "still here", ENTER])
    value, elapsed = run.result["value"]
    assert value == "still here"
    assert elapsed >= 1.5
