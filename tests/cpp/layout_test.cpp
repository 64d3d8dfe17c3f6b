// The layout as the editor runs it: each frame from a fresh LayoutCache
// unless a test follows one cache over several frames.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "input/document/buffer.h"
#include "input/screen/label.h"
#include "input/screen/layout.h"
#include "input/screen/layout_rows.h"

namespace {

using input::PasteBlock;
using ScreenFrame = frames::TextFrame;
using input::TerminalSize;

using Rows = std::vector<std::string>;
using Blocks = std::vector<PasteBlock>;

// A frame laid out from scratch.
ScreenFrame fresh_frame(std::string_view prompt, std::string_view text, std::size_t cursor,
                        const Blocks& blocks, TerminalSize size) {
    input::LayoutCache cache;
    return cache.compose(prompt, text, cursor, blocks, size);
}

// Widths of non-ASCII characters come from the character-type locale.
class Layout : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

struct FrameCase {
    const char* name;
    std::string prompt;
    std::string text;
    std::size_t cursor;
    int width;
    Rows rows;
    std::size_t cursor_row;
    std::size_t cursor_col;
};

void expect_frame(const ScreenFrame& frame, const FrameCase& c) {
    EXPECT_EQ(frame.rows, c.rows) << c.name;
    EXPECT_EQ(frame.cursor_row, c.cursor_row) << c.name;
    EXPECT_EQ(frame.cursor_col, c.cursor_col) << c.name;
}

TEST_F(Layout, PlainTextWrapsAndPlacesTheCursor) {
    const std::string wide = "\xe4\xb8\xad";  // U+4E2D, two columns
    const std::vector<FrameCase> cases = {
        {"empty", "", "", 0, 80, {""}, 0, 1},
        {"prompt and text", "> ", "abc", 3, 80, {"> abc"}, 0, 6},
        {"cursor right after the prompt", "> ", "abc", 0, 80, {"> abc"}, 0, 3},
        {"word wrap drops the space", "", "hello world foo", 15, 10, {"hello", "world foo"}, 1, 10},
        {"cursor in moved word is recorded on the new row",
         "",
         "hello world foo",
         7,
         10,
         {"hello", "world foo"},
         1,
         2},
        {"cursor on the wrapping space stays on the first row",
         "",
         "hello world foo",
         5,
         10,
         {"hello", "world foo"},
         0,
         6},
        {"hard cut without a space", "", "abcdefghijkl", 12, 10, {"abcdefghij", "kl"}, 1, 3},
        {"cursor on a cut character stays before the cut",
         "",
         "abcdefghijkl",
         10,
         10,
         {"abcdefghij", "kl"},
         0,
         11},
        {"space before the long word wraps it",
         "",
         "ab cdefghijkl",
         13,
         10,
         {"ab", "cdefghijkl"},
         1,
         11},
        {"exact fill keeps one row", "", "abcdefghij", 10, 10, {"abcdefghij"}, 0, 11},
        {"prompt wraps too", "abcdefghijk", "xy", 2, 10, {"abcdefghij", "kxy"}, 1, 4},
        {"text continues on the prompt's last row", "p\n> ", "x", 1, 80, {"p", "> x"}, 1, 4},
        {"prompt spaces are no wrap point for the text",
         "a ",
         "bcdefghijkl",
         11,
         10,
         {"a bcdefghi", "jkl"},
         1,
         4},
        {"wide character with one column left",
         "",
         "abcdefghi" + wide,
         12,
         10,
         {"abcdefghi", wide},
         1,
         3},
        {"cursor inside a cluster is shown before it", "", "ab" + wide, 3, 80, {"ab" + wide}, 0, 3},
        {"tab at column 1", "", "\tx", 2, 80, {"    x"}, 0, 6},
        {"tab at column 3", "", "ab\tx", 4, 80, {"ab  x"}, 0, 6},
        {"tab reaching the edge", "", "abcdefgh\tx", 10, 10, {"abcdefgh  ", "  x"}, 1, 4},
        {"tab spaces are no wrap point", "", "ab\tcdefghijk", 12, 10, {"ab  cdefgh", "ijk"}, 1, 4},
        {"CR LF is one break", "", "a\r\nb", 4, 80, {"a", "b"}, 1, 2},
        {"lone CR is one break", "", "a\rb", 3, 80, {"a", "b"}, 1, 2},
        {"LF CR is two breaks", "", "a\n\rb", 4, 80, {"a", "", "b"}, 2, 2},
        {"trailing LF opens an empty row", "", "a\n", 2, 80, {"a", ""}, 1, 1},
        {"control byte",
         "",
         "a\x01"
         "b",
         3,
         80,
         {"a?b"},
         0,
         4},
        {"control byte wraps at the width like a character",
         "",
         "abcdefghij\x01k",
         12,
         10,
         {"abcdefghij", "?k"},
         1,
         3},
        {"DEL is copied and takes no column",
         "",
         "a\x7f"
         "b",
         3,
         80,
         {"a\x7f"
          "b"},
         0,
         3},
        {"DEL before a mark is one zero-width cluster, copied onto the character before",
         "",
         "\xe7\x7f\xdb\x9f"
         "b",
         5,
         80,
         {"?\x7f\xdb\x9f"
          "b"},
         0,
         3},
        {"a prepended character shows as itself on the character it joins",
         "",
         "\xdb\x9d"
         "1",
         3,
         80,
         {"\xdb\x9d"
          "1"},
         0,
         2},
        {"a prepended character that nothing joins shows as ?: a terminal would join the next ?",
         "",
         "a\xdb\x9d\xff"
         "b",
         5,
         80,
         {"a??b"},
         0,
         5},
        {"emoji of width 2",
         "",
         "a\xf0\x9f\x98\x80"
         "b",
         6,
         80,
         {"a\xf0\x9f\x98\x80"
          "b"},
         0,
         5},
        {"text-presentation symbol of width 1",
         "",
         "a\xe2\x9d\xa4"
         "b",
         5,
         80,
         {"a\xe2\x9d\xa4"
          "b"},
         0,
         4},
        {"malformed byte shows as ?",
         "",
         "a\xff"
         "b",
         3,
         80,
         {"a?b"},
         0,
         4},
    };
    for (const FrameCase& c : cases) {
        expect_frame(fresh_frame(c.prompt, c.text, c.cursor, {}, {24, c.width}), c);
    }
}

TEST_F(Layout, StylesAreClosedAndReopenedAcrossBreaks) {
    const std::vector<FrameCase> cases = {
        {"word wrap inside a dim label",
         "",
         "\x1b[2mone two three\x1b[0m",
         21,
         10,
         {"\x1b[2mone two\x1b[0m", "\x1b[2mthree\x1b[0m"},
         1,
         6},
        {"hard cut keeps the style open at the end of the pass",
         "",
         "\x1b[1;33mabcdefghijkl",
         19,
         10,
         {"\x1b[1;33mabcdefghij\x1b[0m", "\x1b[1;33mkl"},
         1,
         3},
        {"line break", "", "\x1b[90ma\nb", 8, 80, {"\x1b[90ma\x1b[0m", "\x1b[90mb"}, 1, 2},
    };
    // Sequences only reach the layout from the prompt and from block labels,
    // so each text is given as the prompt; the cursor follows it.
    for (const FrameCase& c : cases) {
        expect_frame(fresh_frame(c.text, "", 0, {}, {24, c.width}), c);
    }
}

TEST_F(Layout, StyleOfThePromptDoesNotReachTheText) {
    // The text pass starts neutral and without the prompt's space as a wrap
    // point: it is cut, with no reset or re-open around the break.
    const ScreenFrame frame = fresh_frame("\x1b[1m> ", "abcdefghijk", 11, {}, {24, 10});
    EXPECT_EQ(frame.rows, (Rows{"\x1b[1m> abcdefgh", "ijk"}));
    EXPECT_EQ(frame.cursor_row, 1u);
    EXPECT_EQ(frame.cursor_col, 4u);
}

// Each case sets a style with its parameters, then overflows a 10-column row:
// the next row starts with the sequence that re-opens the resulting style.
TEST_F(Layout, SgrParametersUpdateTheStyle) {
    struct Case {
        std::string sequences;
        std::string reopen;  // empty: neutral, so no reset/re-open at the break
    };
    const std::vector<Case> cases = {
        {"\x1b[1;33m", "\x1b[1;33m"},
        {"\x1b[1;33m\x1b[m", ""},
        {"\x1b[1;33m\x1b[0m", ""},
        {"\x1b[1;33;0m", ""},
        {"\x1b[2m", "\x1b[2m"},
        {"\x1b[1;2m", "\x1b[1;2m"},
        {"\x1b[2;33m", "\x1b[2;33m"},
        {"\x1b[90m", "\x1b[90m"},
        {"\x1b[97m", "\x1b[97m"},
        {"\x1b[1;2;35m\x1b[22m", "\x1b[35m"},
        {"\x1b[1;35m\x1b[39m", "\x1b[1m"},
        {"\x1b[4;7;38;41;98;29m", ""},
        // An empty parameter is 0, as for the terminal; sub-parameters
        // change nothing the layout opens again.
        {"\x1b[;1m", "\x1b[1m"},
        {"\x1b[1;;m", ""},
        {"\x1b[1:5;33:1m", ""},
        {"\x1b[1;38;5;3m", "\x1b[1;33m"},
        {"\x1b[1;38;2;1;2;3m", "\x1b[1m"},
    };
    for (const Case& c : cases) {
        const std::string text = c.sequences + "abcdefghijk";
        const ScreenFrame frame = fresh_frame(text, "", 0, {}, {24, 10});
        const std::string reset = c.reopen.empty() ? "" : "\x1b[0m";
        const Rows expected = {c.sequences + "abcdefghij" + reset, c.reopen + "k"};
        EXPECT_EQ(frame.rows, expected) << testing::PrintToString(c.sequences);
    }
}

TEST(SgrReopen, JoinsTheActiveParts) {
    using input::detail::sgr_reopen;
    auto styled = [](std::string_view params) {
        input::Style style;
        input::apply_sgr(params, style);
        return style;
    };
    EXPECT_EQ(sgr_reopen(styled("1;2")), "\x1b[1;2m");
    EXPECT_EQ(sgr_reopen(styled("2;33")), "\x1b[2;33m");
    EXPECT_EQ(sgr_reopen(styled("90")), "\x1b[90m");
    EXPECT_EQ(sgr_reopen(styled("1;2;31")), "\x1b[1;2;31m");
    EXPECT_EQ(sgr_reopen({}), "");
    // Only bold, dim and the 16 basic foregrounds are opened again.
    EXPECT_EQ(sgr_reopen(styled("4;38;5;3")), "\x1b[33m");
    EXPECT_EQ(sgr_reopen(styled("31;38;5;200;48;5;1")), "");
    EXPECT_EQ(sgr_reopen(styled("1;")), "");
}

TEST_F(Layout, RealPasteLabelWrapsWithItsColours) {
    const std::string pasted = std::string(200, 'x');
    const std::string label = input::make_paste_label(pasted);
    const ScreenFrame frame = fresh_frame("", pasted, 200, {{0, 200, label}}, {24, 40});
    // "[" + 24 x + " ...... " + 36 x + ": 39 words]" at 40 columns wraps at
    // the space after the dots and at the space after the colon; each row
    // starts neutral because the label resets its style before each space.
    const Rows expected = {
        "\x1b[1;32m[\x1b[0m\x1b[2m" + std::string(24, 'x') + "\x1b[0m\x1b[0m ......",
        "\x1b[2m" + std::string(36, 'x') + "\x1b[0m\x1b[0m:",
        "\x1b[1;33m39\x1b[0m words\x1b[1;32m]\x1b[0m",
    };
    EXPECT_EQ(frame.rows, expected);
    EXPECT_EQ(frame.cursor_row, 2u);
    EXPECT_EQ(frame.cursor_col, 10u);
}

TEST_F(Layout, CursorAroundPasteBlocks) {
    // "ab" + five pasted bytes + "cd"; the block shows as "[L]".
    const std::string text = "ab12345cd";
    const Blocks blocks = {{2, 5, "[L]"}};
    struct Case {
        std::size_t cursor;
        std::size_t column;
    };
    const std::vector<Case> cases = {
        {0, 1}, {1, 2}, {2, 3}, {3, 6}, {6, 6}, {7, 6}, {8, 7}, {9, 8},
    };
    for (const Case& c : cases) {
        const ScreenFrame frame = fresh_frame("", text, c.cursor, blocks, {24, 80});
        EXPECT_EQ(frame.rows, Rows{"ab[L]cd"}) << c.cursor;
        EXPECT_EQ(frame.cursor_row, 0u) << c.cursor;
        EXPECT_EQ(frame.cursor_col, c.column) << c.cursor;
    }
}

TEST_F(Layout, BlocksThatDoNotFitAreShownAsText) {
    const std::string text = "abcdef";
    // Past the end, reaching past the end, and overlapping the block before.
    const Blocks blocks = {
        {1, 2, "[A]"}, {2, 2, "[B]"}, {4, 1, "[C]"}, {5, 9, "[D]"}, {7, 0, "[E]"}};
    const ScreenFrame frame = fresh_frame("", text, 6, blocks, {24, 80});
    EXPECT_EQ(frame.rows, Rows{"a[A]d[C]f"});
    EXPECT_EQ(frame.cursor_col, 10u);
    // Adjacent blocks and a block at the very end.
    const ScreenFrame adjacent =
        fresh_frame("", "xyz", 1, {{0, 1, "<x>"}, {1, 2, "<yz>"}}, {24, 80});
    EXPECT_EQ(adjacent.rows, Rows{"<x><yz>"});
    EXPECT_EQ(adjacent.cursor_col, 4u);
}

TEST_F(Layout, EscapeFromTheBufferIsShownAsQuestionMark) {
    // The cursor after the text lands after every byte, so the sequence must
    // have been shown as five visible columns.
    const ScreenFrame typed = fresh_frame("", "a\x1b[2J\x1b[8mb", 10, {}, {24, 80});
    EXPECT_EQ(typed.rows, Rows{"a?[2J?[8mb"});
    EXPECT_EQ(typed.cursor_col, 11u);

    // Cursor right after the ESC: the display cursor stays on the same byte.
    const ScreenFrame mid = fresh_frame("", "\x1b[31mX", 1, {}, {24, 80});
    EXPECT_EQ(mid.rows, Rows{"?[31mX"});
    EXPECT_EQ(mid.cursor_col, 2u);

    // The prompt and block labels keep their sequences; buffer bytes around
    // and between blocks do not.
    const Blocks blocks = {{1, 2, "\x1b[1;32m[p]\x1b[0m"}};
    const ScreenFrame mixed =
        fresh_frame("\x1b[1m>\x1b[0m ", "\x1b\x1b\x1b\x1b", 4, blocks, {24, 80});
    EXPECT_EQ(mixed.rows, Rows{"\x1b[1m>\x1b[0m ?\x1b[1;32m[p]\x1b[0m?"});
    EXPECT_EQ(mixed.cursor_col, 8u);
}

// A plain text is shown as it is; an escape sequence typed into it later,
// or a block put on it, is shown as in a fresh frame, and so is the text
// once the sequence or the block is gone again.
TEST_F(Layout, SequencesTypedIntoAPlainTextShowAsQuestionMarks) {
    struct Step {
        std::string text;
        std::size_t changed_from;
        Blocks blocks;
        Rows rows;
    };
    const Step steps[] = {
        {"plain words", 0, {}, {"plain words"}},
        {"plain [31mwords", 6, {}, {"plain ?[31mwords"}},
        {"plain [31mwords!", 16, {}, {"plain ?[31mwords!"}},
        {"plain words!", 6, {}, {"plain words!"}},
        {"plain words!", input::EditBuffer::kUnchanged, {{0, 5, "[p]"}}, {"[p] words!"}},
        {"plain words!", 12, {}, {"plain words!?"}},
        {"plain words!", 12, {}, {"plain words!"}},
    };
    input::LayoutCache cache;
    for (const Step& step : steps) {
        if (step.changed_from != input::EditBuffer::kUnchanged) {
            cache.text_changed_from(step.changed_from);
        }
        const ScreenFrame frame =
            cache.compose("", step.text, step.text.size(), step.blocks, {24, 80});
        EXPECT_EQ(frame.rows, step.rows) << step.text;
    }
}

TEST_F(Layout, ControlBytesAreNeverPartOfACluster) {
    // A cluster breaks before and after a control, even after a zero width
    // joiner (E2 80 8D): the control keeps its own meaning, a line break or
    // a "?", and never reaches the terminal inside a cluster.
    const struct {
        const char* name;
        std::string text;
        Rows rows;
        std::size_t cursor_row, cursor_col;
    } cases[] = {
        {"CR after a joiner", "a\xE2\x80\x8D\rbc", {"a\xE2\x80\x8D", "bc"}, 1, 3},
        {"LF after a joiner", "a\xE2\x80\x8D\nbc", {"a\xE2\x80\x8D", "bc"}, 1, 3},
        {"BS after a joiner",
         "a\xE2\x80\x8D\x08"
         "bc",
         {"a\xE2\x80\x8D?bc"},
         0,
         5},
    };
    for (const auto& c : cases) {
        const ScreenFrame frame = fresh_frame("", c.text, c.text.size(), {}, {24, 80});
        EXPECT_EQ(frame.rows, c.rows) << c.name;
        EXPECT_EQ(frame.cursor_row, c.cursor_row) << c.name;
        EXPECT_EQ(frame.cursor_col, c.cursor_col) << c.name;
    }
}

TEST_F(Layout, ControlsFromTheBufferShowAsTextThatWraps) {
    // A C0 control shows as "?" and wraps at the edge like a character, so
    // no row grows wider than the terminal.
    const ScreenFrame c0 = fresh_frame("", "abcdefghij\x01\x02", 12, {}, {24, 10});
    EXPECT_EQ(c0.rows, (Rows{"abcdefghij", "??"}));
    EXPECT_EQ(c0.cursor_row, 1u);
    EXPECT_EQ(c0.cursor_col, 3u);

    // U+009B, a CSI to some terminals, shows as one "?", and so does U+0085
    // after a joiner.
    const ScreenFrame c1 = fresh_frame("",
                                       "ab\xC2\x9B"
                                       "2Jc\xE2\x80\x8D\xC2\x85",
                                       12, {}, {24, 80});
    EXPECT_EQ(c1.rows, Rows{"ab?2Jc\xE2\x80\x8D?"});
    EXPECT_EQ(c1.cursor_col, 8u);
}

TEST_F(Layout, ViewportKeepsTheCursorRowOnScreen) {
    std::string text;
    Rows all;
    for (int i = 0; i < 30; ++i) {
        all.push_back(std::to_string(i));
        if (i > 0) text += '\n';
        text += all.back();
    }

    const ScreenFrame bottom = fresh_frame("", text, text.size(), {}, {24, 80});
    EXPECT_EQ(bottom.rows, Rows(all.begin() + 6, all.end()));
    EXPECT_EQ(bottom.cursor_row, 23u);
    EXPECT_EQ(bottom.cursor_col, 3u);

    const std::size_t row10 = text.find("10");
    const ScreenFrame top = fresh_frame("", text, row10, {}, {24, 80});
    EXPECT_EQ(top.rows, Rows(all.begin(), all.begin() + 24));
    EXPECT_EQ(top.cursor_row, 10u);

    const std::size_t row25 = text.find("25");
    const ScreenFrame middle = fresh_frame("", text, row25, {}, {24, 80});
    EXPECT_EQ(middle.rows, Rows(all.begin() + 2, all.begin() + 26));
    EXPECT_EQ(middle.cursor_row, 23u);

    const ScreenFrame fits = fresh_frame("", text, 0, {}, {30, 80});
    EXPECT_EQ(fits.rows, all);
}

TEST_F(Layout, RowsBelowTheTextStayAtTheBottomOfTheView) {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        if (i > 0) text += '\n';
        text += std::to_string(i);
    }
    input::LayoutCache cache;
    // Short text: the rows follow it, wrapped at the width.
    ScreenFrame frame = cache.compose("> ", "ab", 1, {}, {5, 10}, "\x1b[1mfind:\x1b[22m 0123456");
    EXPECT_EQ(frame.rows, (Rows{"> ab", "\x1b[1mfind:\x1b[22m", "0123456"}));
    EXPECT_EQ(frame.cursor_row, 0u);
    EXPECT_EQ(frame.cursor_col, 4u);
    // Tall text: it scrolls in the rows above them, the cursor row shown.
    frame = cache.compose("", text, text.size(), {}, {4, 10}, "below");
    EXPECT_EQ(frame.rows, (Rows{"7", "8", "9", "below"}));
    EXPECT_EQ(frame.cursor_row, 2u);
    frame = cache.compose("", text, 0, {}, {4, 10}, "below");
    EXPECT_EQ(frame.rows, (Rows{"0", "1", "2", "below"}));
    EXPECT_EQ(frame.cursor_row, 0u);
    // Gone again, the view has its row back.
    frame = cache.compose("", text, 0, {}, {4, 10});
    EXPECT_EQ(frame.rows, (Rows{"0", "1", "2", "3"}));
    // A window with no row for the text besides them leaves them out.
    frame = cache.compose("", text, 0, {}, {1, 10}, "below");
    EXPECT_EQ(frame.rows, (Rows{"0"}));
}

TEST_F(Layout, NarrowWindowsAreLaidOutToTheirWidth) {
    const std::string wide = "\xe4\xb8\xad";  // U+4E2D, two columns
    const std::vector<FrameCase> cases = {
        {"five columns", "", "abcdefghijkl", 12, 5, {"abcde", "fghij", "kl"}, 2, 3},
        {"word wrap at five", "> ", "ab cd", 5, 5, {"> ab", "cd"}, 1, 3},
        {"one column", "", "ab", 2, 1, {"a", "b"}, 1, 2},
        {"prompt at one column", ">", "x", 1, 1, {">", "x"}, 1, 2},
        {"wide character in one column", "", "a" + wide, 4, 1, {"a", "?"}, 1, 2},
        {"cursor on a wide character in one column", "", wide + "b", 0, 1, {"?", "b"}, 0, 1},
        {"wide character fits two columns", "", wide + "x", 4, 2, {wide, "x"}, 1, 2},
        {"emoji in one column", "", "\xf0\x9f\x98\x80", 4, 1, {"?"}, 0, 2},
        {"tab in one column", "", "\tx", 2, 1, {" ", " ", " ", " ", "x"}, 4, 2},
        {"tab in three columns", "", "a\tb", 3, 3, {"a  ", " b"}, 1, 3},
        {"control byte of the prompt wraps", "ab\x01", "", 0, 2, {"ab", "?"}, 1, 2},
        {"lone ESC of the prompt wraps", "ab\x1b", "c", 1, 2, {"ab", "?c"}, 1, 3},
    };
    for (const FrameCase& c : cases) {
        expect_frame(fresh_frame(c.prompt, c.text, c.cursor, {}, {24, c.width}), c);
    }
    // Sizes below one count as one.
    const ScreenFrame zero = fresh_frame("", "ab", 2, {}, {0, 0});
    EXPECT_EQ(zero.rows, Rows{"b"});
    EXPECT_EQ(zero.cursor_col, 2u);
}

TEST_F(Layout, PromptPassesOnlyColourSequences) {
    struct Case {
        const char* name;
        std::string prompt;
        std::string row;
    };
    const std::vector<Case> cases = {
        {"colours", "\x1b[1;31m>\x1b[0m ", "\x1b[1;31m>\x1b[0m "},
        // Every other complete sequence would change the terminal beyond the
        // frame: shown, with "?" for its ESC.
        {"private parameters and an intermediate", "\x1b[?25l\x1b[2 q>", "?[?25l?[2 q>"},
        {"mouse reporting", "\x1b[?1000h>", "?[?1000h>"},
        {"alternate screen", "\x1b[?1049h>", "?[?1049h>"},
        {"clear screen", "\x1b[2J>", "?[2J>"},
        {"cursor position query", "\x1b[6n>", "?[6n>"},
        {"cursor move", "\x1b[1H>", "?[1H>"},
        {"keyboard setting with a final m", "\x1b[>4;1m>", "?[>4;1m>"},
        {"private parameters with a final m", "\x1b[=1;33m>", "?[=1;33m>"},
        {"intermediate before m", "\x1b[1 m>", "?[1 m>"},
        {"title smuggled through an open CSI", "\x1b[\x1b]2;PWNED\x1b[\x1b\\> ",
         "?[?]2;PWNED?[?\\> "},
        {"BEL inside", "\x1b[12\x07m>", "?[12?m>"},
        {"C1 inside", "\x1b[1\xc2\x9bm>", "?[1?m>"},
        {"raw C1 byte",
         "a\x9b"
         "2J>",
         "a?2J>"},
        {"parameter after an intermediate", "\x1b[ 1m>", "?[ 1m>"},
        {"DEL inside", "\x1b[1\x7fm>", "?[1\x7fm>"},
        {"not a CSI", "\x1b(0>", "?(0>"},
        {"open at the end", "a\x1b[12", "a?[12"},
    };
    for (const Case& c : cases) {
        const ScreenFrame frame = fresh_frame(c.prompt, "", 0, {}, {24, 80});
        EXPECT_EQ(frame.rows, Rows{c.row}) << c.name;
    }

    // An open CSI at the end of the prompt does not take the typed text in.
    const ScreenFrame typed = fresh_frame("> \x1b[", "2J", 2, {}, {24, 80});
    EXPECT_EQ(typed.rows, Rows{"> ?[2J"});
    EXPECT_EQ(typed.cursor_col, 7u);
}

TEST_F(Layout, InvalidUtf8AndStrayC1BytesShowAsQuestionMarks) {
    // Bytes 0x80-0x9F that no well-formed UTF-8 sequence takes are C1
    // controls to a terminal that reads 8-bit controls, and every byte of
    // invalid UTF-8 is drawn differently by each terminal: each is one "?".
    const struct {
        const char* name;
        std::string text;
        Rows rows;
        std::size_t cursor_col;
    } cases[] = {
        {"CSI",
         "ok\x9b"
         "2J",
         {"ok?2J"},
         6},
        {"every stray byte", "\x85\x9f\x80", {"???"}, 4},
        {"truncated sequence", "\xe2\x80", {"??"}, 3},
        {"surrogate", "\xed\xa0\x80", {"???"}, 4},
        {"overlong", "\xe0\x80\x9b", {"???"}, 4},
        {"well-formed sequences stay", "\xe6\x97\xa5\xe2\x80\x94", {"\xe6\x97\xa5\xe2\x80\x94"}, 4},
        {"overlong CR no longer takes the LF", "x\xc0\x8d\ny", {"x??", "y"}, 2},
    };
    for (const auto& c : cases) {
        const ScreenFrame frame = fresh_frame("", c.text, c.text.size(), {}, {24, 80});
        EXPECT_EQ(frame.rows, c.rows) << c.name;
        EXPECT_EQ(frame.cursor_col, c.cursor_col) << c.name;
    }

    // Offsets stay: the cursor after the stray byte is after its "?".
    const ScreenFrame mid = fresh_frame("",
                                        "a\x9b"
                                        "b",
                                        2, {}, {24, 80});
    EXPECT_EQ(mid.cursor_col, 3u);
    // A sequence is judged within the stretch of text between blocks.
    const ScreenFrame split = fresh_frame("",
                                          "\xe2\x80"
                                          "x"
                                          "\x8d",
                                          4, {{2, 1, ""}}, {24, 80});
    EXPECT_EQ(split.rows, Rows{"???"});
}

TEST_F(Layout, SequencesOfALabelEndWithinIt) {
    const ScreenFrame frame = fresh_frame("", "xx2J", 4, {{0, 2, "\x1b[1m<\x1b["}}, {24, 80});
    EXPECT_EQ(frame.rows, Rows{"\x1b[1m<?[2J"});
}

// Lines "0", "1", ..., and the offset where line `k` starts.
struct NumberedLines {
    std::string text;
    Rows rows;
    explicit NumberedLines(int count) {
        for (int i = 0; i < count; ++i) {
            rows.push_back(std::to_string(i));
            if (i > 0) text += '\n';
            text += rows.back();
        }
    }
    std::size_t line(int k) const { return k == 0 ? 0 : text.find("\n" + rows[k] + "\n") + 1; }
    Rows range(std::size_t first, std::size_t end) const {
        return Rows(rows.begin() + static_cast<std::ptrdiff_t>(first),
                    rows.begin() + static_cast<std::ptrdiff_t>(end));
    }
};

TEST_F(Layout, ViewMovesOnlyWhenTheCursorLeavesIt) {
    const NumberedLines lines(30);
    input::LayoutCache cache;
    struct Step {
        const char* name;
        std::size_t cursor;
        int height;
        std::size_t first;  // the line at the top of the window
        std::size_t cursor_row;
    };
    const std::size_t end = lines.text.size();
    const std::vector<Step> steps = {
        {"at the end: the screenful that ends there", end, 24, 6, 23},
        {"up inside the view", lines.line(20), 24, 6, 14},
        {"back down", lines.line(28), 24, 6, 22},
        {"above the view: it moves up to the cursor", lines.line(3), 24, 3, 0},
        {"below the view: it moves down to the cursor", lines.line(27), 24, 4, 23},
        {"inside again", lines.line(10), 24, 4, 6},
        {"a lower window keeps the cursor row", lines.line(10), 8, 4, 6},
        {"a lower window than the cursor row", lines.line(20), 8, 13, 7},
        {"a taller window fills from above", lines.line(20), 24, 6, 14},
    };
    for (const Step& step : steps) {
        const ScreenFrame& frame =
            cache.compose("", lines.text, step.cursor, {}, {step.height, 80});
        const std::size_t shown = std::min<std::size_t>(30 - step.first, step.height);
        EXPECT_EQ(frame.rows, lines.range(step.first, step.first + shown)) << step.name;
        EXPECT_EQ(frame.cursor_row, step.cursor_row) << step.name;
    }

    // Shortening the text below the view brings its end to the bottom row.
    const std::string shorter = lines.text.substr(0, lines.line(12) - 1);
    cache.text_changed_from(shorter.size());
    const ScreenFrame& frame = cache.compose("", shorter, shorter.size(), {}, {8, 80});
    EXPECT_EQ(frame.rows, lines.range(4, 12));
    EXPECT_EQ(frame.cursor_row, 7u);
}

TEST_F(Layout, ResizingKeepsTheCursorOnItsWindowRow) {
    // Lines "l0 xx" to "l9 xx": one row each at 80 columns, two at 4.
    std::string text;
    for (int i = 0; i < 10; ++i) {
        text += 'l';
        text += std::to_string(i);
        text += " xx\n";
    }
    text.pop_back();
    const std::size_t line7 = text.find("l7");
    input::LayoutCache cache;
    cache.compose("", text, text.size(), {}, {5, 80});
    const ScreenFrame wide = cache.compose("", text, line7, {}, {5, 80});
    EXPECT_EQ(wide.rows, (Rows{"l5 xx", "l6 xx", "l7 xx", "l8 xx", "l9 xx"}));
    EXPECT_EQ(wide.cursor_row, 2u);

    const ScreenFrame narrow = cache.compose("", text, line7, {}, {5, 4});
    EXPECT_EQ(narrow.rows, (Rows{"l6", "xx", "l7", "xx", "l8"}));
    EXPECT_EQ(narrow.cursor_row, 2u);

    const ScreenFrame back = cache.compose("", text, line7, {}, {5, 80});
    EXPECT_EQ(back.rows, wide.rows);
    EXPECT_EQ(back.cursor_row, 2u);
}

// CPU time of the calling thread, in seconds: what other processes on the
// machine take does not count.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Thread CPU time of typing `count` keys of `key` after a letter, one frame
// each, as the editor does; the best of three runs.
double typing_seconds(const std::string& key, int count) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        input::EditBuffer buffer;
        input::LayoutCache cache;
        const double start = thread_seconds();
        for (int i = 0; i < count; ++i) {
            buffer.type(i == 0 ? "a" : key);
            cache.text_changed_from(buffer.take_changed_from());
            cache.compose("> ", buffer.text(), buffer.cursor(), buffer.blocks(), {24, 80});
        }
        best = std::min(best, thread_seconds() - start);
    }
    return best;
}

// Keys of width 0 typed one after another onto one letter cost a key what
// the first ones cost, however many came before: each frame goes past the
// run they make at once. Three times the keys take about three times the
// time; had each frame gone over the whole run, they would take nine.
TEST_F(Layout, ZeroWidthKeysCostInProportionToTheirNumber) {
    const int count = 4000;
    const struct {
        const char* name;
        std::string key;
    } keys[] = {
        {"zero width space", "\xE2\x80\x8B"},
        {"combining acute", "\xCC\x81"},
        {"variation selector of 4 bytes", "\xF3\xA0\x84\x80"},
    };
    for (const auto& k : keys) {
        const double some = typing_seconds(k.key, count);
        const double more = typing_seconds(k.key, 3 * count);
        EXPECT_LT(more, 5 * some + 0.01) << k.name << ": " << count << " keys " << some << " s, "
                                         << 3 * count << " keys " << more << " s";
    }
}

}  // namespace

namespace {

// A sequence that the end of the prompt cuts short would take the first
// bytes of the text into one character on the terminal.
TEST_F(Layout, APromptThatEndsInsideACharacterShowsItsBytesAsMarks) {
    struct Case {
        std::string prompt;
        Rows rows;
    };
    const std::vector<Case> cases = {
        // The text's stray byte is invalid UTF-8 on its own: a "?" too.
        {"> \xC9", {"> ??"}},
        {"> \xE0\xA0", {"> ???"}},
        {"> \xF0\x90\x80", {"> ????"}},
        {"> \xC9\xA5", {"> \xC9\xA5?"}},  // whole: left as it is
        {"> \xE6\xC9", {"> ???"}},
        {"> \xC0", {"> ??"}},  // no well-formed sequence starts with C0
    };
    for (const Case& c : cases) {
        const ScreenFrame frame = fresh_frame(c.prompt, "\xA5", 1, {}, {24, 80});
        EXPECT_EQ(frame.rows, c.rows) << testing::PrintToString(c.prompt);
    }
}

}  // namespace
