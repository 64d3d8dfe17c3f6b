"""Streaming a reply above a draft while the editor runs: this module's
print_above(token, end="") and patch_stdout against prompt_toolkit's
patch_stdout, both with print(token, end="", flush=True).

Each child shows a three-line draft on an 80×24 pty and, once the harness
sends SIGUSR1, a thread streams tokens of 6 bytes ("k0042 ", a line end
instead of the space every 12th), either at the pace of a model (one every
20 ms) or as fast as it can. The child notes when it made each call; the
harness notes when each token's bytes first came out of the terminal. So:

- latency: from the call to the token's first byte on the terminal;
- bytes written per byte streamed, from SIGUSR1 until the child has drawn
  the last token and sleeps;
- CPU per token: the child's whole-process CPU clock (every thread) over
  the same span.
"""

from __future__ import annotations

import importlib.util
import json
import os
import re
import select
import signal
import time
from collections import defaultdict

import editors
import ptyrun
from stats import fmt_number, fmt_ratio, fmt_summary, median, percentile, table

DRAFT = "a draft of the next message,\nwritten over three lines\nwhile the reply streams"
TOKEN = re.compile(rb"k(\d{4})")
TOKEN_BYTES = 6

# The streaming thread and the timing file, common to every child. The
# child waits for SIGUSR1, streams with `emit`, and writes the call times
# when the edit ends.
_STREAMER = (
    "import json, os, signal, threading, time\n"
    "_n = int(os.environ['STREAM_TOKENS'])\n"
    "_pace = float(os.environ['STREAM_PACE_MS']) / 1000\n"
    "_go = threading.Event()\n"
    "signal.signal(signal.SIGUSR1, lambda *_: _go.set())\n"
    "_times = []\n"
    "def _stream(emit):\n"
    "    _go.wait()\n"
    "    start = time.perf_counter()\n"
    "    for i in range(_n):\n"
    "        if _pace:\n"
    "            delay = start + i * _pace - time.perf_counter()\n"
    "            if delay > 0:\n"
    "                time.sleep(delay)\n"
    "        _times.append(time.perf_counter_ns())\n"
    "        emit(f'k{i:04d}' + ('\\n' if i % 12 == 11 else ' '))\n"
    "def _save():\n"
    "    with open(os.environ['STREAM_TIMES'], 'w') as f:\n"
    "        json.dump(_times, f)\n"
    f"DRAFT = {DRAFT!r}\n"
)

STREAMERS = {
    "vesk-print": (
        "this module, print_above(token, end=\"\")",
        _STREAMER
        + "import _vesk_prompt.input as vin\n"
        + "threading.Thread(target=_stream, args=(lambda t: vin.print_above(t, end=''),),\n"
        + "                 daemon=True).start()\n"
        + "vin.multiline_edit('> ', DRAFT)\n"
        + "_save()\n",
        editors.VESK.submit,
    ),
    "vesk-patch": (
        "this module, patch_stdout + print(flush=True)",
        _STREAMER
        + "import _vesk_prompt.input as vin\n"
        + "with vin.patch_stdout():\n"
        + "    threading.Thread(target=_stream,\n"
        + "                     args=(lambda t: print(t, end='', flush=True),),\n"
        + "                     daemon=True).start()\n"
        + "    vin.multiline_edit('> ', DRAFT)\n"
        + "_save()\n",
        editors.VESK.submit,
    ),
    # The pace alone: the same child, printing nothing.
    "idle": (
        "this module, a thread that prints nothing",
        _STREAMER
        + "import _vesk_prompt.input as vin\n"
        + "threading.Thread(target=_stream, args=(lambda t: None,), daemon=True).start()\n"
        + "vin.multiline_edit('> ', DRAFT)\n"
        + "_save()\n",
        editors.VESK.submit,
    ),
    "ptk-patch": (
        "prompt_toolkit, patch_stdout + print(flush=True)",
        _STREAMER
        + "from prompt_toolkit import prompt\n"
        + "from prompt_toolkit.patch_stdout import patch_stdout\n"
        + "with patch_stdout():\n"
        + "    threading.Thread(target=_stream,\n"
        + "                     args=(lambda t: print(t, end='', flush=True),),\n"
        + "                     daemon=True).start()\n"
        + "    prompt('> ', multiline=True, default=DRAFT)\n"
        + "_save()\n",
        editors.PROMPT_TOOLKIT.submit,
    ),
}


# Keys typed during a stream at the pace of a model, one every KEY_GAP
# seconds: letters that no token, no part of the draft and no escape
# sequence a terminal is sent holds, so that each one's echo is its first
# appearance in the output.
KEYS = b"NOQUVWY"
KEY_GAP = 0.25


def _stream_once(cfg, name: str, tokens: int, pace_ms: float, type_keys: bool) -> dict:
    title, code, submit = STREAMERS[name]
    times_path = os.path.join(cfg.workdir, f"stream-{name}.json")
    env = editors.child_env(cfg.module_dir)
    # prompt_toolkit from wherever this interpreter finds it.
    found = importlib.util.find_spec("prompt_toolkit")
    if found is not None and found.origin:
        env["PYTHONPATH"] += os.pathsep + os.path.dirname(os.path.dirname(found.origin))
    env.update({"STREAM_TOKENS": str(tokens), "STREAM_PACE_MS": str(pace_ms),
                "STREAM_TIMES": times_path})
    s = ptyrun.Session([cfg.python, "-c", code], env)
    if s.wait_output(timeout=600) is None:
        raise RuntimeError(f"{name} drew nothing; output tail {s.tail!r}")
    s.settle(timeout=600)
    seen: dict[int, int] = {}
    keys_sent: dict[int, int] = {}
    keys_seen: dict[int, int] = {}
    pending = b""
    c0, b0 = s.cpu_ns(), s.output_bytes
    os.kill(s.pid, signal.SIGUSR1)
    began = time.monotonic()
    deadline = began + 120
    # With nothing printed, the stream's own time.
    expected = 0 if name == "idle" else tokens
    until = began + tokens * pace_ms / 1000 + 0.1 if name == "idle" else began
    while (len(seen) < expected or len(keys_seen) < len(keys_sent) or time.monotonic() < until
           or (type_keys and len(keys_sent) < len(KEYS))):
        now_s = time.monotonic()
        if now_s > deadline:
            s.kill()
            raise RuntimeError(f"{name}: {len(seen)} of {tokens} tokens came; tail {s.tail!r}")
        wait = 0.5
        if type_keys and len(keys_sent) < len(KEYS):
            due = began + KEY_GAP * (len(keys_sent) + 1)
            if now_s >= due:
                i = len(keys_sent)
                keys_sent[i] = s.send(KEYS[i:i + 1])
                continue
            wait = min(wait, due - now_s)
        ready, _, _ = select.select([s.master], [], [], wait)
        if not ready:
            continue
        now = time.perf_counter_ns()
        try:
            data = os.read(s.master, 1 << 16)
        except BlockingIOError:
            continue
        s.output_bytes += len(data)
        s.tail = (s.tail + data)[-4096:]
        pending += data
        for match in TOKEN.finditer(pending):
            seen.setdefault(int(match.group(1)), now)
        for i in keys_sent:
            if i not in keys_seen and KEYS[i:i + 1] in data:
                keys_seen[i] = now
        pending = pending[-8:]
    s.settle(timeout=600)
    cpu_ns = s.cpu_ns() - c0
    written = s.output_bytes - b0
    s.finish(submit, timeout=600)
    with open(times_path) as f:
        called = json.load(f)
    latencies = [(seen[i] - called[i]) / 1e6 for i in range(expected)]
    typed = sum(len(KEYS[i:i + 1]) for i in keys_sent)
    return {"latency_ms": latencies,
            "bytes_per_byte": (written - typed) / (tokens * TOKEN_BYTES),
            "cpu_us_per_token": cpu_ns / tokens / 1000,
            "key_ms": [(keys_seen[i] - keys_sent[i]) / 1e6 for i in keys_sent]}


def stream_section(cfg) -> dict:
    print("\n## Streaming a reply above a three-line draft (80×24 pty)\n", flush=True)
    paces = {"model": (100 if cfg.quick else 250, 20.0),
             "fast": (2000, 0.0)}
    names = [n for n in STREAMERS if n != "idle" and (
        not n.startswith("ptk") or any(e.name == "ptk" for e in cfg.editors))]
    latency: dict[tuple[str, str], list[float]] = defaultdict(list)
    keys: dict[tuple[str, str], list[float]] = defaultdict(list)
    ratio: dict[tuple[str, str], list[float]] = defaultdict(list)
    cpu: dict[tuple[str, str], list[float]] = defaultdict(list)
    for _ in range(cfg.reps):
        for pace, (tokens, pace_ms) in paces.items():
            for name in names + ["idle"]:
                run = _stream_once(cfg, name, tokens, pace_ms, type_keys=pace == "model")
                latency[pace, name] += run["latency_ms"]
                keys[pace, name] += run["key_ms"]
                ratio[pace, name].append(run["bytes_per_byte"])
                cpu[pace, name].append(run["cpu_us_per_token"])
    rows = []
    for pace in paces:
        ref = median(cpu[pace, "ptk-patch"])
        idle = median(cpu[pace, "idle"])
        for name in names:
            key = (pace, name)
            net = median(cpu[key]) - idle
            rows.append([pace if name == names[0] else "", STREAMERS[name][0],
                         f"{fmt_number(median(latency[key]))} ms",
                         f"{fmt_number(percentile(latency[key], 95))} ms",
                         fmt_summary(ratio[key], ""), fmt_summary(cpu[key], "us"),
                         fmt_ratio(median(cpu[key]), ref), f"{fmt_number(net)} µs",
                         fmt_ratio(net, ref - idle),
                         f"{fmt_number(max(keys[key]))} ms" if keys[key] else "-"])
    print(table(["pace", "streamer", "latency p50", "latency p95", "bytes/byte",
                 "CPU/token", "× prompt_toolkit", "CPU/token − idle", "× prompt_toolkit",
                 "key echo max"], rows))
    print(f"\n{cfg.reps} runs per streamer and pace, interleaved; model: "
          f"{paces['model'][0]} tokens, one every {paces['model'][1]:.0f} ms, with "
          f"{len(KEYS)} keys typed {KEY_GAP * 1000:.0f} ms apart; fast: "
          f"{paces['fast'][0]} tokens as fast as the thread can. Tokens of {TOKEN_BYTES} "
          "bytes, a line end every 12. Latency: the call → the token's first byte out of the "
          "terminal, over every token of every run. CPU: the child's whole-process clock "
          "(every thread) from the start of the stream until the last token is drawn; "
          "'− idle' takes off what the same child costs with a thread that keeps the pace "
          f"and prints nothing ({fmt_number(median(cpu['model', 'idle']))} µs a token at the "
          "model's pace). Key echo: a key typed → its echo out of the terminal.")
    result = {"|".join(k): v for k, v in ratio.items()}
    if "ptk-patch" in names:
        checks = []
        for name in ("vesk-print", "vesk-patch"):
            model = ("model", name)
            fast = ("fast", name)
            checks += [
                (f"{name}, model pace: p95 latency at most 20 ms",
                 percentile(latency[model], 95) <= 20),
                (f"{name}, model pace: at most 4 bytes per byte", median(ratio[model]) <= 4),
                (f"{name}, model pace: CPU per token at most a fifth of prompt_toolkit's",
                 median(cpu[model]) <= median(cpu["model", "ptk-patch"]) / 5),
                (f"{name}, model pace: a key echoed within 10 ms", max(keys[model]) <= 10),
                (f"{name}, fast: at most 1.5 bytes per byte", median(ratio[fast]) <= 1.5),
                (f"{name}, fast: CPU per token at most prompt_toolkit's",
                 median(cpu[fast]) <= median(cpu["fast", "ptk-patch"])),
            ]
        print()
        for what, ok in checks:
            print(f"- {what}: {'yes' if ok else 'NO'}")
        result["targets"] = {what: ok for what, ok in checks}
    return result
