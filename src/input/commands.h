// What keys do: the table that maps each key to an editing command in each
// editor mode, and the one function that applies a command to the document.
// The editor loop, the tests and the fuzz targets all edit through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "input/buffer.h"
#include "input/keys.h"
#include "input/paste_range.h"

namespace input {

enum class EditorMode { Input = 0, Edit = 1, AutoReturn = 2 };

enum class Command : std::uint8_t {
    None,
    InsertText,  // the key's text
    InsertNewline,
    PasteClipboard,  // the clipboard, in the background
    Submit,
    Interrupt,
    Abort,
    Suspend,      // Ctrl+Z: the process stops, as in a shell
    ClearScreen,  // Ctrl+L: the screen cleared, the frame drawn at its top
    DeleteBefore,
    DeleteAfter,
    DeleteWordBefore,
    DeleteWordAfter,
    KillToLineStart,
    KillToLineEnd,
    Yank,
    Undo,
    MoveLeft,
    MoveRight,
    MoveWordLeft,
    MoveWordRight,
    MoveUp,
    MoveDown,
    MoveLineStart,
    MoveLineEnd,
    MoveTextStart,
    MoveTextEnd,
    InsertTerminalPaste,  // the key's text, pasted through the terminal
};

// The command of `key` in `mode`; `enter_newline` is multiline_edit's choice
// of what Enter does.
Command command_for(Key key, EditorMode mode, bool enter_newline);

enum class Ending { None, Submit, Interrupt, Abort };

struct Applied {
    Ending ending = Ending::None;
    bool suspend = false;       // the run is to suspend the process
    bool clear_screen = false;  // the run is to clear the screen and draw anew
    // A clipboard read to start, replacing this range when it is done.
    std::optional<PasteRange> read;
};

// Applies `command` (with `text`, the bytes of InsertText or InsertTerminalPaste) to
// the document; `at` is when its key came, which tells a pause in typing.
// While a clipboard read is pending (`read_pending`) no other is started.
Applied apply_command(Command command, std::string_view text, EditBuffer& buffer, bool read_pending,
                      EditTime at = {});

}  // namespace input
