// Undo and yank, driven by key presses through the key table and the one
// dispatch, as the editor loop drives them: what each undo step takes back,
// what the killed text is, and how paste blocks and clipboard reads that are
// still loading come back (or do not).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/document/buffer.h"
#include "input/document/commands.h"
#include "input/features/paste.h"
#include "input/screen/label.h"

namespace {

using namespace input;
using std::chrono::milliseconds;

// One key, pressed `gap_ms` after the one before.
struct Press {
    Key key;
    std::string text;
    int gap_ms = 100;
};
using Presses = std::vector<Press>;

Presses typed(std::string_view s) {
    Presses out;
    for (char c : s) out.push_back({Key::Text, std::string(1, c)});
    return out;
}
Presses press(Key key) {
    return {Press{key, {}}};
}
Presses operator+(Presses a, const Presses& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Presses operator*(int n, const Presses& keys) {
    Presses out;
    for (int i = 0; i < n; ++i) out = out + keys;
    return out;
}
// The same keys after a pause of `ms`.
Presses after_pause(int ms, Presses keys) {
    keys.front().gap_ms = ms;
    return keys;
}

const Presses kUndo = press(Key::CtrlUnderscore);
const Presses kYank = press(Key::CtrlY);

// An editor run without a terminal: keys go through the table and the
// dispatch, and a clipboard read settles at the next turn, as in the loop.
struct Session {
    EditBuffer buffer;
    PendingPaste paste;
    std::optional<std::promise<std::string>> read;
    EditTime now{};
    std::chrono::steady_clock::time_point last_activity{};

    Session(std::string text, std::size_t cursor) : buffer(std::move(text), cursor) {}

    void turn() {
        if (paste.active()) poll_pending_paste(paste, buffer, last_activity);
    }
    void keys(const Presses& presses) {
        for (const Press& p : presses) {
            now += milliseconds(p.gap_ms);
            const Command command = command_for(p.key, EditorMode::Input, true);
            const Applied applied = apply_command(command, p.text, buffer, paste.active(), now);
            if (applied.read) {
                read.emplace();
                start_paste(paste, *applied.read, read->get_future());
            }
            turn();
        }
    }
    void deliver(std::string text) {
        read->set_value(std::move(text));
        read.reset();
        turn();
    }
};

struct State {
    std::string text;
    std::size_t cursor;
};

// A key sequence, the state it leaves, and the state after each undo that
// follows.
struct UndoCase {
    const char* name;
    std::string text;
    std::size_t cursor;
    Presses presses;
    std::vector<State> states;  // after the presses, then after each undo
};

void run_cases(const std::vector<UndoCase>& cases) {
    for (const UndoCase& c : cases) {
        Session s{c.text, c.cursor};
        s.keys(c.presses);
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            if (i > 0) s.keys(kUndo);
            EXPECT_EQ(s.buffer.text(), c.states[i].text) << c.name << ", undo " << i;
            EXPECT_EQ(s.buffer.cursor(), c.states[i].cursor) << c.name << ", undo " << i;
        }
    }
}

TEST(Undo, TypingGoesBackAWordAtATime) {
    run_cases({
        {"a word with the blanks after it",
         "",
         0,
         typed("foo bar  baz"),
         {{"foo bar  baz", 12}, {"foo bar  ", 9}, {"foo ", 4}, {"", 0}, {"", 0}}},
        {"a newline is a blank",
         "",
         0,
         typed("ab") + press(Key::CtrlN) + typed("cd"),
         {{"ab\ncd", 5}, {"ab\n", 3}, {"", 0}}},
        {"a pause ends a step",
         "",
         0,
         typed("ab") + after_pause(1500, typed("cd")),
         {{"abcd", 4}, {"ab", 2}, {"", 0}}},
        {"a short pause does not",
         "",
         0,
         typed("ab") + after_pause(900, typed("cd")),
         {{"abcd", 4}, {"", 0}}},
        {"a cursor move ends a step, even back to the same place",
         "",
         0,
         typed("ab") + press(Key::Left) + press(Key::Right) + typed("cd"),
         {{"abcd", 4}, {"ab", 2}, {"", 0}}},
        {"the cursor goes where the undone typing began",
         "xy",
         1,
         typed("ab") + press(Key::CtrlDown),
         {{"xaby", 4}, {"xy", 1}}},
        {"nothing to undo changes nothing", "keep", 2, kUndo, {{"keep", 2}, {"keep", 2}}},
    });
}

TEST(Undo, ARunOfBackspacesOrDeletesIsOneStep) {
    run_cases({
        {"backspaces",
         "hello world",
         11,
         3 * press(Key::Backspace),
         {{"hello wo", 8}, {"hello world", 11}, {"hello world", 11}}},
        {"deletes",
         "hello world",
         0,
         3 * press(Key::Delete),
         {{"lo world", 0}, {"hello world", 0}}},
        {"backspaces over multi-byte clusters",
         "añé",
         5,
         2 * press(Key::Backspace),
         {{"a", 1}, {"añé", 5}}},
        {"backspaces after typing are a step of their own",
         "",
         0,
         typed("abc") + 2 * press(Key::Backspace),
         {{"a", 1}, {"abc", 3}, {"", 0}}},
        {"a backspace run and a delete run are two steps",
         "abcdef",
         3,
         2 * press(Key::Backspace) + 2 * press(Key::Delete),
         {{"af", 1}, {"adef", 1}, {"abcdef", 3}}},
        {"a move splits a run",
         "abcdef",
         6,
         2 * press(Key::Backspace) + press(Key::Left) + press(Key::Backspace),
         {{"abd", 2}, {"abcd", 3}, {"abcdef", 6}}},
    });
}

TEST(Undo, EachKillIsOneStep) {
    run_cases({
        {"ctrl+k too often",
         "one\ntwo\nthree",
         0,
         3 * press(Key::CtrlK),
         {{"\ntwo\nthree", 0}, {"one\ntwo\nthree", 0}}},
        {"ctrl+w twice",
         "one two three",
         13,
         2 * press(Key::CtrlW),
         {{"one ", 4}, {"one two ", 8}, {"one two three", 13}}},
        {"ctrl+u, then ctrl+k on the same line",
         "ab cd",
         2,
         press(Key::CtrlU) + press(Key::CtrlK),
         {{"", 0}, {" cd", 0}, {"ab cd", 2}}},
        {"ctrl+delete and alt+backspace",
         "one two three",
         4,
         press(Key::CtrlDelete) + press(Key::AltBackspace),
         {{" three", 0}, {"one  three", 4}, {"one two three", 4}}},
        {"typing, a kill, typing",
         "",
         0,
         typed("abc def") + press(Key::CtrlW) + typed("x"),
         {{"abc x", 5}, {"abc ", 4}, {"abc def", 7}, {"abc ", 4}, {"", 0}}},
    });
}

TEST(Yank, PutsBackWhatTheLastKillsRemoved) {
    run_cases({
        {"one kill", "abc def", 0, press(Key::CtrlK) + kYank, {{"abc def", 7}, {"", 0}}},
        {"backward kills join in front",
         "one two three",
         13,
         2 * press(Key::CtrlW) + kYank,
         {{"one two three", 13}, {"one ", 4}}},
        {"forward kills join behind",
         "one two three",
         0,
         2 * press(Key::CtrlDelete) + kYank,
         {{"one two three", 7}, {" three", 0}}},
        {"a kill in each direction",
         "ab|cd",
         3,
         press(Key::CtrlK) + press(Key::CtrlU) + kYank,
         {{"ab|cd", 5}, {"", 0}}},
        {"ctrl+k too often, the killed line is back",
         "one\ntwo",
         0,
         3 * press(Key::CtrlK) + kYank + kYank,
         {{"oneone\ntwo", 6}, {"one\ntwo", 3}}},
        {"a move between two kills starts a new killed text",
         "one two three",
         13,
         press(Key::CtrlW) + press(Key::Left) + press(Key::CtrlW) + press(Key::CtrlE) + kYank,
         {{"one  two", 8}, {"one  ", 5}}},
        {"nothing killed yet", "abc", 1, kYank, {{"abc", 1}}},
        {"a kill that finds nothing keeps the killed text",
         "abc\nx",
         1,
         press(Key::CtrlK) + press(Key::CtrlK) + press(Key::Down) + kYank,
         {{"a\nxbc", 5}, {"a\nx", 3}}},
    });
}

TEST(Yank, TheKilledTextIsKeptAcrossTyping) {
    Session s{"alpha beta", 10};
    s.keys(press(Key::CtrlW) + typed("gamma ") + kYank);
    EXPECT_EQ(s.buffer.text(), "alpha gamma beta");
    EXPECT_EQ(s.buffer.killed(), "beta");
}

// A long paste over `at`, as a terminal paste makes it: its text, then its
// summary block, as one step.
void paste_block(EditBuffer& buffer, const std::string& text) {
    const std::size_t at = buffer.cursor();
    buffer.begin_edit(EditKind::Paste);
    buffer.insert(text);
    buffer.add_block(at, text.size(), make_paste_label(text));
}

TEST(Undo, AKilledPasteBlockComesBackWithItsLabel) {
    const std::string long_text(200, 'p');
    Session s{"ab ", 3};
    paste_block(s.buffer, long_text);
    s.keys(typed("cd"));
    ASSERT_EQ(s.buffer.blocks().size(), 1u);
    const PasteBlock block = s.buffer.blocks()[0];

    s.keys(press(Key::CtrlW) + press(Key::CtrlW));  // "cd", then the whole block
    EXPECT_EQ(s.buffer.text(), "ab ");
    EXPECT_TRUE(s.buffer.blocks().empty());

    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "ab " + long_text);
    EXPECT_EQ(s.buffer.cursor(), 3 + long_text.size());
    ASSERT_EQ(s.buffer.blocks().size(), 1u);
    EXPECT_EQ(s.buffer.blocks()[0].start, block.start);
    EXPECT_EQ(s.buffer.blocks()[0].length, block.length);
    EXPECT_EQ(s.buffer.blocks()[0].label, block.label);

    // Then the first Ctrl+W, the typing, and the paste: one step with its
    // block.
    s.keys(kUndo + kUndo);
    EXPECT_EQ(s.buffer.text(), "ab " + long_text);
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "ab ");
    EXPECT_TRUE(s.buffer.blocks().empty());
}

// Backspace after a block and Delete before one remove it whole, as a step of
// its own between the Backspaces or Deletes around it; the killed text stays
// as it was.
// Ctrl+U and Ctrl+K take the blocks in their range whole with the text
// around them, as one step; the killed text holds the pastes' text, and undo
// brings the blocks back with their labels.
TEST(Undo, ALineKillTakesItsBlocksWholeAsOneStep) {
    const std::string p(130, 'p');
    const std::string q(140, 'q');
    for (const bool to_start : {true, false}) {
        Session s{"", 0};
        s.keys(typed("x") + press(Key::CtrlN) + typed("a"));
        paste_block(s.buffer, p);
        s.keys(typed("b"));
        paste_block(s.buffer, q);
        s.keys(typed("c"));
        const std::string line = "a" + p + "b" + q + "c";
        const Blocks blocks = s.buffer.blocks();
        ASSERT_EQ(blocks.size(), 2u);
        if (!to_start) s.keys(press(Key::Home));
        s.keys(press(to_start ? Key::CtrlU : Key::CtrlK));
        EXPECT_EQ(s.buffer.text(), "x\n");
        EXPECT_EQ(s.buffer.cursor(), 2u);
        EXPECT_TRUE(s.buffer.blocks().empty());
        EXPECT_EQ(s.buffer.killed(), line);
        s.keys(kUndo);
        EXPECT_EQ(s.buffer.text(), "x\n" + line);
        EXPECT_EQ(s.buffer.cursor(), to_start ? s.buffer.text().size() : 2u);
        ASSERT_EQ(s.buffer.blocks().size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(s.buffer.blocks()[i].start, blocks[i].start);
            EXPECT_EQ(s.buffer.blocks()[i].length, blocks[i].length);
            EXPECT_EQ(s.buffer.blocks()[i].label, blocks[i].label);
        }
    }
}

// A clipboard read still loading in the range is dropped, as a word deletion
// drops it: its placeholder is no killed text, and undo does not show it.
TEST(Undo, ALineKillOverALoadingReadDropsIt) {
    Session s{"", 0};
    s.keys(typed("ab ") + press(Key::CtrlV) + typed("cd"));
    ASSERT_TRUE(s.buffer.loading_block());
    s.keys(press(Key::CtrlU));
    EXPECT_EQ(s.buffer.text(), "");
    EXPECT_TRUE(s.buffer.blocks().empty());
    EXPECT_EQ(s.buffer.killed(), "ab cd");
    EXPECT_EQ(s.paste.stage, PendingPaste::Stage::Dropped);
    s.deliver("late");
    EXPECT_EQ(s.buffer.text(), "");
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "ab cd");
    EXPECT_TRUE(s.buffer.blocks().empty());
}

TEST(Undo, BackspaceOrDeleteNextToABlockIsAStepOfItsOwn) {
    const std::string q(130, 'q');
    const std::string all = "ab" + q + "cd";
    for (const bool backspace : {true, false}) {
        Session s{"", 0};
        s.keys(typed("ab"));
        paste_block(s.buffer, q);
        s.keys(typed("cd"));
        if (!backspace) s.keys(press(Key::CtrlUp));
        s.keys(4 * press(backspace ? Key::Backspace : Key::Delete));
        EXPECT_EQ(s.buffer.text(), backspace ? "a" : "d");
        EXPECT_TRUE(s.buffer.blocks().empty());
        EXPECT_EQ(s.buffer.killed(), "");
        s.keys(kUndo);  // the Backspace or Delete after the block
        EXPECT_EQ(s.buffer.text(), backspace ? "ab" : "cd");
        s.keys(kUndo);  // the block, with its summary
        EXPECT_EQ(s.buffer.text(), backspace ? "ab" + q : q + "cd");
        ASSERT_EQ(s.buffer.blocks().size(), 1u);
        EXPECT_EQ(s.buffer.blocks()[0].start, backspace ? 2u : 0u);
        EXPECT_EQ(s.buffer.blocks()[0].length, q.size());
        s.keys(kUndo);  // the run before the block
        EXPECT_EQ(s.buffer.text(), all);
    }
}

TEST(Yank, AKilledBlockComesBackAsPlainText) {
    const std::string long_text(130, 'q');
    Session s{"", 0};
    paste_block(s.buffer, long_text);
    s.keys(press(Key::CtrlW) + kYank);
    EXPECT_EQ(s.buffer.text(), long_text);
    EXPECT_TRUE(s.buffer.blocks().empty());
    s.keys(press(Key::Left) + press(Key::Backspace));  // plain text: one byte at a time
    EXPECT_EQ(s.buffer.text().size(), long_text.size() - 1);
}

TEST(Undo, TheTextReplacedWholeIsOneStepWithItsBlocksBack) {
    const std::string long_text(130, 'q');
    Session s{"", 0};
    s.keys(typed("ab "));
    paste_block(s.buffer, long_text);
    s.keys(typed(" cd") + press(Key::Left));
    const std::string before = s.buffer.text();
    const std::size_t cursor = s.buffer.cursor();

    s.buffer.replace_whole("new\ntext");
    EXPECT_EQ(s.buffer.text(), "new\ntext");
    EXPECT_EQ(s.buffer.cursor(), 8u);
    EXPECT_TRUE(s.buffer.blocks().empty());

    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), before);
    EXPECT_EQ(s.buffer.cursor(), cursor);
    ASSERT_EQ(s.buffer.blocks().size(), 1u);
    EXPECT_EQ(s.buffer.blocks()[0].start, 3u);
    EXPECT_EQ(s.buffer.blocks()[0].length, long_text.size());

    // The same text back: no step, the cursor to the end.
    const std::size_t steps = s.buffer.undo_steps();
    s.buffer.replace_whole(before);
    EXPECT_EQ(s.buffer.undo_steps(), steps);
    EXPECT_EQ(s.buffer.cursor(), before.size());
    EXPECT_EQ(s.buffer.blocks().size(), 1u);
}

TEST(Undo, AClipboardPasteThatSettlesLaterIsItsOwnStep) {
    Session s{"x", 1};
    s.keys(typed(" ") + press(Key::CtrlV) + typed("yz"));
    ASSERT_TRUE(s.buffer.loading_block());
    EXPECT_EQ(s.buffer.text(), "x [...]yz");
    s.deliver("PASTED");
    EXPECT_EQ(s.buffer.text(), "x PASTEDyz");
    EXPECT_EQ(s.buffer.cursor(), 10u);

    // The paste goes first and whole: the placeholder never shows as text.
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "x yz");
    EXPECT_EQ(s.buffer.cursor(), 2u);
    EXPECT_TRUE(s.buffer.blocks().empty());
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "x ");
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "x");
    EXPECT_FALSE(s.buffer.undo());
}

TEST(Undo, ALongClipboardPasteComesOutWithItsBlock) {
    const std::string long_text(150, 'c');
    Session s{"", 0};
    s.keys(typed("a") + press(Key::CtrlV));
    s.deliver(long_text);
    ASSERT_EQ(s.buffer.blocks().size(), 1u);
    EXPECT_FALSE(s.buffer.blocks()[0].loading);
    s.keys(typed("b") + kUndo + kUndo);
    EXPECT_EQ(s.buffer.text(), "a");
    EXPECT_TRUE(s.buffer.blocks().empty());
}

TEST(Undo, UndoWhileLoadingDropsTheRead) {
    Session s{"ab", 2};
    s.keys(press(Key::CtrlV));
    ASSERT_TRUE(s.buffer.loading_block());
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "ab");
    EXPECT_TRUE(s.buffer.blocks().empty());
    EXPECT_EQ(s.paste.stage, PendingPaste::Stage::Dropped);
    s.keys(typed("c"));
    s.deliver("late");
    EXPECT_EQ(s.buffer.text(), "abc");
    EXPECT_FALSE(s.paste.active());
}

TEST(Undo, ACancelledReadLeavesNothingToUndo) {
    Session s{"ab", 2};
    s.keys(typed(" ") + press(Key::CtrlV) + press(Key::CtrlW));  // Ctrl+W removes the loading block
    EXPECT_EQ(s.buffer.text(), "ab ");
    EXPECT_EQ(s.buffer.killed(), "");
    s.deliver("ignored");
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "ab");
    EXPECT_TRUE(s.buffer.blocks().empty());
}

TEST(Undo, TypedClipCommandComesBackAsTyped) {
    Session s{"", 0};
    s.keys(typed("see /clip "));
    ASSERT_TRUE(s.paste.active());
    s.deliver("TEXT");
    EXPECT_EQ(s.buffer.text(), "see TEXT ");
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "see /clip ");  // what the user typed and saw
    EXPECT_TRUE(s.buffer.blocks().empty());
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "see ");
}

TEST(Undo, AFailedReadLeavesThePlaceholderAsAPaste) {
    Session s{"a", 1};
    s.keys(press(Key::CtrlV));
    s.read->set_exception(std::make_exception_ptr(std::runtime_error("no tool")));
    s.read.reset();
    s.turn();
    EXPECT_EQ(s.buffer.text(), "a[...]");
    s.keys(kUndo);
    EXPECT_EQ(s.buffer.text(), "a");
    EXPECT_TRUE(s.buffer.blocks().empty());
}

TEST(Undo, TheKeysOfEveryModeAreUndoAndYank) {
    for (EditorMode mode : {EditorMode::Input, EditorMode::Edit, EditorMode::AutoReturn}) {
        EXPECT_EQ(command_for(Key::CtrlUnderscore, mode, true), Command::Undo);
        EXPECT_EQ(command_for(Key::CtrlSlash, mode, false), Command::Undo);
        EXPECT_EQ(command_for(Key::CtrlY, mode, true), Command::Yank);
    }
}

TEST(UndoLog, MemoryIsBoundedAndTheOldestStepsGoFirst) {
    // Six lines of 1 MiB, each killed whole: more than the history keeps.
    const std::size_t line = std::size_t{1} << 20;
    std::string text;
    for (char c = 'a'; c < 'g'; ++c) text += std::string(line, c) + "\n";
    EditBuffer buffer{text, 0};
    for (int i = 0; i < 6; ++i) {
        buffer.kill_to_line_end();
        buffer.move_right();  // over the newline
        EXPECT_LE(buffer.undo_memory(), kUndoMemoryLimit + line + 4096);
    }
    EXPECT_EQ(buffer.text(), "\n\n\n\n\n\n");
    // Four kills of 1 MiB are over the limit: three are kept.
    EXPECT_EQ(buffer.undo_steps(), 3u);
    while (buffer.undo()) {
    }
    // The newest kills came back; the oldest are gone for good.
    std::string want = "\n\n\n";
    for (char c = 'd'; c < 'g'; ++c) want += std::string(line, c) + "\n";
    EXPECT_TRUE(buffer.text() == want);
    EXPECT_EQ(buffer.undo_steps(), 0u);
    EXPECT_EQ(buffer.undo_memory(), 0u);

    // One step larger than the limit is kept, as the newest.
    EditBuffer big{std::string(kUndoMemoryLimit + line, 'z'), 0};
    big.kill_to_line_end();
    EXPECT_TRUE(big.undo());
    EXPECT_EQ(big.text().size(), kUndoMemoryLimit + line);
}

TEST(UndoLog, TypingCostsOneChangePerWord) {
    EditBuffer buffer;
    const std::string word = "abcdefg ";
    for (int i = 0; i < 1000; ++i) {
        for (char c : word) buffer.type(std::string(1, c));
    }
    EXPECT_EQ(buffer.undo_steps(), 1000u);
    // A change each, with nothing removed to keep.
    EXPECT_LE(buffer.undo_memory(), 1000 * 128u);
}

}  // namespace
