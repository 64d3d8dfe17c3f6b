// Tests of the key table and of the one dispatch that applies commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/document/commands.h"

namespace {

using namespace input;

// A key in a mode (with Enter's setting) and the command it is.
struct KeyCase {
    Key key;
    EditorMode mode;
    // The Enter setting passed to command_for. The table below shows it matters only in Edit mode:
    // there true makes Enter a newline and false makes it a submit, while Input and AutoReturn
    // submit either way.
    bool enter_newline;
    Command want;
};

// Checks each case, in a history search or not.
void expect_commands(const std::vector<KeyCase>& cases, bool searching) {
    // Each case goes through command_for with the same searching flag, so a table holds keys for
    // one search state only.
    for (const KeyCase& c : cases) {
        // The enums are cast to int so a failing case prints which key and mode it was.
        EXPECT_EQ(command_for(c.key, c.mode, c.enter_newline, searching), c.want)
            << "key " << static_cast<int>(c.key) << " mode " << static_cast<int>(c.mode);
    }
}

// Outside a search the same key can differ by mode. Ctrl+A moves to the line start in Input and
// AutoReturn but aborts in Edit, and Enter follows the mode and its setting. Keys with no binding
// here, such as Ctrl+G and Escape, give Command::None.
TEST(KeyTable, CommandsPerMode) {
    const std::vector<KeyCase> cases = {
        {Key::Enter, EditorMode::Input, true, Command::Submit},
        {Key::Enter, EditorMode::AutoReturn, true, Command::Submit},
        {Key::Enter, EditorMode::Edit, true, Command::InsertNewline},
        {Key::Enter, EditorMode::Edit, false, Command::Submit},
        {Key::CtrlN, EditorMode::Input, true, Command::InsertNewline},
        {Key::CtrlD, EditorMode::Edit, true, Command::Submit},
        {Key::CtrlA, EditorMode::Input, true, Command::MoveLineStart},
        {Key::CtrlA, EditorMode::AutoReturn, true, Command::MoveLineStart},
        {Key::CtrlA, EditorMode::Edit, true, Command::Abort},
        {Key::CtrlC, EditorMode::Edit, false, Command::Interrupt},
        {Key::CtrlZ, EditorMode::Input, true, Command::Suspend},
        {Key::CtrlZ, EditorMode::Edit, true, Command::Suspend},
        {Key::CtrlV, EditorMode::Input, true, Command::PasteClipboard},
        {Key::CtrlShiftV, EditorMode::Edit, true, Command::PasteClipboard},
        // Several chords share one command.
        {Key::CtrlW, EditorMode::Input, true, Command::DeleteWordBefore},
        {Key::CtrlBackspace, EditorMode::Input, true, Command::DeleteWordBefore},
        {Key::AltBackspace, EditorMode::Edit, true, Command::DeleteWordBefore},
        {Key::End, EditorMode::Input, true, Command::MoveLineEnd},
        {Key::CtrlE, EditorMode::Edit, true, Command::MoveLineEnd},
        {Key::Home, EditorMode::Edit, true, Command::MoveLineStart},
        {Key::CtrlUp, EditorMode::Input, true, Command::MoveTextStart},
        {Key::CtrlDelete, EditorMode::Input, true, Command::DeleteWordAfter},
        {Key::Text, EditorMode::AutoReturn, true, Command::InsertText},
        {Key::TerminalPaste, EditorMode::Input, true, Command::InsertTerminalPaste},
        {Key::TerminalPaste, EditorMode::Edit, false, Command::InsertTerminalPaste},
        {Key::AltB, EditorMode::Input, true, Command::MoveWordLeft},
        {Key::AltF, EditorMode::Edit, true, Command::MoveWordRight},
        {Key::AltD, EditorMode::AutoReturn, true, Command::DeleteWordAfter},
        {Key::AltU, EditorMode::Input, true, Command::UpcaseWord},
        {Key::AltL, EditorMode::Edit, true, Command::DowncaseWord},
        {Key::AltC, EditorMode::AutoReturn, true, Command::CapitaliseWord},
        // Alt+Enter, Shift+Enter and Ctrl+Enter are a newline in every
        // mode, whatever Enter does.
        {Key::ShiftEnter, EditorMode::Input, false, Command::InsertNewline},
        {Key::ShiftEnter, EditorMode::AutoReturn, false, Command::InsertNewline},
        {Key::ShiftEnter, EditorMode::Edit, false, Command::InsertNewline},
        {Key::CtrlEnter, EditorMode::Input, false, Command::InsertNewline},
        {Key::CtrlEnter, EditorMode::Edit, true, Command::InsertNewline},
        {Key::TerminalReport, EditorMode::Input, true, Command::None},
        {Key::AltEnter, EditorMode::Input, true, Command::InsertNewline},
        {Key::AltEnter, EditorMode::AutoReturn, true, Command::InsertNewline},
        {Key::AltEnter, EditorMode::Edit, false, Command::InsertNewline},
        {Key::AltEnter, EditorMode::Edit, true, Command::InsertNewline},
        {Key::None, EditorMode::Input, true, Command::None},
        {Key::CtrlR, EditorMode::Edit, true, Command::SearchStart},
        {Key::CtrlG, EditorMode::Input, true, Command::None},
        {Key::Escape, EditorMode::AutoReturn, true, Command::None},
    };
    // false: no history search is running, so the search commands appear only as SearchStart for
    // Ctrl+R.
    expect_commands(cases, false);
}

// During a search, typed text and terminal pastes both extend the query, Backspace widens it,
// Ctrl+R steps to an older match, and Enter accepts in every mode and Enter setting.
TEST(KeyTable, KeysDuringAHistorySearch) {
    const std::vector<KeyCase> cases = {
        {Key::Text, EditorMode::Input, true, Command::SearchType},
        {Key::TerminalPaste, EditorMode::Edit, true, Command::SearchType},
        {Key::Backspace, EditorMode::AutoReturn, true, Command::SearchWiden},
        {Key::CtrlR, EditorMode::Input, true, Command::SearchOlder},
        // Enter accepts whatever it does outside the search.
        {Key::Enter, EditorMode::Input, true, Command::SearchAccept},
        {Key::Enter, EditorMode::Edit, true, Command::SearchAccept},
        {Key::Enter, EditorMode::Edit, false, Command::SearchAccept},
        {Key::CtrlG, EditorMode::Edit, true, Command::SearchCancel},
        {Key::Escape, EditorMode::Input, true, Command::SearchCancel},
        // The other keys keep their commands (which end the search first).
        {Key::Left, EditorMode::Input, true, Command::MoveLeft},
        {Key::CtrlD, EditorMode::Edit, true, Command::Submit},
        {Key::CtrlA, EditorMode::Edit, true, Command::Abort},
        {Key::Up, EditorMode::Input, true, Command::MoveUp},
    };
    // true: the same command_for is asked as if a history search were running.
    expect_commands(cases, true);
}

// Ctrl+X yields Prefix in all three modes. The key after it goes to command_after_prefix, where
// only Ctrl+E gets a meaning of its own.
TEST(KeyTable, CtrlXIsAPrefixForCtrlEAndNothingElse) {
    for (const EditorMode mode : {EditorMode::Input, EditorMode::Edit, EditorMode::AutoReturn}) {
        EXPECT_EQ(command_for(Key::CtrlX, mode, true), Command::Prefix);
        EXPECT_EQ(command_after_prefix(Key::CtrlE, mode, true), Command::EditExternally);
        // Any other key after the prefix does what it does alone.
        for (std::size_t k = 0; k < kKeyCount; ++k) {
            const auto key = static_cast<Key>(k);
            if (key == Key::CtrlE) continue;
            // Both Enter settings are tried so a prefixed Enter also keeps its mode-dependent
            // meaning.
            for (const bool enter_newline : {false, true}) {
                EXPECT_EQ(command_after_prefix(key, mode, enter_newline),
                          command_for(key, mode, enter_newline))
                    << "key " << k << " mode " << static_cast<int>(mode);
            }
        }
    }
    // Without the prefix, Ctrl+E is still the line-end move.
    EXPECT_EQ(command_for(Key::CtrlE, EditorMode::Input, true), Command::MoveLineEnd);
}

// These commands report an ending or ask for outside work but must not edit. A fresh buffer "abc"
// with its cursor at 1 is used for each one, and the text "x" is passed so that any stray
// insertion would show.
TEST(Dispatch, EndingsAndSuspendLeaveTheDocumentAlone) {
    for (const auto& [command, ending] : std::vector<std::pair<Command, Ending>>{
             {Command::Submit, Ending::Submit},
             {Command::Interrupt, Ending::Interrupt},
             {Command::Abort, Ending::Abort},
             {Command::Suspend, Ending::None},
             {Command::Prefix, Ending::None},
             {Command::EditExternally, Ending::None},
             {Command::None, Ending::None},
         }) {
        EditBuffer buffer{"abc", 1};
        // false: no clipboard read is pending.
        const Applied applied = apply_command(command, "x", buffer, false);
        EXPECT_EQ(applied.ending, ending);
        // The suspend and edit_externally flags are each set only by their own command.
        EXPECT_EQ(applied.suspend, command == Command::Suspend);
        EXPECT_EQ(applied.edit_externally, command == Command::EditExternally);
        EXPECT_FALSE(applied.read);
        EXPECT_EQ(buffer.text(), "abc");
        EXPECT_EQ(buffer.cursor(), 1u);
        // kUnchanged proves the buffer recorded no edit at all, not just that the text looks the
        // same.
        EXPECT_EQ(buffer.take_changed_from(), EditBuffer::kUnchanged);
    }
}

// apply_command reports a wanted clipboard read as an optional range in Applied. The range covers
// the command word, which stays in the text.
TEST(Dispatch, TypedTextAndThePasteKeyAskForReads) {
    bool read_pending = false;
    // "/clip" asks for a read once a blank completes the word; the blank
    // stays after it.
    EditBuffer buffer{"say ", 4};
    // Each letter is a separate InsertText, as keys arrive. No read comes yet, because the word is
    // not complete.
    for (char c : std::string("/clip")) {
        EXPECT_FALSE(
            apply_command(Command::InsertText, std::string(1, c), buffer, read_pending).read);
    }
    // Trace: "say " with the cursor at 4, then "/clip" typed, then the blank. The word starts at 4
    // and is 5 long, so the range is {4, 5} and the text is "say /clip ".
    const Applied typed = apply_command(Command::InsertText, " ", buffer, read_pending);
    ASSERT_TRUE(typed.read);
    EXPECT_EQ(typed.read->start, 4u);
    EXPECT_EQ(typed.read->length, 5u);
    EXPECT_EQ(buffer.text(), "say /clip ");
    // So does a new line, and a submit key, which then does not submit.
    EditBuffer line;
    line.type("/clip");
    // InsertNewline completes the word too. It both inserts the newline and asks for the read.
    const Applied newline = apply_command(Command::InsertNewline, "", line, read_pending);
    ASSERT_TRUE(newline.read);
    EXPECT_EQ(line.text(), "/clip\n");
    EditBuffer submit;
    submit.type("/clip");
    // Submit on a typed "/clip" asks for the read instead of ending, so the ending is None.
    const Applied enter = apply_command(Command::Submit, "", submit, read_pending);
    ASSERT_TRUE(enter.read);
    EXPECT_EQ(enter.ending, Ending::None);
    // Passing true for a pending read lets the same Submit end the input, with no second read
    // asked for.
    EXPECT_EQ(apply_command(Command::Submit, "", submit, true).ending, Ending::Submit);

    EditBuffer other{"ab", 1};
    // The paste key at cursor 1 inserts the "[...]" placeholder at the cursor and asks for a read
    // starting there.
    const Applied key = apply_command(Command::PasteClipboard, "", other, read_pending);
    ASSERT_TRUE(key.read);
    EXPECT_EQ(other.text(), "a[...]b");
    EXPECT_EQ(key.read->start, 1u);

    // While a read is pending the paste key does nothing at all.
    read_pending = true;
    // With a read pending, the paste key neither inserts a second placeholder nor asks for another
    // read.
    EXPECT_FALSE(apply_command(Command::PasteClipboard, "", other, read_pending).read);
    EXPECT_EQ(other.text(), "a[...]b");
}

// A terminal paste is inserted as plain text. Both "\r\n" and a lone "\r" become "\n", and the
// \x04 byte stays a character instead of acting as Ctrl+D. The pasted "/clip" followed by a line
// end asks for no read, and the cursor ends after the insertion.
TEST(Dispatch, TerminalPasteIsOnlyText) {
    EditBuffer buffer{"", 0};
    const Applied applied =
        apply_command(Command::InsertTerminalPaste, "say\r\n/clip\x04\r", buffer, false);
    EXPECT_EQ(applied.ending, Ending::None);
    EXPECT_FALSE(applied.read);
    EXPECT_EQ(buffer.text(), "say\n/clip\x04\n");
    EXPECT_EQ(buffer.cursor(), buffer.text().size());
}

// Only "/clip" typed key by key reads the clipboard: pasted, yanked, initial
// or recalled text stays text, whatever key completes the word after it.
// Typing that is corrected or moved through is still typing.
TEST(Dispatch, OnlyTypedClipCommandsAskForReads) {
    // One dispatched command with the text it carries.
    struct Step {
        Command command;
        std::string text;
    };
    // Splits text into one InsertText per character, the way keys type it.
    const auto type = [](std::string_view text) {
        std::vector<Step> steps;
        for (char c : text) steps.push_back({Command::InsertText, std::string(1, c)});
        return steps;
    };
    // Sends the whole text as a single terminal paste.
    const auto paste = [](std::string text) {
        return std::vector<Step>{{Command::InsertTerminalPaste, std::move(text)}};
    };
    // initial is loaded with the cursor at its end. reads says whether any step in the groups
    // should ask for a read.
    struct Case {
        std::string initial;
        std::vector<std::vector<Step>> steps;
        bool reads;
    };
    // The false cases use "/clip" that was pasted in full or in part, given as initial text, or
    // brought back by Yank or Undo after DeleteWordBefore. The true cases are typed words: "/clpi"
    // with two DeleteBefore and "ip " retyped, cursor moves away and back, a paste before the
    // typed word, or a paste elsewhere on the line.
    const std::vector<Case> cases = {
        {"", {paste("see /clip"), type(" ")}, false},
        {"", {paste("/cli"), type("p ")}, false},
        {"", {paste("/clip"), {{Command::InsertNewline, ""}}}, false},
        {"", {type("/"), paste("clip"), type(" ")}, false},
        {"", {type("a b"), {{Command::MoveLeft, ""}}, paste("/clip"), type(" ")}, false},
        {"/clip", {type(" ")}, false},
        {"",
         {type("/clip"), {{Command::DeleteWordBefore, ""}, {Command::Yank, ""}}, type(" ")},
         false},
        {"",
         {type("/clip"), {{Command::DeleteWordBefore, ""}, {Command::Undo, ""}}, type(" ")},
         false},
        {"",
         {type("/clpi"), {{Command::DeleteBefore, ""}, {Command::DeleteBefore, ""}}, type("ip ")},
         true},
        {"", {type("/clip"), {{Command::MoveLeft, ""}, {Command::MoveRight, ""}}, type(" ")}, true},
        {"", {paste("see "), type("/clip ")}, true},
        {"",
         {type("/clip"),
          {{Command::MoveLineStart, ""}},
          paste("ab "),
          {{Command::MoveLineEnd, ""}},
          type(" ")},
         true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The cursor starts at the end of the initial text, so typing appends to it.
        EditBuffer buffer{c.initial, c.initial.size()};
        bool read = false;
        for (const std::vector<Step>& steps : c.steps) {
            for (const Step& step : steps) {
                // Once a read has been seen, || skips the remaining apply_command calls, so the
                // text in a failure message may stop at that step.
                read = read || apply_command(step.command, step.text, buffer, false).read;
            }
        }
        EXPECT_EQ(read, c.reads) << "case " << i << ": " << buffer.text();
    }
    // Enter after a pasted "/clip" submits.
    EditBuffer pasted;
    apply_command(Command::InsertTerminalPaste, "see /clip", pasted, false);
    // A pasted word is never a command, so Enter submits directly.
    const Applied enter = apply_command(Command::Submit, "", pasted, false);
    EXPECT_FALSE(enter.read);
    EXPECT_EQ(enter.ending, Ending::Submit);
}

// Trace: the cursor starts at 13, the end of "three". Up and End put it at 7 after "two".
// DeleteWordBefore removes 4..7, giving "one \nthree", and "!" then goes in at 10.
TEST(Dispatch, EditsReportWhereTheTextChanged) {
    EditBuffer buffer{"one two\nthree", 13};
    // Clears whatever mark construction left, so only the edits below count.
    buffer.take_changed_from();
    apply_command(Command::MoveUp, "", buffer, false);
    apply_command(Command::MoveLineEnd, "", buffer, false);
    EXPECT_EQ(buffer.take_changed_from(), EditBuffer::kUnchanged);  // moves change nothing
    apply_command(Command::DeleteWordBefore, "", buffer, false);    // "two" at 4
    apply_command(Command::MoveTextEnd, "", buffer, false);
    apply_command(Command::InsertText, "!", buffer, false);
    EXPECT_EQ(buffer.text(), "one \nthree!");
    EXPECT_EQ(buffer.take_changed_from(), 4u);  // the lowest since the last take
    // Taking the mark resets it, so a second take with no edit between reports kUnchanged.
    EXPECT_EQ(buffer.take_changed_from(), EditBuffer::kUnchanged);
}

// A document and its history, driven through the dispatch as keys drive it.
struct Recalling {
    EditBuffer buffer;
    HistoryRecall history;
    // Tests set this to true to see recall and search switched off.
    bool read_pending = false;

    Recalling(std::string draft, std::size_t cursor, std::vector<std::string> entries)
        : buffer(std::move(draft), cursor), history(std::move(entries)) {}
    Applied operator()(Command command, std::string_view text = {}) {
        return apply_command(command, text, buffer, read_pending, {}, &history);
    }
};

// The draft "dr\naft" has its cursor at 5, on row 1 column 2. It is given a block labelled "[B]"
// so the test can check that the block comes back with the draft.
TEST(DispatchHistory, UpAndDownMoveThroughEntriesAndBringTheDraftBack) {
    Recalling r{"dr\naft", 5, {"oldest", "two\nlines", "newest"}};
    r.buffer.add_block(3, 1, "[B]");
    r(Command::MoveUp);  // on the draft's second row: the line above first
    EXPECT_EQ(r.buffer.text(), "dr\naft");
    EXPECT_EQ(r.buffer.cursor(), 2u);
    r(Command::MoveUp);
    EXPECT_EQ(r.buffer.text(), "newest");
    EXPECT_EQ(r.buffer.cursor(), 6u);  // at its end
    EXPECT_TRUE(r.buffer.blocks().empty());
    // Recalling replaces the whole text, so the change mark is 0.
    EXPECT_EQ(r.buffer.take_changed_from(), 0u);
    r(Command::MoveUp);
    EXPECT_EQ(r.buffer.text(), "two\nlines");
    EXPECT_EQ(r.buffer.cursor(), 9u);
    r(Command::MoveUp);  // inside the entry: its first row
    EXPECT_EQ(r.buffer.text(), "two\nlines");
    EXPECT_EQ(r.buffer.cursor(), 3u);
    r(Command::MoveUp);
    // With no older entry and no row above, Up moves to the start, as it does in a one-row buffer
    // without a history.
    r(Command::MoveUp);  // the oldest stays
    EXPECT_EQ(r.buffer.text(), "oldest");
    EXPECT_EQ(r.buffer.cursor(), 0u);
    r(Command::MoveDown);
    EXPECT_EQ(r.buffer.text(), "two\nlines");
    EXPECT_EQ(r.buffer.cursor(), 3u);  // at the end of its first line
    r(Command::MoveDown);              // its last row, the column kept
    // Row 1 starts at 4, and column 3 is kept, so the cursor is at 7.
    EXPECT_EQ(r.buffer.cursor(), 7u);
    r(Command::MoveDown);
    r(Command::MoveDown);
    EXPECT_EQ(r.buffer.text(), "dr\naft");  // the draft as it was left
    EXPECT_EQ(r.buffer.cursor(), 2u);
    ASSERT_EQ(r.buffer.blocks().size(), 1u);
    EXPECT_EQ(r.buffer.blocks()[0].label, "[B]");
    r(Command::MoveDown);  // no newer place: the line below
    // Back in the draft with no newer entry, Down moves to row 1 at column 2, which is 3 + 2 = 5.
    EXPECT_EQ(r.buffer.cursor(), 5u);
}

// The draft keeps its "!" after the recall. The recalled entry keeps its "?" until the run ends,
// while the stored entry is untouched.
TEST(DispatchHistory, EditsOfARecalledEntryStayForTheRunAndAreNoUndoStep) {
    Recalling r{"draft", 5, {"entry"}};
    r(Command::InsertText, "!");
    r(Command::MoveUp);
    EXPECT_FALSE(r.buffer.undo());  // a recall starts the undo history afresh
    r(Command::InsertText, "?");
    // Undo can only go back to the recalled text, not past the recall into the draft.
    r(Command::Undo);
    EXPECT_EQ(r.buffer.text(), "entry");
    r(Command::InsertText, "?");
    r(Command::MoveDown);
    EXPECT_EQ(r.buffer.text(), "draft!");
    r(Command::MoveUp);
    EXPECT_EQ(r.buffer.text(), "entry?");
    EXPECT_EQ(r.history.entries()[0], "entry");
    // Coming back to an edited entry also gives no undo step.
    EXPECT_FALSE(r.buffer.undo());
}

TEST(DispatchHistory, NoHistoryKeysWithoutAHistoryOrWhileAReadIsPending) {
    EditBuffer plain{"one", 3};
    // Without a history pointer, Up on a single row just moves to column 0.
    apply_command(Command::MoveUp, "", plain, false);
    EXPECT_EQ(plain.cursor(), 0u);
    apply_command(Command::SearchStart, "", plain, false);
    // Search commands without a history leave the text as it was.
    apply_command(Command::SearchType, "x", plain, false);
    EXPECT_EQ(plain.text(), "one");

    Recalling r{"one", 3, {"entry"}};
    // A pending read turns history keys into plain moves, and Ctrl+R starts no search.
    r.read_pending = true;
    r(Command::MoveUp);
    EXPECT_EQ(r.buffer.text(), "one");
    EXPECT_EQ(r.buffer.cursor(), 0u);
    r(Command::SearchStart);
    EXPECT_FALSE(r.history.searching());
}

// The query "g" then "it" first matches the newest entry, index 2. SearchOlder skips "make" to
// reach index 0.
TEST(DispatchHistory, SearchLeavesTheDocumentUntilAMatchIsAccepted) {
    Recalling r{"draft", 2, {"git status", "make", "git commit"}};
    r(Command::SearchStart);
    r(Command::SearchType, "g");
    r(Command::SearchType, "it");
    EXPECT_EQ(r.history.search_match()->entry, 2u);
    r(Command::SearchOlder);
    EXPECT_EQ(r.history.search_match()->entry, 0u);
    EXPECT_EQ(r.buffer.text(), "draft");  // shown by the editor, not put in the buffer
    EXPECT_EQ(r.buffer.take_changed_from(), EditBuffer::kUnchanged);
    // Accepting puts the match in the buffer with the cursor at its end, 10.
    const Applied applied = r(Command::SearchAccept);
    EXPECT_EQ(applied.ending, Ending::None);  // Enter accepts, it does not submit
    EXPECT_FALSE(r.history.searching());
    EXPECT_EQ(r.buffer.text(), "git status");
    EXPECT_EQ(r.buffer.cursor(), 10u);
    // The accepted entry becomes the recall position, so Down gives the next newer entry.
    r(Command::MoveDown);  // the places after the match
    EXPECT_EQ(r.buffer.text(), "make");

    // Cancelled, or with no match, the draft stays as it is.
    Recalling c{"draft", 2, {"git status"}};
    c(Command::SearchStart);
    c(Command::SearchType, "git");
    c(Command::SearchCancel);
    EXPECT_FALSE(c.history.searching());
    EXPECT_EQ(c.buffer.text(), "draft");
    EXPECT_EQ(c.buffer.cursor(), 2u);
    c(Command::SearchStart);
    c(Command::SearchType, "nothing");
    // A query with no match sets search_failed. Accepting it then leaves the draft and cursor
    // alone.
    EXPECT_TRUE(c.history.search_failed());
    c(Command::SearchAccept);
    EXPECT_EQ(c.buffer.text(), "draft");
    EXPECT_EQ(c.buffer.cursor(), 2u);
}

// Suspend and ClearScreen run without ending the search. A move ends it, loads the match, and then
// moves, which puts the cursor at 0.
TEST(DispatchHistory, OtherKeysEndTheSearchWithTheMatchAndAct) {
    Recalling r{"draft", 5, {"ls -l", "cat file"}};
    r(Command::SearchStart);
    r(Command::SearchType, "ls");
    r(Command::Suspend);  // leaves the search running
    EXPECT_TRUE(r.history.searching());
    EXPECT_TRUE(r(Command::ClearScreen).clear_screen);  // and so does Ctrl+L
    EXPECT_TRUE(r.history.searching());
    r(Command::MoveLineStart);
    EXPECT_FALSE(r.history.searching());
    EXPECT_EQ(r.buffer.text(), "ls -l");
    EXPECT_EQ(r.buffer.cursor(), 0u);

    Recalling s{"draft", 5, {"ls -l", "cat file"}};
    s(Command::SearchStart);
    s(Command::SearchType, "cat");
    // Submit during a search first loads the match and then submits it.
    const Applied applied = s(Command::Submit);  // Ctrl+D submits the match
    EXPECT_EQ(applied.ending, Ending::Submit);
    EXPECT_EQ(s.buffer.text(), "cat file");
}

}  // namespace
