"""What the drawn frames look like on a terminal (rendered by pyte): wrapping
at the edge, escape bytes in the text, and the viewport of a tall text."""

import pytest

from conftest import Snapshot, Wait
from editor_keys import CTRL_UP, ctrl

pytestmark = pytest.mark.pty


def edit(text: str) -> str:
    return f"result = vin.multiline_edit('', {ascii(text)})"


# (id, initial text, columns, rows shown, cursor (x, y) with the text's cursor at its end)
SCREEN_CASES = [
    ("wide character moves whole to the next row", "abcdefghi日", 10,
     ["abcdefghi", "日"], (2, 1)),
    ("tab reaching the edge continues on the next row", "abcdefgh\tx", 10,
     ["abcdefgh", "  x"], (3, 1)),
    ("word wrap at the last space", "hello world foo", 10, ["hello", "world foo"], (9, 1)),
    ("exact fill: the cursor waits where the next character goes", "abcdefghij", 10,
     ["abcdefghij", ""], (0, 1)),
    ("escape sequences in the text are shown, not obeyed", "a\x1b[2Jb\x1b[8mc\x1b[1Ad", 80,
     ["a?[2Jb?[8mc?[1Ad", ""], (16, 0)),
    ("a C1 CSI in the text is shown, not obeyed", "ab\u009b2Jcd", 80, ["ab?2Jcd", ""], (7, 0)),
    ("control bytes wrap at the edge like characters", "abcdefgh\x01\x02\x03x", 10,
     ["abcdefgh??", "?x"], (2, 1)),
    ("emoji and symbols are drawn as themselves", "\u2713 done \u2605 \u2665 \u26a0 \u2728 \U0001F600!",
     80, ["\u2713 done \u2605 \u2665 \u26a0 \u2728 \U0001F600!", ""], (19, 0)),
    ("a wide emoji moves whole to the next row", "abcdefghi\U0001F600", 10,
     ["abcdefghi", "\U0001F600"], (2, 1)),
    # pyte composes the mark into its character
    ("CJK, a Hangul syllable and a combining mark", "\u65e5\ud55c e\u0301x", 80,
     ["\u65e5\ud55c \u00e9x", ""], (7, 0)),
]


@pytest.mark.parametrize("text,cols,rows,cursor", [c[1:] for c in SCREEN_CASES],
                         ids=[c[0] for c in SCREEN_CASES])
def test_edited_text_on_screen(tty, text, cols, rows, cursor):
    last = rows[-1] or rows[-2]
    run = tty(edit(text), [Wait(last[-1]), Snapshot(), ctrl("d")], cols=cols)
    shot = run.snapshots[0]
    assert shot.screen[:len(rows)] == rows
    assert shot.cursor == cursor
    assert run.result == text


def test_prompt_and_paste_summary_show_their_emoji(tty):
    pasted = "\U0001F916 " + "word " * 40 + "end \u2728"
    code = "result = vin.multiline_input('\\U0001F916 > ', 0)"
    run = tty(code, [Wait("\U0001F916 >"), b"\x1b[200~" + pasted.encode() + b"\x1b[201~", Wait("words"),
                     Snapshot(), ctrl("d")])
    shot = run.snapshots[0]
    assert shot.screen[0].startswith("\U0001F916 > [\U0001F916 word word")
    assert "end \u2728: " in shot.screen[0]
    assert run.result == pasted


# pyte draws a skin-tone sequence and a flag apart, in 4 columns each, where
# Unicode says 2 (it cannot draw a ZWJ sequence at all).
THUMBS_UP = "\U0001F44D\U0001F3FD"
FLAG = "\U0001F1EF\U0001F1F5"


def test_widths_are_learned_from_a_terminal_that_answers(tty):
    # Once the answers are in, the frame is drawn again at pyte's widths:
    # the cursor, moved back into the text, stands where pyte has it.
    code = "result = vin.multiline_input('> ', 0)"
    typed = "[" + THUMBS_UP + "]" + FLAG + "x"
    run = tty(code, [Wait(">"), typed, Wait("x"), 0.3, "\x1b[D", 0.3, Snapshot(), ctrl("d")],
              answers=True)
    shot = run.snapshots[0]
    assert shot.screen[0] == "> " + typed
    assert shot.cursor == (2 + 1 + 4 + 1 + 4, 0)
    assert run.result == typed  # the answers are no text


def test_answers_that_come_as_the_run_ends_are_not_left_for_the_next_reader(tty):
    # The run ends on the key after the one that asked; the answers come
    # meanwhile and are read then, so that input() gets only what is typed.
    code = "a = vin.multiline_input('> ', 0)\nb = input()\nresult = [a, b]"
    run = tty(code, [Wait(">"), THUMBS_UP + "\r", 1.0, "x\r"], answers=True)
    assert run.result == [THUMBS_UP, "x"]


def test_a_terminal_that_never_answers_keeps_the_unicode_widths(tty):
    code = ("import time\nt = time.monotonic()\n"
            "text = vin.multiline_input('> ', 0)\n"
            "result = [text, time.monotonic() - t]")
    typed = "[" + THUMBS_UP + "]"
    run = tty(code, [Wait(">"), typed, Wait("]"), 0.5, ctrl("d")])
    assert run.result[0] == typed
    # The end of the run does not wait for answers once their time passed.
    assert run.result[1] < 2.0


def test_escape_bytes_in_the_text_leave_earlier_output_alone(tty):
    code = "print('earlier output')\n" + edit("\x1b[2J\x1b[H\x1b[8mhidden")
    run = tty(code, [Wait("hidden"), ctrl("d")])
    assert run.screen[:2] == ["earlier output", "?[2J?[H?[8mhidden"]
    assert b"\x1b[2J" not in run.output
    assert run.result == "\x1b[2J\x1b[H\x1b[8mhidden"


def test_tall_text_shows_the_screenful_around_the_cursor(tty):
    text = "\n".join(f"line{i}" for i in range(1, 9))
    run = tty(edit(text), [Wait("line8"), Snapshot(), CTRL_UP, Wait("line1"), Snapshot(), ctrl("d")],
              rows=5)
    at_end, at_start = run.snapshots
    assert at_end.screen == ["line4", "line5", "line6", "line7", "line8"]
    assert at_end.cursor == (5, 4)
    assert at_start.screen == ["line1", "line2", "line3", "line4", "line5"]
    assert at_start.cursor == (0, 0)


# Keys typed one after another onto one character: zero-width spaces (each a
# cluster of its own, drawn onto the cell before it) and combining marks (one
# cluster that grows). Plain letters are the measure.
ZERO_WIDTH_KEYS = [("zero-width spaces", "\u200b"), ("combining marks", "\u0301")]
TYPED = """
import resource
def _cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
_cpu0 = _cpu()
_text = vin.multiline_input('> ')
result = {"cpu": _cpu() - _cpu0, "length": len(_text)}
"""


@pytest.mark.slow
@pytest.mark.parametrize("key", [c[1] for c in ZERO_WIDTH_KEYS], ids=[c[0] for c in ZERO_WIDTH_KEYS])
def test_zero_width_keys_cost_output_in_proportion_to_the_keys(tty, key):
    count = 4000

    def typed(char):
        # In pieces, so that the keys come one by one, not as one burst.
        keys = [Wait(">")]
        for _ in range(count // 200):
            keys += [("a" + char * 199) if not keys[1:] else char * 200, 0.01]
        return keys + [b"\r"]

    plain = tty(TYPED, typed("b"), screen_bytes=1 << 16, timeout=120)
    zero = tty(TYPED, typed(key), screen_bytes=1 << 16, timeout=120)
    assert plain.error is None and zero.error is None, (plain.error, zero.error)
    assert plain.result["length"] == zero.result["length"] == count
    # A key's cost is bounded whatever came before it on the cell.
    assert zero.output_size < 20 * plain.output_size, (zero.output_size, plain.output_size)
    assert zero.result["cpu"] < 2.0, zero.result


# Of the control sequences in a prompt only colours and attributes (SGR)
# reach the terminal; every other one is shown with "?" for its ESC.
PROMPT_SEQUENCES = [
    ("mouse reporting", "\x1b[?1000h"),
    ("alternate screen", "\x1b[?1049h"),
    ("hidden cursor", "\x1b[?25l"),
    ("clear screen", "\x1b[2J"),
    ("cursor position query", "\x1b[6n"),
    ("keyboard setting ending in m", "\x1b[>4;1m"),
]


@pytest.mark.parametrize("sequence", [c[1] for c in PROMPT_SEQUENCES],
                         ids=[c[0] for c in PROMPT_SEQUENCES])
def test_prompt_passes_only_colours(tty, sequence):
    prompt = f"\x1b[1;31mred\x1b[m {sequence}> "
    run = tty(f"result = vin.multiline_input({ascii(prompt)})", [Wait(">"), "x", b"\r"])
    assert run.error is None, run.error
    assert run.result == "x"
    assert sequence.encode() not in run.output
    assert b"\x1b[1;31mred" in run.output
    assert run.screen[0] == "red ?" + sequence[1:] + "> x"
