"""The asyncio forms of the editor calls: results, other tasks running
while the user types, cancellation and Ctrl+C, each leaving the terminal as
it was and the event loop with nothing of the run registered."""

import pytest

from conftest import Snapshot, Wait
from editor_keys import ENTER, ctrl

pytestmark = pytest.mark.pty

# Runs `call` (an awaitable expression) under asyncio.run beside a ticker
# task; `result` holds what the call gave or raised, whether the ticker ran
# meanwhile, whether the terminal's attributes came back, and how many more
# descriptors the loop watches after it than before.
ASYNC = """
import asyncio, signal, termios, time
{setup}
_before = termios.tcgetattr(0)
_ticks = 0
_watched = None

async def _ticker():
    global _ticks
    while True:
        await asyncio.sleep(0.01)
        _ticks += 1

async def _main():
    global _watched
    watched = len(asyncio.get_running_loop()._selector.get_map())
    ticker = asyncio.create_task(_ticker())
    try:
        return ["value", await {call}]
    except (asyncio.CancelledError, asyncio.TimeoutError, RuntimeError, TypeError) as e:
        return [type(e).__name__, str(e)]
    finally:
        ticker.cancel()
        _watched = len(asyncio.get_running_loop()._selector.get_map()) - watched

try:
    _outcome = asyncio.run(_main())
except KeyboardInterrupt:
    _outcome = ["KeyboardInterrupt", ""]
result = {{"outcome": _outcome, "ticked": _ticks > 3, "watched": _watched,
           "restored": termios.tcgetattr(0) == _before}}
"""


def snippet(call: str, setup: str = "") -> str:
    return ASYNC.format(call=call, setup=setup)


@pytest.mark.parametrize("call,keys,expected", [
    ("vin.multiline_input_async('> ')", ["hello", ENTER], "hello"),
    ("vin.multiline_input_async('> ', history=None)", ["a", ctrl("n"), "b", ENTER], "a\nb"),
    ("vin.multiline_edit_async('> ', 'abc')", ["d", ctrl("d")], "abcd"),
    ("vin.multiline_edit_async('> ', 'abc')", [ctrl("a")], "EDITING_ABORTED"),
    ("vin.multiline_input_autoreturn_async('> ', ['yes', 'no'])", ["ye", "s"], "yes"),
    ("vin.multiline_input_async('> ', 200)", [], "VESK_TIMEOUT_ERROR"),
], ids=["input", "newline", "edit", "abort", "autoreturn", "timeout"])
def test_async_calls_give_the_blocking_results(tty, call, keys, expected):
    run = tty(snippet(call), [Wait(">"), 0.1, *keys])
    assert run.error is None, run.error
    assert run.result == {"outcome": ["value", expected], "ticked": True, "watched": 0,
                          "restored": True}


CANCEL = """
async def _cancelled():
    task = asyncio.create_task(vin.multiline_input_async('> '))
    await asyncio.sleep(0.3)
    t0 = time.monotonic()
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        pass
    elapsed = time.monotonic() - t0
    restored = termios.tcgetattr(0) == _before
    # A new call right after takes the terminal as the first did.
    return [elapsed, restored, await vin.multiline_input_async('again> ')]
"""


def test_cancel_gives_the_terminal_back_and_a_new_call_works(tty):
    run = tty(snippet("_cancelled()", CANCEL), [Wait(">"), Wait("again>"), "next", ENTER])
    assert run.error is None, run.error
    elapsed, restored, value = run.result["outcome"][1]
    assert elapsed < 0.05
    assert restored
    assert value == "next"
    assert run.result["watched"] == 0 and run.result["restored"]
    # The cancelled frame stays on its rows, the next prompt below it.
    assert run.screen[0] == ">" and run.screen[1].startswith("again>")


def test_wait_for_timeout_cancels_the_run(tty):
    run = tty(snippet("asyncio.wait_for(vin.multiline_input_async('> '), 0.3)"),
              [Wait(">"), "typed"])
    assert run.error is None, run.error
    assert run.result["outcome"][0] == "TimeoutError"
    assert run.result["watched"] == 0 and run.result["restored"]


@pytest.mark.parametrize("setup,expected", [
    ("", ["KeyboardInterrupt", ""]),
    ("signal.signal(signal.SIGINT, signal.SIG_IGN)", ["value", ""]),
], ids=["default", "ignored"])
def test_ctrl_c_under_asyncio_run(tty, setup, expected):
    run = tty(snippet("vin.multiline_input_async('> ')", setup), [Wait(">"), "typed", ctrl("c")])
    assert run.error is None, run.error
    assert run.result["outcome"] == expected
    assert run.result["restored"]


def test_a_second_run_is_refused_at_once(tty):
    setup = """
async def _two():
    first = asyncio.create_task(vin.multiline_input_async('> '))
    await asyncio.sleep(0.3)
    try:
        await vin.multiline_input_async('second> ')
    finally:
        first.cancel()
"""
    run = tty(snippet("_two()", setup), [Wait(">")])
    assert run.error is None, run.error
    assert run.result["outcome"][0] == "RuntimeError"
    assert "already running" in run.result["outcome"][1]
    assert run.result["restored"]


def test_a_bad_argument_raises_before_the_terminal_is_touched(tty):
    run = tty(snippet("vin.multiline_input_async('> ', history=42)"), [])
    assert run.error is None, run.error
    assert run.result["outcome"][0] == "TypeError"
    assert run.output == b""


STREAMING = """
import asyncio

async def _reply():
    await asyncio.sleep(0.3)
    for word in ["The", " quick", " brown", " fox\\n", "jumps"]:
        vin.print_above(word, end="")
        await asyncio.sleep(0.02)
    with vin.patch_stdout():
        for word in [" over", " the", " dog"]:
            print(word, end="", flush=True)
            await asyncio.sleep(0.02)
    vin.print_above(" END", end="")

async def _chat():
    reply = asyncio.create_task(_reply())
    value = await vin.multiline_input_async('> ')
    await reply
    print("after")
    return value
"""


def test_a_task_streams_above_the_frame_of_an_async_call(tty):
    # The reply streams from a task of the same loop, word by word, while the
    # user types: one line per line of the reply, the draft below it. The
    # run ends with the reply's last line open: it is closed, so the next
    # output starts a row of its own.
    run = tty(snippet("_chat()", STREAMING),
              [Wait(">"), "draft", Wait("END"), Snapshot(), ENTER], cols=40)
    assert run.error is None, run.error
    assert run.result["outcome"] == ["value", "draft"]
    shot = run.snapshots[0]
    prompt = shot.screen.index("> draft")
    assert shot.screen[prompt - 2:prompt] == ["The quick brown fox", "jumps over the dog END"]
    assert shot.cursor == (7, prompt)
    after = run.screen.index("after")
    assert run.screen[after - 1] == "> draft"
