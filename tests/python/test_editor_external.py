"""Ctrl+X Ctrl+E end to end on a pseudo-terminal: the text goes to a stand-in
editor through a private temporary file and comes back, with the terminal in
normal mode while the editor runs and raw again after; failures show their
reason in place of the prompt; no temporary file is left."""

import json
import os
import shlex
import shutil
import signal
import stat
import sys
import termios
import time

import pytest

from conftest import Snapshot, Wait
from editor_keys import call_snippet, ctrl, typed
from realterm import tmux_term  # noqa: F401 (fixture)

CTRL_X_CTRL_E = [ctrl("x"), ctrl("e")]
CTRL_UNDERSCORE = b"\x1f"
RAN = "stand-in editor ran"

# Records one call (its arguments, the text it got, the file's mode, the
# terminal's local modes, its open descriptors and which of 0, 1 and 2 are
# the terminal), prints a line on the terminal, then writes $EDIT_WRITE to
# the file (when set), stops itself first when $EDIT_STOP is set, sleeps
# $EDIT_SLEEP seconds before when set, and exits with $EDIT_STATUS.
STAND_IN = f"""#!{sys.executable}
import json, os, signal, stat, sys, termios, time
path = sys.argv[-1]
with open(path, encoding="utf-8") as f:
    text = f.read()
lflag = termios.tcgetattr(0)[3]
listed = [int(fd) for fd in os.listdir("/proc/self/fd")]
fds = []
for fd in listed:  # the listing's own descriptor is closed by now
    try:
        os.fstat(fd)
        fds.append(fd)
    except OSError:
        pass
tty = os.ttyname(0)
record = {{"argv": sys.argv[1:], "text": text, "mode": stat.S_IMODE(os.stat(path).st_mode),
          "canonical": bool(lflag & termios.ICANON), "echo": bool(lflag & termios.ECHO),
          "isig": bool(lflag & termios.ISIG), "fds": sorted(fds),
          "on_the_terminal": [os.isatty(fd) and os.ttyname(fd) == tty for fd in (0, 1, 2)],
          "pid": os.getpid()}}
with open(os.environ["EDIT_RECORD"], "a") as f:
    f.write(json.dumps(record) + "\\n")
print("{RAN}", flush=True)
if os.environ.get("EDIT_SLEEP"):
    time.sleep(float(os.environ["EDIT_SLEEP"]))
if os.environ.get("EDIT_STOP"):
    os.kill(os.getpid(), signal.SIGSTOP)
if "EDIT_WRITE" in os.environ:
    with open(path, "w", encoding="utf-8") as f:
        f.write(os.environ["EDIT_WRITE"])
sys.exit(int(os.environ.get("EDIT_STATUS", "0")))
"""


@pytest.fixture
def editor(tmp_path):
    """Returns env(**settings) for a child whose editor is the stand-in, and
    the calls it recorded as `calls()`; TMPDIR is a directory of its own,
    `tmp_files()` lists what is left in it."""
    script = tmp_path / "stand in editor"
    script.write_text(STAND_IN)
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    record = tmp_path / "calls.jsonl"
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()

    class Editor:
        path = str(script)

        def env(self, visual=None, editor="", **settings):
            if visual is None:
                visual = f"'{script}'"
            env = {"VISUAL": visual, "EDITOR": editor, "TMPDIR": str(tmpdir),
                   "EDIT_RECORD": str(record)}
            env.update({f"EDIT_{k.upper()}": str(v) for k, v in settings.items()})
            return env

        def calls(self):
            if not record.exists():
                return []
            return [json.loads(line) for line in record.read_text().splitlines()]

        def tmp_files(self):
            return os.listdir(tmpdir)

    return Editor()


def assert_normal_mode_and_file(call, tmp_files):
    """The editor ran in normal mode on a private .md file that is gone, with
    the terminal as its descriptors 0, 1 and 2 and no other."""
    assert call["canonical"] and call["echo"] and call["isig"], call
    assert call["fds"] == [0, 1, 2] and call["on_the_terminal"] == [True, True, True], call
    assert call["mode"] == 0o600
    assert call["argv"][-1].endswith(".md")
    assert tmp_files == []


def off_around(output: bytes, marker: bytes, on: bytes, off: bytes) -> bool:
    """A terminal mode went off before `marker` was written and on after."""
    at = output.index(marker)
    before = output[:at]
    return before.rfind(off) > before.rfind(on) and on in output[at:]


def bracketed_paste_off_around(output: bytes, marker: bytes) -> bool:
    return off_around(output, marker, b"\x1b[?2004h", b"\x1b[?2004l")


# (call, keys before Ctrl+X Ctrl+E, the text the editor gets, keys after it)
CALLS = {
    "multiline_input": ("vin.multiline_input('> ')", ["old text"], "old text\n", [ctrl("d")]),
    "multiline_edit": ("vin.multiline_edit('> ', 'one\\ntwo')", [], "one\ntwo\n", [ctrl("d")]),
    # The new text is an option: it returns without another key.
    "multiline_input_autoreturn": ("vin.multiline_input_autoreturn('> ', ['new\\ntext'])",
                                   ["old"], "old\n", []),
}


@pytest.mark.pty
@pytest.mark.parametrize("call, before, sent, after", CALLS.values(), ids=CALLS.keys())
def test_round_trip(tty, editor, call, before, sent, after):
    keys = [Wait(">"), *typed(*before), *CTRL_X_CTRL_E, Wait(RAN), Wait("> new"), Snapshot(),
            *after]
    run = tty(call_snippet(call), keys, env=editor.env(write="new\ntext\n"))
    assert run.error is None, run.error
    assert run.result == {"kind": "value", "value": "new\ntext", "restored": True}
    [record] = editor.calls()
    assert record["text"] == sent
    assert_normal_mode_and_file(record, editor.tmp_files())
    assert bracketed_paste_off_around(run.output, RAN.encode())
    # The frame was erased before the editor ran, which wrote where it was;
    # it is drawn whole below what the editor left, the cursor at the end of
    # the new text (autoreturn has returned already, below the frame).
    [shot] = run.snapshots
    rows = shot.screen
    ran = rows.index(RAN)
    assert rows[ran + 1:ran + 3] == ["> new", "text"]
    assert shot.cursor == ((4, ran + 2) if after else (0, ran + 3))
    assert not any(row.startswith(">") for row in rows[:ran]), rows


@pytest.mark.pty
@pytest.mark.parametrize("env, first_row", [
    ({"VISUAL": "no-such-editor-here"}, "no-such-editor-here: No such file or directory line one"),
    ({"VISUAL": "true"}, "> line one"),
], ids=["editor not found", "editor that draws nothing"])
def test_no_copy_of_the_frame_is_left_behind(tty, editor, env, first_row):
    keys = [Wait(">"), "line one", ctrl("n"), "text"]
    for _ in range(3):
        keys += [*CTRL_X_CTRL_E, 0.3, Snapshot()]
    run = tty(call_snippet("vin.multiline_input('> ')", "print('above')"), keys + [ctrl("d")],
              env={**editor.env(), **env})
    assert run.result["value"] == "line one\ntext"
    for shot in run.snapshots:
        assert [row for row in shot.screen if row] == ["above", first_row, "text"], shot.screen


@pytest.mark.pty
def test_the_editor_gets_the_terminal_when_stdout_is_a_file(tty, editor, tmp_path):
    out = tmp_path / "out.txt"
    setup = f"import os\nos.dup2(os.open({str(out)!r}, os.O_WRONLY | os.O_CREAT), 1)"
    keys = [Wait(">"), "old", *CTRL_X_CTRL_E, Wait(RAN), Wait("> new"), ctrl("d")]
    run = tty(call_snippet("vin.multiline_input('> ')", setup), keys, env=editor.env(write="new"))
    assert run.result == {"kind": "value", "value": "new", "restored": True}
    [record] = editor.calls()
    assert_normal_mode_and_file(record, editor.tmp_files())
    assert out.read_bytes() == b""


def sends_sigterm(pid_file):
    def send():
        os.kill(int(pid_file.read_text()), signal.SIGTERM)
        send.at = time.monotonic()
    return send


def process_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie waits for a parent that is gone as well: as good as gone.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "Z"


@pytest.mark.pty
def test_a_deadly_signal_while_the_editor_runs_removes_the_file(tty, editor, tmp_path):
    pid_file = tmp_path / "pid"
    setup = f"import os\nopen({str(pid_file)!r}, 'w').write(str(os.getpid()))"
    keys = [Wait(">"), "secret", *CTRL_X_CTRL_E, Wait(RAN), sends_sigterm(pid_file), 1.0]
    run = tty(call_snippet("vin.multiline_input('> ')", setup), keys, env=editor.env(sleep=30))
    assert run.returncode == -signal.SIGTERM
    [record] = editor.calls()
    assert editor.tmp_files() == []
    deadline = time.monotonic() + 3
    while not process_gone(record["pid"]) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert process_gone(record["pid"]), "the editor was not hung up on"


HANDLER = """
import os, signal, time
open({pid!r}, 'w').write(str(os.getpid()))
def on_term(*_):
    open({ran!r}, 'w').write(repr(time.monotonic()))
    if {raises}:
        raise SystemExit("asked to end")
signal.signal(signal.SIGTERM, on_term)
"""


@pytest.mark.pty
@pytest.mark.parametrize("raises", [False, True], ids=["handler returns", "handler raises"])
def test_the_programs_sigterm_handler_runs_while_the_editor_runs(tty, editor, tmp_path, raises):
    pid_file, ran = tmp_path / "pid", tmp_path / "ran"
    setup = HANDLER.format(pid=str(pid_file), ran=str(ran), raises=raises)
    send = sends_sigterm(pid_file)
    keys = [Wait(">"), "text", *CTRL_X_CTRL_E, Wait(RAN), send, 0.5]
    if not raises:
        keys += [Wait("> edited", 6), ctrl("d")]
    run = tty(call_snippet("vin.multiline_input('> ')", setup), keys,
              env=editor.env(sleep=3 if not raises else 30, write="edited"))
    assert float(ran.read_text()) - send.at < 0.3
    [record] = editor.calls()
    if raises:
        assert run.result == {"kind": "SystemExit", "value": "asked to end", "restored": True}
        assert run.elapsed < 10
        assert process_gone(record["pid"])
    else:
        assert run.result == {"kind": "value", "value": "edited", "restored": True}
    assert editor.tmp_files() == []


# The terminal's answers to the run's queries, the keyboard mode they turn on
# and off, and Ctrl+X and Ctrl+E as the terminal then sends them.
KEYBOARD_MODES = {
    "keyboard protocol": ([b"\x1b[?0u", b"\x1b[?2026;2$y", b"\x1b[?62;52c"],
                          b"\x1b[>1u", b"\x1b[<u", [b"\x1b[120;5u", b"\x1b[101;5u"]),
    "modifyOtherKeys": ([b"\x1b[?2026;0$y", b"\x1b[?64;1;2;6;9;15;18;21;22c"],
                        b"\x1b[>4;2m", b"\x1b[>4m", [b"\x1b[27;5;120~", b"\x1b[27;5;101~"]),
}


@pytest.mark.pty
@pytest.mark.parametrize("answers, on, off, keys", KEYBOARD_MODES.values(),
                         ids=KEYBOARD_MODES.keys())
def test_the_keyboard_mode_is_off_while_the_editor_runs(tty, editor, answers, on, off, keys):
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), *answers, "old", *keys, Wait(RAN), Wait("> new"), ctrl("d")],
              env=editor.env(write="new"))
    assert run.result == {"kind": "value", "value": "new", "restored": True}
    assert off_around(run.output, RAN.encode(), on, off)
    assert run.output.count(on) == 2  # asked once, then again after the editor
    assert editor.tmp_files() == []


@pytest.mark.pty
def test_the_frame_after_return_takes_keys_in_raw_mode(tty, editor):
    # Arrows, Ctrl+X followed by another key, and Enter as a newline all act
    # as keys after the editor: the terminal is raw again.
    keys = [Wait(">"), *CTRL_X_CTRL_E, Wait(RAN), Wait("> new"), *typed(b"\x1b[D"),
            ctrl("x"), "!", ctrl("x"), ctrl("a"), b"\r", "z", ctrl("d")]
    run = tty(call_snippet("vin.multiline_edit('> ', 'old', True)"), keys,
              env=editor.env(write="new"))
    # Ctrl+X Ctrl+A is Ctrl+A: in multiline_edit, abort.
    assert run.result["value"] == "EDITING_ABORTED"
    keys[-5:-3] = []  # without the abort
    run = tty(call_snippet("vin.multiline_edit('> ', 'old', True)"), keys,
              env=editor.env(write="new"))
    assert run.result == {"kind": "value", "value": "ne!\nzw", "restored": True}


@pytest.mark.pty
def test_visual_over_editor_with_arguments(tty, editor):
    env = editor.env(visual=f"'{editor.path}' --wait -n", editor="/bin/false", write="x")
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), *CTRL_X_CTRL_E, Wait(RAN), Wait("> x"), b"\r"], env=env)
    assert run.result["value"] == "x"
    [record] = editor.calls()
    assert record["argv"][:-1] == ["--wait", "-n"]
    assert record["argv"][-1].startswith(env["TMPDIR"] + "/")


@pytest.mark.pty
def test_editor_alone_when_visual_is_blank(tty, editor):
    env = editor.env(visual="  ", editor=f"'{editor.path}'", write="from editor")
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), "a", *CTRL_X_CTRL_E, Wait(RAN), Wait("> from editor"), b"\r"], env=env)
    assert run.result["value"] == "from editor"
    [record] = editor.calls()
    assert record["text"] == "a\n"
    assert len(record["argv"]) == 1
    assert editor.tmp_files() == []


@pytest.mark.pty
def test_an_editor_that_stops_itself_is_continued(tty, editor):
    # The test's process group has no shell to take the job over: the stop
    # goes nowhere and the editor goes on.
    run = tty(call_snippet("vin.multiline_input('> ')"),
              [Wait(">"), *CTRL_X_CTRL_E, Wait(RAN), Wait("> after"), b"\r"],
              env=editor.env(write="after stop", stop=1))
    assert run.result == {"kind": "value", "value": "after stop", "restored": True}
    assert editor.tmp_files() == []


@pytest.mark.pty
def test_a_failing_editor_leaves_the_text_and_shows_why_until_a_key(tty, editor):
    keys = [Wait(">"), "keep", *CTRL_X_CTRL_E, Wait(RAN), Wait("status 3"), Snapshot(), "!",
            Wait("> keep!"), Snapshot(), b"\r"]
    run = tty(call_snippet("vin.multiline_input('> ')"), keys,
              env=editor.env(write="lost", status=3))
    assert run.result == {"kind": "value", "value": "keep!", "restored": True}
    failed, after_key = run.snapshots
    ran = failed.screen.index(RAN)
    shown = " ".join(failed.screen[ran + 1:]).strip()
    assert shown.startswith(f"{editor.path} exited with status 3"), shown
    assert shown.endswith(" keep"), shown
    assert after_key.screen[ran + 1] == "> keep!"
    assert editor.tmp_files() == []


@pytest.mark.pty
@pytest.mark.parametrize("env, reason", [
    ({"VISUAL": "", "EDITOR": ""}, "set VISUAL or EDITOR to edit in your editor"),
    ({"VISUAL": "no-such-editor-here", "EDITOR": ""},
     "no-such-editor-here: No such file or directory"),
], ids=["no editor configured", "editor not found"])
def test_no_editor_shows_the_reason_for_a_few_seconds(tty, editor, env, reason):
    keys = [Wait(">"), "text", *CTRL_X_CTRL_E, Wait(reason), Snapshot(), 4.5, Snapshot(), b"\r"]
    run = tty(call_snippet("vin.multiline_input('> ')"), keys, env={**editor.env(), **env})
    assert run.result == {"kind": "value", "value": "text", "restored": True}
    shown, later = run.snapshots
    row = next(i for i, line in enumerate(shown.screen) if reason in line)
    assert shown.screen[row] == f"{reason} text"
    assert later.screen[row] == "> text"
    assert editor.calls() == []
    assert editor.tmp_files() == []


@pytest.mark.pty
def test_undo_takes_the_external_edit_back_whole(tty, editor):
    keys = [Wait(">"), "one two", ctrl("n"), "three", *CTRL_X_CTRL_E, Wait(RAN),
            Wait("> replaced"), CTRL_UNDERSCORE, Wait("> one two"), ctrl("d")]
    run = tty(call_snippet("vin.multiline_input('> ')"), keys,
              env=editor.env(write="replaced\nall\n"))
    assert run.result["value"] == "one two\nthree"


@pytest.mark.pty
def test_a_paste_block_goes_out_whole_and_comes_back(tty, editor):
    pasted = "start " + "word " * 30 + "finish"
    keys = [Wait(">"), "x ", b"\x1b[200~" + pasted.encode() + b"\x1b[201~", Wait("words]"),
            *CTRL_X_CTRL_E, Wait(RAN), Wait("> x [start", 5), Snapshot(), ctrl("d")]
    # The editor leaves the file as it is: the text and its block stay.
    run = tty(call_snippet("vin.multiline_input('> ')"), keys, env=editor.env())
    assert run.result["value"] == "x " + pasted
    [record] = editor.calls()
    assert record["text"] == "x " + pasted + "\n"
    assert "words]" in "\n".join(run.snapshots[0].screen)
    # An editor that changes it: the block is gone, the text is plain.
    keys[-3:] = [Wait("> x changed"), ctrl("d")]
    run = tty(call_snippet("vin.multiline_input('> ')"), keys,
              env=editor.env(write="x changed " + pasted))
    assert run.result["value"] == "x changed " + pasted
    assert "word word word" in run.text


@pytest.mark.pty
def test_a_clipboard_read_still_running_is_waited_for(tty, editor, tmp_path):
    # A clipboard tool that takes its time: the edit is refused meanwhile.
    tool = tmp_path / "bin" / "wl-paste"
    tool.parent.mkdir()
    tool.write_text("#!/bin/sh\nsleep 2\nprintf pasted\n")
    tool.chmod(0o755)
    env = {**editor.env(write="new"), "PATH": f"{tool.parent}:{os.environ['PATH']}",
           "TMUX": "", "WAYLAND_DISPLAY": "vesk-test"}
    keys = [Wait(">"), ctrl("v"), Wait("loading"), *CTRL_X_CTRL_E,
            Wait("wait for the clipboard paste to finish"), Wait("> pasted", 8), b"\r"]
    run = tty(call_snippet("vin.multiline_input('> ')"), keys, env=env)
    assert run.result["value"] == "pasted"
    assert editor.calls() == []


def started_under_bash(tmux_term, tmp_path, visual):
    """An editor call run from an interactive bash in tmux with VISUAL set and
    its own TMPDIR, at its prompt; returns the terminal, the file the program
    writes its value to, and the TMPDIR."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    out = tmp_path / "out.json"
    program = tmp_path / "program.py"
    program.write_text("import json, sys\nimport _vesk_prompt.input as vin\n"
                       "value = vin.multiline_input('> ')\n"
                       "json.dump(value, open(sys.argv[1], 'w'))\nprint('DONE')\n")
    module_path = os.pathsep.join(os.path.abspath(p)
                                  for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    term = tmux_term(cols=70, rows=12)
    term.start("bash --norc --noprofile")
    term.wait_for("bash-")
    term.send_text(f"VISUAL={shlex.quote(visual)} EDITOR= TMPDIR={shlex.quote(str(tmpdir))} "
                   f"PYTHONPATH={shlex.quote(module_path)} LC_ALL=C.UTF-8 "
                   f"{shlex.quote(sys.executable)} {program} {out}")
    term.send_keys("Enter")
    term.wait_for(">")
    return term, out, tmpdir


@pytest.mark.realterm
def test_vim_under_bash_suspended_and_resumed(tmux_term, tmp_path):
    # A real editor run from an interactive shell: Ctrl+Z in vim stops the
    # whole job, bash takes the terminal, `fg` gives it back to vim, and the
    # text written in vim comes back to the editor call.
    if shutil.which("vim") is None:
        pytest.skip("needs vim on PATH")
    term, out, tmpdir = started_under_bash(tmux_term, tmp_path, "vim -u NONE -i NONE -N -n")
    term.send_text("hello")
    term.send_keys("C-x")
    term.send_keys("C-e")
    term.wait_for("~")
    assert "hello" in term.screen()[0]
    term.send_keys("C-z")
    term.wait_for("Stopped")
    assert term.text().splitlines()[-1].startswith("bash-")  # the shell has the terminal
    term.send_text("fg")
    term.send_keys("Enter")
    term.wait_for("~")
    term.send_text("ccnew text")
    term.send_keys("Escape")
    term.send_text(":wq")
    term.send_keys("Enter")
    term.wait_for("> new text")
    term.send_keys("Enter")
    term.wait_for("DONE")
    assert json.loads(out.read_text()) == "new text"
    assert os.listdir(tmpdir) == []


@pytest.mark.realterm
def test_an_editor_that_stops_only_itself_under_bash_stops_the_job(tmux_term, tmp_path):
    # The editor stops alone (not through the terminal's suspend key): the
    # editor call stops its process group too, so bash reports the job
    # stopped and takes the terminal; `fg` continues both and the text comes
    # back.
    stand_in = tmp_path / "stops-itself"
    stand_in.write_text('#!/bin/sh\necho RAN\nkill -STOP $$\necho GOING-ON\n'
                        'printf "after fg" > "$1"\n')
    stand_in.chmod(0o755)
    term, out, tmpdir = started_under_bash(tmux_term, tmp_path, str(stand_in))
    term.send_keys("C-x")
    term.send_keys("C-e")
    term.wait_for("Stopped")
    assert term.text().splitlines()[-1].startswith("bash-")  # the shell has the terminal
    assert "GOING-ON" not in term.text()
    term.send_text("fg")
    term.send_keys("Enter")
    term.wait_for("> after fg")
    assert "GOING-ON" in term.text()
    term.send_keys("Enter")
    term.wait_for("DONE")
    assert json.loads(out.read_text()) == "after fg"
    assert os.listdir(tmpdir) == []
