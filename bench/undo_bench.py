"""The cost of undo on a large text: this module's multiline_edit on a pty
with 1 MB of initial text, 200 edits (typing, kills, yanks, Backspace and
Delete runs, cursor moves in between), then 400 undos, of which the last 200
find nothing left to undo.

Prints the child's CPU time for the edits and for the undos (the kernel's
per-process clock, read while it runs), its peak resident memory against a
run that submits the same text without a key, and whether the undos gave the
initial text back.

Usage: undo_bench.py [--module-dir DIR] [--python PY] [--reps N]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import editors  # noqa: E402
import ptyrun  # noqa: E402
from bench import make_text  # noqa: E402
from stats import fmt_summary, median, table  # noqa: E402

CHILD = (
    "import os\n"
    "initial = open(os.environ['BENCH_INITIAL'], encoding='utf-8', newline='').read()\n"
    "import _vesk_prompt.input as vin\n"
    "text = vin.multiline_edit('> ', initial)\n"
    "open(os.environ['BENCH_RESULT'], 'w').write('same' if text == initial else 'different')\n"
)

UP, DOWN, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[D"
CTRL_LEFT, END, DELETE, CTRL_DELETE = b"\x1b[1;5D", b"\x1b[F", b"\x1b[3~", b"\x1b[3;5~"
BACKSPACE, UNDO, SUBMIT = b"\x7f", b"\x1f", b"\x04"


def ctrl(letter: str) -> bytes:
    return bytes([ord(letter) & 0x1F])


# Ten undo steps, with moves between some of them; twenty rounds make 200.
ROUND: list[list[bytes]] = [
    [bytes([c]) for c in b"alpha "],  # a typed word
    [CTRL_LEFT, CTRL_LEFT],
    [ctrl("w")],
    [BACKSPACE, BACKSPACE],
    [UP],
    [ctrl("k")],
    [b"b"],
    [CTRL_DELETE],
    [DOWN, LEFT],
    [ctrl("u")],
    [ctrl("y")],
    [DELETE, DELETE],
    [END],
    [b"z", b" "],
]
STEPS_PER_ROUND = 10
ROUNDS = 20


def run(python: str, module_dir: str, initial: str, keys: bool) -> dict:
    with tempfile.TemporaryDirectory() as tmp:
        text_path = os.path.join(tmp, "initial.txt")
        result_path = os.path.join(tmp, "result")
        with open(text_path, "w", encoding="utf-8", newline="") as f:
            f.write(initial)
        env = editors.child_env(module_dir, text_path)
        env["BENCH_RESULT"] = result_path
        s = ptyrun.Session([python, "-c", CHILD], env)
        if s.wait_output(timeout=600) is None:
            raise RuntimeError("the editor drew nothing")
        s.settle(timeout=600)
        out: dict = {}
        if keys:
            c0 = s.cpu_ns()
            for _ in range(ROUNDS):
                for group in ROUND:
                    for k in group:
                        s.key(k, timeout=600)
            c1 = s.cpu_ns()
            for _ in range(2 * ROUNDS * STEPS_PER_ROUND):
                s.key(UNDO, timeout=600)
            c2 = s.cpu_ns()
            out["edit_ms"] = (c1 - c0) / 1e6
            out["undo_ms"] = (c2 - c1) / 1e6
        usage = s.finish(SUBMIT, timeout=600)
        out["maxrss_mb"] = usage.ru_maxrss / 1024
        with open(result_path) as f:
            out["same"] = f.read() == "same"
        return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--module-dir", default=os.environ.get("BENCH_MODULE_DIR", "build/bench"))
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()
    module_dir = os.path.abspath(args.module_dir)

    rows = []
    for shape in ("lines72", "paragraph"):
        initial = make_text(shape, 1 << 20)
        edit, undo, rss, base_rss, same = [], [], [], [], []
        for _ in range(args.reps):
            base_rss.append(run(args.python, module_dir, initial, keys=False)["maxrss_mb"])
            r = run(args.python, module_dir, initial, keys=True)
            edit.append(r["edit_ms"])
            undo.append(r["undo_ms"])
            rss.append(r["maxrss_mb"])
            same.append(r["same"])
        rows.append([shape, fmt_summary(edit, "ms"), fmt_summary(undo, "ms"),
                     f"{median(base_rss):.1f} MB", f"{median(rss):.1f} MB",
                     f"{median(rss) - median(base_rss):+.1f} MB",
                     "yes" if all(same) else "no"])
    print(table(["1 MB text", "CPU, 200 edits", "CPU, 400 undos", "peak RSS, no keys",
                 "peak RSS", "difference", "initial text back"], rows))
    print(f"\n{args.reps} runs each; CPU of the child while the keys were handled, each key "
          "sent after the editor had finished drawing the one before.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
