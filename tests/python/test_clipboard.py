"""clipboard.set_text / clipboard.get_text: the tool choice, the command lines,
the diagnostics, the limits on a tool run, and round trips through the real
tools.

The tool choice is made once per process, so each case runs in a child
interpreter with its own PATH (see clipboard_tools).
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from clipboard_tools import (
    FakeTools,
    TmuxServer,
    WaylandCompositor,
    XServer,
    all_dead,
    child_env,
    process_alive,
    recorded_pids,
    run_child,
    tool_dir,
)

import _vesk_prompt.clipboard as vclip

TEXT = "héllo\nwörld ✓"
PRESET = b"preset clipboard\n"

XCLIP_SET = ["xclip", "-selection", "clipboard"]
XCLIP_GET = ["xclip", "-selection", "clipboard", "-o"]
XSEL_SET = ["xsel", "--clipboard", "--input"]
XSEL_GET = ["xsel", "--clipboard", "--output"]
TMUX_SET = ["tmux", "load-buffer", "-"]
TMUX_GET = ["tmux", "show-buffer"]
TERMUX = {"TERMUX_VERSION": "0.118.0"}
IN_TMUX = {"TMUX": "/tmp/tmux-0/default,1234,0"}
X11 = {"DISPLAY": ":vesk"}
WAYLAND = {"WAYLAND_DISPLAY": "vesk-0"}
DESKTOP = {**X11, **WAYLAND}

ALL_LINUX = ["wl-copy", "wl-paste", "xclip", "xsel", "tmux"]
ALL_TERMUX = ["termux-clipboard-set", "termux-clipboard-get"]


# (tools on PATH, extra environment, write command, read command); None means
# no usable tool for that direction.
CHOICE_CASES = {
    "wayland first": (ALL_LINUX + ALL_TERMUX, {**DESKTOP, **IN_TMUX}, ["wl-copy"], ["wl-paste"]),
    "x11 session with wl-clipboard installed": (ALL_LINUX, {**X11, **IN_TMUX}, XCLIP_SET,
                                                XCLIP_GET),
    "wayland session with xclip installed": (ALL_LINUX, WAYLAND, ["wl-copy"], ["wl-paste"]),
    "tmux without a display, xclip installed": (ALL_LINUX, IN_TMUX, TMUX_SET, TMUX_GET),
    "xclip before xsel": (["xclip", "xsel", "tmux"], {**X11, **IN_TMUX}, XCLIP_SET, XCLIP_GET),
    "xsel": (["xsel"], X11, XSEL_SET, XSEL_GET),
    "wl-copy without wl-paste": (["wl-copy", "xsel"], DESKTOP, ["wl-copy"], XSEL_GET),
    "wl-paste without wl-copy": (["wl-paste", "xclip"], DESKTOP, XCLIP_SET, ["wl-paste"]),
    "no display": (ALL_LINUX, {}, None, None),
    "empty DISPLAY is no display": (["xclip"], {"DISPLAY": ""}, None, None),
    "termux tools ignored outside termux": (ALL_TERMUX, DESKTOP, None, None),
    "termux first inside termux": (
        ALL_TERMUX + ALL_LINUX,
        {**TERMUX, **DESKTOP},
        ["termux-clipboard-set"],
        ["termux-clipboard-get"],
    ),
    "termux without its write tool": (
        ["termux-clipboard-get", "xsel"],
        {**TERMUX, **X11},
        XSEL_SET,
        ["termux-clipboard-get"],
    ),
    "pbcopy ignored off macOS": (["pbcopy", "pbpaste"], IN_TMUX, None, None),
    "tmux last": (["pbcopy", "tmux"], IN_TMUX, TMUX_SET, TMUX_GET),
    "tmux fills one direction": (["wl-paste", "tmux"], {**WAYLAND, **IN_TMUX}, TMUX_SET,
                                 ["wl-paste"]),
    "tmux needs TMUX": (["tmux"], {}, None, None),
    "tmux needs a non-empty TMUX": (["tmux"], {"TMUX": ""}, None, None),
}


@pytest.mark.parametrize("case", CHOICE_CASES.values(), ids=CHOICE_CASES.keys())
def test_tool_choice_and_command_lines(tmp_path, case):
    tools, env, set_argv, get_argv = case
    fake = FakeTools(tmp_path)
    fake.add(*tools)
    fake.set_clipboard(PRESET)

    result = run_child(
        f"result = [vclip.set_text({TEXT!r}), vclip.get_text()]", str(fake.bin), env
    )

    expected_calls = [argv for argv in (set_argv, get_argv) if argv]
    assert fake.calls() == expected_calls
    stored = TEXT.encode() if set_argv else PRESET
    assert fake.clipboard() == stored
    expected_get = stored.decode().removesuffix("\n") if get_argv else ""
    assert result == [set_argv is not None, expected_get]


# Per backend: tools, environment, debug line after a write and after a read.
DIAGNOSTIC_CASES = {
    "termux": (
        ALL_TERMUX,
        TERMUX,
        "clipboard: termux-clipboard-set",
        "clipboard: termux-clipboard-get",
    ),
    "wayland": (["wl-copy", "wl-paste"], WAYLAND, "clipboard: wl-copy", "clipboard: wl-paste"),
    "xclip": (["xclip"], X11, "clipboard: xclip", "clipboard: xclip"),
    "xsel": (["xsel"], X11, "clipboard: xsel", "clipboard: xsel"),
    "tmux": (["tmux"], IN_TMUX, "clipboard: tmux load-buffer", "clipboard: tmux show-buffer"),
}

FLAG_COMBOS = [(False, False), (True, False), (False, True), (True, True)]


@pytest.mark.parametrize("case", DIAGNOSTIC_CASES.values(), ids=DIAGNOSTIC_CASES.keys())
def test_diagnostics_on_standard_error(tmp_path, case):
    tools, env, set_line, get_line = case
    fake = FakeTools(tmp_path)
    fake.add(*tools)
    write_tool = tools[0]
    result = run_child(
        f"""
        state = {str(fake.state)!r}
        combos = {FLAG_COMBOS!r}
        ok_set = [call(vclip.set_text, "x", warn_tty=w, debug=d) for w, d in combos]
        ok_get = [call(vclip.get_text, warn_tty=w, debug=d) for w, d in combos]
        defaults = [call(vclip.set_text, "x"), call(vclip.get_text)]
        open(os.path.join(state, "exit.{write_tool}"), "w").write("1")
        failed_set = [call(vclip.set_text, "y", warn_tty=w, debug=d) for w, d in combos]
        os.remove(os.path.join(state, "exit.{write_tool}"))
        open(os.path.join(state, "clipboard"), "w").close()
        failed_get = [call(vclip.get_text, warn_tty=w, debug=d) for w, d in combos]
        result = [ok_set, ok_get, defaults, failed_set, failed_get]
        """,
        str(fake.bin),
        env,
    )
    ok_set, ok_get, defaults, failed_set, failed_get = result
    is_tmux = tools == ["tmux"]
    set_notice = "clipboard: set via tmux buffer\n" if is_tmux else ""
    get_notice = "clipboard: read via tmux buffer\n" if is_tmux else ""
    set_label = set_line.removeprefix("clipboard: ")
    get_label = get_line.removeprefix("clipboard: ")
    for (warn, debug), got_set, got_get, bad_set, bad_get in zip(
        FLAG_COMBOS, ok_set, ok_get, failed_set, failed_get
    ):
        flags = f"warn_tty={warn} debug={debug}"
        set_err = (set_line + "\n" if debug else "") + (set_notice if warn else "")
        get_err = (get_line + "\n" if debug else "") + (get_notice if warn else "")
        assert got_set == [True, set_err], flags
        assert got_get == ["x", get_err], flags
        # A failure names the tool and why; no tmux notice after a failure.
        assert bad_set == [
            False,
            f"clipboard: set failed: {set_label} exited with status 1\n" if debug else "",
        ], flags
        assert bad_get == ["", f"clipboard: get failed: {get_label} gave no text\n" if debug
                           else ""], flags
    assert defaults == [[True, set_notice], ["x", get_notice]]


# (PATH, environment, why no tool writes, why no tool reads)
NO_TOOL_CASES = {
    "tools that cannot work here": ("fake", {}, "pbcopy works only on macOS, tmux needs TMUX",
                                    "pbpaste works only on macOS, tmux needs TMUX"),
    "PATH unset": (None, {}, "no clipboard tool on PATH", "no clipboard tool on PATH"),
    "PATH empty": ("", {}, "no clipboard tool on PATH", "no clipboard tool on PATH"),
    "xclip without a display": ("xclip", IN_TMUX, "xclip needs DISPLAY", "xclip needs DISPLAY"),
}


@pytest.mark.parametrize("case", NO_TOOL_CASES.values(), ids=NO_TOOL_CASES.keys())
def test_no_usable_tool_fails_quietly_unless_debug(tmp_path, case):
    path, env, set_why, get_why = case
    fake = FakeTools(tmp_path)
    if path == "fake":
        fake.add("pbcopy", "pbpaste", "tmux")
        path = str(fake.bin)
    elif path == "xclip":
        fake.add("xclip")
        path = str(fake.bin)
    code = """
        result = [call(vclip.set_text, "x"), call(vclip.get_text),
                  call(vclip.set_text, "x", debug=True), call(vclip.get_text, debug=True)]
        """
    assert run_child(code, path, env) == [
        [False, ""],
        ["", ""],
        [False, f"clipboard: set failed: {set_why}\n"],
        ["", f"clipboard: get failed: {get_why}\n"],
    ]
    assert fake.calls() == []


# PATH values whose entries before `{good}` (a directory with a proper
# xclip) name no absolute directory: an empty entry (leading, doubled or
# trailing ':'), '.', a relative one. The current directory holds an xclip.
UNSAFE_PATHS = {
    "leading empty": ":{good}",
    "doubled empty": "/nonexistent::{good}",
    "trailing empty": "/nonexistent:",
    "dot": ".:{good}",
    "relative": "bin:{good}",
}


@pytest.mark.parametrize("template", UNSAFE_PATHS.values(), ids=UNSAFE_PATHS.keys())
def test_tools_never_run_from_the_current_directory(tmp_path, template):
    here = FakeTools(tmp_path / "cwd")  # its bin/ is the relative entry
    here.add("xclip", "wl-copy")
    for name in ("xclip", "wl-copy"):
        (tmp_path / "cwd" / name).symlink_to(here.bin / name)
    good = FakeTools(tmp_path / "good")
    good.add("xclip")
    # A directory called like a tool comes first: it is no tool either.
    (tmp_path / "dirs" / "xclip").mkdir(parents=True)
    result = run_child(
        f"""
        first = call(vclip.set_text, "secret", debug=True)
        os.chdir({str(here.bin)!r})  # nor does a later call look here
        result = [first, call(vclip.set_text, "secret", debug=True)]
        """,
        f"{tmp_path / 'dirs'}:" + template.format(good=good.bin),
        DESKTOP,
        cwd=tmp_path / "cwd",
    )
    assert here.calls() == []
    if "{good}" in template:
        assert result == [[True, "clipboard: xclip\n"]] * 2
        assert good.calls() == [XCLIP_SET] * 2
    else:
        assert result == [[False, "clipboard: set failed: no clipboard tool on PATH\n"]] * 2


def test_one_newline_is_stripped_from_a_read(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("xclip")
    cases = {
        "abc\n": "abc",
        "abc\n\n": "abc\n",
        "abc\r\n": "abc\r",
        "\n": "",
        "abc": "abc",
        "": "",
    }
    result = run_child(
        f"""
        result = []
        for content in {list(cases)!r}:
            with open({str(fake.state / "clipboard")!r}, "w") as f:
                f.write(content)
            result.append(call(vclip.get_text, debug=True))
        """,
        str(fake.bin),
        X11,
    )
    assert result == [
        [want, "clipboard: xclip\n" if content else "clipboard: get failed: xclip gave no text\n"]
        for content, want in cases.items()
    ]
def test_failing_tool_gives_false_and_empty_text(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("xclip")
    fake.set_exit("xclip", 1)
    fake.set_clipboard(b"printed anyway\n")
    result = run_child('result = [vclip.set_text("abc"), vclip.get_text()]', str(fake.bin), X11)
    assert result == [False, ""]
    assert fake.calls() == [XCLIP_SET, XCLIP_GET]
    assert fake.clipboard() == b"abc"  # the tool did get the text


# The Wayland tools fail (as they do when WAYLAND_DISPLAY names no server)
# while xclip works. (first call, whether the Wayland display answers)
FALLBACK_CASES = {
    "stale display, set first": ("set", False),
    "stale display, get first": ("get", False),
    "display answers: the failure stands": ("set", True),
}


@pytest.mark.parametrize("first,answers", FALLBACK_CASES.values(), ids=FALLBACK_CASES.keys())
def test_a_tool_that_cannot_reach_its_display_falls_back_to_the_next_family(
        tmp_path, first, answers):
    import socket

    fake = FakeTools(tmp_path)
    fake.add("wl-copy", "wl-paste", "xclip")
    fake.set_exit("wl-copy", 1)
    fake.set_exit("wl-paste", 1)
    fake.set_clipboard(b"held\n")
    runtime = tmp_path / "run"
    runtime.mkdir()
    server = socket.socket(socket.AF_UNIX)
    if answers:
        server.bind(str(runtime / "wayland-9"))
        server.listen()
    calls = ['call(vclip.set_text, "moved", debug=True)', "call(vclip.get_text, debug=True)"]
    if first == "get":
        calls.reverse()
    try:
        result = run_child(
            f"result = [{calls[0]}, {calls[1]}, call(vclip.set_text, 'again', debug=True)]",
            str(fake.bin),
            {**X11, "WAYLAND_DISPLAY": "wayland-9", "XDG_RUNTIME_DIR": str(runtime)},
        )
    finally:
        server.close()
    wl = {"set": ["wl-copy"], "get": ["wl-paste"]}
    xclip = {"set": XCLIP_SET, "get": XCLIP_GET}
    second = "get" if first == "set" else "set"
    if answers:
        # Another family would fail the same way for all we know.
        assert fake.calls() == [wl[first], wl[second], wl["set"]]
        assert result[0][1] == f"clipboard: {first} failed: {wl[first][0]} exited with status 1\n"
        return
    fell_back = (f"clipboard: {wl[first][0]} exited with status 1 and WAYLAND_DISPLAY=wayland-9 "
                 "cannot be reached; trying xclip\nclipboard: xclip\n")
    # The family that worked is kept for both directions.
    assert fake.calls() == [wl[first], xclip[first], xclip[second], XCLIP_SET]
    got = {"set": [True], "get": ["held" if first == "get" else "moved"]}
    assert result == [got[first] + [fell_back], got[second] + ["clipboard: xclip\n"],
                      [True, "clipboard: xclip\n"]]


def test_choice_and_program_are_kept_for_the_whole_process(tmp_path):
    fake = FakeTools(tmp_path / "first")
    fake.add("xclip")
    later = FakeTools(tmp_path / "later")
    later.add("xclip", "wl-copy", "wl-paste")
    result = run_child(
        f"""
        first = vclip.set_text("one")
        # The program found first is run by its path: a new PATH, a session
        # that starts later, or a new tool changes nothing.
        os.environ["PATH"] = {str(later.bin)!r}
        os.environ["TMUX"] = "/tmp/tmux-0/default,1,0"
        os.environ["WAYLAND_DISPLAY"] = "vesk-0"
        second = vclip.set_text("two")
        os.remove({str(fake.bin / "xclip")!r})
        result = [first, second, call(vclip.set_text, "three", debug=True),
                  call(vclip.get_text, debug=True)]
        """,
        str(fake.bin),
        X11,
    )
    gone = "xclip could not be run: No such file or directory"
    assert result == [
        True,
        True,
        [False, f"clipboard: set failed: {gone}\n"],
        ["", f"clipboard: get failed: {gone}\n"],
    ]
    assert fake.calls() == [XCLIP_SET, XCLIP_SET]
    assert later.calls() == []


def test_bytes_pass_through_unchanged_and_bad_utf8_raises(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("xsel")
    result = run_child(
        f"""
        clip = {str(fake.state / "clipboard")!r}
        stored = []
        for value in (b"\\xff\\x00raw\\n", bytearray(b"\\xfe array"), ""):
            ok = vclip.set_text(value)
            stored.append([ok, open(clip, "rb").read().hex()])
        with open(clip, "wb") as f:
            f.write(b"ok \\xff\\xfe\\n")
        try:
            vclip.get_text()
            error = None
        except UnicodeDecodeError as exc:
            error = type(exc).__name__
        try:
            vclip.set_text(None)
            bad_type = None
        except TypeError:
            bad_type = "TypeError"
        result = [stored, error, bad_type]
        """,
        str(fake.bin),
        X11,
    )
    assert result == [
        [[True, b"\xff\x00raw\n".hex()], [True, b"\xfe array".hex()], [True, ""]],
        "UnicodeDecodeError",
        "TypeError",
    ]


def test_tool_exiting_without_reading_does_not_kill_the_caller(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add_script("xclip", f"#!/bin/sh\nexit \"$(/bin/cat '{fake.state}/code')\"\n")
    result = run_child(
        f"""
        import signal
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        text = "z" * (1 << 20)
        result = []
        for code in ("1", "0"):
            with open({str(fake.state / "code")!r}, "w") as f:
                f.write(code)
            result.append(vclip.set_text(text))
        """,
        str(fake.bin),
        X11,
    )
    assert result == [False, True]  # the tool's exit status decides


def test_signals_during_slow_tools_do_not_cut_the_text(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add_script(
        "wl-copy", f"#!/bin/sh\nPATH=/usr/bin:/bin\nsleep 0.3\ncat > '{fake.state}/clipboard'\n"
    )
    fake.add_script(
        "wl-paste",
        "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf first-\nsleep 0.3\n"
        "head -c 300000 /dev/zero | tr '\\0' y\nsleep 0.3\nprintf -- '-last\\n'\n",
    )
    result = run_child(
        """
        import signal
        alarms = []
        signal.signal(signal.SIGALRM, lambda *a: alarms.append(1))
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
        ok = vclip.set_text("s" * (1 << 20))
        text = vclip.get_text()
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        result = [ok, text, len(alarms)]
        """,
        str(fake.bin),
        WAYLAND,
    )
    ok, text, alarms = result
    assert ok is True
    assert fake.clipboard() == b"s" * (1 << 20)
    assert text == "first-" + "y" * 300000 + "-last"
    assert alarms > 0


# Real tools against real servers.


def test_sigchld_ignored_by_the_program_keeps_the_tools_results(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("xclip")
    result = run_child(
        f"""
        import signal
        signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        ok = [vclip.set_text("kept"), vclip.get_text()]
        open({str(fake.state / "exit.xclip")!r}, "w").write("3")
        result = [ok, call(vclip.set_text, "x", debug=True), call(vclip.get_text, debug=True)]
        """,
        str(fake.bin),
        X11,
    )
    assert result == [
        [True, "kept"],
        [False, "clipboard: set failed: xclip exited with status 3\n"],
        ["", "clipboard: get failed: xclip exited with status 3\n"],
    ]


SIGCHLD_DISPOSITIONS = {
    "SIGCHLD at its default": "pass",
    "SIGCHLD ignored": "signal.signal(signal.SIGCHLD, signal.SIG_IGN)",
    "SIGCHLD handled": "signal.signal(signal.SIGCHLD, lambda *a: None)",
}


@pytest.mark.parametrize("disposition", SIGCHLD_DISPOSITIONS.values(),
                         ids=SIGCHLD_DISPOSITIONS.keys())
def test_tools_get_no_descriptor_of_the_program_but_their_streams(tmp_path, disposition):
    fake = FakeTools(tmp_path)
    lock = tmp_path / "lock"
    # Each run lists the shell's descriptors and what they lead to (ls runs
    # as a child of its own, its descriptors do not show).
    fake.add_script("xclip", "#!/bin/sh\n/bin/ls -l /proc/$$/fd > \"$0.$$\"\n"
                             "/bin/cat >/dev/null\necho text\n")
    result = run_child(
        f"""
        import signal
        {disposition}
        # A lock file made inheritable, as a program may do for children
        # of its own.
        lock = os.open({str(lock)!r}, os.O_RDWR | os.O_CREAT)
        os.set_inheritable(lock, True)
        os.dup2(lock, 77)
        result = [vclip.set_text("x"), vclip.get_text()]
        """,
        str(fake.bin),
        X11,
    )
    assert result == [True, "text"]
    listings = [p.read_text() for p in fake.bin.glob("xclip.*")]
    assert len(listings) == 2
    for listing in listings:
        # "lrwx------ 1 user group 64 date 77 -> /path/lock"
        fds = dict(line.split()[-3::2] for line in listing.splitlines() if " -> " in line)
        assert {"0", "1", "2"} <= fds.keys(), listing
        assert "77" not in fds and str(lock) not in fds.values(), listing


@pytest.mark.parametrize("disposition", SIGCHLD_DISPOSITIONS.values(),
                         ids=SIGCHLD_DISPOSITIONS.keys())
@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM], ids=["SIGKILL", "SIGTERM"])
@pytest.mark.parametrize("call", ['vclip.set_text("x" * (1 << 20))', "vclip.get_text()"],
                         ids=["set", "get"])
def test_a_hung_tool_and_its_children_die_with_the_program(tmp_path, disposition, sig, call):
    fake = FakeTools(tmp_path)
    pids = tmp_path / "pids"
    fake.add_script("xclip", f"#!/bin/sh\n/bin/sleep 1000 & echo $! >> {pids}; "
                             f"echo $$ >> {pids}\n/bin/cat >/dev/null\nwait\n")
    code = f"import signal\n{disposition}\nimport _vesk_prompt.clipboard as vclip\n{call}\n"
    program = subprocess.Popen([sys.executable, "-c", code], env=child_env(str(fake.bin), X11),
                               stdin=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 10
        while len(recorded_pids(pids)) < 2 and time.monotonic() < end:
            time.sleep(0.01)
        # SIGTERM at its default, as Python leaves it.
        program.send_signal(sig)
        assert program.wait(5) == -sig
        started = recorded_pids(pids)
        assert len(started) == 2
        assert all_dead(started, timeout=1.0)
    finally:
        program.kill()
        program.wait()
        for pid in recorded_pids(pids):
            if process_alive(pid):
                os.kill(pid, signal.SIGKILL)


def test_read_ends_when_the_tool_exits_though_its_child_holds_the_output(tmp_path):
    fake = FakeTools(tmp_path)
    pids = tmp_path / "pids"
    fake.add_script(
        "xclip", f"#!/bin/sh\nprintf 'from the tool\\n'\n/bin/sleep 1000 & echo $! > {pids}\n"
    )
    result = run_child(
        """
        import time
        began = time.monotonic()
        result = [vclip.get_text(), time.monotonic() - began]
        """,
        str(fake.bin),
        X11,
    )
    text, took = result
    assert text == "from the tool"
    assert took < 1.0  # not the 10 s time limit
    [holder] = recorded_pids(pids)
    try:
        assert process_alive(holder)  # a tool that succeeded is never killed
    finally:
        os.kill(holder, 9)


def test_endless_output_fails_in_bounded_memory_and_never_raises(tmp_path):
    fake = FakeTools(tmp_path)
    pids = tmp_path / "pids"
    fake.add_script("xclip", f"#!/bin/sh\necho $$ >> {pids}\nexec /usr/bin/yes\n")
    result = run_child(
        """
        import resource, time
        def peak_mib():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10
        before = peak_mib()
        began = time.monotonic()
        unlimited = call(vclip.get_text, debug=True)
        took = time.monotonic() - began
        growth = peak_mib() - before
        # Again with less address space than the size limit needs.
        size_kib = next(int(line.split()[1]) for line in open("/proc/self/status")
                        if line.startswith("VmSize:"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, ((size_kib << 10) + (96 << 20), hard))
        try:
            limited = call(vclip.get_text, debug=True)
        except MemoryError:
            limited = "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        result = [unlimited, took, growth, limited]
        """,
        str(fake.bin),
        X11,
    )
    unlimited, took, growth, limited = result
    assert unlimited == ["", "clipboard: get failed: xclip was stopped after writing more than "
                         "256 MiB\n"]
    assert took < 10
    assert growth < 400, growth  # MiB: the text up to the limit, not what the tool writes
    assert limited == ["", "clipboard: get failed: xclip was stopped: its output did not fit "
                       "in memory\n"]
    writers = recorded_pids(pids)
    assert len(writers) == 2 and all_dead(writers)


@pytest.mark.slow
def test_hung_tools_are_stopped_at_the_time_limit_with_their_children(tmp_path):
    fake = FakeTools(tmp_path)
    pids = tmp_path / "pids"
    fake.add_script(
        "xclip", f"#!/bin/sh\n/bin/sleep 1000 & echo $! >> {pids}; echo $$ >> {pids}\nwait\n"
    )
    code = """
        import time
        began = time.monotonic()
        result = [call({call}, debug=True), time.monotonic() - began]
        """
    # Both directions at once, in two children: one wait for the limit.
    with ThreadPoolExecutor(2) as pool:
        runs = [
            pool.submit(run_child, code.format(call=call), str(fake.bin), X11)
            for call in ('vclip.set_text, "text"', "vclip.get_text")
        ]
        (set_outcome, set_took), (get_outcome, get_took) = [run.result() for run in runs]
    assert set_outcome == [False, "clipboard: set failed: xclip was stopped after 10 s\n"]
    assert get_outcome == ["", "clipboard: get failed: xclip was stopped after 10 s\n"]
    assert 10 <= set_took < 12 and 10 <= get_took < 12
    stopped = recorded_pids(pids)
    assert len(stopped) == 4 and all_dead(stopped)

UNICODE_TEXT = "héllo wörld ✓ 日本語"
MB_TEXT = "x" * (1 << 20)


def need(*tools: str) -> None:
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)}")


# Private X servers started at the same time (as tests of other runs on the
# same machine start theirs) each get a display of their own that accepts
# clients.
@pytest.mark.clipboard_tools
def test_x_servers_started_together_get_displays_of_their_own():
    need("Xvfb", "xclip")
    servers: list[XServer] = []
    errors: list[BaseException] = []

    def start():
        try:
            servers.append(XServer())
        except BaseException as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=start) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    try:
        assert not errors, errors
        assert len({s.display for s in servers}) == 4
        for server in servers:
            env = {**os.environ, "DISPLAY": server.display}
            probe = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env,
                                   capture_output=True, text=True, timeout=15)
            assert "Can't open display" not in probe.stderr, probe.stderr
    finally:
        for server in servers:
            server.close()


@pytest.fixture(scope="module")
def x_server():
    need("Xvfb")
    server = XServer()
    yield server
    server.close()


def round_trip(tmp_path, path: str, env: dict[str, str], cases: list[tuple[str, list]]):
    """For each (text, expected [text, stderr] of a debug read) sets the text
    in one child and reads it back; a second child then reads the last text
    again. Returns both results."""
    cases_file = tmp_path / "cases.json"
    cases_file.write_text(json.dumps(cases))
    settle = textwrap.dedent(
        """
        import time
        def settle(want):
            # The write tools hand the text to a background process that takes
            # the selection over, so a read at once may still meet the old
            # owner, and xsel drops some reads. The first read that gives the
            # wanted text counts; the bound is only for a tool that never
            # gets there, however slow a loaded machine is to run it.
            deadline = time.monotonic() + 15
            while True:
                got = call(vclip.get_text, debug=True)
                if got == want or time.monotonic() > deadline:
                    return got
                time.sleep(0.05)
        cases = json.load(open(%r))
        """
        % str(cases_file)
    )
    first = run_child(
        settle + "result = [[vclip.set_text(text), settle(want)] for text, want in cases]",
        path,
        env,
        timeout=30 + 15 * len(cases),
    )
    second = run_child(settle + "result = settle(cases[-1][1])", path, env, timeout=45)
    return first, second


@pytest.mark.clipboard_tools
@pytest.mark.parametrize("tool", ["xclip", "xsel"])
def test_x11_round_trip(tmp_path, x_server, tool):
    need(tool)
    path = str(tool_dir(tmp_path / "bin", tool))
    read_ok = f"clipboard: {tool}\n"
    cases = [
        (UNICODE_TEXT, [UNICODE_TEXT, read_ok]),
        # An empty clipboard reads as a failed read.
        ("", ["", f"clipboard: get failed: {tool} gave no text\n"]),
        # One trailing newline is taken off a read.
        ("two\nlines\n", ["two\nlines", read_ok]),
    ]
    if tool == "xclip":
        # xsel's own transfer of large texts is unreliable (reads come back
        # empty or hang even between two xsel processes in a shell), so only
        # xclip carries the large text.
        cases.insert(2, (MB_TEXT, [MB_TEXT, read_ok]))
    first, second = round_trip(tmp_path, path, {"DISPLAY": x_server.display}, cases)
    assert first == [[True, want] for _, want in cases]
    # The selection outlives the call and the process that set it: the
    # tool's server is never killed.
    assert second == cases[-1][1]


@pytest.mark.clipboard_tools
def test_wayland_round_trip(tmp_path):
    need("sway", "wl-copy", "wl-paste")
    if os.geteuid() == 0:
        need("setpriv")
    compositor = WaylandCompositor(tmp_path)
    read_ok = "clipboard: wl-paste\n"
    # wl-paste adds a newline of its own, which the read takes off again; so
    # the empty text reads back as a lone newline: a successful, empty read.
    cases = [
        (UNICODE_TEXT, [UNICODE_TEXT, read_ok]),
        ("", ["", read_ok]),
        (MB_TEXT, [MB_TEXT, read_ok]),
        ("two\nlines\n", ["two\nlines\n", read_ok]),
    ]
    try:
        # wl-copy runs cat and rm itself.
        path = str(tool_dir(tmp_path / "bin", "wl-copy", "wl-paste", "cat", "rm"))
        first, second = round_trip(tmp_path, path, compositor.env(), cases)
    finally:
        compositor.close()
    assert first == [[True, want] for _, want in cases]
    assert second == cases[-1][1]


@pytest.mark.clipboard_tools
def test_x11_tool_that_cannot_reach_its_display_says_why(tmp_path):
    need("xclip")
    number = next(n for n in range(240, 400) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    result = run_child(
        'result = [call(vclip.set_text, "x", debug=True), call(vclip.get_text, debug=True)]',
        str(tool_dir(tmp_path / "bin", "xclip")),
        {"DISPLAY": f":{number}", **IN_TMUX},  # xclip is chosen; no tmux to fall back to
    )
    assert result == [
        [False, "clipboard: set failed: xclip exited with status 1\n"],
        ["", "clipboard: get failed: xclip exited with status 1\n"],
    ]


@pytest.mark.clipboard_tools
def test_stale_wayland_display_falls_back_to_a_working_xclip(tmp_path, x_server):
    need("wl-copy", "wl-paste", "xclip")
    runtime = tmp_path / "run"
    runtime.mkdir()  # no compositor's socket in it
    env = {"DISPLAY": x_server.display, "WAYLAND_DISPLAY": "wayland-stale",
           "XDG_RUNTIME_DIR": str(runtime)}
    path = str(tool_dir(tmp_path / "bin", "wl-copy", "wl-paste", "xclip"))
    fell_back = ("clipboard: {} exited with status 1 and WAYLAND_DISPLAY=wayland-stale cannot be "
                 "reached; trying xclip\nclipboard: xclip\n")
    first = run_child('result = call(vclip.set_text, "over X ✓", debug=True)', path, env)
    # Another process reads it back the same way (once xclip's server holds
    # the selection).
    second = run_child(
        """
        import time
        for _ in range(100):
            result = call(vclip.get_text, debug=True)
            if result[0]:
                break
            time.sleep(0.05)
        """,
        path,
        env,
    )
    assert first == [True, fell_back.format("wl-copy")]
    assert second == ["over X ✓", fell_back.format("wl-paste")]


@pytest.mark.clipboard_tools
def test_xclip_that_cannot_open_its_display_falls_back_to_the_tmux_buffer(tmp_path):
    need("xclip", "tmux")
    number = next(n for n in range(240, 400) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    server = TmuxServer()
    try:
        result = run_child(
            """result = [call(vclip.set_text, "via tmux", debug=True),
                      call(vclip.get_text, debug=True)]""",
            str(tool_dir(tmp_path / "bin", "xclip", "tmux")),
            {"DISPLAY": f":{number}", "TMUX": server.tmux_env()},
        )
        buffer = server.show_buffer()
    finally:
        server.close()
    assert result == [
        [True, f"clipboard: xclip exited with status 1 and DISPLAY=:{number} cannot be reached; "
               "trying tmux load-buffer\nclipboard: tmux load-buffer\n"
               "clipboard: set via tmux buffer\n"],
        ["via tmux", "clipboard: tmux show-buffer\nclipboard: read via tmux buffer\n"],
    ]
    assert buffer == "via tmux"


@pytest.mark.clipboard_tools
def test_inside_tmux_without_a_display_the_tmux_buffer_is_used(tmp_path):
    need("xclip", "xsel", "tmux")
    server = TmuxServer()
    try:
        result = run_child(
            '''result = [call(vclip.set_text, "via tmux", debug=True),
                      call(vclip.get_text, debug=True)]''',
            str(tool_dir(tmp_path / "bin", "xclip", "xsel", "tmux")),
            {"TMUX": server.tmux_env()},
        )
        buffer = server.show_buffer()
    finally:
        server.close()
    assert result == [
        [True, "clipboard: tmux load-buffer\nclipboard: set via tmux buffer\n"],
        ["via tmux", "clipboard: tmux show-buffer\nclipboard: read via tmux buffer\n"],
    ]
    assert buffer == "via tmux"


@pytest.mark.clipboard_tools
def test_tmux_buffer_round_trip(tmp_path):
    need("tmux")
    server = TmuxServer()
    try:
        path = str(tool_dir(tmp_path / "bin", "tmux"))
        env = {"TMUX": server.tmux_env()}
        result = run_child(
            """
            result = [call(vclip.set_text, "tmux ✓\\nbuffer"), call(vclip.get_text),
                      call(vclip.set_text, "quiet", warn_tty=False),
                      call(vclip.get_text, debug=True)]
            """,
            path,
            env,
        )
        buffer = server.show_buffer()
    finally:
        server.close()
    assert result == [
        [True, "clipboard: set via tmux buffer\n"],
        ["tmux ✓\nbuffer", "clipboard: read via tmux buffer\n"],
        [True, ""],
        ["quiet", "clipboard: tmux show-buffer\nclipboard: read via tmux buffer\n"],
    ]
    assert buffer == "quiet"


def test_binding_signatures():
    assert vclip.set_text.__doc__.splitlines()[0] == (
        "set_text(text: str, warn_tty: bool = True, debug: bool = False) -> bool"
    )
    assert "Set text to system clipboard" in vclip.set_text.__doc__
    assert vclip.get_text.__doc__.splitlines()[0] == (
        "get_text(warn_tty: bool = True, debug: bool = False) -> str"
    )
    assert "Get text from system clipboard" in vclip.get_text.__doc__
