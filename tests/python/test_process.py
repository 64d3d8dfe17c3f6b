"""The editor as a citizen of its process: signal handlers of the program run
during an edit, signals that kill the process give the terminal back first,
Ctrl+Z and outside stops suspend and resume the run, only one run holds the
terminal at a time, and the interpreter may exit while a daemon thread edits.
Every ending compares the terminal's attributes (and, where the run's own
process goes on, its signal dispositions) with what they were before."""

import os
import re
import shlex
import signal
import sys
import textwrap

import pytest

from conftest import ResumeOutput, Wait
from editor_keys import ENTER, UP, ctrl
from realterm import _Child, _poll, tmux_term  # noqa: F401 (fixture)

# Sends signal argv[2] to process argv[1] after argv[3] seconds, from a
# process of its own, and prints the monotonic time (the machine's clock, the
# same in every process) at which it did.
SENDER = ("import os, sys, time; time.sleep(float(sys.argv[3])); "
          "print(time.monotonic(), flush=True); os.kill(int(sys.argv[1]), int(sys.argv[2]))")

# The signal dispositions of the process, as the kernel sees them: the
# ignored and the caught signals.
DISPOSITIONS = """
def _dispositions():
    with open("/proc/self/status") as status:
        return [line for line in status if line.startswith(("SigIgn", "SigCgt"))]
"""


def handled_snippet(sig: int, setup: str, delay: float = 0.5) -> str:
    """An edit in which another process sends `sig` after `delay` seconds.
    The result tells how the call ended, whether attributes and dispositions
    are as before, and the time from the signal to the first run of the
    handler (or, with no handler that records it, to the end of the call)."""
    return DISPOSITIONS + HANDLED.replace("{setup}", setup).format(
        sender=SENDER, sig=sig, delay=delay)


HANDLED = textwrap.dedent("""
    import os, signal, subprocess, sys, termios, time
    ran = []
    class Raised(Exception):
        pass
    {setup}
    _before = termios.tcgetattr(0), _dispositions()
    _sender = subprocess.Popen([sys.executable, "-c", {sender!r}, str(os.getpid()), "{sig}",
                                "{delay}"], stdout=subprocess.PIPE, text=True)
    try:
        _value, _kind = vin.multiline_input('> '), "value"
    except BaseException as exc:
        _value, _kind = str(exc), type(exc).__name__
    _ended = time.monotonic()
    _sent = float(_sender.stdout.read())
    _sender.wait()
    result = {{"kind": _kind, "value": _value,
              "restored": (termios.tcgetattr(0), _dispositions()) == _before,
              "delay": (ran[0] if ran else _ended) - _sent}}
    """)


RECORD = "def record(signum, frame):\n    ran.append(time.monotonic())\n"

# (id, signal, handler set-up, keys after the signal, expected kind and value)
HANDLED_CASES = [
    ("a handler that returns lets the edit go on", signal.SIGUSR1,
     RECORD + "signal.signal(signal.SIGUSR1, record)", ["d", ENTER], ("value", "abcd")),
    ("a handler that raises ends the call with its exception", signal.SIGTERM,
     RECORD + "def stop(signum, frame):\n    record(signum, frame)\n    raise Raised('stop')\n"
     "signal.signal(signal.SIGTERM, stop)", [], ("Raised", "stop")),
    ("the default SIGINT handler raises KeyboardInterrupt", signal.SIGINT, "", [],
     ("KeyboardInterrupt", "")),
    ("a handler for SIGWINCH runs during the edit", signal.SIGWINCH,
     RECORD + "signal.signal(signal.SIGWINCH, record)", ["d", ENTER], ("value", "abcd")),
]


@pytest.mark.pty
@pytest.mark.parametrize("sig,setup,keys,expected", [c[1:] for c in HANDLED_CASES],
                         ids=[c[0] for c in HANDLED_CASES])
def test_program_signal_handlers_run_during_an_edit(tty, sig, setup, keys, expected):
    run = tty(handled_snippet(int(sig), setup), [Wait(">"), "abc", 1.5, *keys])
    assert run.error is None, run.error
    assert (run.result["kind"], run.result["value"]) == expected
    assert run.result["restored"] is True
    # Without the check the handler waited for the next key, a second later.
    assert 0 <= run.result["delay"] < 0.5, run.result
    if expected[0] != "value":
        # The frame is finished: the cursor is on the line below it.
        assert run.screen[0] == "> abc"
        assert run.cursor == (0, 1)


@pytest.mark.pty
def test_frequent_handled_signals_lose_no_keys(tty):
    # A handler every 2 ms while a burst is typed: every key is taken, once,
    # and the handler runs during the run, not just once after it.
    code = textwrap.dedent("""
    import signal
    count = [0]
    def tick(signum, frame):
        count[0] += 1
    signal.signal(signal.SIGALRM, tick)
    signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    value = vin.multiline_input('> ')
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
    result = [value, count[0]]
    """)
    text = "the quick brown fox " * 50
    run = tty(code, [Wait(">"), *[text[i:i + 7] for i in range(0, len(text), 7)], 0.3, ENTER])
    assert run.error is None, run.error
    value, ticks = run.result
    assert value == text
    assert ticks > 5


# A process that runs the editor in a child on the same terminal and reports
# the child's wait status, whether the terminal's attributes are as before,
# and what the child wrote to its standard error.
OUTER = """
import subprocess, sys, termios
_before = termios.tcgetattr(0)
_done = subprocess.run([sys.executable, "-c", {inner!r}], stderr=subprocess.PIPE)
result = {{"status": _done.returncode, "restored": termios.tcgetattr(0) == _before,
          "stderr": _done.stderr.decode()}}
"""


def outer_snippet(inner: str) -> str:
    return OUTER.format(inner=textwrap.dedent(inner))


def killed_inner(setup: str) -> str:
    """An edit that writes its process id to the file VESK_PID_FILE names,
    for the test to send it a signal."""
    return textwrap.dedent("""
        import os, resource, signal
        import _vesk_prompt.input as vin
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        {setup}
        with open(os.environ["VESK_PID_FILE"], "w") as f:
            f.write(str(os.getpid()))
        print(repr(vin.multiline_input('> ')))
        """).format(setup=setup)


# (id, signal, the program's set-up)
DEADLY_CASES = [
    ("SIGTERM", signal.SIGTERM, ""),
    ("SIGHUP", signal.SIGHUP, ""),
    ("SIGQUIT", signal.SIGQUIT, ""),
    ("SIGINT at its default", signal.SIGINT, "signal.signal(signal.SIGINT, signal.SIG_DFL)"),
    ("SIGPIPE at its default", signal.SIGPIPE, "signal.signal(signal.SIGPIPE, signal.SIG_DFL)"),
]


@pytest.mark.pty
@pytest.mark.parametrize("sig,setup", [c[1:] for c in DEADLY_CASES],
                         ids=[c[0] for c in DEADLY_CASES])
def test_deadly_signal_restores_the_terminal_and_kills(tty, tmp_path, sig, setup):
    pid_file = tmp_path / "pid"
    # The signal comes once the screen shows every key taken: two lines, the
    # cursor moved up to the end of the first.
    run = tty(outer_snippet(killed_inner(setup)),
              [Wait(">"), "abc", ctrl("n"), "line2", UP, Wait("line2", cursor=(5, 0)),
               lambda: os.kill(int(pid_file.read_text()), sig)],
              env={"VESK_PID_FILE": str(pid_file)})
    assert run.error is None, run.error
    assert run.result["status"] == -sig, run.result
    assert run.result["restored"] is True
    # The frame stays, the cursor below it; bracketed paste is off. (The
    # terminal's output processing sends the LF as CR LF.)
    assert run.screen[:2] == ["> abc", "line2"]
    assert run.cursor == (0, 2)
    assert re.search(rb"\x1b\[\?2004l\x1b\[1B\r+\n$", run.output), run.output


@pytest.mark.pty
def test_deadly_signal_the_program_ignores_changes_nothing(tty):
    setup = "signal.signal(signal.SIGTERM, signal.SIG_IGN)"
    run = tty(handled_snippet(int(signal.SIGTERM), setup), [Wait(">"), "abc", 1.5, "d", ENTER])
    assert run.error is None, run.error
    assert run.result["kind"] == "value" and run.result["value"] == "abcd"
    assert run.result["restored"] is True


# ---- Ctrl+Z on the pseudo-terminal of the tests. The child leads a session
# of its own, an orphaned process group in which a stop signal at its default
# action is discarded: the run gives the terminal back, takes it again at once
# and draws the whole frame anew below.

# (id, the program's set-up, the screen at the end, whether the terminal was
# given back, whether the program's handler ran)
SUSPEND_CASES = [
    ("at the default it leaves and draws the frame anew", "",
     ["> abc", "> abcX"], True, False),
    ("ignored it does nothing", "signal.signal(signal.SIGTSTP, signal.SIG_IGN)",
     ["> abcX"], False, False),
    ("with a handler the handler runs", "signal.signal(signal.SIGTSTP, lambda *_: ran.append(1))",
     ["> abcX"], False, True),
]


@pytest.mark.pty
@pytest.mark.parametrize("setup,screen,left,handled", [c[1:] for c in SUSPEND_CASES],
                         ids=[c[0] for c in SUSPEND_CASES])
def test_ctrl_z_without_a_shell_to_stop_for(tty, setup, screen, left, handled):
    code = DISPOSITIONS + textwrap.dedent("""
    import signal, termios
    ran = []
    {setup}
    _before = termios.tcgetattr(0), _dispositions()
    _value = vin.multiline_input('> ')
    result = [_value, (termios.tcgetattr(0), _dispositions()) == _before, ran]
    """).replace("{setup}", setup)
    run = tty(code, [Wait(">"), "abc", ctrl("z"), 0.5, "X", 0.3, ENTER])
    assert run.error is None, run.error
    value, restored, ran = run.result
    assert value == "abcX"
    assert restored is True
    assert run.text == "\n".join(screen)
    # Bracketed paste goes off when the run ends, and before that only when
    # the run gave the terminal away for a stop.
    assert run.output.count(b"\x1b[?2004l") == (2 if left else 1)
    assert ran == ([1] if handled else [])


# ---- One run at a time.

@pytest.mark.pty
def test_second_call_while_one_runs_raises_at_once(tty):
    code = textwrap.dedent("""
    import termios, threading, time
    before = termios.tcgetattr(0)
    out = {}
    def first():
        out["first"] = vin.multiline_input('> ')
    worker = threading.Thread(target=first)
    worker.start()
    time.sleep(0.5)
    start = time.monotonic()
    for call in (lambda: vin.multiline_edit('2> ', 'x'),
                 lambda: vin.multiline_input_autoreturn('3> ', ['y'])):
        try:
            call()
            out.setdefault("second", []).append("returned")
        except RuntimeError as exc:
            out.setdefault("second", []).append(str(exc))
    out["seconds"] = time.monotonic() - start
    out["raw_meanwhile"] = termios.tcgetattr(0) != before
    worker.join()
    out["restored"] = termios.tcgetattr(0) == before
    result = out
    """)
    run = tty(code, [Wait(">"), "ab", 1.0, "c", ENTER])
    assert run.error is None, run.error
    busy = ("an editor call is already running in this process; "
            "only one can use the terminal at a time")
    assert run.result["second"] == [busy, busy]
    assert run.result["seconds"] < 0.5
    assert run.result["raw_meanwhile"] is True  # the first run kept its terminal
    assert run.result["first"] == "abc"
    assert run.result["restored"] is True
    assert run.text == "> abc"


# ---- Forked children during an edit.

@pytest.mark.pty
def test_forked_children_leave_the_edit_alone(tty):
    """A child forked while a thread edits (one that exits through the C
    library's exit, and a multiprocessing worker that is terminated) leaves
    the parent's terminal as it is, and may run an editor of its own on a
    terminal of its own."""
    code = textwrap.dedent("""
    import ctypes, multiprocessing, os, termios, threading, time, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    out = {}
    def edit():
        out["text"] = vin.multiline_input('> ')
    worker = threading.Thread(target=edit)
    worker.start()
    time.sleep(0.5)
    raw = termios.tcgetattr(0)
    report_r, report_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        master, slave = os.openpty()
        os.dup2(slave, 0)
        os.dup2(slave, 1)
        try:
            answer = vin.multiline_input('child> ', 100)
        except BaseException as exc:
            answer = repr(exc)
        os.write(report_w, answer.encode())
        ctypes.CDLL(None).exit(0)  # the C library's exit, with its exit handlers
    os.close(report_w)
    out["child_editor"] = os.read(report_r, 1000).decode()
    out["child_status"] = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    worker_process = multiprocessing.get_context("fork").Process(target=time.sleep, args=(30,))
    worker_process.start()
    time.sleep(0.3)
    worker_process.terminate()
    worker_process.join()
    out["worker_status"] = worker_process.exitcode
    out["raw_kept"] = termios.tcgetattr(0) == raw
    print("children done", end="", flush=True)
    worker.join()
    result = out
    """)
    run = tty(code, [Wait("children done"), "ab", b"\x1b[200~one\rtwo\x1b[201~", ENTER])
    assert run.error is None, run.error
    assert run.result == {"child_editor": "VESK_TIMEOUT_ERROR", "child_status": 0,
                          "worker_status": -signal.SIGTERM, "raw_kept": True,
                          "text": "abone\ntwo"}
    # Keys did not echo, and bracketed paste stayed on until the run ended.
    assert run.output.count(b"ab") == 1
    assert run.output.count(b"\x1b[?2004l") == 1


# ---- Output the terminal does not take.

# Fills the terminal's output buffer while nobody reads it, so that the run's
# first write finds no room; `keep_nonblocking` leaves O_NONBLOCK on the
# description the standard streams share, as asyncio does to standard input.
FILL_OUTPUT = """
import fcntl, os, signal, termios, threading, time
def fill_output(keep_nonblocking=False):
    # Without output processing, as the run writes: the terminal then takes
    # as much as its buffers hold.
    modes = termios.tcgetattr(1)
    raw = list(modes)
    raw[1] &= ~termios.OPOST
    termios.tcsetattr(1, termios.TCSANOW, raw)
    flags = fcntl.fcntl(1, fcntl.F_GETFL)
    fcntl.fcntl(1, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    # The terminal moves output on to its reader's side a moment later:
    # until a round after a pause takes nothing.
    written = 1
    while written:
        written = 0
        for size in (4096, 1):
            try:
                while True:
                    written += os.write(1, b"x" * size)
            except BlockingIOError:
                pass
        time.sleep(0.05)
    termios.tcsetattr(1, termios.TCSANOW, modes)
    if not keep_nonblocking:
        fcntl.fcntl(1, fcntl.F_SETFL, flags)
sent = []
def send_later(sig):
    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), sig)
    threading.Timer(0.5, send).start()
"""

BLOCKED_CASES = [
    ("ctrl-c from a signal", """
     send_later(signal.SIGINT)
     try:
         vin.multiline_input('> ')
     except KeyboardInterrupt:
         result = ["KeyboardInterrupt", time.monotonic() - sent[0]]
     """),
    ("a handler that raises", """
     def handler(sig, frame):
         raise ValueError("from the handler")
     signal.signal(signal.SIGUSR1, handler)
     send_later(signal.SIGUSR1)
     try:
         vin.multiline_input('> ')
     except ValueError as exc:
         result = [str(exc), time.monotonic() - sent[0]]
     """),
    ("idle timeout", """
     start = time.monotonic()
     answer = vin.multiline_input('> ', 500)
     result = [answer, time.monotonic() - start - 0.5]
     """),
]


@pytest.mark.pty
@pytest.mark.slow
@pytest.mark.parametrize("code", [c[1] for c in BLOCKED_CASES], ids=[c[0] for c in BLOCKED_CASES])
def test_signals_and_the_timeout_act_while_output_is_blocked(tty, code):
    snippet = FILL_OUTPUT + "fill_output()\n" + textwrap.dedent(code)
    run = tty(snippet, [3.0, ResumeOutput()], output_paused=True)
    assert run.error is None, run.error
    what, late = run.result
    assert what in ("KeyboardInterrupt", "from the handler", "VESK_TIMEOUT_ERROR")
    assert late < 0.5


@pytest.mark.pty
def test_a_terminal_someone_made_nonblocking_keeps_the_edit(tty):
    snippet = FILL_OUTPUT + textwrap.dedent("""
    fill_output(keep_nonblocking=True)
    result = vin.multiline_input('prompt> ')
    """)
    run = tty(snippet, [0.5, ResumeOutput(), Wait("prompt>"), "abc", ENTER], output_paused=True)
    assert run.error is None, run.error
    assert run.result == "abc"


# ---- Interpreter exit with a daemon thread in the editor.

EXIT_CASES = [
    # The thread still waits for keys when the interpreter exits.
    ("waiting", """
     import threading, time
     import _vesk_prompt.input as vin
     threading.Thread(target=vin.multiline_input, args=('> ',), daemon=True).start()
     time.sleep(0.5)
     """),
    # The call ends (idle timeout) while the interpreter is shutting down: a
    # module global's finaliser keeps the shutdown going for a second.
    ("ending during shutdown", """
     import threading, time
     import _vesk_prompt.input as vin
     class Slow:
         def __del__(self):
             time.sleep(1.0)
     slow = Slow()
     threading.Thread(target=vin.multiline_input, args=('> ', 600), daemon=True).start()
     time.sleep(0.3)
     """),
]


@pytest.mark.pty
@pytest.mark.parametrize("inner", [c[1] for c in EXIT_CASES], ids=[c[0] for c in EXIT_CASES])
def test_interpreter_exit_with_a_daemon_thread_in_the_editor(tty, inner):
    run = tty(outer_snippet(inner), [Wait(">"), "abc"])
    assert run.error is None, run.error
    assert run.result == {"status": 0, "restored": True, "stderr": ""}


# ---- Job control in tmux: the program started from a shell.

EDIT_AND_PRINT = """
import os
with open(os.environ["PID_FILE"], "w") as f:
    f.write(str(os.getpid()))
result = vin.multiline_input("ed> ")
"""


def started_from_shell(tmux_term, tmp_path, shell: str):
    """A tmux terminal running `shell`, in which the program was started as
    a job of its own and the user typed two lines and went up to the first."""
    term = tmux_term(cols=100, rows=20)
    term.start(shell)
    pid_file = tmp_path / "pid"
    term.child = _Child(tmp_path, EDIT_AND_PRINT, {"PID_FILE": str(pid_file)})
    # The child's script less its ending: the interpreter itself is the job.
    body = open(term.child.command).read().rstrip("\n").rsplit("\n", 2)[0]
    python = shlex.quote(sys.executable)
    job = term.child.dir / "job.sh"
    job.write_text(body.replace(f"\n{python} -c ", f"\nexec {python} -c ", 1) + "\n")
    job.chmod(0o755)
    term.wait_quiet()
    term.send_text(str(job))
    term.send_keys("Enter")
    term.wait_for("ed>")
    term.send_text("hello")
    term.send_keys("C-n")
    term.send_text("world")
    term.send_keys("Up")
    term.wait_quiet()
    return term, int(pid_file.read_text())


def cooked(modes: str) -> bool:
    words = modes.split()
    return "icanon" in words and "echo" in words


# (id, shell, how the program is stopped)
STOP_CASES = [
    ("ctrl+z under bash", "bash --norc --noprofile", "C-z"),
    ("ctrl+z under sh", "sh", "C-z"),
    ("SIGTSTP from outside under sh", "sh", signal.SIGTSTP),
    ("SIGSTOP from outside under bash", "bash --norc --noprofile", signal.SIGSTOP),
]


@pytest.mark.realterm
@pytest.mark.parametrize("shell,stop", [c[1:] for c in STOP_CASES],
                         ids=[c[0] for c in STOP_CASES])
def test_stop_and_fg_take_the_terminal_back_and_redraw(tmux_term, tmp_path, shell, stop):
    term, pid = started_from_shell(tmux_term, tmp_path, shell)
    if isinstance(stop, str):
        term.send_keys(stop)
    else:
        os.kill(pid, stop)
    term.wait_for("Stopped")
    term.wait_quiet()
    if stop != signal.SIGSTOP:
        # The frame stays above the shell's report. (An outside SIGSTOP cannot
        # be seen coming: the report is written over the frame.)
        assert "ed> hello\nworld\n" in term.text()
    if shell == "sh":
        # sh takes the terminal as it finds it. (bash sets modes of its own.)
        assert cooked(term.tty_modes()) is (stop != signal.SIGSTOP)
    term.send_text("fg")
    term.send_keys("Enter")
    # The whole frame again, below what the shell wrote, with the cursor where
    # it was: at the end of the first line.
    term.wait_for("fg")
    term.wait_quiet()
    lines = term.text().split("\n")
    assert lines[-2:] == ["ed> hello", "world"], term.text()
    assert term.cursor() == (9, len(lines) - 2)
    assert not cooked(term.tty_modes())  # raw again
    term.send_text("X")
    term.send_keys("Enter")
    result_file = term.child.result_file
    _poll(lambda: result_file.exists() and result_file.read_text().endswith("}"), 10,
          "the result", term.text)
    assert term.result() == "helloX\nworld"
    term.wait_quiet()
    if shell == "sh":
        assert cooked(term.tty_modes())
    # The shell reads the next line as usual.
    term.send_text(f"echo $? > {term.child.status_file}")
    term.send_keys("Enter")
    assert term.wait_exit() == 0
