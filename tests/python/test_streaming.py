"""Text streamed above the frame while the editor runs: print_above with
end="" (a line left open that the next call continues) and patch_stdout."""

import textwrap

import pytest

from conftest import Snapshot, Wait
from editor_keys import ENTER, call_snippet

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
import logging, sys, threading, time
log = logging.getLogger("streamer")
def stream():
    time.sleep(0.5)
    for word in ["Once", " upon", " a", " time"]:
        print(word, end="", flush=True)
        time.sleep(0.02)
    print()
    print("to stderr", file=sys.stderr)
    log.warning("logged")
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
    run = tty(PATCHED, [Wait(">"), "abc", Wait("logged"), Snapshot(), "d", ENTER])
    assert run.error is None, run.error
    assert run.result == ["abcd", True, True]
    shot = run.snapshots[0]
    prompt = shot.screen.index("> abc")
    assert shot.screen[prompt - 4:prompt] == ["no run yet", "Once upon a time", "to stderr",
                                              "logged"]
    assert shot.cursor == (5, prompt)
    assert run.screen.index("run over") == run.screen.index("> abcd") + 1

