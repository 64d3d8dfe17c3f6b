"""Checks an installed module in the interpreter that runs this file: it
comes from that interpreter's environment, its functions answer, and the
editor reads a two-line text typed on a fresh pseudo-terminal.

Run as `python wheel_smoke.py` in a fresh environment that holds only the
wheel; it prints one line and exits non-zero on any failure. It needs
nothing but the standard library, so it also runs on an old system.
"""

import json
import os
import pty
import select
import sys
import time

import _vesk_prompt
import _vesk_prompt.clipboard as vclip
import _vesk_prompt.input as vin

DEADLINE = 20.0


def fail(message: str) -> None:
    print(f"wheel smoke test: {message}", file=sys.stderr)
    sys.exit(1)


def edit_on_a_pty() -> str:
    """Types `two` Ctrl+N `lines` Enter into multiline_input and returns the
    text the child read."""
    result_r, result_w = os.pipe()
    pid, master = pty.fork()
    if pid == 0:
        os.close(result_r)
        try:
            text = vin.multiline_input("smoke> ")
            os.write(result_w, json.dumps({"text": text}).encode())
        except BaseException as exc:  # reported to the parent, never raised here
            os.write(result_w, json.dumps({"error": repr(exc)}).encode())
        os._exit(0)
    os.close(result_w)
    seen = b""
    typed = False
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the child closed its side
                break
            if not chunk:
                break
            seen += chunk
        if not typed and b"smoke> " in seen:
            os.write(master, b"two\x0elines\r")
            typed = True
        finished, _ = os.waitpid(pid, os.WNOHANG)
        if finished:
            break
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        fail(f"the editor did not finish; the terminal showed {seen!r}")
    os.close(master)
    report = json.loads(os.read(result_r, 65536) or b'{"error": "no result"}')
    os.close(result_r)
    if "error" in report:
        fail(f"the editor failed: {report['error']}")
    return report["text"]


def main() -> None:
    module_file = os.path.realpath(_vesk_prompt.__file__)
    if not module_file.startswith(os.path.realpath(sys.prefix) + os.sep):
        fail(f"the module comes from {module_file}, outside {sys.prefix}")
    if vin.get_timeout_sentinel() != "VESK_TIMEOUT_ERROR":
        fail("wrong timeout sentinel")
    if vin.get_editing_aborted_sentinel() != "EDITING_ABORTED":
        fail("wrong aborted sentinel")
    os.environ["PATH"] = "/nonexistent"  # no clipboard tool: an empty result
    os.environ.pop("TMUX", None)
    if vclip.get_text(warn_tty=False) != "":
        fail("get_text without any clipboard tool is not empty")
    text = edit_on_a_pty()
    if text != "two\nlines":
        fail(f"the editor returned {text!r}")
    print(f"wheel smoke test: Python {sys.version.split()[0]}, {module_file}: ok")


if __name__ == "__main__":
    main()
