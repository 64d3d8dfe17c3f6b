// Tests of the key table and of the one dispatch that applies commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/commands.h"

namespace {

using namespace input;

TEST(KeyTable, CommandsPerMode) {
    struct Case {
        Key key;
        EditorMode mode;
        bool enter_newline;
        Command want;
    };
    const std::vector<Case> cases = {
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_for(c.key, c.mode, c.enter_newline), c.want)
            << "key " << static_cast<int>(c.key) << " mode " << static_cast<int>(c.mode);
    }
}

TEST(Dispatch, EndingsAndSuspendLeaveTheDocumentAlone) {
    for (const auto& [command, ending] : std::vector<std::pair<Command, Ending>>{
             {Command::Submit, Ending::Submit},
             {Command::Interrupt, Ending::Interrupt},
             {Command::Abort, Ending::Abort},
             {Command::Suspend, Ending::None},
             {Command::None, Ending::None},
         }) {
        EditBuffer buffer{"abc", 1};
        const Applied applied = apply_command(command, "x", buffer, false);
        EXPECT_EQ(applied.ending, ending);
        EXPECT_EQ(applied.suspend, command == Command::Suspend);
        EXPECT_FALSE(applied.read);
        EXPECT_EQ(buffer.text(), "abc");
        EXPECT_EQ(buffer.cursor(), 1u);
        EXPECT_EQ(buffer.take_changed_from(), EditBuffer::kUnchanged);
    }
}

TEST(Dispatch, TypedTextAndThePasteKeyAskForReads) {
    bool read_pending = false;
    // "/clip" asks for a read once a blank completes the word; the blank
    // stays after it.
    EditBuffer buffer{"say ", 4};
    for (char c : std::string("/clip")) {
        EXPECT_FALSE(
            apply_command(Command::InsertText, std::string(1, c), buffer, read_pending).read);
    }
    const Applied typed = apply_command(Command::InsertText, " ", buffer, read_pending);
    ASSERT_TRUE(typed.read);
    EXPECT_EQ(typed.read->start, 4u);
    EXPECT_EQ(typed.read->length, 5u);
    EXPECT_EQ(buffer.text(), "say /clip ");
    // So does a new line, and a submit key, which then does not submit.
    EditBuffer line{"/clip", 5};
    const Applied newline = apply_command(Command::InsertNewline, "", line, read_pending);
    ASSERT_TRUE(newline.read);
    EXPECT_EQ(line.text(), "/clip\n");
    EditBuffer submit{"/clip", 5};
    const Applied enter = apply_command(Command::Submit, "", submit, read_pending);
    ASSERT_TRUE(enter.read);
    EXPECT_EQ(enter.ending, Ending::None);
    EXPECT_EQ(apply_command(Command::Submit, "", submit, true).ending, Ending::Submit);

    EditBuffer other{"ab", 1};
    const Applied key = apply_command(Command::PasteClipboard, "", other, read_pending);
    ASSERT_TRUE(key.read);
    EXPECT_EQ(other.text(), "a[...]b");
    EXPECT_EQ(key.read->start, 1u);

    // While a read is pending the paste key does nothing at all.
    read_pending = true;
    EXPECT_FALSE(apply_command(Command::PasteClipboard, "", other, read_pending).read);
    EXPECT_EQ(other.text(), "a[...]b");
}

TEST(Dispatch, TerminalPasteIsOnlyText) {
    EditBuffer buffer{"", 0};
    const Applied applied =
        apply_command(Command::InsertTerminalPaste, "say\r\n/clip\x04\r", buffer, false);
    EXPECT_EQ(applied.ending, Ending::None);
    EXPECT_FALSE(applied.read);
    EXPECT_EQ(buffer.text(), "say\n/clip\x04\n");
    EXPECT_EQ(buffer.cursor(), buffer.text().size());
}

TEST(Dispatch, EditsReportWhereTheTextChanged) {
    EditBuffer buffer{"one two\nthree", 13};
    buffer.take_changed_from();
    apply_command(Command::MoveUp, "", buffer, false);
    apply_command(Command::MoveLineEnd, "", buffer, false);
    EXPECT_EQ(buffer.take_changed_from(), EditBuffer::kUnchanged);  // moves change nothing
    apply_command(Command::DeleteWordBefore, "", buffer, false);    // "two" at 4
    apply_command(Command::MoveTextEnd, "", buffer, false);
    apply_command(Command::InsertText, "!", buffer, false);
    EXPECT_EQ(buffer.text(), "one \nthree!");
    EXPECT_EQ(buffer.take_changed_from(), 4u);  // the lowest since the last take
    EXPECT_EQ(buffer.take_changed_from(), EditBuffer::kUnchanged);
}

}  // namespace
