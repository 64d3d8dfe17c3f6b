// Tests of the edit buffer operations, next to paste blocks and on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input/document/buffer.h"
#include "input/text/text.h"

namespace {

using namespace input;

using Op = std::function<void(EditBuffer&)>;

// One Op for each key, so the tables of cases below can name an operation the way a user presses
// it. Each lambda calls exactly one EditBuffer member.
const Op kBackspace = [](EditBuffer& b) { b.delete_cluster_before(); };
const Op kDelete = [](EditBuffer& b) { b.delete_cluster_after(); };
const Op kCtrlW = [](EditBuffer& b) { b.delete_word_before(); };
const Op kCtrlDelete = [](EditBuffer& b) { b.delete_word_after(); };
const Op kCtrlU = [](EditBuffer& b) { b.kill_to_line_start(); };
const Op kCtrlK = [](EditBuffer& b) { b.kill_to_line_end(); };
const Op kWordLeft = [](EditBuffer& b) { b.move_word_left(); };
const Op kWordRight = [](EditBuffer& b) { b.move_word_right(); };
const Op kUp = [](EditBuffer& b) { b.move_line_up(); };
const Op kDown = [](EditBuffer& b) { b.move_line_down(); };

// A block as the case tables give it: a byte start and a byte length, with no label, because the
// comparisons check only positions.
struct Block {
    std::size_t start, length;
};

// One editing case: a starting state, the operation, and the state expected.
struct EditCase {
    const char* name;
    std::string text;
    // cursor and want_cursor are byte offsets into text and want_text, and blocks and want_blocks
    // are listed in ascending start order.
    std::size_t cursor;
    std::vector<Block> blocks;
    Op op;
    std::string want_text;
    std::size_t want_cursor;
    std::vector<Block> want_blocks;
};

// Every block gets the same label, so a case can only tell blocks apart by start and length.
// add_block sorts by start, so the order of the list does not matter to the buffer.
EditBuffer make_buffer(const std::string& text, std::size_t cursor,
                       const std::vector<Block>& list) {
    EditBuffer buffer{text, cursor};
    for (const Block& b : list) buffer.add_block(b.start, b.length, "[label]");
    return buffer;
}

// EXPECT lets one failing case report and go on. The ASSERT on the block count returns from
// run_cases altogether, which also keeps the index loop below from reading past want_blocks.
void run_cases(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        EditBuffer b = make_buffer(c.text, c.cursor, c.blocks);
        c.op(b);
        const Blocks& blocks = b.blocks();
        EXPECT_EQ(b.text(), c.want_text) << c.name;
        EXPECT_EQ(b.cursor(), c.want_cursor) << c.name;
        ASSERT_EQ(blocks.size(), c.want_blocks.size()) << c.name;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].start, c.want_blocks[i].start) << c.name << " block " << i;
            EXPECT_EQ(blocks[i].length, c.want_blocks[i].length) << c.name << " block " << i;
        }
    }
}

// bytes is captured by value, so the returned Op still holds the text after the argument is gone.
Op insert(std::string bytes) {
    return [bytes](EditBuffer& b) { b.insert(bytes); };
}

// An insert at a block's end leaves the block where it is. An insert at its start shifts it: 1 + 2
// = 3. An insert inside it grows it: 3 + 2 = 5. With two touching blocks, the byte goes between
// them and only the second one moves.
TEST(EditBuffer, InsertNextToBlocks) {
    run_cases({
        {"at block end", "aBBBc", 4, {{1, 3}}, insert("xy"), "aBBBxyc", 6, {{1, 3}}},
        {"at block start", "aBBBc", 1, {{1, 3}}, insert("xy"), "axyBBBc", 3, {{3, 3}}},
        {"inside a block", "aBBBc", 2, {{1, 3}}, insert("xy"), "aBxyBBc", 4, {{1, 5}}},
        {"between two blocks",
         "BBCC",
         2,
         {{0, 2}, {2, 2}},
         insert("x"),
         "BBxCC",
         3,
         {{0, 2}, {3, 2}}},
        {"empty insert", "ab", 1, {}, insert(""), "ab", 1, {}},
    });
}

// blocks is a reference to the buffer's own list, so it shows every later add and remove. A
// zero-length block at 5 sorts before the length-2 block at 5. An index equal to the size (4)
// removes nothing.
TEST(EditBuffer, AddAndRemoveBlocks) {
    EditBuffer buffer{"0123456789", 0};
    const Blocks& blocks = buffer.blocks();
    buffer.add_block(5, 2, "b");
    buffer.add_block(1, 1, "a");
    buffer.add_block(5, 0, "first at 5");
    buffer.add_block(9, 1, "c");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].label, "a");
    EXPECT_EQ(blocks[1].label, "first at 5");  // goes before an equal start
    EXPECT_EQ(blocks[2].label, "b");
    EXPECT_EQ(blocks[3].label, "c");
    buffer.remove_block(4);  // out of range: nothing
    EXPECT_EQ(blocks.size(), 4u);
    buffer.remove_block(1);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].label, "b");
}

TEST(EditBuffer, ClusterDeletion) {
    const std::string acute = "\xCC\x81";
    // Worked case: in "xe" + acute + "y", the mark takes bytes 2..3, so a Backspace at 4 removes
    // "e" and the mark together (3 bytes) and leaves the cursor at 1. CR LF goes as one cluster,
    // and a lone C3 goes as one byte.
    run_cases({
        {"backspace at 0", "ab", 0, {}, kBackspace, "ab", 0, {}},
        {"backspace whole cluster", "xe" + acute + "y", 4, {}, kBackspace, "xy", 1, {}},
        {"backspace CR LF", "a\r\n", 3, {}, kBackspace, "a", 1, {}},
        {"backspace malformed byte", "a\xC3", 2, {}, kBackspace, "a", 1, {}},
        {"backspace shifts later block", "abCC", 2, {{2, 2}}, kBackspace, "aCC", 1, {{1, 2}}},
        // Next to a block Backspace and Delete remove it whole; a cluster that
        // only overlaps one is left alone.
        {"backspace after block", "aBBBc", 4, {{1, 3}}, kBackspace, "ac", 1, {}},
        {"backspace after the second of two blocks",
         "BBCC",
         4,
         {{0, 2}, {2, 2}},
         kBackspace,
         "BB",
         2,
         {{0, 2}}},
        {"backspace after cluster ending in block",
         "a" + acute + "c",
         3,
         {{1, 1}},
         kBackspace,
         "a" + acute + "c",
         3,
         {{1, 1}}},
        {"delete at end", "ab", 2, {}, kDelete, "ab", 2, {}},
        {"delete whole cluster", "xe" + acute + "y", 1, {}, kDelete, "xy", 1, {}},
        {"delete before block", "aBBBc", 1, {{1, 3}}, kDelete, "ac", 1, {}},
        {"delete before the second of two blocks",
         "BBCC",
         2,
         {{0, 2}, {2, 2}},
         kDelete,
         "BB",
         2,
         {{0, 2}}},
        {"delete inside a cluster that starts a block",
         "a" + acute + "c",
         1,
         {{2, 1}},
         kDelete,
         "a" + acute + "c",
         1,
         {{2, 1}}},
        {"delete shifts later block", "abCC", 0, {{2, 2}}, kDelete, "bCC", 0, {{1, 2}}},
    });
}

// "foo bar  " with the cursor at 9: Ctrl+W removes the two blanks and "bar" and leaves "foo " at
// 4. A CR is not blank, so "a\r" is one word. A block stops a deletion at its edge, and the next
// Ctrl+W takes the block whole.
TEST(EditBuffer, WordDeletion) {
    run_cases({
        {"ctrl-w trailing blanks", "foo bar  ", 9, {}, kCtrlW, "foo ", 4, {}},
        {"ctrl-w newline is blank", "a\n", 2, {}, kCtrlW, "", 0, {}},
        {"ctrl-w CR is part of the word", "a\r", 2, {}, kCtrlW, "", 0, {}},
        {"ctrl-w multi-byte word", "ab h\xC3\xA9llo", 9, {}, kCtrlW, "ab ", 3, {}},
        {"ctrl-w at 0", "ab", 0, {}, kCtrlW, "ab", 0, {}},
        {"ctrl-w stops at block", "xBBByz", 6, {{1, 3}}, kCtrlW, "xBBB", 4, {{1, 3}}},
        {"ctrl-w removes block", "xBBB", 4, {{1, 3}}, kCtrlW, "x", 1, {}},
        {"ctrl-w removes block, shifts next",
         "xBBBCCz",
         4,
         {{1, 3}, {4, 2}},
         kCtrlW,
         "xCCz",
         1,
         {{1, 2}}},
        {"ctrl-w blanks before block", "BBB  ", 5, {{0, 3}}, kCtrlW, "BBB", 3, {{0, 3}}},
        {"ctrl-w at block start takes word", "ab BBB", 3, {{3, 3}}, kCtrlW, "BBB", 0, {{0, 3}}},
        {"ctrl-delete word", "  abc def", 0, {}, kCtrlDelete, " def", 0, {}},
        {"ctrl-delete removes block", "aBBBc", 1, {{1, 3}}, kCtrlDelete, "ac", 1, {}},
        {"ctrl-delete stops at block", "abBBBc", 0, {{2, 3}}, kCtrlDelete, "BBBc", 0, {{0, 3}}},
        {"ctrl-delete at end", "ab", 2, {}, kCtrlDelete, "ab", 2, {}},
    });
    // x, block, yz: a first Ctrl+W removes yz, a second the block.
    EditBuffer b = make_buffer("xBBByz", 6, {{1, 3}});
    // The first call stops at the block's end (4) after taking "yz". The second removes the block
    // whole, which leaves "x" and no blocks.
    b.delete_word_before();
    b.delete_word_before();
    EXPECT_EQ(b.text(), "x");
    EXPECT_EQ(b.cursor(), 1u);
    EXPECT_TRUE(b.blocks().empty());
}

// A newline inside a block does not end the line for a kill. In "q\nB\nBab" the block covers 2..4,
// so Ctrl+U from 7 removes back to 2. A block touching the cursor with its edge counts as inside
// the range and goes with it.
TEST(EditBuffer, LineKills) {
    run_cases({
        {"ctrl-u", "ab\ncd", 5, {}, kCtrlU, "ab\n", 3, {}},
        {"ctrl-u at line start", "ab\ncd", 3, {}, kCtrlU, "ab\ncd", 3, {}},
        // A block in the range goes whole with it, even when it is all the
        // line holds.
        {"ctrl-u right after block", "BBBab", 3, {{0, 3}}, kCtrlU, "ab", 0, {}},
        {"ctrl-u over a block", "BBBab", 5, {{0, 3}}, kCtrlU, "", 0, {}},
        {"ctrl-u over the only content", "BBB", 3, {{0, 3}}, kCtrlU, "", 0, {}},
        {"ctrl-u over two blocks", "x\naBBcDDe", 9, {{3, 2}, {6, 2}}, kCtrlU, "x\n", 2, {}},
        {"ctrl-u keeps the blocks after the cursor",
         "BBaCC",
         3,
         {{0, 2}, {3, 2}},
         kCtrlU,
         "CC",
         0,
         {{0, 2}}},
        {"ctrl-u line through a block newline", "q\nB\nBab", 7, {{2, 3}}, kCtrlU, "q\n", 2, {}},
        {"ctrl-k", "ab\ncd", 0, {}, kCtrlK, "\ncd", 0, {}},
        {"ctrl-k on the newline", "ab\ncd", 2, {}, kCtrlK, "ab\ncd", 2, {}},
        {"ctrl-k right before block", "abBBB", 2, {{2, 3}}, kCtrlK, "ab", 2, {}},
        {"ctrl-k over a block", "abBBBc", 0, {{2, 3}}, kCtrlK, "", 0, {}},
        {"ctrl-k over the only content", "BBB", 0, {{0, 3}}, kCtrlK, "", 0, {}},
        {"ctrl-k keeps the blocks before the cursor",
         "BBaCC",
         2,
         {{0, 2}, {3, 2}},
         kCtrlK,
         "BB",
         2,
         {{0, 2}}},
        {"ctrl-k over a block newline", "aB\nBc\nd", 0, {{1, 3}}, kCtrlK, "\nd", 0, {}},
    });
}

// Alt+U, Alt+L, Alt+C: the word after the cursor, from the cursor on, past
// blanks and blocks before it and up to a blank or block; the cursor ends
// past it.
TEST(EditBuffer, WordCaseChanges) {
    using Case = EditBuffer::CaseChange;
    // Returns a maker of Ops, one for each CaseChange, so up, down and cap differ only in the
    // captured mode.
    const auto change = [](Case how) { return [how](EditBuffer& b) { b.change_word_case(how); }; };
    const Op up = change(Case::Upper);
    const Op down = change(Case::Lower);
    const Op cap = change(Case::Capital);
    // The cursor ends after the word even when nothing changes. "hello" from 1 with Capital gives
    // "hEllo": the first letter from the cursor is raised and the rest lowered. A leading digit
    // takes the capital's place, so "1ST" becomes "1st". When the byte count changes, the cursor
    // follows the new end: "SA" ends at 2.
    run_cases({
        {"upper", "ab cd", 0, {}, up, "AB cd", 2, {}},
        {"upper past blanks", "ab  cd ef", 2, {}, up, "ab  CD ef", 6, {}},
        {"upper from inside the word", "abcd", 2, {}, up, "abCD", 4, {}},
        {"lower", "HeLLo World", 0, {}, down, "hello World", 5, {}},
        {"capitalise", "hELLO wORLD", 0, {}, cap, "Hello wORLD", 5, {}},
        {"capitalise from inside the word", "hello", 1, {}, cap, "hEllo", 5, {}},
        {"capitalise after punctuation", "(hello)", 0, {}, cap, "(Hello)", 7, {}},
        {"capitalise a leading digit", "1ST", 0, {}, cap, "1st", 3, {}},
        {"unchanged word: the cursor still moves", "AB cd", 0, {}, up, "AB cd", 2, {}},
        {"at the end", "ab", 2, {}, up, "ab", 2, {}},
        {"only blanks after", "ab  ", 2, {}, up, "ab  ", 4, {}},
        // Not only ASCII: the simple mappings change the byte count too.
        {"latin and greek",
         "\xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2",
         0,
         {},
         up,
         "\xC3\x89T\xC3\x89 \xCE\xB1\xCE\xB2",
         5,
         {}},
        {"cyrillic", "\xD0\x9F\xD0\xA0\xD0\x98", 0, {}, down, "\xD0\xBF\xD1\x80\xD0\xB8", 6, {}},
        {"long s to S is shorter",
         "\xC5\xBF"
         "a",
         0,
         {},
         up,
         "SA",
         2,
         {}},
        {"dotless i to I",
         "\xC4\xB1"
         "x",
         0,
         {},
         up,
         "IX",
         2,
         {}},
        {"sharp s has no simple upper case", "\xC3\x9F", 0, {}, up, "\xC3\x9F", 2, {}},
        {"emoji and invalid bytes stay",
         "a\xF0\x9F\x98\x80\xFF"
         "b",
         0,
         {},
         up,
         "A\xF0\x9F\x98\x80\xFF"
         "B",
         7,
         {}},
        // A block is never changed: before the word it is passed, after it
        // it ends the word.
        {"a block before the word", "BBB ab", 0, {{0, 3}}, up, "BBB AB", 6, {{0, 3}}},
        {"a block ends the word", "abBBB", 0, {{2, 3}}, up, "ABBBB", 2, {{2, 3}}},
        // A block that starts inside a character cluster ("b" and the
        // combining mark that the block begins with) ends the word before
        // that cluster: the cursor never lands in the block.
        {"a block inside a cluster",
         "ab\xCC\x81"
         "c",
         0,
         {{2, 2}},
         up,
         "Ab\xCC\x81"
         "c",
         1,
         {{2, 2}}},
    });
}

// Each case change is one undo step, and undo also puts the cursor back (3, then 0). A Lower at
// the text's end changes nothing and adds no step, so the next undo reverts the typing itself and
// leaves "".
TEST(EditBuffer, AWordCaseChangeIsOneUndoStep) {
    EditBuffer b;
    b.type("one two");
    b.move_line_start();
    b.change_word_case(EditBuffer::CaseChange::Upper);
    b.change_word_case(EditBuffer::CaseChange::Capital);
    EXPECT_EQ(b.text(), "ONE Two");
    ASSERT_TRUE(b.undo());
    EXPECT_EQ(b.text(), "ONE two");
    EXPECT_EQ(b.cursor(), 3u);
    ASSERT_TRUE(b.undo());
    EXPECT_EQ(b.text(), "one two");
    EXPECT_EQ(b.cursor(), 0u);
    // A word already in the case asked for leaves no step.
    b.move_text_end();
    b.change_word_case(EditBuffer::CaseChange::Lower);
    ASSERT_TRUE(b.undo());
    EXPECT_EQ(b.text(), "");
}

// The offsets in the comment above are those of the characters. The cases pin the exact stop of
// each word move in this mixed text, where a two-byte letter takes two offsets, so a stop at 8 or
// 10 means a character boundary and never the middle of ö.
TEST(EditBuffer, WordMoves) {
    // h é l l o _ w ö r l d: offsets 0 1 3 4 5 6 7 8 10 11 12, size 13.
    const std::string hello = "h\xC3\xA9llo w\xC3\xB6rld";
    run_cases({
        {"left into the two-byte letter", hello, 13, {}, kWordLeft, hello, 8, {}},
        {"left over w stops at the blank", hello, 8, {}, kWordLeft, hello, 7, {}},
        {"left across blank then to e-acute", hello, 7, {}, kWordLeft, hello, 1, {}},
        {"left from 1", hello, 1, {}, kWordLeft, hello, 0, {}},
        {"left at 0", hello, 0, {}, kWordLeft, hello, 0, {}},
        {"right from start", hello, 0, {}, kWordRight, hello, 3, {}},
        {"right to the blank", hello, 3, {}, kWordRight, hello, 6, {}},
        {"right over blank, then the two-byte letter", hello, 6, {}, kWordRight, hello, 10, {}},
        {"right at end", hello, 13, {}, kWordRight, hello, 13, {}},
        {"right stops before a blank", "ab cd", 0, {}, kWordRight, "ab cd", 2, {}},
        {"right skips blanks", "  abc def", 0, {}, kWordRight, "  abc def", 5, {}},
        {"left skips blanks", "abc def  ", 9, {}, kWordLeft, "abc def  ", 4, {}},
        {"a blank just before a block is stepped over with it",
         "a BBB",
         0,
         {{2, 3}},
         kWordRight,
         "a BBB",
         5,
         {{2, 3}}},
        {"right over a block", "a BBB", 1, {{2, 3}}, kWordRight, "a BBB", 5, {{2, 3}}},
        {"left over a block", "BBB b", 4, {{0, 3}}, kWordLeft, "BBB b", 0, {{0, 3}}},
        {"left stops after blank", "BBB b", 5, {{0, 3}}, kWordLeft, "BBB b", 4, {{0, 3}}},
    });
}

// Display widths depend on the LC_CTYPE locale. Without C.UTF-8 the column arithmetic in these
// tests would not hold, so the test is skipped instead of failing.
class LineMoves : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    }
};

// Columns are counted in display cells. In `wide`, "ab" begins at 7, so offset 9 is column 2, and
// going up it lands after the first wide character, at 3. Column 1 falls inside that character and
// lands at its start, 0. "e" plus a combining mark and "x" end at column 2, so down goes to 5 + 2
// = 7.
TEST_F(LineMoves, KeepTheDisplayColumn) {
    const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC\nab";  // 日本 / ab
    run_cases({
        {"up on first line", "abc\nd", 2, {}, kUp, "abc\nd", 0, {}},
        {"down on last line", "abc\nd", 4, {}, kDown, "abc\nd", 5, {}},
        {"up after abc", "xyzw\nabc", 8, {}, kUp, "xyzw\nabc", 3, {}},
        {"up after a", "xyzw\nabc", 6, {}, kUp, "xyzw\nabc", 1, {}},
        {"up to a shorter line", "ab\nxyzw", 7, {}, kUp, "ab\nxyzw", 2, {}},
        {"down keeps column", "abc\nxyz", 1, {}, kDown, "abc\nxyz", 5, {}},
        {"down to a shorter line", "abcd\nx\nz", 3, {}, kDown, "abcd\nx\nz", 6, {}},
        {"down to an empty line", "abcd\n\nz", 3, {}, kDown, "abcd\n\nz", 5, {}},
        {"up onto wide characters", wide, 9, {}, kUp, wide, 3, {}},
        {"up from column 1 onto wide", wide, 8, {}, kUp, wide, 0, {}},
        {"down from wide", wide, 3, {}, kDown, wide, 9, {}},
        {"combining mark counts once", "e\xCC\x81x\nabc", 4, {}, kDown, "e\xCC\x81x\nabc", 7, {}},
    });
}

TEST_F(LineMoves, LandOnTheNearerEdgeOfABlock) {
    // The block covers offsets 2..7 of the first line.
    const std::string text = "0123456789\nabcdefgh";
    // The second line starts at 11 and the block spans 2..8. From 14 (column 3) the start is 1
    // away and the end is 5, so the cursor goes to 2. From 16 (column 5) both are 3 away and the
    // tie takes the start. From 17 (column 6) the end at 8 is nearer.
    run_cases({
        {"nearer start", text, 14, {{2, 6}}, kUp, text, 2, {{2, 6}}},
        {"tie goes to start", text, 16, {{2, 6}}, kUp, text, 2, {{2, 6}}},
        {"nearer end", text, 17, {{2, 6}}, kUp, text, 8, {{2, 6}}},
        {"down into a block",
         "abcdefgh\n0123456789",
         6,
         {{11, 6}},
         kDown,
         "abcdefgh\n0123456789",
         17,
         {{11, 6}}},
    });
}

// ---------------------------------------------------------------------------
// Random operation sequences: every operation keeps the invariants and only
// changes the text where it acts.

struct Snapshot {
    // The state before one step, with its own copy of the block list, because the live `blocks`
    // reference changes with the step.
    std::string text;
    std::size_t cursor;
    Blocks blocks;
};

// Pairs each block's bytes with its label. Comparing two such lists checks that every block still
// covers the same bytes, wherever it has moved.
std::vector<std::pair<std::string, std::string>> block_contents(const std::string& text,
                                                                const Blocks& blocks) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const PasteBlock& b : blocks) out.emplace_back(text.substr(b.start, b.length), b.label);
    return out;
}

// Whether the half-open range [a, b) shares a byte with any block. A zero-length block shares
// none, because its start must be below b and also at least a + 0... it needs start < b and a <
// start, so only a strictly inner position counts.
bool overlaps_block(const Blocks& blocks, std::size_t a, std::size_t b) {
    for (const PasteBlock& block : blocks) {
        if (block.start < b && a < block.start + block.length) return true;
    }
    return false;
}

// These are the rules every step must keep. The cursor stays within the text. Blocks are sorted
// and never overlap, though they may touch. Each block lies inside the text. The cursor may sit on
// a block's edge but never strictly inside it.
void check_invariants(const EditBuffer& b, const std::string& where) {
    const Blocks& blocks = b.blocks();
    ASSERT_LE(b.cursor(), b.text().size()) << where;
    std::size_t previous_end = 0;
    for (const PasteBlock& block : blocks) {
        ASSERT_GE(block.start, previous_end) << where << ": blocks unsorted or overlapping";
        ASSERT_LE(block.start + block.length, b.text().size()) << where << ": block past the text";
        ASSERT_FALSE(block.start < b.cursor() && b.cursor() < block.start + block.length)
            << where << ": cursor " << b.cursor() << " inside block at " << block.start;
        previous_end = block.start + block.length;
    }
}

// Checks that `now` is `old` with [from, from + removed) erased, where the
// erased range either touches no block (all blocks keep their bytes) or, when
// `may_take_block`, is exactly one whole block that is gone from the list.
// What a deletion from `from` left: the text without the removed bytes, and
// the blocks as they were but those it took, each whole. A Backspace, Delete
// or word deletion takes at most one block, exactly the removed range; a line
// kill (`line_kill`) takes every block in its range.
void check_erasure(const Snapshot& old, const EditBuffer& b, std::size_t from, bool line_kill,
                   const std::string& where) {
    const Blocks& blocks = b.blocks();
    ASSERT_LE(b.text().size(), old.text.size()) << where;
    const std::size_t removed = old.text.size() - b.text().size();
    ASSERT_LE(from + removed, old.text.size()) << where;
    // The removed range starts at `from` and is as long as the text shrank, and apart from it the
    // text must be unchanged.
    ASSERT_EQ(b.text(), old.text.substr(0, from) + old.text.substr(from + removed)) << where;
    auto old_contents = block_contents(old.text, old.blocks);
    if (line_kill) {
        const std::size_t to = from + removed;
        std::vector<std::pair<std::string, std::string>> kept;
        for (std::size_t i = 0; i < old.blocks.size(); ++i) {
            const PasteBlock& block = old.blocks[i];
            const std::size_t end = block.start + block.length;
            // A block with bytes is taken when it overlaps [from, to). A zero-length block is
            // taken only when it lies strictly inside. Any block that is taken must lie wholly
            // inside the range, so no kill cuts one in two.
            const bool taken = block.length > 0 ? block.start < to && from < end
                                                : from < block.start && block.start < to;
            if (taken) {
                ASSERT_TRUE(from <= block.start && end <= to) << where << ": a block cut";
            } else {
                kept.push_back(old_contents[i]);
            }
        }
        ASSERT_EQ(block_contents(b.text(), blocks), kept) << where;
        return;
    }
    // With one block fewer, the removed range must be exactly one old block's start and length.
    // That block is dropped from the expected contents, and every other block must keep its bytes.
    if (blocks.size() + 1 == old.blocks.size()) {
        std::size_t taken = old.blocks.size();
        for (std::size_t i = 0; i < old.blocks.size(); ++i) {
            if (old.blocks[i].start == from && old.blocks[i].length == removed) taken = i;
        }
        ASSERT_LT(taken, old.blocks.size()) << where << ": removed range is not a whole block";
        old_contents.erase(old_contents.begin() + static_cast<std::ptrdiff_t>(taken));
    } else {
        // With the same number of blocks, a non-empty erasure must not touch any block's bytes.
        ASSERT_EQ(blocks.size(), old.blocks.size()) << where;
        if (removed > 0) {
            ASSERT_FALSE(overlaps_block(old.blocks, from, from + removed))
                << where << ": erased bytes of a block";
        }
    }
    ASSERT_EQ(block_contents(b.text(), blocks), old_contents) << where;
}

// One time in ten the piece is a lone byte from 80 to FF, which is often invalid UTF-8. Otherwise
// it comes from a list of blanks, CR and CR LF, multi-byte letters and joining or combining
// sequences, so that the clusters and the blocks made from random cuts cross each other.
std::string random_piece(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "a",
        "b",
        "x",
        " ",
        "\t",
        "\n",
        "\r",
        "\r\n",
        "\xC3\xA9",
        "\xE6\x97\xA5",
        "\xCC\x81",
        "\xE2\x80\x8D",
        "\xF0\x9F\x87\xA6",
        "\xF0\x9F\x91\xA8",
        "\xF0\x9F\x8F\xBD",
        ",",
        "\xE0\xA5\x8D",
    };
    std::uniform_int_distribution<int> kind(0, 9);
    if (kind(rng) == 0) {  // a raw byte, often not valid UTF-8
        std::uniform_int_distribution<int> byte(0x80, 0xFF);
        return std::string(1, static_cast<char>(byte(rng)));
    }
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    return pieces[pick(rng)];
}

// The piece count runs from 0 to max_pieces inclusive, so the text can be empty.
std::string random_text(std::mt19937& rng, int max_pieces) {
    std::uniform_int_distribution<int> count(0, max_pieces);
    std::string text;
    for (int n = count(rng); n > 0; --n) text += random_piece(rng);
    return text;
}

// Up to three blocks from 0, 2, 4 or 6 sorted cuts, paired in order. For example, cuts 1, 4, 4, 6
// give the blocks (1, 3) and (4, 2), which touch. Equal cuts give no block. The result is always
// sorted and never overlapping.
Blocks random_blocks(std::mt19937& rng, std::size_t size) {
    std::uniform_int_distribution<int> count(0, 3);
    std::uniform_int_distribution<std::size_t> position(0, size);
    std::vector<std::size_t> cuts;
    for (int n = 2 * count(rng); n > 0; --n) cuts.push_back(position(rng));
    std::sort(cuts.begin(), cuts.end());
    Blocks blocks;
    for (std::size_t i = 0; i + 1 < cuts.size(); i += 2) {
        if (cuts[i] < cuts[i + 1]) {
            blocks.push_back({cuts[i], cuts[i + 1] - cuts[i], "[b" + std::to_string(i) + "]"});
        }
    }
    return blocks;
}

TEST(EditBufferProperty, RandomOperationSequencesKeepInvariants) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A fixed seed, so that a failure reported by sequence and step number can be replayed.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> op_pick(0, 16);
    for (int sequence = 0; sequence < 3000; ++sequence) {
        const std::string text = random_text(rng, 14);
        const Blocks initial = random_blocks(rng, text.size());
        std::size_t cursor = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
        // A cursor that lands strictly inside a block is moved to the block's start, so the first
        // state already meets check_invariants.
        for (const PasteBlock& block : initial) {
            if (block.start < cursor && cursor < block.start + block.length) cursor = block.start;
        }
        EditBuffer b{text, cursor};
        for (const PasteBlock& block : initial) b.add_block(block.start, block.length, block.label);
        const Blocks& blocks = b.blocks();
        check_invariants(b, "initial state");
        for (int step = 0; step < 30; ++step) {
            const Snapshot old{b.text(), b.cursor(), blocks};
            const int op = op_pick(rng);
            const std::string where = "sequence " + std::to_string(sequence) + " step " +
                                      std::to_string(step) + " op " + std::to_string(op);
            switch (op) {
                case 0:
                case 1: {  // typing, or a paste collapsed into a block
                    const std::string bytes = random_text(rng, 3);
                    b.insert(bytes);
                    // Typing inserts the bytes at the old cursor, leaves the cursor right after
                    // them, and leaves every block's bytes as they were.
                    ASSERT_EQ(b.text(),
                              old.text.substr(0, old.cursor) + bytes + old.text.substr(old.cursor))
                        << where;
                    ASSERT_EQ(b.cursor(), old.cursor + bytes.size()) << where;
                    ASSERT_EQ(block_contents(b.text(), blocks),
                              block_contents(old.text, old.blocks))
                        << where;
                    // For op 1 the inserted bytes become a block after the checks, so the new
                    // block is checked only by check_invariants and the steps after it.
                    if (op == 1 && !bytes.empty()) b.add_block(old.cursor, bytes.size(), "[paste]");
                    break;
                }
                case 2: {
                    // The index can equal the size, so an index out of range is drawn too, and it
                    // must remove nothing.
                    const std::size_t index =
                        std::uniform_int_distribution<std::size_t>(0, blocks.size())(rng);
                    b.remove_block(index);
                    ASSERT_EQ(b.text(), old.text) << where;
                    ASSERT_EQ(blocks.size() + (index < old.blocks.size() ? 1 : 0),
                              old.blocks.size())
                        << where;
                    break;
                }
                case 3:
                case 4:
                case 5: {  // deletions that end at the cursor
                    if (op == 3) b.delete_cluster_before();
                    if (op == 4) b.kill_to_line_start();
                    if (op == 5) b.delete_word_before();
                    ASSERT_LE(b.cursor(), old.cursor) << where;
                    // A backward deletion removes exactly the bytes between the new cursor and the
                    // old one, so the erasure is checked from the new cursor.
                    ASSERT_EQ(b.text().size(), old.text.size() - (old.cursor - b.cursor()))
                        << where;
                    check_erasure(old, b, b.cursor(), op == 4, where);
                    break;
                }
                case 6:
                case 7:
                case 8: {  // deletions that start at the cursor
                    if (op == 6) b.delete_cluster_after();
                    if (op == 7) b.kill_to_line_end();
                    if (op == 8) b.delete_word_after();
                    // A forward deletion keeps the cursor, and whatever it removes starts there.
                    ASSERT_EQ(b.cursor(), old.cursor) << where;
                    check_erasure(old, b, b.cursor(), op == 7, where);
                    break;
                }
                default: {  // cursor moves change nothing else
                    switch (op) {
                        case 9:
                            b.move_word_left();
                            break;
                        case 10:
                            b.move_word_right();
                            break;
                        case 11:
                            b.move_line_up();
                            break;
                        case 12:
                            b.move_line_down();
                            break;
                        case 13:
                            b.move_left();
                            break;
                        case 14:
                            b.move_right();
                            break;
                        case 15:
                            b.move_line_start();
                            break;
                        default:
                            b.move_line_end();
                            break;
                    }
                    // Moves change only the cursor: the same text, and every block at the same
                    // start with the same bytes.
                    ASSERT_EQ(b.text(), old.text) << where;
                    ASSERT_EQ(block_contents(b.text(), blocks),
                              block_contents(old.text, old.blocks))
                        << where;
                    ASSERT_EQ(blocks.size(), old.blocks.size()) << where;
                    for (std::size_t i = 0; i < blocks.size(); ++i) {
                        ASSERT_EQ(blocks[i].start, old.blocks[i].start) << where;
                    }
                }
            }
            check_invariants(b, where);
        }
    }
}

}  // namespace

namespace {

TEST(EditBuffer, ReplaceMovesBlocksAndCursorWithTheText) {
    struct Case {
        const char* name;
        std::size_t cursor;
        std::size_t from, to;
        std::string bytes;
        std::string want_text;
        std::size_t want_cursor;
        std::vector<Block> want_blocks;
    };
    // "ab[...]cdBBB": a placeholder at 2..7, a block over "BBB" at 9.
    const std::string text = "ab[...]cdBBB";
    // The placeholder 2..7 is not a block here; only "BBB" at 9 is. A cursor before `from` stays
    // put, and a cursor from `from` to `to` goes to the end of the new bytes. A cursor after `to`
    // shifts by the change in length: 12 + (4 - 5) = 11. The block shifts the same way: 9 + (2 -
    // 5) = 6.
    const std::vector<Case> cases = {
        {"cursor before", 1, 2, 7, "XY", "abXYcdBBB", 1, {{6, 3}}},
        {"cursor at the start", 2, 2, 7, "XY", "abXYcdBBB", 4, {{6, 3}}},
        {"cursor at the end", 7, 2, 7, "XY", "abXYcdBBB", 4, {{6, 3}}},
        {"cursor after", 12, 2, 7, "XYZW", "abXYZWcdBBB", 11, {{8, 3}}},
        {"growing", 9, 2, 7, "0123456789", "ab0123456789cdBBB", 14, {{14, 3}}},
        {"pure insert right at a block", 9, 9, 9, "x", "ab[...]cdxBBB", 10, {{10, 3}}},
    };
    for (const Case& c : cases) {
        EditBuffer b = make_buffer(text, c.cursor, {{9, 3}});
        b.replace(c.from, c.to, c.bytes);
        EXPECT_EQ(b.text(), c.want_text) << c.name;
        EXPECT_EQ(b.cursor(), c.want_cursor) << c.name;
        ASSERT_EQ(b.blocks().size(), c.want_blocks.size()) << c.name;
        // Every case expects exactly one block, so only blocks()[0] is compared. take_changed_from
        // must report the start of the replaced range.
        EXPECT_EQ(b.blocks()[0].start, c.want_blocks[0].start) << c.name;
        EXPECT_EQ(b.take_changed_from(), c.from) << c.name;
    }
}

// Inserting a string by moving it is inserting it: the same text, cursor,
// blocks, change mark and undo step, whether the text around goes into the
// string's spare room or the string is copied into the text.
TEST(EditBuffer, InsertMovedIsInsert) {
    const std::string text = "ab[...]cdBBB";  // blocks over "[...]" and "BBB"
    const std::string longer(40, 'p');
    const struct {
        const char* name;
        std::size_t cursor;
        std::string bytes;
        bool room;  // the string has room for the text around it
    } cases[] = {
        {"the larger with room, in the middle", 7, longer, true},
        {"the larger with room, at the start", 0, longer, true},
        {"the larger with room, at the end", 12, longer, true},
        {"the larger with room, next to a block", 9, longer, true},
        {"the larger without room", 7, longer, false},
        {"the smaller", 2, "xyz", true},
        {"empty", 7, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditBuffer want = make_buffer(text, c.cursor, {{2, 5}, {9, 3}});
        EditBuffer got = make_buffer(text, c.cursor, {{2, 5}, {9, 3}});
        // The marks from make_buffer are cleared first, so both buffers report only the insert's
        // mark.
        want.take_changed_from();
        got.take_changed_from();
        want.begin_edit(EditKind::Paste);
        got.begin_edit(EditKind::Paste);
        want.insert(c.bytes);
        std::string moved = c.bytes;
        // The copy is asked to drop its spare room, and then, for a room case, it is given room
        // for 200 bytes.
        moved.shrink_to_fit();
        if (c.room) moved.reserve(200);
        got.insert_moved(std::move(moved));
        EXPECT_EQ(got.text(), want.text());
        EXPECT_EQ(got.cursor(), want.cursor());
        ASSERT_EQ(got.blocks().size(), 2u);
        EXPECT_EQ(got.blocks()[1].start, want.blocks()[1].start);
        EXPECT_EQ(got.take_changed_from(), want.take_changed_from());
        // Where the room was used, the string became the text.
        if (c.room && c.bytes.size() > text.size()) {
            EXPECT_GE(got.text().capacity(), 200u);
        }
        // Both undos give the same result, and the moved insert is undone back to the original
        // text and cursor.
        EXPECT_EQ(got.undo(), want.undo());
        EXPECT_EQ(got.text(), text);
        EXPECT_EQ(got.cursor(), c.cursor);
    }
}

// 18 is column 6 on the third line, which starts at 12. Up goes to 11, the end of "xy", but the
// goal stays 6, so the next up goes to 6. A move_left to 10 sets the goal to column 1. Typing "z"
// at 11 sets it to 3, the end of "xyz".
TEST_F(LineMoves, GoalColumnSurvivesShortLinesUntilAHorizontalMoveOrEdit) {
    // Column 6 on the last line, a 2-column line in between.
    const std::string text = "abcdefgh\nxy\nabcdefgh";
    EditBuffer b{text, 18};
    b.move_line_up();
    EXPECT_EQ(b.cursor(), 11u);  // the end of "xy"
    b.move_line_up();
    EXPECT_EQ(b.cursor(), 6u);  // column 6 again
    b.move_line_down();
    b.move_line_down();
    EXPECT_EQ(b.cursor(), 18u);

    b.move_line_up();
    b.move_left();  // from the end of "xy": the goal is now column 1
    b.move_line_up();
    EXPECT_EQ(b.cursor(), 1u);

    EditBuffer edited{text, 18};
    edited.move_line_up();
    edited.insert("z");  // "xyz": the goal is now its end, column 3
    edited.move_line_up();
    EXPECT_EQ(edited.cursor(), 3u);
}

}  // namespace
