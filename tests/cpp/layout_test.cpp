#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "input/label.h"
#include "input/layout.h"

namespace {

using input::compose_frame;
using input::EditBuffer;
using input::PasteBlock;
using input::ScreenFrame;
using input::TerminalSize;

using Rows = std::vector<std::string>;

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
        {"emoji of width 2",
         "",
         "a\xf0\x9f\x98\x80"
         "b",
         6,
         80,
         {"a??b"},
         0,
         5},
        {"emoji of width 1",
         "",
         "a\xe2\x9d\xa4"
         "b",
         5,
         80,
         {"a?b"},
         0,
         4},
        {"malformed byte is copied",
         "",
         "a\xff"
         "b",
         3,
         80,
         {"a\xff"
          "b"},
         0,
         4},
    };
    for (const FrameCase& c : cases) {
        expect_frame(compose_frame(c.prompt, EditBuffer{c.text, c.cursor}, {}, {24, c.width}), c);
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
        {"unterminated sequence is copied to the end", "", "a\x1b[12", 5, 80, {"a\x1b[12"}, 0, 2},
    };
    // Sequences only reach the layout from the prompt and from block labels,
    // so each text is given as the prompt; the cursor follows it.
    for (const FrameCase& c : cases) {
        expect_frame(compose_frame(c.text, EditBuffer{}, {}, {24, c.width}), c);
    }
}

TEST_F(Layout, StyleOfThePromptDoesNotReachTheText) {
    // The text pass starts neutral and without the prompt's space as a wrap
    // point: it is cut, with no reset or re-open around the break.
    const ScreenFrame frame =
        compose_frame("\x1b[1m> ", EditBuffer{"abcdefghijk", 11}, {}, {24, 10});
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
        {"\x1b[;1m", "\x1b[1m"},
        {"\x1b[1;;m", "\x1b[1m"},
        {"\x1b[1:5;33?<;m", "\x1b[1;33m"},
        {"\x1b[=1;33m", "\x1b[33m"},
        {"\x1b[1H", ""},
    };
    for (const Case& c : cases) {
        const std::string text = c.sequences + "abcdefghijk";
        const ScreenFrame frame = compose_frame(text, EditBuffer{}, {}, {24, 10});
        const std::string reset = c.reopen.empty() ? "" : "\x1b[0m";
        const Rows expected = {c.sequences + "abcdefghij" + reset, c.reopen + "k"};
        EXPECT_EQ(frame.rows, expected) << testing::PrintToString(c.sequences);
    }
}

TEST(SgrReopen, JoinsTheActiveParts) {
    EXPECT_EQ(input::sgr_reopen({true, true, -1}), "\x1b[1;2m");
    EXPECT_EQ(input::sgr_reopen({false, true, 33}), "\x1b[2;33m");
    EXPECT_EQ(input::sgr_reopen({false, false, 90}), "\x1b[90m");
    EXPECT_EQ(input::sgr_reopen({true, true, 31}), "\x1b[1;2;31m");
    EXPECT_EQ(input::sgr_reopen({}), "");
}

TEST_F(Layout, RealPasteLabelWrapsWithItsColours) {
    const std::string pasted = std::string(200, 'x');
    const std::string label = input::make_paste_label(pasted);
    const ScreenFrame frame =
        compose_frame("", EditBuffer{pasted, 200}, {{0, 200, label}}, {24, 40});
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
    const std::vector<PasteBlock> blocks = {{2, 5, "[L]"}};
    struct Case {
        std::size_t cursor;
        std::size_t column;
    };
    const std::vector<Case> cases = {
        {0, 1}, {1, 2}, {2, 3}, {3, 6}, {6, 6}, {7, 6}, {8, 7}, {9, 8},
    };
    for (const Case& c : cases) {
        const ScreenFrame frame = compose_frame("", EditBuffer{text, c.cursor}, blocks, {24, 80});
        EXPECT_EQ(frame.rows, Rows{"ab[L]cd"}) << c.cursor;
        EXPECT_EQ(frame.cursor_row, 0u) << c.cursor;
        EXPECT_EQ(frame.cursor_col, c.column) << c.cursor;
    }
}

TEST_F(Layout, BlocksThatDoNotFitAreShownAsText) {
    const std::string text = "abcdef";
    // Past the end, reaching past the end, and overlapping the block before.
    const std::vector<PasteBlock> blocks = {
        {1, 2, "[A]"}, {2, 2, "[B]"}, {4, 1, "[C]"}, {5, 9, "[D]"}, {7, 0, "[E]"}};
    const ScreenFrame frame = compose_frame("", EditBuffer{text, 6}, blocks, {24, 80});
    EXPECT_EQ(frame.rows, Rows{"a[A]d[C]f"});
    EXPECT_EQ(frame.cursor_col, 10u);
    // Adjacent blocks and a block at the very end.
    const ScreenFrame adjacent =
        compose_frame("", EditBuffer{"xyz", 1}, {{0, 1, "<x>"}, {1, 2, "<yz>"}}, {24, 80});
    EXPECT_EQ(adjacent.rows, Rows{"<x><yz>"});
    EXPECT_EQ(adjacent.cursor_col, 4u);
}

TEST_F(Layout, EscapeFromTheBufferIsShownAsQuestionMark) {
    // The cursor after the text lands after every byte, so the sequence must
    // have been shown as five visible columns.
    const ScreenFrame typed = compose_frame("", EditBuffer{"a\x1b[2J\x1b[8mb", 10}, {}, {24, 80});
    EXPECT_EQ(typed.rows, Rows{"a?[2J?[8mb"});
    EXPECT_EQ(typed.cursor_col, 11u);

    // Cursor right after the ESC: the display cursor stays on the same byte.
    const ScreenFrame mid = compose_frame("", EditBuffer{"\x1b[31mX", 1}, {}, {24, 80});
    EXPECT_EQ(mid.rows, Rows{"?[31mX"});
    EXPECT_EQ(mid.cursor_col, 2u);

    // The prompt and block labels keep their sequences; buffer bytes around
    // and between blocks do not.
    const std::vector<PasteBlock> blocks = {{1, 2, "\x1b[1;32m[p]\x1b[0m"}};
    const ScreenFrame mixed =
        compose_frame("\x1b[1m>\x1b[0m ", EditBuffer{"\x1b\x1b\x1b\x1b", 4}, blocks, {24, 80});
    EXPECT_EQ(mixed.rows, Rows{"\x1b[1m>\x1b[0m ?\x1b[1;32m[p]\x1b[0m?"});
    EXPECT_EQ(mixed.cursor_col, 8u);
}

TEST_F(Layout, ControlBytesGluedIntoAClusterAreLeftOut) {
    // A zero width joiner (E2 80 8D) glues the next code point on whatever it
    // is, and an overlong CR (C0 8D) takes the LF after it; those control
    // bytes must not reach the terminal, where they would move its cursor.
    const struct {
        const char* name;
        std::string text;
        std::string row;
        std::size_t cursor_col;
    } cases[] = {
        {"joined CR", "a\xE2\x80\x8D\rbc", "a\xE2\x80\x8D" "bc", 4},
        {"joined LF", "a\xE2\x80\x8D\nbc", "a\xE2\x80\x8D" "bc", 4},
        {"joined BS, shown as text", "a\xE2\x80\x8D\x08" "bc", "a\xE2\x80\x8D?bc", 4},
        {"overlong CR with LF", "x\xC0\x8D\ny", "x\xC0\x8Dy", 3},
    };
    for (const auto& c : cases) {
        const ScreenFrame frame =
            compose_frame("", EditBuffer{c.text, c.text.size()}, {}, {24, 80});
        EXPECT_EQ(frame.rows, Rows{c.row}) << c.name;
        // The dropped bytes took no column before either.
        EXPECT_EQ(frame.cursor_col, c.cursor_col) << c.name;
    }
}

TEST_F(Layout, ControlsFromTheBufferShowAsTextThatWraps) {
    // A C0 control shows as "?" and wraps at the edge like a character, so
    // no row grows wider than the terminal.
    const ScreenFrame c0 = compose_frame("", EditBuffer{"abcdefghij\x01\x02", 12}, {}, {24, 10});
    EXPECT_EQ(c0.rows, (Rows{"abcdefghij", "??"}));
    EXPECT_EQ(c0.cursor_row, 1u);
    EXPECT_EQ(c0.cursor_col, 3u);

    // U+009B, a CSI to some terminals, shows as one "?"; glued into a cluster
    // it is left out.
    const ScreenFrame c1 =
        compose_frame("", EditBuffer{"ab\xC2\x9B" "2Jc\xE2\x80\x8D\xC2\x85", 12}, {}, {24, 80});
    EXPECT_EQ(c1.rows, Rows{"ab?2Jc\xE2\x80\x8D"});
    EXPECT_EQ(c1.cursor_col, 7u);
}

TEST_F(Layout, ViewportKeepsTheCursorRowOnScreen) {
    std::string text;
    Rows all;
    for (int i = 0; i < 30; ++i) {
        all.push_back(std::to_string(i));
        if (i > 0) text += '\n';
        text += all.back();
    }

    const ScreenFrame bottom = compose_frame("", EditBuffer{text, text.size()}, {}, {24, 80});
    EXPECT_EQ(bottom.rows, Rows(all.begin() + 6, all.end()));
    EXPECT_EQ(bottom.cursor_row, 23u);
    EXPECT_EQ(bottom.cursor_col, 3u);

    const std::size_t row10 = text.find("10");
    const ScreenFrame top = compose_frame("", EditBuffer{text, row10}, {}, {24, 80});
    EXPECT_EQ(top.rows, Rows(all.begin(), all.begin() + 24));
    EXPECT_EQ(top.cursor_row, 10u);

    const std::size_t row25 = text.find("25");
    const ScreenFrame middle = compose_frame("", EditBuffer{text, row25}, {}, {24, 80});
    EXPECT_EQ(middle.rows, Rows(all.begin() + 2, all.begin() + 26));
    EXPECT_EQ(middle.cursor_row, 23u);

    const ScreenFrame fits = compose_frame("", EditBuffer{text, 0}, {}, {30, 80});
    EXPECT_EQ(fits.rows, all);
}

// A pseudo-terminal whose window size the test sets.
class Pty {
  public:
    Pty() { EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void resize(unsigned short rows, unsigned short cols) {
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = cols;
        ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &ws), 0);
    }
    int slave() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(TerminalSize, AppliesFallbacks) {
    Pty pty;
    struct Case {
        unsigned short rows, cols;
        int want_rows, want_cols;
    };
    const std::vector<Case> cases = {
        {40, 120, 40, 120}, {0, 0, 24, 80}, {10, 5, 10, 10}, {0, 10, 24, 10}, {3, 0, 3, 80},
    };
    for (const Case& c : cases) {
        pty.resize(c.rows, c.cols);
        const TerminalSize size = input::terminal_size(pty.slave());
        EXPECT_EQ(size.rows, c.want_rows) << c.rows << "x" << c.cols;
        EXPECT_EQ(size.columns, c.want_cols) << c.rows << "x" << c.cols;
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const TerminalSize piped = input::terminal_size(fds[1]);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(piped.rows, 24);
    EXPECT_EQ(piped.columns, 80);
}

TEST_F(Layout, NarrowTerminalIsLaidOutAtTenColumns) {
    Pty pty;
    pty.resize(0, 5);
    const ScreenFrame frame =
        compose_frame("", EditBuffer{"abcdefghijkl", 12}, {}, input::terminal_size(pty.slave()));
    EXPECT_EQ(frame.rows, (Rows{"abcdefghij", "kl"}));
}

}  // namespace
