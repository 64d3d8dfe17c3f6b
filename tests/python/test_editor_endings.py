"""How editor calls end: Ctrl+C and signals, threads and the GIL, argument
conversion, and failures (no terminal, output gone, terminal gone). Every
ending must leave the terminal's attributes as they were."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

import _vesk_prompt.input as vin
from conftest import CloseMaster, Wait
from editor_keys import ENTER, call_snippet, ctrl, stdin_closed_after

CTRL_C_CASES = [
    ("input", "vin.multiline_input('> ')", ""),
    ("edit", "vin.multiline_edit('> ', 'abc')", None),
    ("autoreturn", "vin.multiline_input_autoreturn('> ', ['x'])", ""),
]


@pytest.mark.pty
@pytest.mark.parametrize("call", [c[1] for c in CTRL_C_CASES], ids=[c[0] for c in CTRL_C_CASES])
def test_ctrl_c_raises_keyboard_interrupt(tty, call):
    run = tty(call_snippet(call), [Wait(">"), "typed", ctrl("c")])
    assert run.result == {"kind": "KeyboardInterrupt", "value": "", "restored": True}


@pytest.mark.pty
@pytest.mark.parametrize("call,expected", [c[1:] for c in CTRL_C_CASES],
                         ids=[c[0] for c in CTRL_C_CASES])
def test_ctrl_c_with_sigint_ignored_returns_the_empty_result(tty, call, expected):
    setup = "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)"
    run = tty(call_snippet(call, setup), [Wait(">"), "typed", ctrl("c")])
    assert run.result == {"kind": "value", "value": expected, "restored": True}


@pytest.mark.pty
def test_ctrl_c_on_a_second_thread_returns_the_result_there(tty):
    code = """
    import threading
    out = {}
    def work():
        out["value"] = vin.multiline_edit('> ', 'abc')
    worker = threading.Thread(target=work)
    worker.start()
    interrupted = False
    try:
        worker.join()
        # The handler runs in the main thread at its next chance.
        for _ in range(100):
            threading.Event().wait(0.01)
    except KeyboardInterrupt:
        interrupted = True
    worker.join()
    result = {"value": out.get("value", "missing"), "main_interrupted": interrupted}
    """
    run = tty(textwrap.dedent(code), [Wait(">"), ctrl("c")])
    assert run.error is None, run.error
    assert run.result == {"value": None, "main_interrupted": True}


@pytest.mark.pty
def test_gil_is_released_during_a_run(tty):
    code = """
    import threading, time
    count = 0
    stop = False
    def counter():
        global count
        while not stop:
            count += 1
            time.sleep(0.001)
    thread = threading.Thread(target=counter)
    thread.start()
    time.sleep(0.05)
    before = count
    value = vin.multiline_input('> ')
    during = count - before
    stop = True
    thread.join()
    result = [value, during]
    """
    run = tty(textwrap.dedent(code), [Wait(">"), 0.5, "x", ENTER])
    value, during = run.result
    assert value == "x"
    assert during > 50  # about 0.5 s of 1 ms naps


@pytest.fixture
def stdin_not_a_tty():
    """Puts /dev/null on descriptor 0 for the test, so a call that gets past
    argument conversion fails fast with the no-terminal error."""
    saved = os.dup(0)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.close(null)
    try:
        yield
    finally:
        os.dup2(saved, 0)
        os.close(saved)


NOT_A_TTY = "stdin is not a TTY: Inappropriate ioctl for device"

ACCEPTED_ARGUMENTS = [
    ("largest timeout", lambda: vin.multiline_input("> ", 2147483647)),
    ("negative timeout", lambda: vin.multiline_input("> ", timeout_ms=-5)),
    ("bytes prompt", lambda: vin.multiline_input(b"\xce\xbb> ")),
    ("options as a tuple", lambda: vin.multiline_input_autoreturn("> ", ("a", "b"))),
    ("edit keywords", lambda: vin.multiline_edit(prompt="> ", initial="x", enter_newline=False,
                                                 timeout_ms=1)),
]


@pytest.mark.parametrize("call", [c[1] for c in ACCEPTED_ARGUMENTS],
                         ids=[c[0] for c in ACCEPTED_ARGUMENTS])
def test_accepted_arguments_reach_the_editor(stdin_not_a_tty, call):
    with pytest.raises(RuntimeError, match=f"^{NOT_A_TTY}$"):
        call()


REJECTED_ARGUMENTS = [
    ("timeout too large", lambda: vin.multiline_input("> ", 2147483648)),
    ("timeout too small", lambda: vin.multiline_input("> ", -2147483649)),
    ("float timeout", lambda: vin.multiline_input("> ", 1.5)),
    ("options as a str", lambda: vin.multiline_input_autoreturn("> ", "yes")),
    ("non-str option", lambda: vin.multiline_input_autoreturn("> ", ["yes", 1])),
    ("missing initial", lambda: vin.multiline_edit("> ")),
]


@pytest.mark.parametrize("call", [c[1] for c in REJECTED_ARGUMENTS],
                         ids=[c[0] for c in REJECTED_ARGUMENTS])
def test_rejected_arguments_raise_type_error(stdin_not_a_tty, call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.pty
def test_bytes_prompt_is_drawn_as_its_bytes(tty):
    run = tty("result = vin.multiline_input(b'\\xce\\xbb> ')", [Wait("λ>"), "x", ENTER])
    assert run.screen[0] == "λ> x"
    assert run.result == "x"


def test_stdin_not_a_tty_raises_and_still_sets_the_locale():
    code = """
    import locale
    import _vesk_prompt.input as vin
    locale.setlocale(locale.LC_CTYPE, "C")
    try:
        vin.multiline_input("> ")
    except RuntimeError as exc:
        print(exc)
    print(locale.setlocale(locale.LC_CTYPE))
    """
    env = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=env, timeout=20)
    assert done.stdout.splitlines() == [NOT_A_TTY, "C.UTF-8"]


@pytest.mark.pty
def test_stdout_redirected_to_a_file_the_editor_draws_on_the_terminal(tty, tmp_path):
    # The program prints the returned text: that is all the file gets. The
    # frame is on the terminal, at the terminal's width.
    out = tmp_path / "out"
    code = call_snippet("vin.multiline_input('> ')") + "\nprint(result['value'])\n"
    run = tty(code, [Wait(">"), "a" * 50, Wait("a" * 12), ENTER, 0.3], cols=40,
              stdout_to=str(out))
    assert run.result == {"kind": "value", "value": "a" * 50, "restored": True}
    assert out.read_bytes() == b"a" * 50 + b"\n"
    assert run.screen[:2] == ["> " + "a" * 38, "a" * 12]
    assert run.output.startswith(b"\x1b[?2004h")
    assert run.output.endswith(b"\n\x1b[?2004l")


@pytest.mark.pty
def test_stdout_a_pipe_nobody_reads_leaves_the_editor_alone(tty):
    # Descriptor 1 is a pipe whose reader is gone: the editor draws on the
    # terminal it reads, so nothing it writes meets the broken pipe.
    setup = """
    import os
    _r, _w = os.pipe()
    os.close(_r)
    _saved_stdout = os.dup(1)
    os.dup2(_w, 1)
    """
    code = call_snippet("vin.multiline_input('> ')", textwrap.dedent(setup))
    code += "\nos.dup2(_saved_stdout, 1)\n"
    run = tty(code, [Wait(">"), "a", 0.3, "b", 0.3, "c", Wait("> abc"), ENTER])
    assert run.result == {"kind": "value", "value": "abc", "restored": True}


# Runs the editor and reports how it ended, its wall time and its CPU time.
TIMED_INPUT = """
wall, cpu = time.monotonic(), time.process_time()
try:
    vin.multiline_input('> ')
    outcome = "returned"
except (RuntimeError, EOFError) as exc:
    outcome = f"{type(exc).__name__}: {exc}"
result = [outcome, time.monotonic() - wall, time.process_time() - cpu]
"""


@pytest.mark.pty
def test_terminal_gone_ends_the_run_quickly_without_spinning(tty):
    code = textwrap.dedent("""
    import signal, time
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    """) + TIMED_INPUT
    run = tty(code, [Wait(">"), 0.2, CloseMaster()])
    outcome, wall, cpu = run.result
    # A hang-up is the end of input, as for input(), naming the terminal.
    assert re.fullmatch(r"EOFError: /dev/pts/\d+: the terminal is gone .*", outcome), outcome
    assert wall < 0.2 + 1.0
    assert cpu < 0.3


ENDINGS = [
    ("submit", "vin.multiline_input('> ')", ["x", ENTER], "value"),
    ("edit abort", "vin.multiline_edit('> ', 'x')", [ctrl("a")], "value"),
    ("auto-return", "vin.multiline_input_autoreturn('> ', ['x'])", ["x"], "value"),
    ("timeout", "vin.multiline_input('> ', 200)", [], "value"),
    ("ctrl+c", "vin.multiline_input('> ')", [ctrl("c")], "KeyboardInterrupt"),
]


@pytest.mark.pty
@pytest.mark.parametrize("call,keys,kind", [c[1:] for c in ENDINGS], ids=[c[0] for c in ENDINGS])
def test_terminal_attributes_restored_and_cooked_afterwards(tty, call, keys, kind):
    # After the run the terminal is back in canonical mode with echo: a line
    # typed now is echoed by the terminal and read whole by input().
    code = call_snippet(call) + "\nresult['line'] = input()\n"
    run = tty(code, [Wait(">"), *keys, 0.3, "cooked line\r"])
    assert run.result["kind"] == kind
    assert run.result["restored"] is True
    assert run.result["line"] == "cooked line"
    assert "cooked line" in run.text


@pytest.mark.pty
def test_persistent_poll_error_ends_the_run_instead_of_spinning(tty):
    # Descriptor 0 is closed under the running editor and its wait is
    # interrupted: from then on poll reports POLLNVAL at once on every turn.
    code = stdin_closed_after(0.5) + TIMED_INPUT
    run = tty(code, [Wait(">")])
    outcome, wall, cpu = run.result
    assert re.fullmatch(r"EOFError: /dev/pts/\d+: the terminal is gone .*", outcome), outcome
    assert wall < 0.5 + 1.0
    assert cpu < 0.3
