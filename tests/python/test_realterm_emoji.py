"""Grapheme clusters in tmux, xterm and kitty: each drawn as itself, with
the cursor where the terminal has it (the editor learns each terminal's
widths of the clusters terminals disagree on)."""

from __future__ import annotations

import time
import unicodedata

import pytest

from realterm import kitty_term, tmux_term, x_display, xterm_term  # noqa: F401 (fixtures)

pytestmark = pytest.mark.realterm

CORPUS = {
    "wide emoji": "\U0001F600",
    "VS16 heart": "\u2764\ufe0f",
    "skin tone": "\U0001F44D\U0001F3FD",
    "ZWJ family": "\U0001F468\u200d\U0001F469\u200d\U0001F467",
    "flag": "\U0001F1EF\U0001F1F5",
    "keycap": "1\ufe0f\u20e3",
    "combining mark": "e\u0301",
    "CJK": "\u65e5",
    "Hangul syllable": "\ud55c",
    "text-presentation symbol": "\u2713",
}

INPUT = "result = vin.multiline_input('> ', 0)"


def normal(line: str) -> str:
    """A row as text, whatever the screen dump did to it: combining marks
    composed, the filler of a wide character's second cell (U+FFFF) and
    zero width joiners dropped (xterm's print does all three)."""
    return unicodedata.normalize("NFC", line.replace("\uffff", "").replace("\u200d", ""))


def make(kind, request):
    return request.getfixturevalue(f"{kind}_term")


def settle(term, kind: str) -> None:
    """Waits for the screen to settle. xterm's cursor is found as the one
    dark cell of a window dump, which emoji in its font defeat: a pause."""
    if kind == "xterm":
        time.sleep(1.0)
    else:
        term.wait_quiet(0.5)


def type_text(term, kind: str, text: str) -> None:
    if kind == "tmux":
        term.tmux("send-keys", "-t", "s", "-l", text)
    else:
        term.send_text(text)  # ASCII only: xdotool types nothing beyond the BMP reliably


@pytest.mark.parametrize("kind", ["tmux", "xterm", "kitty"])
def test_corpus_is_drawn_as_itself_and_markers_land_beside_each_cluster(kind, request):
    # Each cluster between "<" and ">" on a row of its own, given as the
    # initial text (typing characters beyond the BMP through X is not
    # reliable). On each row from the last up, End, Left and "|": the bar
    # must land between the cluster and ">", which it does only where the
    # editor's idea of the cluster's width is the terminal's.
    corpus = dict(CORPUS)
    rows = ["<" + cluster + ">" for cluster in corpus.values()]
    term = make(kind, request)(cols=40, rows=len(rows) + 3)
    term.start_python(f"result = vin.multiline_edit('> ', {ascii(chr(10).join(rows))}, True, 0)")
    term.wait_for(">")
    term.wait_quiet(0.5)
    for k in reversed(range(len(rows))):
        term.send_keys("End", "Left")
        type_text(term, kind, "|")
        rows[k] = rows[k][:-1] + "|>"
        if k > 0:
            term.send_keys("Up")
    term.wait_quiet(0.5)
    want = ["> " + rows[0]] + rows[1:]
    assert [normal(line) for line in term.screen()[: len(want)]] == [normal(r) for r in want]
    term.send_keys("C-d" if kind == "tmux" else "ctrl+d")
    term.wait_exit()
    assert term.result() == "\n".join(rows)


@pytest.mark.parametrize("kind", ["tmux", "xterm", "kitty"])
def test_a_row_filled_by_wide_emoji_wraps_where_the_terminal_wraps(kind, request):
    # "> " and five emoji fill the 12 columns; the sixth starts row two.
    term = make(kind, request)(cols=12, rows=6)
    text = "\U0001F600" * 6 + "x"
    term.start_python(f"result = vin.multiline_edit('> ', {ascii(text)}, True, 0)")
    term.wait_for("x")
    settle(term, kind)
    assert [normal(line) for line in term.screen()[:2]] == ["> " + "\U0001F600" * 5, "\U0001F600x"]
    if kind != "xterm":
        assert term.cursor() == (3, 1)
    # Left twice: back over the "x" and the emoji, to the start of row two.
    term.send_keys("Left", "Left")
    type_text(term, kind, "|")
    settle(term, kind)
    assert [normal(line) for line in term.screen()[:2]] == ["> " + "\U0001F600" * 5,
                                                            "|\U0001F600x"]
    term.send_keys("C-d" if kind == "tmux" else "ctrl+d")
    term.wait_exit()
    assert term.result() == "\U0001F600" * 5 + "|\U0001F600x"


def test_paste_summary_shows_its_emoji(tmux_term):  # noqa: F811
    term = tmux_term(cols=100, rows=6)
    term.start_python(INPUT)
    term.wait_for(">")
    pasted = "\U0001F916 " + "word " * 40 + "end \u2728"
    term.paste(pasted)
    term.wait_for("words")
    line = term.screen()[0]
    assert line.startswith("> [\U0001F916 word word")
    assert "end \u2728: " in line
    term.send_keys("C-d")
    term.wait_exit()
    assert term.result() == pasted


# A line of mixed emoji longer than the frame leaves room beside: the widths
# are learned all the same (the probes take a row of the frame, drawn again
# at once), so a marker typed 14 clusters from the end, then one at the end,
# land where they belong, with no ghost of a cluster left on screen.
MIXED = ("thanks for the update, see you soon \U0001F600 \u2764\ufe0f \U0001F44D\U0001F3FD "
         "\U0001F468\u200d\U0001F469\u200d\U0001F467 \U0001F1E9\U0001F1EA 1\ufe0f\u20e3 "
         "\u00e9 \u4e2d\u6587 \ud55c\uae00")


@pytest.mark.parametrize("cols", [80, 40])
@pytest.mark.parametrize("kind", ["tmux", "xterm", "kitty"])
def test_a_long_line_of_mixed_emoji_is_drawn_as_itself(kind, cols, request):
    term = make(kind, request)(cols=cols, rows=8)
    term.start_python(f"result = vin.multiline_edit('> ', {ascii(MIXED)}, True, 0)")
    term.wait_for("> thanks")
    settle(term, kind)

    def shown() -> str:
        # The line's rows joined: a row may end in a blank the dump strips,
        # or leave a cell where a wide character did not fit, so the
        # blanks are not compared.
        return normal("".join(term.screen())).replace(" ", "")

    assert shown() == normal("> " + MIXED).replace(" ", "")
    for _ in range(14):
        term.send_keys("Left")
    type_text(term, kind, "|")
    settle(term, kind)
    # Fourteen clusters back from the end (the last seven and the blanks
    # before them): right after the thumb with its skin tone.
    at = MIXED.index("\U0001F3FD") + 1
    before = MIXED[:at] + "|" + MIXED[at:]
    assert shown() == normal("> " + before).replace(" ", "")
    term.send_keys("End")
    type_text(term, kind, "|")
    settle(term, kind)
    assert shown() == normal("> " + before + "|").replace(" ", "")
    term.send_keys("C-d" if kind == "tmux" else "ctrl+d")
    term.wait_exit()
    assert term.result() == before + "|"
