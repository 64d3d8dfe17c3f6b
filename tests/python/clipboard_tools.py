"""Helpers for the clipboard tests.

The clipboard tool choice is made once per process, so every case runs in its
own child interpreter (`run_child`) with a controlled PATH and environment.
`FakeTools` writes small shell scripts that stand in for the clipboard tools
and share one file as the clipboard. `XServer`, `WaylandCompositor` and
`TmuxServer` start real servers for the real tools and stop them afterwards.
"""

from __future__ import annotations

import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import uuid
from pathlib import Path

from xvfb import start_xvfb, stop_process

# Variables that would steer the tool choice or the tools themselves; the
# children start without them unless a test sets them.
STEERING_VARS = (
    "TMUX",
    "TERMUX_VERSION",
    "PREFIX",
    "ANDROID_ROOT",
    "ANDROID_DATA",
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR",
)

_PRELUDE = r"""
import json, os, sys, tempfile
import _vesk_prompt.clipboard as vclip

def call(fn, *args, **kwargs):
    # [result, text written to standard error during the call]
    with tempfile.TemporaryFile() as err:
        saved = os.dup(2)
        os.dup2(err.fileno(), 2)
        try:
            value = fn(*args, **kwargs)
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        err.seek(0)
        return [value, err.read().decode()]

result = None
"""

_EPILOGUE = r"""
sys.stdout.write("\n@@RESULT@@" + json.dumps(result) + "\n")
"""

_MARKER = "@@RESULT@@"


def _module_dir() -> str:
    spec = importlib.util.find_spec("_vesk_prompt")
    assert spec is not None and spec.origin, "_vesk_prompt is not importable"
    return os.path.dirname(os.path.abspath(spec.origin))


def child_env(path: str | None, extra: dict[str, str] | None = None) -> dict[str, str]:
    """The environment of a child: ours without the steering variables, PATH
    replaced (None: unset) and `extra` added."""
    env = {k: v for k, v in os.environ.items() if k not in STEERING_VARS}
    env.pop("PATH", None)
    if path is not None:
        env["PATH"] = path
    pythonpath = [_module_dir()] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in pythonpath)
    env.update(extra or {})
    return env


def run_child(
    code: str,
    path: str | None,
    env: dict[str, str] | None = None,
    cwd: str | Path | None = None,
    timeout: float = 60,
):
    """Runs `code` in a fresh interpreter that has `vclip` and `call` in scope
    and returns the JSON value it assigned to `result`."""
    source = _PRELUDE + textwrap.dedent(code) + _EPILOGUE
    proc = subprocess.run(
        [sys.executable, "-c", source],
        env=child_env(path, env),
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=timeout,
    )
    out = proc.stdout.decode(errors="replace")
    assert proc.returncode == 0 and _MARKER in out, (
        f"child failed with {proc.returncode}\nstdout: {out}\n"
        f"stderr: {proc.stderr.decode(errors='replace')}"
    )
    return json.loads(out.rsplit(_MARKER, 1)[1])


READ_TOOLS = {"wl-paste", "termux-clipboard-get", "pbpaste"}
READ_ARGS = {"-o", "--output", "show-buffer"}

_FAKE_TOOL = r"""#!/bin/sh
PATH=/usr/bin:/bin
state='{state}'
name=${{0##*/}}
{{ printf '%s' "$name"; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; }} \
    >> "$state/calls"
mode=write
case " $name " in {read_names}) mode=read ;; esac
for a in "$@"; do case "$a" in {read_args}) mode=read ;; esac; done
if [ "$mode" = read ]; then
    cat "$state/clipboard" 2>/dev/null
else
    cat > "$state/clipboard"
fi
exit "$(cat "$state/exit.$name" 2>/dev/null || echo 0)"
"""


class FakeTools:
    """Stand-ins for the clipboard tools in `root/bin`. A write tool stores its
    standard input in `root/state/clipboard`, a read tool prints that file;
    each call appends its argv, tab-separated, to `root/state/calls`; a tool
    exits with the code in `root/state/exit.<name>` (default 0)."""

    def __init__(self, root: Path):
        self.bin = root / "bin"
        self.state = root / "state"
        self.bin.mkdir(parents=True)
        self.state.mkdir(parents=True)

    def add(self, *names: str) -> None:
        script = _FAKE_TOOL.format(
            state=self.state,
            read_names="|".join(f"' {n} '" for n in sorted(READ_TOOLS)),
            read_args="|".join(sorted(READ_ARGS)),
        )
        for name in names:
            self.add_script(name, script)

    def add_script(self, name: str, script: str) -> None:
        tool = self.bin / name
        tool.write_text(script)
        tool.chmod(0o755)

    def calls(self) -> list[list[str]]:
        log = self.state / "calls"
        if not log.exists():
            return []
        return [line.split("\t") for line in log.read_text().splitlines()]

    def clipboard(self) -> bytes | None:
        f = self.state / "clipboard"
        return f.read_bytes() if f.exists() else None

    def set_clipboard(self, data: bytes) -> None:
        (self.state / "clipboard").write_bytes(data)

    def set_exit(self, name: str, code: int) -> None:
        (self.state / f"exit.{name}").write_text(str(code))


def tool_dir(root: Path, *names: str) -> Path:
    """A directory holding only symbolic links to the named real tools."""
    root.mkdir(parents=True, exist_ok=True)
    for name in names:
        (root / name).symlink_to(shutil.which(name))
    return root


def _processes_with(names: set[str], env_pairs: dict[str, str]):
    """Ids of the processes called one of `names` whose environment holds
    every pair of `env_pairs`."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            comm = (entry / "comm").read_text().strip()
            if comm not in names:
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if all(f"{k}={v}".encode() in environ for k, v in env_pairs.items()):
            yield int(entry.name)


def stop_tools(names: set[str], env_pairs: dict[str, str]) -> None:
    """Ends the clipboard tools that our children left running in the
    background (xclip, xsel and wl-copy stay as the clipboard's owner)."""
    for pid in _processes_with(names, env_pairs):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def process_alive(pid: int) -> bool:
    """Whether `pid` runs (or is stopped): not gone and not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


def recorded_pids(path: Path) -> list[int]:
    """The process ids a stand-in tool wrote to `path`, one a line."""
    return [int(line) for line in path.read_text().split()] if path.exists() else []


def all_dead(pids: list[int], timeout: float = 2.0) -> bool:
    """Waits for killed processes to die; whether all of them did."""
    end = time.monotonic() + timeout
    while any(process_alive(p) for p in pids):
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def _wait_for(predicate, timeout: float, what: str) -> None:
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.05)


class XServer:
    """A private Xvfb, on a display number it picks itself."""

    def __init__(self):
        self.proc, self.display = start_xvfb()

    def close(self) -> None:
        stop_tools({"xclip", "xsel"}, {"DISPLAY": self.display})
        stop_process(self.proc)


class WaylandCompositor:
    """A headless sway with a private runtime directory. sway refuses to run
    as root, so under root it runs as the user nobody."""

    def __init__(self, base: Path):
        # The runtime directory must be reachable by the compositor's user, so
        # it lives directly in the temporary directory, not below the test's
        # own (private) one.
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="vesk-wayland-"))
        self.runtime_dir.chmod(0o700)
        config = self.runtime_dir / "config"
        config.write_text("output * bg #000000 solid_color\n")
        command = ["sway", "-c", str(config)]
        if os.geteuid() == 0:
            os.chown(self.runtime_dir, 65534, 65534)
            os.chown(config, 65534, 65534)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.runtime_dir),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        self.log = base / "sway.log"
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(
                command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log
            )
        try:
            _wait_for(
                lambda: self._socket() is not None or self.proc.poll() is not None, 15, "sway"
            )
            assert self.proc.poll() is None, "sway exited at start:\n" + self.log.read_text()
        except BaseException:
            self.close()
            raise
        self.wayland_display = self._socket()

    def _socket(self) -> str | None:
        for entry in self.runtime_dir.iterdir():
            if entry.name.startswith("wayland-") and not entry.name.endswith(".lock"):
                return entry.name
        return None

    def env(self) -> dict[str, str]:
        return {"XDG_RUNTIME_DIR": str(self.runtime_dir), "WAYLAND_DISPLAY": self.wayland_display}

    def close(self) -> None:
        stop_tools({"wl-copy", "wl-paste"}, {"XDG_RUNTIME_DIR": str(self.runtime_dir)})
        stop_process(self.proc)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class TmuxServer:
    """A private tmux server with one detached session."""

    def __init__(self):
        self.name = f"vesk-clip-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self._tmux("-f", "/dev/null", "new-session", "-d")
        self.socket_path = self._tmux("display", "-p", "#{socket_path}").strip()
        self.pid = self._tmux("display", "-p", "#{pid}").strip()

    def _tmux(self, *args: str) -> str:
        return subprocess.run(
            ["tmux", "-L", self.name, *args],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            check=True,
            timeout=15,
        ).stdout.decode()

    def tmux_env(self) -> str:
        return f"{self.socket_path},{self.pid},0"

    def show_buffer(self) -> str:
        return self._tmux("show-buffer")

    def close(self) -> None:
        subprocess.run(
            ["tmux", "-L", self.name, "kill-server"],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=15,
        )
        Path(self.socket_path).unlink(missing_ok=True)
