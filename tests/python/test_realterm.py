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
