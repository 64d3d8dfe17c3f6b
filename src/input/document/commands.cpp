// The key table and the dispatch of commands (see commands.h). To add a key:
// give it a name in keys.h, decode it in keys.cpp, and add its row here; to
// add a command: a name in commands.h, a case in apply_command, and the
// operation itself in EditBuffer.
#include "input/document/commands.h"

#include <array>

#include "input/features/paste.h"
#include "input/text/text.h"

namespace input {
namespace {

struct Binding {
    Key key;
    Command command;  // in multiline_input and multiline_input_autoreturn
    Command in_edit;  // in multiline_edit
    // While a history search runs, in every mode; None: as outside it.
    Command in_search = Command::None;
};

constexpr Binding kBindings[] = {
    {Key::Text, Command::InsertText, Command::InsertText, Command::SearchType},
    {Key::Enter, Command::Submit, Command::InsertNewline, Command::SearchAccept},
    {Key::CtrlN, Command::InsertNewline, Command::InsertNewline},
    {Key::CtrlD, Command::Submit, Command::Submit},
    {Key::CtrlC, Command::Interrupt, Command::Interrupt},
    {Key::CtrlA, Command::MoveLineStart, Command::Abort},
    {Key::CtrlZ, Command::Suspend, Command::Suspend},
    {Key::CtrlL, Command::ClearScreen, Command::ClearScreen},
    {Key::CtrlV, Command::PasteClipboard, Command::PasteClipboard},
    {Key::CtrlShiftV, Command::PasteClipboard, Command::PasteClipboard},
    {Key::Backspace, Command::DeleteBefore, Command::DeleteBefore, Command::SearchWiden},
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
    {Key::TerminalPaste, Command::InsertTerminalPaste, Command::InsertTerminalPaste,
     Command::SearchType},
    {Key::AltB, Command::MoveWordLeft, Command::MoveWordLeft},
    {Key::AltF, Command::MoveWordRight, Command::MoveWordRight},
    {Key::AltD, Command::DeleteWordAfter, Command::DeleteWordAfter},
    {Key::AltU, Command::UpcaseWord, Command::UpcaseWord},
    {Key::AltL, Command::DowncaseWord, Command::DowncaseWord},
    {Key::AltC, Command::CapitaliseWord, Command::CapitaliseWord},
    {Key::AltEnter, Command::InsertNewline, Command::InsertNewline},
    {Key::ShiftEnter, Command::InsertNewline, Command::InsertNewline},
    {Key::CtrlEnter, Command::InsertNewline, Command::InsertNewline},
    {Key::CtrlR, Command::SearchStart, Command::SearchStart, Command::SearchOlder},
    {Key::CtrlG, Command::None, Command::None, Command::SearchCancel},
    {Key::Escape, Command::None, Command::None, Command::SearchCancel},
    {Key::CtrlX, Command::Prefix, Command::Prefix},
};

// The table by key, built once at compile time; keys without a row do
// nothing.
constexpr std::array<Binding, kKeyCount> by_key() {
    std::array<Binding, kKeyCount> table{};
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        table[k] = {static_cast<Key>(k), Command::None, Command::None};
    }
    for (const Binding& binding : kBindings) table[static_cast<std::size_t>(binding.key)] = binding;
    return table;
}
constexpr std::array<Binding, kKeyCount> kTable = by_key();

// Whether `command` lets a running history search go on. Those that end
// the run without a text leave it to the end of the run, which cancels it.
bool keeps_search(Command command) {
    switch (command) {
        case Command::None:
        case Command::Prefix:
        case Command::Suspend:
        case Command::ClearScreen:
        case Command::Interrupt:
        case Command::Abort:
        case Command::SearchStart:
        case Command::SearchType:
        case Command::SearchWiden:
        case Command::SearchOlder:
        case Command::SearchAccept:
        case Command::SearchCancel:
            return true;
        case Command::InsertText:
        case Command::InsertNewline:
        case Command::EditExternally:
        case Command::PasteClipboard:
        case Command::Submit:
        case Command::DeleteBefore:
        case Command::DeleteAfter:
        case Command::DeleteWordBefore:
        case Command::DeleteWordAfter:
        case Command::KillToLineStart:
        case Command::KillToLineEnd:
        case Command::Yank:
        case Command::Undo:
        case Command::UpcaseWord:
        case Command::DowncaseWord:
        case Command::CapitaliseWord:
        case Command::MoveLeft:
        case Command::MoveRight:
        case Command::MoveWordLeft:
        case Command::MoveWordRight:
        case Command::MoveUp:
        case Command::MoveDown:
        case Command::MoveLineStart:
        case Command::MoveLineEnd:
        case Command::MoveTextStart:
        case Command::MoveTextEnd:
        case Command::InsertTerminalPaste:
            return false;
    }
    return false;
}

// Puts `shown` in the buffer and the buffer's document in `shown`.
void swap_shown(EditBuffer& buffer, RecallText& shown) {
    buffer.swap_document(shown.text, shown.cursor, shown.blocks);
}

// Up on the first line (`older`) or Down on the last: the next place of the
// history in the editor. False when there is none to go to, or the cursor
// is not on that line.
bool recall(EditBuffer& buffer, HistoryRecall* history, bool read_pending, bool older) {
    if (history == nullptr || read_pending || history->searching()) return false;
    if (older ? history->position() == 0 : history->at_draft()) return false;
    const std::string& text = buffer.text();
    const std::size_t cursor = buffer.cursor();
    const bool at_edge = older ? line_start(buffer.blocks(), text, cursor) == 0
                               : line_end(buffer.blocks(), text, cursor) == text.size();
    if (!at_edge) return false;
    RecallText shown;
    swap_shown(buffer, shown);
    if (older) {
        history->older(shown);
    } else {
        history->newer(shown);
    }
    swap_shown(buffer, shown);
    return true;
}

// Enter in a search: the match, if there is one, in place of the document.
void accept_search(EditBuffer& buffer, HistoryRecall& history) {
    const bool found = history.search_match().has_value();
    RecallText shown = history.search_accept();
    if (found) swap_shown(buffer, shown);
}

}  // namespace

Command command_for(Key key, EditorMode mode, bool enter_newline, bool searching) {
    const Binding& binding = kTable[static_cast<std::size_t>(key)];
    if (searching && binding.in_search != Command::None) return binding.in_search;
    if (mode != EditorMode::Edit) return binding.command;
    // multiline_edit can have Enter submit, as in the other modes.
    if (key == Key::Enter && !enter_newline) return binding.command;
    return binding.in_edit;
}

Command command_after_prefix(Key key, EditorMode mode, bool enter_newline, bool searching) {
    if (key == Key::CtrlE) return Command::EditExternally;
    return command_for(key, mode, enter_newline, searching);
}

namespace {

// apply_command; `owned`, when given, holds `text` and may be taken.
Applied apply(Command command, std::string_view text, std::string* owned, EditBuffer& buffer,
              bool read_pending, EditTime at, HistoryRecall* history, bool cut) {
    Applied applied;
    const bool searching = history != nullptr && history->searching();
    if (searching && !keeps_search(command)) accept_search(buffer, *history);
    switch (command) {
        case Command::None:
            break;
        case Command::InsertText: {
            const std::size_t from = buffer.cursor();
            buffer.type(text, at);
            applied.read = clip_command_trigger(buffer, from, read_pending);
            break;
        }
        case Command::InsertTerminalPaste:
            // No key actions and no "/clip": pasted text is only text.
            terminal_paste(buffer, owned != nullptr ? std::move(*owned) : std::string(text), cut);
            break;
        case Command::InsertNewline: {
            const std::size_t from = buffer.cursor();
            buffer.type("\n", at);
            applied.read = clip_command_trigger(buffer, from, read_pending);
            break;
        }
        case Command::PasteClipboard:
            applied.read = paste_key_trigger(buffer, read_pending);
            break;
        case Command::Submit:
            // "/clip" just typed is completed by the submit key: the paste
            // comes first, and the next submit sends it.
            applied.read = clip_command_at_cursor(buffer, read_pending);
            if (!applied.read) applied.ending = Ending::Submit;
            break;
        case Command::Interrupt:
            applied.ending = Ending::Interrupt;
            break;
        case Command::Abort:
            applied.ending = Ending::Abort;
            break;
        case Command::Suspend:
            applied.suspend = true;
            break;
        case Command::Prefix:
            break;  // the run reads the next key after it
        case Command::EditExternally:
            applied.edit_externally = true;
            break;
        case Command::ClearScreen:
            applied.clear_screen = true;
            break;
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
            buffer.yank();
            break;
        case Command::Undo:
            buffer.undo();
            break;
        case Command::UpcaseWord:
            buffer.change_word_case(EditBuffer::CaseChange::Upper);
            break;
        case Command::DowncaseWord:
            buffer.change_word_case(EditBuffer::CaseChange::Lower);
            break;
        case Command::CapitaliseWord:
            buffer.change_word_case(EditBuffer::CaseChange::Capital);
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
            if (!recall(buffer, history, read_pending, true)) buffer.move_line_up();
            break;
        case Command::MoveDown:
            if (!recall(buffer, history, read_pending, false)) buffer.move_line_down();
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
        case Command::SearchStart:
            // The search starts from the document as it is; it stays in the
            // buffer, untouched, until a match is accepted.
            if (history != nullptr && !read_pending && !searching) {
                history->search_start(RecallText{buffer.text(), buffer.cursor(), buffer.blocks()});
            }
            break;
        case Command::SearchType:
            if (searching) history->search_type(normalise_line_ends(std::string(text)));
            break;
        case Command::SearchWiden:
            if (searching) history->search_backspace();
            break;
        case Command::SearchOlder:
            if (searching) history->search_older();
            break;
        case Command::SearchAccept:
            if (searching) accept_search(buffer, *history);
            break;
        case Command::SearchCancel:
            if (searching) history->search_cancel();
            break;
    }
    return applied;
}

}  // namespace

Applied apply_command(Command command, std::string_view text, EditBuffer& buffer, bool read_pending,
                      EditTime at, HistoryRecall* history, bool cut) {
    return apply(command, text, nullptr, buffer, read_pending, at, history, cut);
}

Applied apply_command(Command command, KeyEvent&& event, EditBuffer& buffer, bool read_pending,
                      EditTime at, HistoryRecall* history) {
    return apply(command, event.text, &event.text, buffer, read_pending, at, history, event.cut);
}

}  // namespace input
