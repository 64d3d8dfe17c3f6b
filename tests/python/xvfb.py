"""A private Xvfb on a display number that the server picks itself."""

from __future__ import annotations

import os
import select
import subprocess
import time


def start_xvfb(*args: str, timeout: float = 20.0) -> tuple[subprocess.Popen, str]:
    """Starts Xvfb with `args` and returns it with its display (":N"). The
    server picks a free display number itself and writes it once it accepts
    clients (-displayfd), so servers started at the same time, by this test
    run or another, never race for a number that looked free."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", *args],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
    finally:
        os.close(write_end)
    number = b""
    try:
        deadline = time.monotonic() + timeout
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([reader], [], [], left)[0]:
                    raise RuntimeError(f"Xvfb gave no display number in {timeout} s")
                chunk = reader.read(16)
                if not chunk:
                    raise RuntimeError(f"Xvfb exited at start (status {proc.wait()})")
                number += chunk
        return proc, f":{int(number)}"
    except BaseException:
        stop_process(proc)
        raise


def stop_process(proc: subprocess.Popen) -> None:
    """Ends `proc`: SIGTERM, then SIGKILL after 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
