#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frames.h"
#include "input/document/buffer.h"
#include "input/screen/layout.h"
#include "input/screen/render.h"
#include "input/text/text.h"
#include "terminal_model.h"

namespace {

using input::FrameRenderer;
using input::LineReflow;
using input::ScreenFrame;
using input::TerminalSize;

frames::Frame frame(const std::vector<std::string>& rows, std::size_t row, std::size_t col) {
    return frames::make(rows, row, col);
}

struct Step {
    frames::Frame frame;
    TerminalSize size;
};

// What the renderer writes for the last of `steps`, after drawing the others.
std::string last_draw(const std::vector<Step>& steps, LineReflow reflow = LineReflow::Keeps) {
    FrameRenderer renderer(reflow);
    std::string out;
    for (const Step& step : steps) out = renderer.draw(step.frame, step.size);
    return out;
}

// Widths are measured as in a UTF-8 locale.
class Render : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

constexpr TerminalSize k80{24, 80};
constexpr TerminalSize k10{24, 10};

TEST_F(Render, WritesOnlyWhatChanged) {
    const std::string red = "\x1b[31m";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first draw: the row, an erase, the cursor", {{frame({"abc"}, 0, 4), k80}}, "\rabc\x1b[K"},
        {"an empty first row leaves the line as it is",
         {{frame({"", "x"}, 1, 2), k80}},
         "\n\rx\x1b[K"},
        {"a key typed at the end of the row",
         {{frame({"> ab"}, 0, 5), k80}, {frame({"> abc"}, 0, 6), k80}},
         "c"},
        {"backspace at the end",
         {{frame({"> ab"}, 0, 5), k80}, {frame({"> a"}, 0, 4), k80}},
         "\b\x1b[K"},
        {"the same frame again writes nothing",
         {{frame({"ab", "cd"}, 1, 3), k80}, {frame({"ab", "cd"}, 1, 3), k80}},
         ""},
        {"only the changed row, from its first changed cell",
         {{frame({"one", "two", "three"}, 2, 6), k80}, {frame({"one", "tWo", "three"}, 2, 6), k80}},
         "\x1b[A\x1b[2GWo\n\x1b[6G"},
        {"a cursor move alone",
         {{frame({"abcdef"}, 0, 7), k80}, {frame({"abcdef"}, 0, 2), k80}},
         "\x1b[2G"},
        {"rows below a shrunk frame are erased",
         {{frame({"a", "b", "c"}, 2, 2), k80}, {frame({"a"}, 0, 2), k80}},
         "\x1b[A\r\x1b[K\n\r\x1b[K\x1b[2A\x1b[2G"},
        {"entered in the middle of a colour, the colour is set again",
         {{frame({red + "abc\x1b[0mdef"}, 0, 1), k80}, {frame({red + "aXc\x1b[0mdef"}, 0, 1), k80}},
         "\x1b[2G\x1b[0;31mXc\x1b[0mdef\r"},
        {"typing on in the prompt's colour needs no colour",
         {{frame({red + "> ab"}, 0, 5), k80}, {frame({red + "> abc"}, 0, 6), k80}},
         "c"},
        {"a wrapped word: the end of the row above is erased, the word goes below",
         {{frame({"hello world"}, 0, 12), TerminalSize{24, 12}},
          {frame({"hello", "worldx"}, 1, 7), TerminalSize{24, 12}}},
         "\x1b[6G\x1b[K\n\rworldx\x1b[K"},
    };
    for (const Case& c : cases) EXPECT_EQ(last_draw(c.steps), c.expected) << c.name;
}

// A row someone else wrote over and erased (the width probes over the
// cursor's row) is written whole by the next draw; the other rows are not.
TEST_F(Render, AnOverwrittenRowIsWrittenWholeAgain) {
    FrameRenderer renderer(LineReflow::Keeps);
    const frames::Frame shown = frame({"one", "two", "three"}, 1, 2);
    renderer.draw(shown, k80);
    renderer.row_overwritten(1);
    EXPECT_EQ(renderer.draw(shown, k80), "\rtwo\x1b[K\b\b");
    EXPECT_EQ(renderer.draw(shown, k80), "");
    renderer.row_overwritten(7);  // no such row
    EXPECT_EQ(renderer.draw(shown, k80), "");
}

// With synchronized output, a draw that writes more than one row is wrapped
// in it; a draw of one row or none is not.
TEST_F(Render, SynchronizedOutputWrapsMultiRowDraws) {
    const std::string begin = "\x1b[?2026h", end = "\x1b[?2026l";
    auto draw = [](std::vector<Step> steps, bool synchronized, LineReflow reflow) {
        FrameRenderer renderer(reflow);
        renderer.set_synchronized(synchronized);
        std::string out;
        for (const Step& step : steps) out = renderer.draw(step.frame, step.size);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool wrapped;
    };
    const std::vector<Case> cases = {
        {"a first draw of two rows", {{frame({"ab", "cd"}, 1, 3), k80}}, true},
        {"a first draw of one row", {{frame({"ab"}, 0, 3), k80}}, false},
        {"a key typed",
         {{frame({"ab", "cd"}, 1, 3), k80}, {frame({"ab", "cde"}, 1, 4), k80}},
         false},
        {"the same frame",
         {{frame({"ab", "cd"}, 1, 3), k80}, {frame({"ab", "cd"}, 1, 3), k80}},
         false},
        {"two rows change",
         {{frame({"ab", "cd"}, 1, 3), k80}, {frame({"aX", "cY"}, 1, 3), k80}},
         true},
        {"a row erased below a shorter frame",
         {{frame({"ab", "cd"}, 1, 3), k80}, {frame({"abc"}, 0, 4), k80}},
         true},
        {"a resize draws the whole frame again",
         {{frame({"ab"}, 0, 3), k80}, {frame({"ab"}, 0, 3), k10}},
         true},
    };
    for (const Case& c : cases) {
        for (LineReflow reflow : {LineReflow::Keeps, LineReflow::Rewraps}) {
            const std::string plain = draw(c.steps, false, reflow);
            const std::string synced = draw(c.steps, true, reflow);
            EXPECT_EQ(plain.find("2026"), std::string::npos) << c.name;
            EXPECT_EQ(synced, c.wrapped ? begin + plain + end : plain) << c.name;
        }
    }
}

// A row that fills the width exactly is never followed by an erase (xterm
// would clear its last cell); the cursor then waits at the start of the row
// below, where the next character goes, when the screen has room for it.
TEST_F(Render, ExactWidthRows) {
    EXPECT_EQ(last_draw({{frame({"abcdefghi"}, 0, 10), k10}, {frame({"abcdefghij"}, 0, 11), k10}}),
              "j\n\r");
    EXPECT_EQ(last_draw({{frame({"abcdefghij"}, 0, 11), k10}}), "\rabcdefghij\n\r");
    // No room below: the cursor stays on the last column.
    EXPECT_EQ(last_draw({{frame({"x", "abcdefghij"}, 1, 11), TerminalSize{2, 10}}}),
              "\rx\x1b[K\n\rabcdefghij\x1b[10G");

    model::Terminal term(3, 10);
    FrameRenderer renderer(LineReflow::Keeps);
    term.feed(renderer.draw(frame({"abcdefghij", "k"}, 1, 2), k10));
    term.feed(renderer.draw(frame({"abcdefghij", "kl"}, 1, 3), k10));
    term.feed(renderer.draw(frame({"abcdefghij"}, 0, 11), k10));
    EXPECT_EQ(term.text(0), "abcdefghij");
    EXPECT_EQ(term.text(1), "");
    EXPECT_EQ(term.cursor_row(), 1);
    EXPECT_EQ(term.cursor_column(), 0);
}

// Megabytes of colour codes before the text cost nothing per key once drawn.
TEST_F(Render, LongPromptOfColourCodes) {
    std::string prompt;
    for (int i = 0; i < 100000; ++i) prompt += "\x1b[32m\x1b[0m";
    prompt += "> ";
    FrameRenderer renderer;
    EXPECT_GT(renderer.draw(frame({prompt}, 0, 3), k80).size(), prompt.size());
    std::string typed;
    for (int i = 1; i <= 20; ++i) {
        typed += 'x';
        EXPECT_EQ(renderer.draw(frame({prompt + typed}, 0, 3 + typed.size()), k80), "x");
    }
    EXPECT_EQ(renderer.draw(frame({prompt + "\x1b[1mX"}, 0, 4), k80), "\x1b[3G\x1b[0;1mX\x1b[K");
}

TEST_F(Render, FinishLeavesTheFrameAndMovesBelowIt) {
    FrameRenderer renderer;
    EXPECT_EQ(renderer.finish(), "\r\n");
    renderer.draw(frame({"a", "b", "c"}, 0, 2), k80);
    EXPECT_EQ(renderer.finish(), "\n\n\r\n");
    EXPECT_EQ(renderer.height(), 0u);
    // The next draw starts a new frame on the current line.
    EXPECT_EQ(renderer.draw(frame({"a"}, 0, 2), k80), "\ra\x1b[K");
    // A frame that leaves a colour on: the same colour after the run as a
    // draw of the whole frame leaves.
    renderer.draw(frame({"\x1b[31ma", "b"}, 0, 1), k80);
    renderer.draw(frame({"\x1b[31ma", "b"}, 0, 2), k80);
    EXPECT_EQ(renderer.finish(), "\n\r\n");
    // From the row under a full-width row, the line below the frame is
    // reached already.
    renderer.draw(frame({"abcdefghij"}, 0, 11), k10);
    EXPECT_EQ(renderer.finish(), "");
}

// Text printed above the frame goes where the frame started, each line from
// the left edge, and the frame moves down below it; Ctrl+L draws it at
// the top of a cleared screen. The model's line feed only goes down, as in
// raw mode.
TEST_F(Render, PrintAboveAndClearScreenDrawTheFrameAgain) {
    const TerminalSize size{8, 20};
    model::Terminal term(8, 20);
    term.feed("earlier\r\n");
    FrameRenderer renderer(LineReflow::Keeps);
    const frames::Frame two_rows = frame({"> first", "second"}, 0, 4);
    term.feed(renderer.draw(two_rows, size));
    term.feed(renderer.print_above("news one\nnews two\n"));
    term.feed(renderer.draw(two_rows, size));
    const std::vector<std::string> shown = {"earlier", "news one", "news two", "> first",
                                            "second",  "",         "",         ""};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(term.text(y), shown[static_cast<std::size_t>(y)]) << y;
    EXPECT_EQ(term.cursor_row(), 3);
    EXPECT_EQ(term.cursor_column(), 3);

    // A colour the text set ends there.
    term.feed(renderer.print_above("\x1b[31mred\n"));
    EXPECT_EQ(term.style(), model::Style{});
    term.feed(renderer.draw(two_rows, size));
    EXPECT_EQ(term.text(3), "red");
    EXPECT_EQ(term.text(4), "> first");

    term.feed(renderer.clear_screen());
    term.feed(renderer.draw(frame({"> first", "second"}, 1, 3), size));
    EXPECT_EQ(term.text(0), "> first");
    EXPECT_EQ(term.text(1), "second");
    for (int y = 2; y < 8; ++y) EXPECT_EQ(term.text(y), "") << y;
    EXPECT_EQ(term.cursor_row(), 1);
    EXPECT_EQ(term.cursor_column(), 2);
}

// Text printed in pieces above the frame, a line left open between them:
// each piece continues the line, wraps as the terminal wraps it, and the
// frame stays whole below with the cursor where it was. A piece on the open
// row costs the text and a few moves; a new row moves the frame down without
// writing it again; text of more rows than there is room for goes where the
// frame starts and the frame is drawn again below it.
TEST_F(Render, StreamedTextContinuesAnOpenLineAboveTheFrame) {
    struct Print {
        std::string text;
        std::vector<std::string> above;  // the rows above the frame afterwards, from the top
        std::size_t most_bytes;          // what the print and the next draw may write
    };
    struct Case {
        const char* name;
        TerminalSize size;
        int earlier;  // rows of output above the frame at the start
        std::vector<Print> prints;
    };
    const std::vector<Case> cases = {
        {"tokens on one row, then a line end",
         {10, 20},
         1,
         {{"The", {"earlier", "The"}, 40},
          {" quick", {"earlier", "The quick"}, 24},
          {" fox\n", {"earlier", "The quick fox"}, 24},
          {"Next", {"earlier", "The quick fox", "Next"}, 40}}},
        {"a token that reaches the last column wraps onto a row of its own",
         {10, 20},
         0,
         {{"0123456789abcdef", {"0123456789abcdef"}, 50},
          {"ghij", {"0123456789abcdefghij"}, 24},
          {"KLM", {"0123456789abcdefghij", "KLM"}, 40},
          {"nopqrstuvwxyzNOPQRST", {"0123456789abcdefghij", "KLMnopqrstuvwxyzNOPQ", "RST"}, 80}}},
        {"lines and a wide character that does not fit",
         {10, 10},
         0,
         {{"a\nb\n", {"a", "b"}, 40},
          {"中文中文ab", {"a", "b", "中文中文ab"}, 50},
          {"中", {"a", "b", "中文中文ab", "中"}, 50}}},
        {"at the bottom of the screen: the rows above scroll away",
         {6, 20},
         4,
         {{"one\ntwo", {"earlier", "earlier", "one", "two"}, 60},
          {" more", {"earlier", "earlier", "one", "two more"}, 24},
          {"\nthree\n", {"earlier", "one", "two more", "three"}, 60}}},
        {"more rows than the screen has room for: the frame is drawn again",
         {5, 20},
         0,
         {{"x", {"x"}, 40},
          {"\n1\n2\n3\n4\n5", {"3", "4", "5"}, 200},
          {"6", {"3", "4", "56"}, 24}}},
    };
    const frames::Frame two_rows = frame({"> first", "second"}, 0, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Terminal term(c.size.rows, c.size.columns);
        for (int i = 0; i < c.earlier; ++i) term.feed("earlier\r\n");
        FrameRenderer renderer(LineReflow::Keeps);
        term.feed(renderer.draw(two_rows, c.size));
        for (const Print& print : c.prints) {
            SCOPED_TRACE(print.text);
            std::string bytes = renderer.print_above(print.text);
            bytes += renderer.draw(two_rows, c.size);
            term.feed(bytes);
            EXPECT_LE(bytes.size(), print.most_bytes);
            // The frame's first row is where the cursor is, its second below.
            const int top = term.cursor_row();
            EXPECT_EQ(term.cursor_column(), 3);
            EXPECT_EQ(term.text(top), "> first");
            EXPECT_EQ(term.text(top + 1), "second");
            for (int y = top + 2; y < c.size.rows; ++y) EXPECT_EQ(term.text(y), "") << y;
            std::vector<std::string> above;
            for (int y = 0; y < top; ++y) above.push_back(term.text(y));
            while (!above.empty() && above.front().empty()) above.erase(above.begin());
            const std::size_t n = print.above.size();
            ASSERT_GE(above.size(), n);
            EXPECT_EQ(
                std::vector<std::string>(above.end() - static_cast<std::ptrdiff_t>(n), above.end()),
                print.above);
        }
        // The end of the run leaves the frame below the text; the line is
        // closed, so what comes next starts a row of its own.
        term.feed(renderer.finish());
        EXPECT_EQ(term.cursor_column(), 0);
        EXPECT_EQ(term.text(term.cursor_row() - 1), "second");
    }
}

// A colour set in an open line stays in the line: the frame's own pen comes
// back after each piece.
TEST_F(Render, StreamedColoursEndWithEachPiece) {
    const TerminalSize size{8, 20};
    model::Terminal term(8, 20);
    FrameRenderer renderer(LineReflow::Keeps);
    const frames::Frame styled = frame({"\x1b[1m> bold"}, 0, 7);
    term.feed(renderer.draw(styled, size));
    for (const char* piece : {"plain ", "\x1b[31mred", " on"}) {
        term.feed(renderer.print_above(piece));
        term.feed(renderer.draw(styled, size));
    }
    // The frame changes after the pieces: what it writes has its own style.
    term.feed(renderer.draw(frame({"\x1b[1m> bolder"}, 0, 9), size));
    EXPECT_EQ(term.text(0), "plain red on");
    EXPECT_EQ(term.row(0)[0].style, model::Style{});
    EXPECT_EQ(term.row(0)[6].style.foreground, 1);
    EXPECT_EQ(term.text(1), "> bolder");
    EXPECT_EQ(term.row(1)[7].style.attributes, 1);
    EXPECT_EQ(term.row(1)[0].style.attributes, 1);
}

TEST_F(Render, ResizeMovesUpToTheFrameAsTheTerminalRewrapsIt) {
    const frames::Frame before = frame({"> hello world", "second"}, 1, 7);
    const frames::Frame after = frame({"> hello", "world", "second"}, 2, 7);
    struct Case {
        const char* name;
        LineReflow reflow;
        TerminalSize size;
        std::string start;
    };
    const std::vector<Case> cases = {
        {"rows kept: one row up", LineReflow::Keeps, TerminalSize{24, 10}, "\r\x1b[A\x1b[J"},
        {"rewrapped: the 13-cell row takes two", LineReflow::Rewraps, TerminalSize{24, 10},
         "\r\x1b[2A\x1b[J"},
        {"rewrapped at 5: three rows and the cursor's own second row", LineReflow::Rewraps,
         TerminalSize{24, 5}, "\r\x1b[4A\x1b[J"},
        {"height only", LineReflow::Rewraps, TerminalSize{10, 20}, "\r\x1b[A\x1b[J"},
    };
    for (const Case& c : cases) {
        const std::string out =
            last_draw({{before, TerminalSize{24, 20}}, {after, c.size}}, c.reflow);
        EXPECT_EQ(out.substr(0, c.start.size()), c.start) << c.name;
    }
}

TEST(LineReflow, FromTheEnvironment) {
    struct Case {
        const char *tmux, *xterm_version, *term;
        LineReflow expected;
    };
    const std::vector<Case> cases = {
        {"/tmp/tmux-0/default,1,0", "XTerm(379)", "screen", LineReflow::Rewraps},
        {nullptr, "XTerm(379)", "xterm", LineReflow::Keeps},
        {"", "", "linux", LineReflow::Keeps},
        {nullptr, nullptr, "xterm-256color", LineReflow::Rewraps},
        {nullptr, nullptr, nullptr, LineReflow::Rewraps},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input::line_reflow_for(c.tmux, c.xterm_version, c.term), c.expected)
            << (c.term ? c.term : "(no TERM)");
    }
}

// -- the terminal model against pyte ----------------------------------------

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() + 1 && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The cases of terminal_model_cases.txt, which tests/python also renders with
// pyte: the model and pyte must show the same.
TEST_F(Render, TerminalModelAgreesWithTheSharedCases) {
    const std::string here = __FILE__;
    std::ifstream file(here.substr(0, here.rfind('/')) + "/terminal_model_cases.txt");
    ASSERT_TRUE(file) << "terminal_model_cases.txt";
    std::string line;
    int cases = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        // name | rows cols | bytes | row texts separated by "/" | cursor x y
        std::vector<std::string> parts;
        std::string part;
        for (std::size_t pos = 0;;) {
            const std::size_t bar = line.find(" | ", pos);
            parts.push_back(line.substr(pos, bar == std::string::npos ? bar : bar - pos));
            if (bar == std::string::npos) break;
            pos = bar + 3;
        }
        ASSERT_EQ(parts.size(), 5u) << line;
        int rows = 0, cols = 0, x = 0, y = 0;
        std::stringstream(parts[1]) >> rows >> cols;
        std::stringstream(parts[4]) >> x >> y;
        model::Terminal term(rows, cols);
        term.feed(unescape(parts[2]));
        std::vector<std::string> expected;
        std::stringstream texts(parts[3]);
        while (std::getline(texts, part, '/')) expected.push_back(unescape(part));
        expected.resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            EXPECT_EQ(term.text(r), expected[static_cast<std::size_t>(r)])
                << parts[0] << " row " << r;
        }
        EXPECT_EQ(term.cursor_column(), x) << parts[0];
        EXPECT_EQ(term.cursor_row(), y) << parts[0];
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

// -- differential: the least output shows what a whole draw shows ------------

const std::vector<std::string> kEarlier = {"one", "two", "3"};

void expect_shows(const model::Terminal& term, const ScreenFrame& f, TerminalSize size,
                  const std::string& context) {
    EXPECT_EQ(model::frame_mismatch(term, f, size, kEarlier), "") << context;
    EXPECT_EQ(model::cells_mismatch(term, f, size), "") << context;
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// DEL leads a zero-width cluster when a mark follows it: the layout copies
// the cluster onto the cell before, the terminal drops the DEL and draws the
// mark onto that cell, whatever it shows there ("?", a replacement mark).
TEST_F(Render, ADelBeforeAMarkJoinsTheMarkToTheCellBefore) {
    const TerminalSize size{4, 8};
    const std::vector<std::string> texts = {
        "a\x7f\xdb\x9f"
        "b",
        "\xe7\x7f\xdb\x9f",      // invalid byte, DEL, U+06DF
        "\x01\x7f\xcc\x81",      // a control shown as "?", DEL, U+0301
        "\x7f\xcc\x81x",         // before any character
        "abcdefgh\x7f\xcc\x81",  // onto the last column
    };
    for (const std::string& text : texts) {
        input::LayoutCache layout;
        const ScreenFrame f = layout.compose("", text, text.size(), {}, size);
        model::Terminal term(size.rows, size.columns);
        for (const std::string& line : kEarlier) term.feed(line + "\r\n");
        FrameRenderer renderer(LineReflow::Keeps);
        term.feed(renderer.draw(f, size));
        expect_shows(term, f, size, escaped(text));
    }
}

// A row whose only bytes are a prompt's colours and a DEL has no cell: when
// it replaces a row of characters, its colours are still written, so that
// the characters typed after them get them.
TEST_F(Render, ARowOfNoCellKeepsItsColours) {
    const TerminalSize size{4, 8};
    model::Terminal term(size.rows, size.columns);
    for (const std::string& line : kEarlier) term.feed(line + "\r\n");
    FrameRenderer renderer(LineReflow::Keeps);
    for (const std::string text : {"a\x7f", "\x7f", "b\x7f"}) {
        input::LayoutCache layout;
        const ScreenFrame f = layout.compose("\x1b[3m", text, 0, {}, size);
        term.feed(renderer.draw(f, size));
        expect_shows(term, f, size, escaped(text));
    }
}

TEST_F(Render, LeastOutputShowsWhatAWholeDrawShows) {
    const std::vector<std::string> prompts = {
        "> ",
        "",
        "\x1b[1;31m>\x1b[0m ",
        "\x1b[44mbg\x1b[0m: ",
        "\x1b[32mgreen prompt ",
        "\x1b[38;5;200m\x1b[4mlong prompt that wraps\x1b[0m> "};
    const std::vector<std::string> pieces = {
        "a",   "word ",      "日本",     "e\xcc\x81",       "\n", "\t", " ",
        "xyz", "longerword", "\x1b[31m", "\xf0\x9f\x98\x80"};
    std::mt19937 random(12345);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int run = 0; run < 150; ++run) {
        const std::string prompt = prompts[pick(prompts.size())];
        input::EditBuffer buffer;
        TerminalSize size{static_cast<int>(4 + pick(9)), static_cast<int>(10 + pick(25))};
        model::Terminal term(size.rows, size.columns);
        for (const std::string& line : kEarlier) term.feed(line + "\r\n");
        FrameRenderer renderer(LineReflow::Keeps);
        std::string log;
        for (int step = 0; step < 40; ++step) {
            const std::size_t action = pick(10);
            std::string what;
            if (action < 5) {
                const std::string& piece = pieces[pick(pieces.size())];
                buffer.insert(piece);
                what = "insert " + escaped(piece);
            } else if (action == 5) {
                buffer.delete_cluster_before();
                what = "backspace";
            } else if (action == 6) {
                buffer.move_left();
                what = "left";
            } else if (action == 7) {
                if (pick(2) != 0) {
                    buffer.move_text_start();
                } else {
                    buffer.move_text_end();
                }
                what = "home/end";
            } else if (action == 8) {
                size = TerminalSize{static_cast<int>(4 + pick(9)), static_cast<int>(10 + pick(25))};
                term.resize(size.rows, size.columns);
                what = "resize " + std::to_string(size.rows) + "x" + std::to_string(size.columns);
            } else {
                what = "nothing";
            }
            input::LayoutCache layout;
            const ScreenFrame f = layout.compose(prompt, buffer.text(), buffer.cursor(), {}, size);
            const std::string& out = renderer.draw(f, size);
            term.feed(out);
            log += what + " -> " + escaped(out) + "\n";
            expect_shows(term, f, size, "run " + std::to_string(run) + "\n" + log);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
