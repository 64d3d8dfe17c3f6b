"""A small typed program using the module; checked with `mypy --strict`."""

from __future__ import annotations

import _vesk_prompt.clipboard as vclip
import _vesk_prompt.input as vin


def ask_yes_no(question: str) -> bool | None:
    """True for yes, False for no, None when the user stayed idle for 30 s."""
    answer = vin.multiline_input_autoreturn(f"{question} [yes/no] ", ("yes", "no"), timeout_ms=30_000)
    if answer == vin.get_timeout_sentinel():
        return None
    return answer == "yes"


def edit_note(note: str) -> str:
    """The edited note; the old one when the user aborts or presses Ctrl+C."""
    edited = vin.multiline_edit("note> ", note, enter_newline=True)
    if edited is None or edited == vin.get_editing_aborted_sentinel():
        return note
    return edited


def ask_command(history: vin.History | str) -> str:
    """One command, with Up and Down recalling earlier ones."""
    return vin.multiline_input("$ ", history=history)


def copy_note(note: str) -> bool:
    copied: bool = vclip.set_text(note, debug=False)
    return copied and vclip.get_text(warn_tty=False) == note


if __name__ == "__main__":
    print(vin.get_help_multiline_edit())
    if ask_yes_no("Edit the note?"):
        print(copy_note(edit_note("hello")))
