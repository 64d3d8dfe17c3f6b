"""Text streamed above the frame while the editor runs: print_above with
end="" (a line left open that the next call continues), patch_stdout, and
the text of a run whose terminal takes no output for a while: kept in order,
never dropped, never holding a signal up, its queue bounded."""

import re
import textwrap

import pytest

from conftest import ResumeOutput, Snapshot, Wait
from editor_keys import ENTER, call_snippet
from test_process import FILL_OUTPUT

pytestmark = pytest.mark.pty


def in_thread(body: str, delay: float = 0.5) -> str:
    """Setup code that runs `body` in a daemon thread after `delay` seconds
    and sets the event `done` after it."""
    body = textwrap.indent(textwrap.dedent(body).strip(), "    ")
    return (f"import threading, time\ndone = threading.Event()\ndef _talk():\n"
            f"    time.sleep({delay})\n{body}\n    done.set()\n"
            "threading.Thread(target=_talk, daemon=True).start()\n")


# Nine words streamed as a model streams a reply, a line end after the
# sixth; the first line is wider than the 40-column terminal.
WORDS = ["The", " quick", " brown", " fox", " jumps", " over the lazy dog and runs\n",
         "away", " again", " fast"]


def test_streamed_tokens_continue_the_line_above_the_draft(tty):
    # The words come in separate calls with end="": they make lines above the
    # two-row draft, wrapping where the terminal wraps, not a word per row;
    # the draft and the cursor stay. The run ends with the last line open:
    # the program's next output starts on a row of its own below the frame.
    setup = in_thread(f"""
        for word in {WORDS!r}:
            vin.print_above(word, end="")
            time.sleep(0.02)
        """)
    code = setup + textwrap.dedent(f"""
        value = vin.multiline_edit('> ', 'draft one\\ndraft two', False)
        print("after")
        result = value
        """)
    run = tty(code, [Wait("draft two"), Wait("fast"), Snapshot(), ENTER], cols=40)
    assert run.error is None, run.error
    assert run.result == "draft one\ndraft two"
    shot = run.snapshots[0]
    top = shot.screen.index("> draft one")
    assert shot.screen[top - 3:top] == ["The quick brown fox jumps over the lazy",
                                        "dog and runs", "away again fast"]
    assert shot.screen[top + 1] == "draft two"
    assert shot.cursor == (9, top + 1)
    after = run.screen.index("after")
    assert run.screen[after - 3:after] == ["away again fast", "> draft one", "draft two"]


PATCHED = """
import asyncio, logging, sys, threading, time
log = logging.getLogger("streamer")
async def task():
    for word in ["From", " a", " task"]:
        print(word, end="", flush=True)
        await asyncio.sleep(0.02)
    print()
def stream():
    time.sleep(0.5)
    for word in ["Once", " upon", " a", " time"]:
        print(word, end="", flush=True)
        time.sleep(0.02)
    print()
    print("to stderr", file=sys.stderr)
    log.warning("logged")
    asyncio.run(task())
with vin.patch_stdout():
    print("no run yet")
    handler = logging.StreamHandler()
    log.addHandler(handler)
    log.propagate = False
    worker = threading.Thread(target=stream)
    worker.start()
    value = vin.multiline_input('> ')
    worker.join()
    print("run over")
    try:
        with vin.patch_stdout():
            raise ValueError
    except ValueError:
        pass
    inner_restored = isinstance(sys.stdout, type(sys.stderr))
restored = sys.stdout is sys.__stdout__ and sys.stderr is sys.__stderr__
result = [value, restored, inner_restored]
"""


def test_patch_stdout_sends_prints_and_logging_above_the_frame(tty):
    run = tty(PATCHED, [Wait(">"), "abc", Wait("From a task"), Snapshot(), "d", ENTER])
    assert run.error is None, run.error
    assert run.result == ["abcd", True, True]
    shot = run.snapshots[0]
    prompt = shot.screen.index("> abc")
    assert shot.screen[prompt - 5:prompt] == ["no run yet", "Once upon a time", "to stderr",
                                              "logged", "From a task"]
    assert shot.cursor == (5, prompt)
    assert run.screen.index("run over") == run.screen.index("> abcd") + 1


# ---- A terminal that takes no output for a while (its reader paused).

def test_text_of_a_run_that_times_out_on_a_paused_terminal_all_comes_in_order(tty):
    # The run ends on its idle timeout with the terminal taking nothing;
    # each line printed during it, and after it, reaches the terminal in
    # order once the terminal takes output again.
    code = FILL_OUTPUT + textwrap.dedent("""
    fill_output()
    def talk():
        time.sleep(0.2)
        for i in range(200):
            vin.print_above(f"line {i:03d}")
            time.sleep(0.004)
    talker = threading.Thread(target=talk, daemon=True)
    talker.start()
    answer = vin.multiline_input('> ', 500)
    talker.join()
    vin.print_above("after the run")
    result = answer
    """)
    run = tty(code, [2.0, ResumeOutput()], output_paused=True)
    assert run.error is None, run.error
    assert run.result == "VESK_TIMEOUT_ERROR"
    places = [run.output.find(f"line {i:03d}".encode()) for i in range(200)]
    assert -1 not in places, [i for i, p in enumerate(places) if p == -1]
    assert places == sorted(places)
    assert run.output.rfind(b"after the run") > places[-1]


def test_sigint_on_a_paused_terminal_with_text_queued_ends_the_call_at_once(tty):
    code = FILL_OUTPUT + textwrap.dedent("""
    fill_output()
    def talk():
        time.sleep(0.2)
        while True:
            vin.print_above("news " * 20)
            time.sleep(0.005)
    threading.Thread(target=talk, daemon=True).start()
    send_later(signal.SIGINT)
    try:
        vin.multiline_input('> ')
    except KeyboardInterrupt:
        result = ["KeyboardInterrupt", time.monotonic() - sent[0]]
    """)
    run = tty(code, [2.0, ResumeOutput()], output_paused=True, screen_bytes=100_000)
    assert run.error is None, run.error
    what, late = run.result
    assert what == "KeyboardInterrupt"
    assert late < 0.5


def test_the_queue_for_a_paused_terminal_is_bounded(tty):
    # A thread prints as fast as it can while the terminal takes nothing:
    # past the bound it waits, and the process does not grow with what it
    # printed. A signal handler on the editor's thread cannot wait: its text
    # is dropped, and a note says how much.
    code = FILL_OUTPUT + textwrap.dedent("""
    fill_output()
    def rss():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS"))
    printed = [0]
    stop = threading.Event()
    def flood():
        time.sleep(0.2)
        chunk = "y" * 1023
        while printed[0] < 100 << 20 and not stop.is_set():
            vin.print_above(chunk)
            printed[0] += 1024
    def handler(*_):
        stop.set()
        vin.print_above("z" * 99_999)
    signal.signal(signal.SIGUSR1, handler)
    main = threading.get_ident()
    threading.Timer(0.6, signal.pthread_kill, (main, signal.SIGUSR1)).start()
    before = rss()
    threading.Thread(target=flood, daemon=True).start()
    answer = vin.multiline_input('> ', 1000)
    result = [answer, printed[0], rss() - before]
    stop.set()
    vin.print_above("the end")
    """)
    run = tty(code, [2.5, ResumeOutput()], output_paused=True, screen_bytes=0)
    assert run.error is None, run.error
    answer, printed, grown = run.result
    assert answer == "VESK_TIMEOUT_ERROR"
    assert printed < 16 << 20
    assert grown < 48 << 20
    note = b"\n[100000 bytes of printed text dropped: the terminal took no output]\r"
    assert note in run.output_tail
    assert b"z" not in run.output_tail
    assert run.output_tail.endswith(b"the end\r\n")


def test_lines_keep_their_order_across_the_ends_of_runs(tty):
    # A thread prints numbered lines while short runs end on their idle
    # timeout one after another: every line comes once, in order, whether a
    # run or sys.stdout took it.
    code = textwrap.dedent("""
    import threading, time
    stop = threading.Event()
    count = [0]
    def talk():
        while not stop.is_set():
            vin.print_above(f"n{count[0]:07d}")
            count[0] += 1
    talker = threading.Thread(target=talk)
    talker.start()
    for _ in range(30):
        vin.multiline_input('> ', 40)
    stop.set()
    talker.join()
    result = count[0]
    """)
    run = tty(code, [], screen_bytes=0, tail_bytes=1 << 30)
    assert run.error is None, run.error
    numbers = [int(n) for n in re.findall(rb"n(\d{7})", run.output_tail)]
    assert numbers == list(range(run.result))
