"""A guided tour of _vesk_prompt: the three editor modes, then a clipboard
round trip.

Run it with `make demo`, or from the repository root:

    PYTHONPATH=build/host .venv/bin/python examples/demo.py
"""

from __future__ import annotations

import os
import shutil
import sys
import tempfile

import _vesk_prompt.clipboard as clipboard
import _vesk_prompt.input as editor

BOLD = "\x1b[1m"
DIM = "\x1b[2m"
CYAN = "\x1b[36m"
GREEN = "\x1b[32m"
YELLOW = "\x1b[33m"
MAGENTA = "\x1b[35m"
RESET = "\x1b[0m"

PROMPT = f"{BOLD}{CYAN}>{RESET} "


def header() -> None:
    rule = "─" * 60
    print(f"{MAGENTA}{rule}{RESET}")
    print(f"{BOLD}{MAGENTA}  VESK Prompt{RESET}  {DIM}in-place multiline editing and clipboard access{RESET}")
    print(f"{MAGENTA}{rule}{RESET}")
    print(f"{DIM}Ctrl+C leaves the demo at any time.{RESET}")


def section(number: int, title: str, what: str) -> None:
    print()
    print(f"{BOLD}{YELLOW}{number}. {title}{RESET}  {what}")


def show_help(get_help) -> None:
    """Prints a help text dimmed, re-flowed to the terminal's width so that no
    key description is cut at its edge."""
    width = max(20, shutil.get_terminal_size().columns - 4)
    for row in get_help(width).splitlines():
        print(f"{DIM}   {row}{RESET}")


def show_result(label: str, value: object) -> None:
    print(f"{GREEN}{label}:{RESET} {value!r}")


def describe(value: str | None) -> str:
    """Names the sentinels so that a reader sees what the result means."""
    if value == editor.get_timeout_sentinel():
        return " (idle timeout)"
    if value == editor.get_editing_aborted_sentinel():
        return " (edit aborted with Ctrl+A)"
    return ""


def demo_input() -> None:
    section(1, "multiline_input", "type anything; Ctrl+N starts a new line.")
    show_help(editor.get_help_multiline_input)
    text = editor.multiline_input(PROMPT)
    show_result("multiline_input returned", text)


def demo_edit() -> None:
    section(2, "multiline_edit", "Enter adds a line; Ctrl+D saves, Ctrl+A aborts.")
    show_help(editor.get_help_multiline_edit)
    initial = "Dear reader,\nedit this text and press Ctrl+D when done."
    text = editor.multiline_edit(PROMPT, initial)
    print(f"{GREEN}multiline_edit returned:{RESET} {text!r}{DIM}{describe(text)}{RESET}")


def demo_autoreturn() -> None:
    options = ["yes", "no"]
    section(3, "multiline_input_autoreturn", "type yes or no: it returns by itself.")
    show_help(editor.get_help_multiline_input_autoreturn)
    text = editor.multiline_input_autoreturn(f"Continue? {DIM}(yes/no){RESET} ", options)
    show_result("multiline_input_autoreturn returned", text)


def with_reason(call, *args):
    """Calls a clipboard function with debug=True and returns its result and
    the reason its diagnostic gives for a failure ("" after a success)."""
    with tempfile.TemporaryFile() as err:
        sys.stderr.flush()
        saved = os.dup(2)
        os.dup2(err.fileno(), 2)
        try:
            value = call(*args, warn_tty=False, debug=True)
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        err.seek(0)
        lines = err.read().decode(errors="replace").splitlines()
    reasons = [line.split(" failed: ", 1)[1] for line in lines if " failed: " in line]
    return value, reasons[0] if reasons else ""


def demo_clipboard() -> None:
    section(4, "clipboard", "a round trip through the system clipboard.")
    sample = "Hello from VESK Prompt!"
    stored, why = with_reason(clipboard.set_text, sample)
    if not stored:
        print(f"{DIM}   The clipboard could not be written ({why}), so the round trip is "
              f"skipped.{RESET}")
        return
    show_result("set_text stored", sample)
    back, why = with_reason(clipboard.get_text)
    show_result("get_text returned", back)
    if back == sample:
        print(f"{GREEN}   The text came back unchanged.{RESET}")
    elif why:
        print(f"{YELLOW}   The clipboard could not be read ({why}).{RESET}")
    else:
        print(f"{YELLOW}   The clipboard returned something else.{RESET}")


def main() -> int:
    if not sys.stdin.isatty():
        print("The demo needs an interactive terminal on standard input.", file=sys.stderr)
        return 1
    header()
    try:
        demo_input()
        demo_edit()
        demo_autoreturn()
        demo_clipboard()
    except KeyboardInterrupt:
        print(f"{DIM}Interrupted. Goodbye!{RESET}")
        return 0
    print(f"\n{BOLD}{MAGENTA}That's the tour. Goodbye!{RESET}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
