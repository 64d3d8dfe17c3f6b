"""Clipboard round trips (set, then get) through this module and through the
same tools run directly, for xclip and xsel under a private Xvfb and for the
buffer of a private tmux server.

The module picks its tool once per process from PATH, so each tool gets a
child interpreter whose PATH holds that tool alone. The child times both
ways in turn, in the same process: `set_text` then `get_text`, and the
tool's own command lines run with subprocess, as a program without the
module would.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Iterator

CHILD = r"""
import json, subprocess, sys, time
import _vesk_prompt.clipboard as vclip
set_argv, get_argv, rounds = json.loads(sys.argv[1])
times = {"module": [], "direct": []}
failed = {"module": 0, "direct": 0}
for i in range(rounds):
    for way in (("direct", "module") if i % 2 else ("module", "direct")):
        text = f"{way} round {i}: clipboard bench \u00e9\u00e8 " + "x" * (i % 7)
        began = time.perf_counter()
        if way == "module":
            ok = vclip.set_text(text, warn_tty=False)
            got = vclip.get_text(warn_tty=False)
        else:
            ok = subprocess.run(set_argv, input=text.encode(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode == 0
            out = subprocess.run(get_argv, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL).stdout.decode()
            got = out[:-1] if out.endswith("\n") else out
        took = time.perf_counter() - began
        if ok and got == text:
            times[way].append(took * 1000)
        else:
            failed[way] += 1
print(json.dumps({"times": times, "failed": failed}))
"""

TOOLS = {
    "xclip": (["xclip", "-selection", "clipboard"], ["xclip", "-selection", "clipboard", "-o"]),
    "xsel": (["xsel", "--clipboard", "--input"], ["xsel", "--clipboard", "--output"]),
    "tmux": (["tmux", "load-buffer", "-"], ["tmux", "show-buffer"]),
}


@contextlib.contextmanager
def xvfb() -> Iterator[str]:
    """A private X server for the X tools, on a display number it picks
    itself (-displayfd: written once it accepts clients, so that servers
    started at the same time never race for one); stopped on the way out."""
    read_end, write_end = os.pipe()
    try:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                   "-screen", "0", "320x240x24"], pass_fds=(write_end,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_end)
    try:
        with os.fdopen(read_end, "rb") as reader:
            number = reader.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield f":{int(number)}"
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


@contextlib.contextmanager
def tmux_server(workdir: str) -> Iterator[str]:
    """A private tmux server; yields the TMUX value that points at it."""
    socket = os.path.join(workdir, "tmux.sock")
    env = {"PATH": "/usr/bin:/bin", "HOME": workdir, "TERM": "xterm"}
    subprocess.run(["tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "bench"],
                   check=True, env=env)
    try:
        pid = subprocess.run(["tmux", "-S", socket, "display-message", "-p", "#{pid}"],
                             check=True, env=env, stdout=subprocess.PIPE).stdout.decode().strip()
        yield f"{socket},{pid},0"
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def round_trips(python: str, module_dir: str, workdir: str, tool: str, rounds: int,
                extra_env: dict[str, str]) -> dict[str, list[float]]:
    bin_dir = os.path.join(workdir, f"bin-{tool}")
    os.makedirs(bin_dir, exist_ok=True)
    target = shutil.which(tool)
    if target is None:
        raise FileNotFoundError(tool)
    link = os.path.join(bin_dir, tool)
    if not os.path.exists(link):
        os.symlink(target, link)
    set_argv, get_argv = TOOLS[tool]
    env = {"PATH": bin_dir, "HOME": workdir, "LANG": "C.UTF-8", "PYTHONPATH": module_dir,
           **extra_env}
    result = subprocess.run([python, "-c", CHILD, json.dumps([set_argv, get_argv, rounds])],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"{tool}: {result.stderr.decode(errors='replace')}")
    return json.loads(result.stdout)


def measure(python: str, module_dir: str, rounds: int) -> dict[str, dict[str, list[float]]]:
    results: dict[str, dict[str, list[float]]] = {}
    with tempfile.TemporaryDirectory(prefix="vesk-clip-bench-") as workdir:
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if shutil.which("Xvfb") is None:
            missing += ["Xvfb"]
        for tool in missing:
            print(f"({tool} is not installed; its row is left out)", file=sys.stderr)
        if "Xvfb" not in missing:
            with xvfb() as display:
                for tool in ("xclip", "xsel"):
                    if tool not in missing:
                        results[tool] = round_trips(python, module_dir, workdir, tool, rounds,
                                                    {"DISPLAY": display})
        if "tmux" not in missing:
            with tmux_server(workdir) as tmux:
                results["tmux"] = round_trips(python, module_dir, workdir, "tmux", rounds,
                                              {"TMUX": tmux})
    return results
