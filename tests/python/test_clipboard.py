"""clipboard.set_text / clipboard.get_text: the tool choice, the command lines,
the diagnostics, and round trips through the real tools.

The tool choice is made once per process, so each case runs in a child
interpreter with its own PATH (see clipboard_tools).
"""

from __future__ import annotations

import json
import os
import shutil
import textwrap

import pytest

from clipboard_tools import FakeTools, TmuxServer, WaylandCompositor, XServer, run_child, tool_dir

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

ALL_LINUX = ["wl-copy", "wl-paste", "xclip", "xsel", "tmux"]
ALL_TERMUX = ["termux-clipboard-set", "termux-clipboard-get"]


# (tools on PATH, extra environment, write command, read command); None means
# no usable tool for that direction.
CHOICE_CASES = {
    "wayland first": (ALL_LINUX + ALL_TERMUX, IN_TMUX, ["wl-copy"], ["wl-paste"]),
    "xclip before xsel": (["xclip", "xsel", "tmux"], IN_TMUX, XCLIP_SET, XCLIP_GET),
    "xsel": (["xsel"], {}, XSEL_SET, XSEL_GET),
    "wl-copy without wl-paste": (["wl-copy", "xsel"], {}, ["wl-copy"], XSEL_GET),
    "wl-paste without wl-copy": (["wl-paste", "xclip"], {}, XCLIP_SET, ["wl-paste"]),
    "termux tools ignored outside termux": (ALL_TERMUX, {}, None, None),
    "termux first inside termux": (
        ALL_TERMUX + ALL_LINUX,
        TERMUX,
        ["termux-clipboard-set"],
        ["termux-clipboard-get"],
    ),
    "termux without its write tool": (
        ["termux-clipboard-get", "xsel"],
        TERMUX,
        XSEL_SET,
        ["termux-clipboard-get"],
    ),
    "pbcopy ignored off macOS": (["pbcopy", "pbpaste"], IN_TMUX, None, None),
    "tmux last": (["pbcopy", "tmux"], IN_TMUX, TMUX_SET, TMUX_GET),
    "tmux fills one direction": (["wl-paste", "tmux"], IN_TMUX, TMUX_SET, ["wl-paste"]),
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
    "wayland": (["wl-copy", "wl-paste"], {}, "clipboard: wl-copy", "clipboard: wl-paste"),
    "xclip": (["xclip"], {}, "clipboard: xclip", "clipboard: xclip"),
    "xsel": (["xsel"], {}, "clipboard: xsel", "clipboard: xsel"),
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
    for (warn, debug), got_set, got_get, bad_set, bad_get in zip(
        FLAG_COMBOS, ok_set, ok_get, failed_set, failed_get
    ):
        flags = f"warn_tty={warn} debug={debug}"
        set_err = (set_line + "\n" if debug else "") + (set_notice if warn else "")
        get_err = (get_line + "\n" if debug else "") + (get_notice if warn else "")
        assert got_set == [True, set_err], flags
        assert got_get == ["x", get_err], flags
        assert bad_set == [False, "clipboard: set failed\n" if debug else ""], flags
        assert bad_get == ["", "clipboard: get failed\n" if debug else ""], flags
    assert defaults == [[True, set_notice], ["x", get_notice]]


def test_no_tool_fails_quietly_unless_debug(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("pbcopy", "pbpaste", "tmux")  # none of them usable here
    code = """
        result = [call(vclip.set_text, "x"), call(vclip.get_text),
                  call(vclip.set_text, "x", debug=True), call(vclip.get_text, debug=True)]
        """
    expected = [
        [False, ""],
        ["", ""],
        [False, "clipboard: set failed\n"],
        ["", "clipboard: get failed\n"],
    ]
    assert run_child(code, str(fake.bin)) == expected
    assert run_child(code, None) == expected  # PATH unset
    assert run_child(code, "") == expected
    assert fake.calls() == []


def test_empty_trailing_path_entry_means_current_directory(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("wl-copy")
    result = run_child(
        'result = [vclip.set_text("via cwd"), vclip.get_text()]',
        "/nonexistent:",
        cwd=fake.bin,
    )
    assert result == [True, ""]
    assert fake.calls() == [["wl-copy"]]
    assert fake.clipboard() == b"via cwd"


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
    )
    assert result == [
        [want, "clipboard: xclip\n" if content else "clipboard: get failed\n"]
        for content, want in cases.items()
    ]


def test_failing_tool_gives_false_and_empty_text(tmp_path):
    fake = FakeTools(tmp_path)
    fake.add("xclip")
    fake.set_exit("xclip", 1)
    fake.set_clipboard(b"printed anyway\n")
    result = run_child('result = [vclip.set_text("abc"), vclip.get_text()]', str(fake.bin))
    assert result == [False, ""]
    assert fake.calls() == [XCLIP_SET, XCLIP_GET]
    assert fake.clipboard() == b"abc"  # the tool did get the text


def test_choice_is_kept_for_the_whole_process(tmp_path):
    fake = FakeTools(tmp_path / "first")
    fake.add("xclip")
    later = FakeTools(tmp_path / "later")
    later.add("xclip", "wl-copy", "wl-paste")
    result = run_child(
        f"""
        first = vclip.set_text("one")
        # The tool is looked up again on the new PATH when it runs, but the
        # choice of family stays xclip.
        os.environ["PATH"] = {str(later.bin)!r}
        os.environ["TMUX"] = "/tmp/tmux-0/default,1,0"
        second = vclip.set_text("two")
        os.remove({str(later.bin / "xclip")!r})  # now the exec fails: exit code 127
        result = [first, second, call(vclip.set_text, "three", debug=True),
                  call(vclip.get_text, debug=True)]
        """,
        str(fake.bin),
    )
    assert result == [
        True,
        True,
        [False, "clipboard: set failed\n"],
        ["", "clipboard: get failed\n"],
    ]
    assert fake.calls() == [XCLIP_SET]
    assert later.calls() == [XCLIP_SET]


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
    )
    ok, text, alarms = result
    assert ok is True
    assert fake.clipboard() == b"s" * (1 << 20)
    assert text == "first-" + "y" * 300000 + "-last"
    assert alarms > 0


# Real tools against real servers.

UNICODE_TEXT = "héllo wörld ✓ 日本語"
MB_TEXT = "x" * (1 << 20)


def need(*tools: str) -> None:
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)}")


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
            # owner. The first read that gives the wanted text counts.
            for _ in range(100):
                got = call(vclip.get_text, debug=True)
                if got == want:
                    break
                time.sleep(0.05)
            return got
        cases = json.load(open(%r))
        """
        % str(cases_file)
    )
    first = run_child(
        settle + "result = [[vclip.set_text(text), settle(want)] for text, want in cases]",
        path,
        env,
    )
    second = run_child(settle + "result = settle(cases[-1][1])", path, env)
    return first, second


@pytest.mark.parametrize("tool", ["xclip", "xsel"])
def test_x11_round_trip(tmp_path, x_server, tool):
    need(tool)
    path = str(tool_dir(tmp_path / "bin", tool))
    read_ok = f"clipboard: {tool}\n"
    cases = [
        (UNICODE_TEXT, [UNICODE_TEXT, read_ok]),
        # An empty clipboard reads as a failed read.
        ("", ["", "clipboard: get failed\n"]),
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
    assert second == cases[-1][1]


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


def test_x11_tool_without_display_fails(tmp_path):
    need("xclip")
    path = str(tool_dir(tmp_path / "bin", "xclip"))
    result = run_child(
        'result = [call(vclip.set_text, "x", debug=True), call(vclip.get_text, debug=True)]',
        path,
        IN_TMUX,  # tmux would be usable, but xclip was chosen: no fallback
    )
    assert result == [[False, "clipboard: set failed\n"], ["", "clipboard: get failed\n"]]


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
