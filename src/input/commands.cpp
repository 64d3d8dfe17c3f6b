// The key table and the dispatch of commands (see commands.h). To add a key:
// give it a name in keys.h, decode it in keys.cpp, and add its row here; to
// add a command: a name in commands.h, a case in apply_command, and the
// operation itself in EditBuffer.
#include "input/commands.h"

#include <array>

#include "input/paste.h"

namespace input {
namespace {

// One row of the key table: a key with its command in the two groups of modes, from which
// command_for picks one field.
struct Binding {
    Key key;
    Command command;  // in multiline_input and multiline_input_autoreturn
    Command in_edit;  // in multiline_edit
};

// Rows may come in any order, since by_key places each at its key's index; if a key had two rows,
// the later row would win. Some keys differ by mode: Enter submits outside multiline_edit but
// inserts a newline in it, and Ctrl+A moves to the line start outside it but aborts in it.
constexpr Binding kBindings[] = {
    {Key::Text, Command::InsertText, Command::InsertText},
    {Key::Enter, Command::Submit, Command::InsertNewline},
    {Key::CtrlN, Command::InsertNewline, Command::InsertNewline},
    {Key::CtrlD, Command::Submit, Command::Submit},
    {Key::CtrlC, Command::Interrupt, Command::Interrupt},
    {Key::CtrlA, Command::MoveLineStart, Command::Abort},
    {Key::CtrlZ, Command::Suspend, Command::Suspend},
    {Key::CtrlL, Command::ClearScreen, Command::ClearScreen},
    {Key::CtrlV, Command::PasteClipboard, Command::PasteClipboard},
    {Key::CtrlShiftV, Command::PasteClipboard, Command::PasteClipboard},
    {Key::Backspace, Command::DeleteBefore, Command::DeleteBefore},
    {Key::Delete, Command::DeleteAfter, Command::DeleteAfter},
    {Key::CtrlW, Command::DeleteWordBefore, Command::DeleteWordBefore},
    {Key::CtrlBackspace, Command::DeleteWordBefore, Command::DeleteWordBefore},
    {Key::AltBackspace, Command::DeleteWordBefore, Command::DeleteWordBefore},
    {Key::CtrlDelete, Command::DeleteWordAfter, Command::DeleteWordAfter},
    {Key::CtrlU, Command::KillToLineStart, Command::KillToLineStart},
    {Key::CtrlK, Command::KillToLineEnd, Command::KillToLineEnd},
    {Key::CtrlY, Command::Yank, Command::Yank},
    {Key::CtrlUnderscore, Command::Undo, Command::Undo},
    {Key::CtrlSlash, Command::Undo, Command::Undo},
    {Key::Left, Command::MoveLeft, Command::MoveLeft},
    {Key::Right, Command::MoveRight, Command::MoveRight},
    {Key::CtrlLeft, Command::MoveWordLeft, Command::MoveWordLeft},
    {Key::CtrlRight, Command::MoveWordRight, Command::MoveWordRight},
    {Key::Up, Command::MoveUp, Command::MoveUp},
    {Key::Down, Command::MoveDown, Command::MoveDown},
    {Key::Home, Command::MoveLineStart, Command::MoveLineStart},
    {Key::End, Command::MoveLineEnd, Command::MoveLineEnd},
    {Key::CtrlE, Command::MoveLineEnd, Command::MoveLineEnd},
    {Key::CtrlUp, Command::MoveTextStart, Command::MoveTextStart},
    {Key::CtrlDown, Command::MoveTextEnd, Command::MoveTextEnd},
    {Key::TerminalPaste, Command::InsertTerminalPaste, Command::InsertTerminalPaste},
    {Key::AltB, Command::MoveWordLeft, Command::MoveWordLeft},
    {Key::AltF, Command::MoveWordRight, Command::MoveWordRight},
    {Key::AltD, Command::DeleteWordAfter, Command::DeleteWordAfter},
    {Key::AltEnter, Command::InsertNewline, Command::InsertNewline},
    {Key::ShiftEnter, Command::InsertNewline, Command::InsertNewline},
    {Key::CtrlEnter, Command::InsertNewline, Command::InsertNewline},
};

// The table by key, built once at compile time; keys without a row do
// nothing.
constexpr std::array<Binding, kKeyCount> by_key() {
    // Every slot is first filled with a row of None for both modes, so a key with no row in
    // kBindings maps to Command::None and apply_command does nothing for it.
    std::array<Binding, kKeyCount> table{};
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        table[k] = {static_cast<Key>(k), Command::None, Command::None};
    }
    // The key's value is the index, so each Key must be below kKeyCount; a row overwrites the
    // placeholder row set above.
    for (const Binding& binding : kBindings) table[static_cast<std::size_t>(binding.key)] = binding;
    return table;
}
// Built by a constexpr call, so the table is fixed at compile time and a lookup is one array
// index.
constexpr std::array<Binding, kKeyCount> kTable = by_key();

}  // namespace

// Input and AutoReturn share the `command` field and only Edit reads `in_edit`. For example, Enter
// in Edit gives InsertNewline when enter_newline is true and Submit when it is false.
Command command_for(Key key, EditorMode mode, bool enter_newline) {
    // The cast indexes the table directly, which requires that key be below kKeyCount.
    const Binding& binding = kTable[static_cast<std::size_t>(key)];
    if (mode != EditorMode::Edit) return binding.command;
    // multiline_edit can have Enter submit, as in the other modes.
    if (key == Key::Enter && !enter_newline) return binding.command;
    return binding.in_edit;
}

Applied apply_command(Command command, std::string_view text, EditBuffer& buffer, bool read_pending,
                      EditTime at) {
    // Starts with no ending, no suspend, no clear and no read; each case sets at most the fields
    // it needs.
    Applied applied;
    switch (command) {
        case Command::None:
            break;
        case Command::InsertText: {
            // Taken before type() moves the cursor past the inserted bytes, so the start of the
            // typed text is still known.
            const std::size_t from = buffer.cursor();
            // type() opens a Typing undo step stamped with `at`, so keys typed close together can
            // be grouped into one step.
            buffer.type(text, at);
            // read stays empty unless the trigger returns a range; read_pending is passed on so a
            // second read is not started while one is pending.
            applied.read = clip_command_trigger(buffer, from, read_pending);
            break;
        }
        case Command::InsertTerminalPaste:
            // No key actions and no "/clip": pasted text is only text.
            terminal_paste(buffer, text);
            break;
        case Command::InsertNewline: {
            const std::size_t from = buffer.cursor();
            // A newline goes through type() like any text, so it joins the typing step and can
            // complete "/clip" as well.
            buffer.type("\n", at);
            applied.read = clip_command_trigger(buffer, from, read_pending);
            break;
        }
        case Command::PasteClipboard:
            // The paste key sets only `read`; with read_pending set, no second read is started.
            applied.read = paste_key_trigger(buffer, read_pending);
            break;
        case Command::Submit:
            // "/clip" just typed is completed by the submit key: the paste
            // comes first, and the next submit sends it.
            applied.read = clip_command_at_cursor(buffer, read_pending);
            // When the submit key starts a clipboard read, the ending stays None, so the same key
            // press does not also submit.
            if (!applied.read) applied.ending = Ending::Submit;
            break;
        case Command::Interrupt:
            applied.ending = Ending::Interrupt;
            break;
        case Command::Abort:
            applied.ending = Ending::Abort;
            break;
        // Suspend and ClearScreen only raise flags for the editor loop; the buffer is left as it
        // is.
        case Command::Suspend:
            applied.suspend = true;
            break;
        case Command::ClearScreen:
            applied.clear_screen = true;
            break;
        // The editing cases below forward to EditBuffer, which opens its own undo step and keeps
        // the cursor out of blocks; none of them sets a field of Applied.
        case Command::DeleteBefore:
            buffer.delete_cluster_before();
            break;
        case Command::DeleteAfter:
            buffer.delete_cluster_after();
            break;
        case Command::DeleteWordBefore:
            buffer.delete_word_before();
            break;
        case Command::DeleteWordAfter:
            buffer.delete_word_after();
            break;
        case Command::KillToLineStart:
            buffer.kill_to_line_start();
            break;
        case Command::KillToLineEnd:
            buffer.kill_to_line_end();
            break;
        case Command::Yank:
            // Inserts the text saved by the most recent kill at the cursor.
            buffer.yank();
            break;
        case Command::Undo:
            // The bool from undo(), false when there is nothing to undo, is not used here.
            buffer.undo();
            break;
        case Command::MoveLeft:
            buffer.move_left();
            break;
        case Command::MoveRight:
            buffer.move_right();
            break;
        case Command::MoveWordLeft:
            buffer.move_word_left();
            break;
        case Command::MoveWordRight:
            buffer.move_word_right();
            break;
        case Command::MoveUp:
            buffer.move_line_up();
            break;
        case Command::MoveDown:
            buffer.move_line_down();
            break;
        case Command::MoveLineStart:
            buffer.move_line_start();
            break;
        case Command::MoveLineEnd:
            buffer.move_line_end();
            break;
        case Command::MoveTextStart:
            buffer.move_text_start();
            break;
        case Command::MoveTextEnd:
            buffer.move_text_end();
            break;
    }
    // For a command that only moves or edits, this is the default Applied: Ending::None and no
    // flags.
    return applied;
}

}  // namespace input
