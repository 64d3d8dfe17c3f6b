"""Multiline input operations"""

from collections.abc import Sequence
from typing import SupportsIndex, SupportsInt

def multiline_input(prompt: str | bytes, timeout_ms: SupportsInt | SupportsIndex = 0) -> str:
    """Get multiline input from user with the given prompt.
    timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.
    Ctrl+C raises KeyboardInterrupt."""

def multiline_edit(
    prompt: str | bytes,
    initial: str | bytes,
    enter_newline: bool = True,
    timeout_ms: SupportsInt | SupportsIndex = 0,
) -> str | None:
    """Edit existing text with multiline input.
    Ctrl+A returns get_editing_aborted_sentinel() to abort editing.
    timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.
    Ctrl+C raises KeyboardInterrupt."""

def multiline_input_autoreturn(
    prompt: str | bytes,
    options: Sequence[str | bytes],
    timeout_ms: SupportsInt | SupportsIndex = 0,
) -> str:
    """Get multiline input with auto-return on matching options.
    timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.
    Ctrl+C raises KeyboardInterrupt."""

def get_timeout_sentinel() -> str:
    """Returns the sentinel string used to indicate an input timeout ("VESK_TIMEOUT_ERROR")."""

def get_editing_aborted_sentinel() -> str:
    """Returns the sentinel string used to indicate editing was aborted with Ctrl+A ("EDITING_ABORTED")."""

def get_help_multiline_input() -> str:
    """Returns help text for multiline_input mode."""

def get_help_multiline_edit() -> str:
    """Returns help text for multiline_edit mode."""

def get_help_multiline_input_autoreturn() -> str:
    """Returns help text for multiline_input_autoreturn mode."""
