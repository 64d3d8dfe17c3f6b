"""The editor in real terminal emulators: tmux and xterm show the frame below
the program's earlier output, take typed keys and give the terminal back."""

import pytest

from realterm import kitty_term, tmux_term, x_display, xterm_term  # noqa: F401 (fixtures)

pytestmark = pytest.mark.realterm

EARLIER = 'print("one"); print("two"); print("three")\n'


def test_tmux_smoke(tmux_term):
    term = tmux_term(cols=40, rows=10)
    term.start_python(EARLIER + 'result = vin.multiline_input("> ")')
    term.wait_for(">")
    term.send_text("hello")
    term.wait_for("> hello")
    assert term.cursor() == (7, 3)
    term.send_hex(b"\x1b[D")  # Left
    term.send_text("X")
    term.send_keys("Enter")
    assert term.wait_exit() == 0
    assert term.result() == "hellXo"
    assert term.text() == "one\ntwo\nthree\n> hellXo"
    assert " icanon " in f" {term.tty_modes()} "


def test_tmux_print_above_from_a_thread(tmux_term):
    # Lines printed from another thread while the user types go above the
    # frame; the frame is drawn again below them, the edit goes on.
    term = tmux_term(cols=40, rows=10)
    term.start_python(EARLIER + """
import threading, time
def talk():
    time.sleep(0.8)
    vin.print_above("tick 1")
    time.sleep(0.3)
    vin.print_above("tick 2\\ntick 3\\n")
threading.Thread(target=talk, daemon=True).start()
result = vin.multiline_input("> ")
""")
    term.wait_for(">")
    term.send_text("hello")
    term.wait_for("tick 3")
    term.wait_for("> hello")
    term.wait_quiet()
    assert term.text() == "one\ntwo\nthree\ntick 1\ntick 2\ntick 3\n> hello"
    assert term.cursor() == (7, 6)
    term.send_text("X")
    term.send_keys("Enter")
    assert term.wait_exit() == 0
    assert term.result() == "helloX"


STREAMED = EARLIER + """
import threading, time
words = ["The", " quick", " brown", " fox", " jumps", " over the lazy dog and runs\\n",
         "away", " again", " fast"]
def talk():
    time.sleep(0.8)
    for word in words:
        vin.print_above(word, end="")
        time.sleep(0.05)
threading.Thread(target=talk, daemon=True).start()
result = vin.multiline_edit("> ", "draft one\\ndraft two", False)
"""


@pytest.mark.parametrize("name", ["tmux", "kitty"])
def test_streamed_words_continue_their_line_above_the_frame(request, name):
    # Words printed with end="" make lines above the frame, wrapped where
    # the terminal wraps them; the frame at the bottom of the screen moves
    # down below each new row, the earlier output scrolling away.
    term = request.getfixturevalue(f"{name}_term")(cols=40, rows=7)
    term.start_python(STREAMED)
    term.wait_for("fast")
    term.wait_quiet()
    # kitty gives the text of a soft-wrapped line whole: the wrap is the
    # terminal's own.
    wrapped = "The quick brown fox jumps over the lazy" + (" " if name == "kitty" else "\n")
    assert term.text() == ("two\nthree\n" + wrapped + "dog and runs\naway again fast\n"
                           "> draft one\ndraft two")
    assert term.cursor() == (9, 6)
    term.send_text("!")
    term.wait_for("draft two!")
    term.send_keys("Enter" if name == "tmux" else "Return")
    assert term.wait_exit() == 0
    assert term.result() == "draft one\ndraft two!"


def test_xterm_smoke(xterm_term):
    term = xterm_term(cols=40, rows=10)
    term.start_python(EARLIER + 'result = vin.multiline_input("> ")')
    term.wait_for(">")
    term.send_text("hello")
    term.wait_for("> hello")
    assert term.cursor() == (7, 3)
    term.send_keys("Left")
    term.send_text("X")
    term.send_keys("Return")
    assert term.wait_exit() == 0
    assert term.result() == "hellXo"
    assert term.text() == "one\ntwo\nthree\n> hellXo"


# -- resizing: one frame, the earlier output above it, no stale rows --------

TEXT = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda\nsecond line"
EDIT = EARLIER + f"result = vin.multiline_edit('> ', {TEXT!r})\n"

# (id, starting size, sizes after each resize), sizes as (cols, rows)
RESIZES = [
    ("narrow", (70, 12), [(30, 12)]),
    ("widen", (30, 12), [(70, 12)]),
    ("shorten", (70, 12), [(70, 5)]),
    ("grow", (30, 5), [(30, 12)]),
    ("narrow widen shorten grow", (70, 12), [(25, 12), (60, 12), (60, 4), (40, 14)]),
]


def fresh_screen(make, cols: int, rows: int) -> tuple[list[str], tuple[int, int]]:
    """What the same program shows when started at this size."""
    term = make(cols=cols, rows=rows)
    term.start_python(EDIT)
    term.wait_for("second line")
    lines = term.wait_quiet()
    cursor = term.cursor()
    term.close()
    return lines, cursor


def check_resizes(make, size, resizes, key):
    term = make(cols=size[0], rows=size[1])
    term.start_python(EDIT)
    term.wait_for("second line")
    for cols, rows in resizes:
        # No key: the run wakes up for the size change and redraws at once.
        term.resize(cols, rows)
        shown = term.wait_quiet()
        expected, cursor = fresh_screen(make, cols, rows)
        while expected and not expected[-1]:
            expected.pop()
        # The earlier output may have been scrolled away at the top, by the
        # terminal itself: what is left is the end of what a fresh start shows.
        scrolled = 0
        while shown[: len(expected) - scrolled] != expected[scrolled:] and scrolled < 3:
            scrolled += 1
        assert shown[: len(expected) - scrolled] == expected[scrolled:], (
            f"at {cols}x{rows}:\n" + "\n".join(shown) + "\n-- expected --\n" + "\n".join(expected))
        assert not any(shown[len(expected) - scrolled:]), "stale rows:\n" + "\n".join(shown)
        assert term.cursor() == (cursor[0], cursor[1] - scrolled)
    term.send_keys(key)


@pytest.mark.parametrize("size,resizes", [c[1:] for c in RESIZES], ids=[c[0] for c in RESIZES])
def test_tmux_resize_repairs_the_screen(tmux_term, size, resizes):
    check_resizes(tmux_term, size, resizes, "End")


@pytest.mark.parametrize("size,resizes", [c[1:] for c in RESIZES], ids=[c[0] for c in RESIZES])
def test_xterm_resize_repairs_the_screen(xterm_term, size, resizes):
    check_resizes(xterm_term, size, resizes, "End")


def test_exact_width_rows_keep_their_last_character(tmux_term, xterm_term):
    text = "".join(chr(ord("a") + i % 26) for i in range(100))
    for make in (tmux_term, xterm_term):
        term = make(cols=40, rows=8)
        term.start_python(f"result = vin.multiline_edit('', {text[:80]!r})")
        term.wait_for(text[40:80])
        # Full rows: the cursor waits at the start of the row below.
        assert term.wait_quiet()[:3] == [text[:40], text[40:80], ""]
        assert term.cursor() == (0, 2)
        term.send_text(text[80:])
        term.wait_for(text[80:])
        assert term.wait_quiet()[:3] == [text[:40], text[40:80], text[80:]]
        assert term.cursor() == (20, 2)


# Undo and yank as the two terminals send them: Ctrl+/ in xterm and Ctrl+_
# in tmux both arrive as the byte 0x1F.
UNDO_KEYS = {"tmux": ("C-w", "C-_", "C-y", "Enter"),
             "xterm": ("ctrl+w", "ctrl+slash", "ctrl+y", "Return")}


def _undo_and_yank(term, keys):
    kill, undo, yank, enter = keys
    term.start_python('result = vin.multiline_input("> ")')
    term.wait_for(">")
    term.send_text("one two")
    term.wait_for("> one two")
    term.send_keys(kill)
    term.send_keys(undo)
    term.send_text("!")
    term.wait_for("> one two!")
    term.send_keys(kill)
    term.send_keys(kill)  # "two!", then "one " joins in front
    term.send_keys(yank)
    term.send_keys(enter)
    assert term.wait_exit() == 0
    assert term.result() == "one two!"


def test_tmux_undo_and_yank(tmux_term):
    _undo_and_yank(tmux_term(cols=40, rows=10), UNDO_KEYS["tmux"])


def test_xterm_undo_and_yank(xterm_term):
    _undo_and_yank(xterm_term(cols=40, rows=10), UNDO_KEYS["xterm"])
