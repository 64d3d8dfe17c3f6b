"""The editor in real terminal emulators: tmux and xterm show the frame below
the program's earlier output, take typed keys and give the terminal back."""

from realterm import tmux_term, x_display, xterm_term  # noqa: F401 (fixtures)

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
