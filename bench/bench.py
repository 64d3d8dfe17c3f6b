"""Benchmarks this module's editor against GNU readline and prompt_toolkit,
the way a user meets them: a real pseudo-terminal (80×24), keys typed one at
a time, the child process's own CPU time.

Usage: bench.py [--quick] [--module-dir DIR] [--python PY] [--only SECTION,...]

Every measurement runs the three editors in the same run, interleaved, for
several repetitions, and prints the median with the min–max range and the
ratio to readline. The "perkey" section adds a bare Python echo loop, the
floor of any editor written in Python.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import sys
import tempfile
import time
from collections import defaultdict
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import clipboard_bench  # noqa: E402
import editors  # noqa: E402
import ptyrun  # noqa: E402
import stream_bench  # noqa: E402
from stats import fmt_ratio, fmt_summary, median, percentile, table  # noqa: E402

SECTIONS = ("perkey", "typing", "bytes", "burst", "stream", "sizes", "import", "history",
            "callgrind", "clipboard")


@dataclasses.dataclass
class Config:
    python: str
    module_dir: str
    quick: bool
    reps: int
    workdir: str
    editors: tuple[editors.Editor, ...] = editors.ALL


def start(cfg: Config, editor: editors.Editor, initial: str | None = None,
          wrapper: list[str] | None = None) -> ptyrun.Session:
    argv = (wrapper or []) + editors.child_argv(editor, cfg.python)
    session = ptyrun.Session(argv, editors.child_env(cfg.module_dir, initial))
    if session.wait_output(timeout=600) is None:
        raise RuntimeError(f"{editor.name} drew nothing; output tail {session.tail!r}")
    session.settle(timeout=600)
    return session


def header(title: str) -> None:
    print(f"\n## {title}\n", flush=True)


def by_editor(cfg: Config, values: dict[str, list[float]], unit: str,
              reference: str = "readline") -> list[list[str]]:
    rows = []
    ref = median(values.get(reference, []))
    for editor in cfg.editors:
        v = values.get(editor.name, [])
        rows.append([editor.title, fmt_summary(v, unit), fmt_ratio(median(v), ref)])
    return rows


# -- whole-process CPU per key against readline and a bare echo -----------------

PERKEY_KEYS = 200


def perkey_section(cfg: Config) -> dict:
    header("Whole-process CPU per key: this module (blocking and asyncio), readline and a bare "
           "echo (80×24 pty)")
    which = tuple(e for e in cfg.editors if e.name in ("vesk", "readline")) + editors.EXTRA
    keys = editors.typed(PERKEY_KEYS)
    cpu: dict[tuple[str, str], list[float]] = defaultdict(list)
    # The modes and the editors take turns within every repetition, so that
    # a change in the machine's load reaches all of them alike.
    for _ in range(cfg.reps):
        for mode in ("interactive", "burst"):
            for editor in which:
                s = start(cfg, editor)
                c0 = s.cpu_ns()
                if mode == "interactive":
                    for k in keys:
                        s.key(k)
                else:
                    s.send(b"".join(keys))
                    s.settle(timeout=600)
                cpu[mode, editor.name].append((s.cpu_ns() - c0) / PERKEY_KEYS / 1000)
                s.finish(editor.submit)
    rows = []
    for mode in ("interactive", "burst"):
        ref = median(cpu[mode, "readline"])
        echo = median(cpu[mode, "echo"])
        for editor in which:
            v = cpu[mode, editor.name]
            rows.append([mode if editor is which[0] else "", editor.title, fmt_summary(v, "us"),
                         fmt_ratio(median(v), ref), fmt_ratio(median(v), echo)])
    print(table(["keys", "editor", "CPU/key", "× readline", "× echo"], rows))
    print(f"\n{cfg.reps} runs per editor and mode, interleaved; {PERKEY_KEYS} keys per run, "
          "typed one at a time waiting for the echo (interactive) or written all at once "
          "(burst). CPU: the child's whole-process scheduler clock (every thread, user and "
          "kernel time, as in /proc/PID/schedstat) from the first key until it has drawn the "
          "last and sleeps.")
    result = {"|".join(k): v for k, v in cpu.items()}
    if "vesk" in (e.name for e in which):
        interactive = median(cpu["interactive", "vesk"])
        burst = median(cpu["burst", "vesk"])
        checks = [
            ("interactive at or below the bare echo", interactive <= median(cpu["interactive", "echo"])),
            ("burst at most half of readline", burst <= 0.5 * median(cpu["burst", "readline"])),
            ("asyncio call at most 1.5× the blocking call (interactive)",
             median(cpu["interactive", "vesk_async"]) <= 1.5 * interactive),
        ]
        print()
        for what, ok in checks:
            print(f"- {what}: {'yes' if ok else 'NO'}")
        result["targets"] = {what: ok for what, ok in checks}
    return result


# -- typing, one key at a time ----------------------------------------------


def typing_section(cfg: Config) -> dict:
    header("Typing, one key at a time (empty text, 80×24 pty)")
    counts = {"vesk": 300, "readline": 300, "ptk": 60} if cfg.quick else \
        {"vesk": 1000, "readline": 1000, "ptk": 200}
    cpu: dict[str, list[float]] = defaultdict(list)
    cpu_in_run: dict[str, list[float]] = defaultdict(list)
    out_bytes: dict[str, list[float]] = defaultdict(list)
    latency: dict[str, list[float]] = defaultdict(list)
    for _ in range(cfg.reps):
        for editor in cfg.editors:
            n = counts[editor.name]
            base = start(cfg, editor)
            base_cpu = ptyrun.rusage_cpu_ns(base.finish(editor.submit))

            s = start(cfg, editor)
            c0, b0 = s.cpu_ns(), s.output_bytes
            for k in editors.typed(n):
                lat = s.key(k)
                if lat is not None:
                    latency[editor.name].append(lat / 1000)
            c1, b1 = s.cpu_ns(), s.output_bytes
            total = ptyrun.rusage_cpu_ns(s.finish(editor.submit))

            cpu[editor.name].append((total - base_cpu) / n / 1000)
            cpu_in_run[editor.name].append((c1 - c0) / n / 1000)
            out_bytes[editor.name].append((b1 - b0) / n)

    rows = []
    ref_cpu = median(cpu["readline"])
    ref_lat = median(latency["readline"])
    for editor in cfg.editors:
        name = editor.name
        rows.append([
            editor.title,
            fmt_summary(cpu[name], "us"),
            fmt_ratio(median(cpu[name]), ref_cpu),
            fmt_summary(cpu_in_run[name], "us"),
            fmt_summary(out_bytes[name], ""),
            f"{median(latency[name]):.0f} µs",
            f"{percentile(latency[name], 99):.0f} µs",
            fmt_ratio(median(latency[name]), ref_lat),
        ])
    print(table(["editor", "CPU/key (wait4 − 0-key run)", "× readline", "CPU/key (in run)",
                 "bytes/key", "latency p50", "latency p99", "p50 × readline"], rows))
    print(f"\n{cfg.reps} runs per editor; keys per run: "
          + ", ".join(f"{e.name} {counts[e.name]}" for e in cfg.editors)
          + "; latency = key written → first output byte.")
    return {"cpu_us": cpu, "cpu_in_run_us": cpu_in_run, "bytes": out_bytes,
            "latency_p50_us": {k: median(v) for k, v in latency.items()},
            "latency_p99_us": {k: percentile(v, 99) for k, v in latency.items()}}


# -- bytes written per typed key ---------------------------------------------------

BYTES_CASES = (("end of a short row", 0), ("end of a wrapped 2,000-character paragraph", 2000))


def bytes_section(cfg: Config) -> dict:
    header("Bytes written per typed key (80×24 pty)")
    count = 100 if cfg.quick else 300
    out_bytes: dict[tuple[str, str], list[float]] = defaultdict(list)
    cpu: dict[tuple[str, str], list[float]] = defaultdict(list)
    for label, size in BYTES_CASES:
        path = None
        if size:
            path = os.path.join(cfg.workdir, f"bytes-{size}.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(make_text("paragraph", size))
        for _ in range(cfg.reps):
            for editor in cfg.editors:
                s = start(cfg, editor, path)
                c0, b0 = s.cpu_ns(), s.output_bytes
                for k in editors.typed(count):
                    s.key(k, timeout=600)
                out_bytes[label, editor.name].append((s.output_bytes - b0) / count)
                cpu[label, editor.name].append((s.cpu_ns() - c0) / count / 1000)
                s.finish(editor.submit, timeout=600)
    rows = []
    for label, _ in BYTES_CASES:
        ref = median(out_bytes[label, "readline"])
        for editor in cfg.editors:
            v = out_bytes[label, editor.name]
            rows.append([label if editor is cfg.editors[0] else "", editor.title,
                         fmt_summary(v, ""), fmt_ratio(median(v), ref),
                         fmt_summary(cpu[label, editor.name], "us")])
    print(table(["text", "editor", "bytes/key", "× readline", "CPU/key (in run)"], rows))
    print(f"\n{cfg.reps} runs per editor and text; {count} keys typed at the end of the text.")
    return {"|".join(k): v for k, v in out_bytes.items()}


# -- a burst of keys -------------------------------------------------------------


def burst_section(cfg: Config) -> dict:
    header("Burst: keys written all at once (as a paste or key repeat delivers them)")
    count = 1000 if cfg.quick else 4000
    rate: dict[str, list[float]] = defaultdict(list)
    cpu: dict[str, list[float]] = defaultdict(list)
    for _ in range(cfg.reps):
        for editor in cfg.editors:
            s = start(cfg, editor)
            keys = b"".join(editors.typed(count))
            c0 = s.cpu_ns()
            began = time.perf_counter()
            s.send(keys)
            s.settle(timeout=600)
            elapsed = time.perf_counter() - began
            cpu[editor.name].append((s.cpu_ns() - c0) / count / 1000)
            rate[editor.name].append(count / elapsed)
            s.finish(editor.submit)
    rows = []
    for editor in cfg.editors:
        name = editor.name
        rows.append([editor.title, fmt_summary(rate[name], "keys/s"),
                     fmt_ratio(median(rate[name]), median(rate["readline"])),
                     fmt_summary(cpu[name], "us")])
    print(table(["editor", "throughput", "× readline", "CPU/key"], rows))
    print(f"\n{count} keys per burst, {cfg.reps} bursts per editor; the time runs from the "
          "first byte written until the editor has read every key and drawn the result.")
    return {"keys_per_s": rate, "cpu_us": cpu}


# -- import ---------------------------------------------------------------------

IMPORTS = {
    "vesk": "import _vesk_prompt.input, _vesk_prompt.clipboard",
    "readline": "import readline",
    "ptk": "from prompt_toolkit import prompt",
}


def child_cpu_ms(argv: list[str], env: dict[str, str]) -> tuple[float, str]:
    """Runs a child to its end; returns its CPU time (ms) and its output."""
    read_end, write_end = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_CLOSE, read_end)]
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        output = f.read()
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv} failed with status {status}")
    return ptyrun.rusage_cpu_ns(usage) / 1e6, output


def import_section(cfg: Config) -> dict:
    header("Import cost (CPU)")
    reps = 15 if cfg.quick else 40
    env = editors.child_env(cfg.module_dir)
    timed = "import time\nt = time.process_time_ns()\n{}\nprint(time.process_time_ns() - t)"
    inside: dict[str, list[float]] = defaultdict(list)
    over_bare: dict[str, list[float]] = defaultdict(list)
    bare_ms: list[float] = []
    for _ in range(reps):
        for editor in cfg.editors:
            # Each import next to a fresh bare run, so that both see the same
            # state of the machine.
            bare, _ = child_cpu_ms([cfg.python, "-c", timed.format("pass")], env)
            bare_ms.append(bare)
            total, output = child_cpu_ms(
                [cfg.python, "-c", timed.format(IMPORTS[editor.name])], env)
            inside[editor.name].append(int(output) / 1000)
            over_bare[editor.name].append((total - bare) * 1000)
    rows = [[editor.title, IMPORTS[editor.name], fmt_summary(inside[editor.name], "us"),
             fmt_ratio(median(inside[editor.name]), median(inside["readline"])),
             fmt_summary(over_bare[editor.name], "us")]
            for editor in cfg.editors]
    print(table(["editor", "statement", "CPU of the import", "× readline",
                 "process CPU over a bare one"], rows))
    print(f"\n{reps} runs each. 'CPU of the import': process CPU time around the statement, "
          "in the child; 'over a bare one': the child's whole CPU time (wait4) minus that of a "
          f"bare interpreter run just before it (bare: {fmt_summary([v * 1000 for v in bare_ms], 'us')}).")
    return {"inside_us": inside, "over_bare_us": over_bare}


# -- start-up with a large history file ----------------------------------------

HISTORY_CHILDREN = {
    "vesk": "import os\n"
            "import _vesk_prompt.input as vin\n"
            "p = os.environ.get('BENCH_HISTORY')\n"
            "h = vin.History(p, max_entries=int(os.environ['BENCH_HISTORY_LIMIT'])) if p else None\n"
            "vin.multiline_edit('> ', '', history=h)\n",
    "readline": "import os, readline\n"
                "p = os.environ.get('BENCH_HISTORY')\n"
                "if p:\n"
                "    readline.read_history_file(p)\n"
                "input('> ')\n",
}
HISTORY_SUBMIT = {"vesk": b"\x04", "readline": b"\r"}


def write_history_files(workdir: str, size: int) -> dict[str, tuple[str, int]]:
    """The same entries as this module's file and as readline's; returns
    {editor: (path, number of entries)}. About one entry in eight has two
    lines (one line, joined by a space, for readline)."""
    words = make_text("paragraph", 4096).split()
    entries: list[str] = []
    length = 0
    i = 0
    while length < size:
        n = 3 + i % 17
        text = " ".join(words[(i * 5 + k) % len(words)] for k in range(n)) + f" {i}"
        if i % 8 == 0:
            text += "\n" + " ".join(words[(i + k) % len(words)] for k in range(6))
        entries.append(text)
        length += len(text) + 1
        i += 1
    paths = {}
    vesk_path = os.path.join(workdir, "history-vesk")
    with open(vesk_path, "w", encoding="utf-8", newline="") as f:
        f.writelines(text.replace("\n", "\\n") + "\n" for text in entries)
    paths["vesk"] = (vesk_path, len(entries))
    readline_path = os.path.join(workdir, "history-readline")
    with open(readline_path, "w", encoding="utf-8", newline="") as f:
        f.writelines(text.replace("\n", " ") + "\n" for text in entries)
    paths["readline"] = (readline_path, len(entries))
    # Under the default limit a file grows to about twice 1000 entries before
    # it is rewritten: a 10 MB file of that kind holds entries of 5 KB.
    long_path = os.path.join(workdir, "history-vesk-long")
    long_entries = size // 5000
    with open(long_path, "w", encoding="utf-8", newline="") as f:
        for n in range(long_entries):
            f.write((f"{n} " + make_text("lines72", 5000))[:4990].replace("\n", "\\n") + "\n")
    paths["vesk-long"] = (long_path, long_entries)
    return paths


def spawn_to_ready(cfg: Config, name: str, env: dict[str, str]) -> tuple[float, float]:
    """Milliseconds from the fork to the first byte the editor draws, and the
    child's whole CPU time in milliseconds."""
    began = time.perf_counter_ns()
    s = ptyrun.Session([cfg.python, "-c", HISTORY_CHILDREN[name]], env)
    ready = s.wait_output(timeout=600)
    if ready is None:
        raise RuntimeError(f"{name} drew nothing; output tail {s.tail!r}")
    s.settle(timeout=600)
    usage = s.finish(HISTORY_SUBMIT[name])
    return (ready - began) / 1e6, ptyrun.rusage_cpu_ns(usage) / 1e6


def history_section(cfg: Config) -> dict:
    size = 10 << 20
    header("Start-up with a 10 MB history file: spawn to the first drawn byte")
    files = write_history_files(cfg.workdir, size)
    count = files["vesk"][1]
    cases = [
        ("vesk", "this module, no history", None, 0),
        ("vesk", "this module, 10 MB file, max_entries=1000", files["vesk"][0], 1000),
        ("vesk", "this module, 10 MB file of 5 KB entries, max_entries=1000",
         files["vesk-long"][0], 1000),
        ("vesk", f"this module, 10 MB file, max_entries={count} (all loaded)",
         files["vesk"][0], count),
        ("readline", "GNU readline, no history", None, 0),
        ("readline", "GNU readline, read_history_file(10 MB)", files["readline"][0], 0),
    ]
    cases = [c for c in cases if any(e.name == c[0] for e in cfg.editors)]
    reps = 7 if cfg.quick else 20
    wall: dict[str, list[float]] = defaultdict(list)
    cpu: dict[str, list[float]] = defaultdict(list)
    for _ in range(reps):
        for name, label, path, limit in cases:
            env = editors.child_env(cfg.module_dir)
            if path:
                env["BENCH_HISTORY"] = path
            env["BENCH_HISTORY_LIMIT"] = str(limit or 1)
            w, c = spawn_to_ready(cfg, name, env)
            wall[label].append(w)
            cpu[label].append(c)
    bare = {name: next(label for n, label, path, _ in cases if n == name and path is None)
            for name in {c[0] for c in cases}}
    rows = []
    for name, label, _path, _limit in cases:
        base = bare[name]
        rows.append([label, fmt_summary(wall[label], "ms"),
                     f"{median(wall[label]) - median(wall[base]):+.2f} ms",
                     fmt_summary(cpu[label], "ms"),
                     f"{median(cpu[label]) - median(cpu[base]):+.2f} ms"])
    print(table(["editor and history", "spawn to ready", "over no history", "child CPU (whole run)",
                 "CPU over no history"], rows))
    print(f"\n{reps} runs each, interleaved; the file holds {count:,} entries ({size >> 20} MB; "
          "one in eight has two lines). Ready: the first byte the editor draws, after this module "
          "has read the newest entries and readline the whole file. The run then ends at once "
          "with an empty text, which neither stores.")
    return {"wall_ms": wall, "cpu_ms": cpu}


# -- instructions per key (callgrind) -------------------------------------------


def callgrind_instructions(cfg: Config, editor: editors.Editor, keys: list[bytes],
                           initial: str | None, tag: str) -> int:
    out = os.path.join(cfg.workdir, f"callgrind-{editor.name}-{tag}-{len(keys)}.out")
    wrapper = ["/usr/bin/valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out}"]
    s = start(cfg, editor, initial, wrapper=wrapper)
    for k in keys:
        s.key(k, timeout=600)
    s.finish(editor.submit, timeout=600)
    with open(out, encoding="utf-8") as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError(f"no instruction count in {out}")


def callgrind_section(cfg: Config) -> dict:
    header("Instructions per typed key (valgrind --tool=callgrind, user space only)")
    if not os.path.exists("/usr/bin/valgrind"):
        print("valgrind is not installed; skipped")
        return {}
    counts = {"vesk": 300, "vesk_async": 300, "readline": 300, "ptk": 30}
    # The asyncio call beside the blocking one: the event loop's own work per
    # key (its select, its callbacks) is in user space too.
    with_async = cfg.editors + tuple(e for e in editors.EXTRA if e.name == "vesk_async")
    cases = [("empty text", None, with_async)]
    if not cfg.quick:
        path = os.path.join(cfg.workdir, "callgrind-1mb.txt")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(make_text("paragraph", 1 << 20))
        cases.append(("1 MB paragraph, at its end", path,
                      tuple(e for e in cfg.editors if e.name != "ptk")))
    results: dict[str, dict[str, float]] = defaultdict(dict)
    for label, initial, which in cases:
        for editor in which:
            if cfg.quick and editor.name == "ptk":
                continue
            n = counts[editor.name] if initial is None else 20
            base = callgrind_instructions(cfg, editor, [], initial, "base")
            typed = callgrind_instructions(cfg, editor, editors.typed(n), initial, "typed")
            results[label][editor.name] = (typed - base) / n
    # The same for this module's keys at both ends of the size range.
    vesk = next((e for e in cfg.editors if e.name == "vesk"), None)
    sized: dict[tuple[str, str, str], float] = {}
    shapes = ("paragraph",) if cfg.quick else SHAPES
    ops = ("type", "left") if cfg.quick else OPS
    ends = (SIZES[0], SIZES[-1])
    if vesk is not None:
        for shape in shapes:
            for label, size in ends:
                path = os.path.join(cfg.workdir, f"callgrind-{shape}-{size}.txt")
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(make_text(shape, size))
                base = callgrind_instructions(cfg, vesk, [], path, f"{shape}-{size}-base")
                for op in ops:
                    keys = op_keys(vesk, op, shape, 20)
                    n = callgrind_instructions(cfg, vesk, keys, path, f"{shape}-{size}-{op}")
                    sized[shape, label, op] = (n - base) / len(keys)

    rows = []
    for label, _initial, which in cases:
        for editor in which:
            v = results[label].get(editor.name)
            if v is None:
                continue
            ref = results[label].get("readline", float("nan"))
            rows.append([label, editor.title, f"{v:,.0f}", fmt_ratio(v, ref)])
    print(table(["text", "editor", "instructions/key", "× readline"], rows))
    print("\n(instructions of an N-key run minus those of a 0-key run, over N; deterministic "
          "apart from hash seeds, which are fixed)"
          + ("; prompt_toolkit is left out of the quick run" if cfg.quick else ""))
    if sized:
        print(f"\n### This module: instructions per key at {ends[0][0]} and {ends[1][0]} of "
              "initial text\n")
        rows = []
        for shape in shapes:
            for op in ops:
                small = sized[shape, ends[0][0], op]
                large = sized[shape, ends[1][0], op]
                rows.append([shape, op, f"{small:,.0f}", f"{large:,.0f}", fmt_ratio(large, small)])
        print(table(["text", "key", ends[0][0], ends[1][0], f"{ends[1][0]} / {ends[0][0]}"], rows))
        print("\n(20 keys of each kind from the end of the text, as in the timed runs above)")
    return {"typing": results, "sizes": {"|".join(k): v for k, v in sized.items()}}


# -- clipboard -----------------------------------------------------------------


def clipboard_section(cfg: Config) -> dict:
    header("Clipboard: set then get, through the module and running the tool directly")
    rounds = 20 if cfg.quick else 60
    results = clipboard_bench.measure(cfg.python, cfg.module_dir, rounds)
    rows = []
    for tool, outcome in results.items():
        times, failed = outcome["times"], outcome["failed"]
        rows.append([tool, fmt_summary(times["module"], "ms"), fmt_summary(times["direct"], "ms"),
                     fmt_ratio(median(times["module"]), median(times["direct"])),
                     f"{failed['module']} / {failed['direct']}"])
    print(table(["tool", "module (set_text + get_text)", "direct (subprocess)",
                 "module / direct", "failed (module / direct)"], rows))
    print(f"\n{rounds} round trips each way, alternating, in one interpreter; wall time of the "
          "round trips that read back what they wrote. xclip and xsel run against a private "
          "Xvfb, tmux against a private server. A failed round trip is one whose read raced "
          "the tool's background owner of the selection.")
    return results


# -- cost per key against the size of the text ---------------------------------

SIZES = (("1 KB", 1 << 10), ("10 KB", 10 << 10), ("100 KB", 100 << 10), ("1 MB", 1 << 20))
SHAPES = ("paragraph", "lines72")
OPS = ("type", "backspace", "left", "up")


def make_text(shape: str, size: int) -> str:
    """ASCII words; 'paragraph' is one line, 'lines72' has 72 columns a line."""
    words = ("lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
             "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore")
    out: list[str] = []
    length = 0
    line = 0
    i = 0
    while length < size:
        word = words[(i * 7 + i // 3) % len(words)]
        i += 1
        if shape == "lines72" and line + 1 + len(word) > 72:
            piece = " " * (72 - line) + "\n"
            line = 0
        else:
            piece = (" " if line else "") + word
            line += len(piece)
        out.append(piece)
        length += len(piece)
    return "".join(out)[:size]


def op_keys(editor: editors.Editor, op: str, shape: str, count: int) -> list[bytes]:
    """The keys of one measured operation; in the 72-column shape Up and Down
    take turns, so that the cursor stays on the last lines."""
    if op == "type":
        return editors.typed(count)
    if op == "up" and shape == "lines72":
        return [editor.keys["down" if i % 2 else "up"] for i in range(count)]
    return [editor.keys[op]] * count


def size_run(cfg: Config, editor: editors.Editor, text_path: str, shape: str,
             max_keys: int, budget_s: float) -> dict[str, float]:
    """One run over the operations in turn: typing at the end, as many
    Backspaces, Left, then Up (in the 72-column shape Up and Down alternate,
    so the cursor stays on the last lines). Returns µs of CPU per key."""
    s = start(cfg, editor, text_path)
    result = {}
    for op in OPS:
        keys = op_keys(editor, op, shape, max_keys)
        c0 = s.cpu_ns()
        began = time.monotonic()
        done = 0
        while done < max_keys and (done < 3 or time.monotonic() - began < budget_s):
            s.key(keys[done], timeout=600)
            done += 1
        result[op] = (s.cpu_ns() - c0) / done / 1000
    s.finish(editor.submit, timeout=600)
    return result


def sizes_section(cfg: Config) -> dict:
    header("Cost per key against the size of the initial text")
    sizes = SIZES
    max_keys, budget = (20, 0.6) if cfg.quick else (60, 2.0)
    reps = 2 if cfg.quick else cfg.reps
    results: dict[tuple[str, str, str, str], list[float]] = defaultdict(list)
    paths = {}
    for shape in SHAPES:
        for label, size in sizes:
            path = os.path.join(cfg.workdir, f"{shape}-{size}.txt")
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(make_text(shape, size))
            paths[shape, label] = path
    # The sizes of one editor run back to back, so that the machine is in
    # the same state for the ratio of its largest to its smallest text; the
    # editors take turns within every repetition and shape.
    for _ in range(reps):
        for shape in SHAPES:
            for editor in cfg.editors:
                for label, _size in sizes:
                    costs = size_run(cfg, editor, paths[shape, label], shape, max_keys, budget)
                    for op, us in costs.items():
                        results[editor.name, shape, label, op].append(us)

    for shape in SHAPES:
        what = "one paragraph" if shape == "paragraph" else "lines of 72 columns"
        print(f"\n### Initial text: {what}; CPU per key (in run)\n")
        rows = []
        for op in OPS:
            for editor in cfg.editors:
                row = [op if editor is cfg.editors[0] else "", editor.name]
                for label, _size in sizes:
                    v = results[editor.name, shape, label, op]
                    ref = results["readline", shape, label, op]
                    row.append(f"{fmt_summary(v, 'us')} [{fmt_ratio(median(v), median(ref))}]")
                first = median(results[editor.name, shape, sizes[0][0], op])
                last = median(results[editor.name, shape, sizes[-1][0], op])
                row.append(fmt_ratio(last, first))
                rows.append(row)
        print(table(["key", "editor"] + [label for label, _ in sizes]
                    + [f"{sizes[-1][0]} / {sizes[0][0]}"], rows))
    print(f"\n{reps} run(s) per cell; up to {max_keys} keys per operation (at least 3, "
          f"fewer once {budget} s are spent); [ratio to readline]. 'up' in the 72-column "
          "shape alternates Up and Down; readline's Up is its (empty) history.")
    return {"|".join(k): v for k, v in results.items()}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions and sizes")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--module-dir", default=os.environ.get("BENCH_MODULE_DIR", "build/bench"))
    parser.add_argument("--reps", type=int, default=None)
    parser.add_argument("--editors", default=",".join(e.name for e in editors.ALL),
                        help="comma-separated editors to run (readline is the reference)")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections: " + ", ".join(SECTIONS))
    args = parser.parse_args()

    sections = [s for s in args.only.split(",") if s]
    unknown = set(sections) - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")
    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as workdir:
        cfg = Config(python=args.python, module_dir=os.path.abspath(args.module_dir),
                     quick=args.quick, reps=args.reps or (3 if args.quick else 5),
                     workdir=workdir,
                     editors=tuple(e for e in editors.ALL if e.name in args.editors.split(",")))
        print(f"# Editor benchmark ({'quick' if cfg.quick else 'full'} run)")
        print(f"python {cfg.python}; module from {cfg.module_dir}; {os.cpu_count()} CPUs")
        started = time.monotonic()
        runners: dict[str, Callable[[Config], object]] = {
            "perkey": perkey_section,
            "typing": typing_section,
            "bytes": bytes_section,
            "burst": burst_section,
            "stream": stream_bench.stream_section,
            "sizes": sizes_section,
            "import": import_section,
            "history": history_section,
            "callgrind": callgrind_section,
            "clipboard": clipboard_section,
        }
        for name in SECTIONS:
            if name in sections and name in runners:
                runners[name](cfg)
        print(f"\n(total {time.monotonic() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
