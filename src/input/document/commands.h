// What keys do: the table that maps each key to an editing command in each
// editor mode, and the one function that applies a command to the document.
// The editor loop, the tests and the fuzz targets all edit through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "input/document/buffer.h"
#include "input/document/paste_range.h"
#include "input/features/history_recall.h"
#include "input/text/keys.h"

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
    UpcaseWord,      // Alt+U: the word after the cursor in upper case
    DowncaseWord,    // Alt+L: in lower case
    CapitaliseWord,  // Alt+C: capitalised
    MoveLeft,
    MoveRight,
    MoveWordLeft,
    MoveWordRight,
    MoveUp,    // the line above; on the first line, the older history entry
    MoveDown,  // the line below; on the last line, the newer history entry
    MoveLineStart,
    MoveLineEnd,
    MoveTextStart,
    MoveTextEnd,
    InsertTerminalPaste,  // the key's text, pasted through the terminal
    // A reverse incremental search of the history (Ctrl+R), and what keys
    // do while it runs.
    SearchStart,
    SearchType,      // the key's text joins the query
    SearchWiden,     // the query loses its last character
    SearchOlder,     // the next older match
    SearchAccept,    // the match goes into the editor, the search ends
    SearchCancel,    // the search ends, the text as it was before
    Prefix,          // Ctrl+X: the next key is read after it
    EditExternally,  // Ctrl+X Ctrl+E: the text in the user's editor
};

// The command of `key` in `mode`; `enter_newline` is multiline_edit's choice
// of what Enter does. While a history search runs (`searching`), the keys
// that edit its query, move it, accept or cancel it have search commands;
// the others keep their own.
Command command_for(Key key, EditorMode mode, bool enter_newline, bool searching = false);
// The command of `key` after the prefix (Ctrl+X): Ctrl+E edits the text in
// the user's editor; any other key does what it does alone.
Command command_after_prefix(Key key, EditorMode mode, bool enter_newline, bool searching = false);

enum class Ending { None, Submit, Interrupt, Abort };

struct Applied {
    Ending ending = Ending::None;
    bool suspend = false;          // the run is to suspend the process
    bool edit_externally = false;  // the run is to hand the text to the user's editor
    bool clear_screen = false;     // the run is to clear the screen and draw anew
    // A clipboard read to start, replacing this range when it is done.
    std::optional<PasteRange> read;
};

// Applies `command` (with `text`, the bytes of InsertText, InsertTerminalPaste
// and SearchType) to the document; `at` is when its key came, which tells a
// pause in typing. While a clipboard read is pending (`read_pending`) no
// other is started. `cut`: a terminal paste past its bound, of which `text`
// is the start.
//
// With a `history`, Up on the first line and Down on the last move through
// it, and Ctrl+R searches it; without one, or while a clipboard read is
// pending, they do what they do in a text without history. A command that
// is no search command ends a running search as Enter does, keeping the
// match, and then acts; Suspend, Interrupt, Abort and None leave it running.
Applied apply_command(Command command, std::string_view text, EditBuffer& buffer, bool read_pending,
                      EditTime at = {}, HistoryRecall* history = nullptr, bool cut = false);

// The same with a key's event for the text and the cut: the text of a
// terminal paste is taken into the document, not copied.
Applied apply_command(Command command, KeyEvent&& event, EditBuffer& buffer, bool read_pending,
                      EditTime at = {}, HistoryRecall* history = nullptr);

}  // namespace input
