"""Multiline input operations"""

import contextlib
import os
from collections.abc import Sequence
from typing import SupportsIndex, SupportsInt

class History:
    """The history of submitted texts, which Up, Down and Ctrl+R recall.
    path: a str or os.PathLike keeps the entries in that file (created
    with mode 0600 if missing; several processes may share it); None
    keeps them in memory for the life of the object.
    max_entries: how many of the newest entries are kept (at least 1).
    A path that cannot hold a history raises OSError, and so does a file
    that is not empty and was not written as a history (it is never
    written to)."""

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        max_entries: SupportsInt | SupportsIndex = 1000,
    ) -> None: ...
    def entries(self) -> list[str]:
        """The entries, oldest first; a file is read afresh, so other processes'
        entries show."""

    def append(self, text: str) -> None:
        """Adds text as the newest entry, unless it is empty, only blanks, or
        equal to the newest entry."""

    def clear(self) -> None:
        """Removes every entry."""

def multiline_input(
    prompt: str | bytes,
    timeout_ms: SupportsInt | SupportsIndex = 0,
    *,
    history: History | str | os.PathLike[str] | None = None,
) -> str:
    """Get multiline input from user with the given prompt.
    timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.
    Ctrl+C raises KeyboardInterrupt; a terminal that is gone (hung up) raises EOFError.
    Draws on the terminal of stdin, also when stdout is redirected.
    history: a History, a path (str or os.PathLike) of a history file, or None;
    a submitted text is appended to it."""

def multiline_edit(
    prompt: str | bytes,
    initial: str | bytes,
    enter_newline: bool = True,
    timeout_ms: SupportsInt | SupportsIndex = 0,
    *,
    history: History | str | os.PathLike[str] | None = None,
) -> str | None:
    """Edit existing text with multiline input.
    Ctrl+A returns get_editing_aborted_sentinel() to abort editing.
    timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.
    Ctrl+C raises KeyboardInterrupt; a terminal that is gone (hung up) raises EOFError.
    Draws on the terminal of stdin, also when stdout is redirected.
    history: a History, a path (str or os.PathLike) of a history file, or None;
    a submitted text is appended to it."""

def multiline_input_autoreturn(
    prompt: str | bytes,
    options: Sequence[str | bytes],
    timeout_ms: SupportsInt | SupportsIndex = 0,
    *,
    history: History | str | os.PathLike[str] | None = None,
) -> str:
    """Get multiline input with auto-return on matching options.
    timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.
    Ctrl+C raises KeyboardInterrupt; a terminal that is gone (hung up) raises EOFError.
    Draws on the terminal of stdin, also when stdout is redirected.
    history: a History, a path (str or os.PathLike) of a history file, or None;
    a submitted text is appended to it."""

async def multiline_input_async(
    prompt: str | bytes,
    timeout_ms: SupportsInt | SupportsIndex = 0,
    *,
    history: History | str | os.PathLike[str] | None = None,
) -> str:
    """The asyncio form of multiline_input: the same result, keys and errors.

    The run takes the terminal through the running event loop, so other tasks
    go on while the user types. Cancelling the task (or a wait_for timeout)
    ends the run as Ctrl+C would, the terminal given back, and raises
    CancelledError."""

async def multiline_edit_async(
    prompt: str | bytes,
    initial: str | bytes,
    enter_newline: bool = True,
    timeout_ms: SupportsInt | SupportsIndex = 0,
    *,
    history: History | str | os.PathLike[str] | None = None,
) -> str | None:
    """The asyncio form of multiline_edit: the same result, keys and errors.

    See multiline_input_async for how it runs and how it is cancelled."""

async def multiline_input_autoreturn_async(
    prompt: str | bytes,
    options: Sequence[str | bytes],
    timeout_ms: SupportsInt | SupportsIndex = 0,
    *,
    history: History | str | os.PathLike[str] | None = None,
) -> str:
    """The asyncio form of multiline_input_autoreturn: the same result, keys and errors.

    See multiline_input_async for how it runs and how it is cancelled."""

def print_above(text: str | bytes, end: str | bytes = "\n") -> None:
    """Print text above the frame of the editor call running in this process.
    Safe from any thread and from signal handlers. The text (any number of
    lines) and then `end` appear above the frame, which stays below them with
    the edit undisturbed. With end="" the line stays open: the next call
    continues it, so a reply can be streamed token by token; a call that ends
    with the line open closes it. The default end is not doubled after a text
    that ends with a newline. With no editor call running, text + end is
    written to sys.stdout. Text the terminal has not taken when a call ends
    is written when it takes output again, before any later text. Past a few
    megabytes queued for a terminal that takes nothing, the caller waits (in a
    signal handler on the editor's thread the text is dropped, and a note
    says how much)."""

def patch_stdout() -> contextlib.AbstractContextManager[None]:
    """A context manager: inside the block, whatever is written to sys.stdout and
    sys.stderr, from any thread, goes above the frame while an editor call runs
    (a partial line stays open there, so print(token, end="", flush=True)
    streams) and to the streams it replaced otherwise. Both streams are put
    back when the block ends, also by an exception."""

def get_timeout_sentinel() -> str:
    """Returns the sentinel string used to indicate an input timeout ("VESK_TIMEOUT_ERROR")."""

def get_editing_aborted_sentinel() -> str:
    """Returns the sentinel string used to indicate editing was aborted with Ctrl+A ("EDITING_ABORTED")."""

def get_help_multiline_input(width: SupportsInt | SupportsIndex | None = None) -> str:
    """Returns help text for multiline_input mode.
    width: None gives four lines of at most 80 columns; a number of columns (at least
    1) re-flows the key descriptions at their " | " separators into rows that fit it."""

def get_help_multiline_edit(width: SupportsInt | SupportsIndex | None = None) -> str:
    """Returns help text for multiline_edit mode.
    width: None gives four lines of at most 80 columns; a number of columns (at least
    1) re-flows the key descriptions at their " | " separators into rows that fit it."""

def get_help_multiline_input_autoreturn(width: SupportsInt | SupportsIndex | None = None) -> str:
    """Returns help text for multiline_input_autoreturn mode.
    width: None gives four lines of at most 80 columns; a number of columns (at least
    1) re-flows the key descriptions at their " | " separators into rows that fit it."""
