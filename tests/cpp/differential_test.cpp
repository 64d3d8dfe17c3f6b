// Differential tests: the text walks that restart near the cursor, and the
// incremental frames of LayoutCache, against the straightforward versions in
// reference.h, over random texts full of the cases the cluster and layout
// rules single out, and random edits, cursor moves, block changes, prompts
// and window sizes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/document/buffer.h"
#include "input/screen/layout.h"
#include "input/text/grapheme.h"
#include "input/text/text.h"
#include "reference.h"
#include "test_widths.h"

namespace {

using input::Blocks;
using input::EditBuffer;
using input::PasteBlock;
using ScreenFrame = frames::TextFrame;
using input::TerminalSize;

using Rng = std::mt19937;

std::size_t pick(Rng& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

template <typename T, std::size_t N>
const T& pick(Rng& rng, const T (&items)[N]) {
    return items[pick(rng, N)];
}

#define ZWSP8                                                                                      \
    "\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80" \
    "\x8B"
#define MARK8 "\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81"
#define VS4 "\xF3\xA0\x84\x80\xF3\xA0\x84\x81\xF3\xA0\x84\x82\xF3\xA0\x84\x83"
#define ZERO_WIDTH_RUNS                                                                   \
    ZWSP8 ZWSP8 ZWSP8 ZWSP8 ZWSP8, MARK8 MARK8 MARK8 MARK8 MARK8 MARK8 MARK8 MARK8 MARK8, \
        VS4 VS4 VS4 VS4 VS4 VS4 VS4 VS4 VS4 VS4, "\x7F\xCC\x81\x7F\xCC\x81\x7F\xCC\x81"

// Pieces of text that the cluster and layout rules treat specially, next to
// plain words and spaces so that rows wrap.
const char* const kTricky[] = {
    "\t",
    "\n",
    "\r",
    "\r\n",
    "\x1b",
    "\x1b[31m",
    "\x1b[0m",
    "\x01",
    "\x7f",
    "\xC3\xA9",          // é
    "e\xCC\x81",         // e + combining acute
    "\xCC\x81",          // a lone combining acute
    "\xE2\x80\x8D",      // zero width joiner
    "\xF0\x82\x80\x8D",  // the joiner, overlong
    "\xC0\x8D",
    "\xC0\x8A",          // CR and LF, overlong
    "\xF0\x9F\x87\xA9",  // regional indicator D
    "\xF0\x9F\x87\xAA",  // regional indicator E
    "\xF0\x9F\x98\x80",  // a wide emoji
    "\xE6\x97\xA5",      // a wide ideograph
    "\xE2\x9D\xA4",
    "\xEF\xB8\x8F",      // heart, variation selector 16
    "\xF0\x9F\x8F\xBB",  // skin tone modifier
    "\xFF",
    "\x80",
    "\xE2\x82",                  // malformed
    "\xF3\xA0\x80\xA0",          // a tag character
    "\xE0\xA4\x95\xE0\xA5\x8D",  // KA VIRAMA
    "\x9B",                      // a stray C1 CSI
    "\x85",
    "\xC2\x9B",                                      // U+009B, well formed
    "\xE0\x80\x9B",                                  // overlong
    "\xED\xA0\x80",                                  // a surrogate
    "\xF4\x90\x80\x80",                              // above U+10FFFF
    "1\xEF\xB8\x8F\xE2\x83\xA3",                     // keycap 1
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",  // man ZWJ woman
    "\xC2\xB1",                                      // East Asian Ambiguous
    "\xE1\x84\x80\xE1\x85\xA1",                      // Hangul jamo L V
    "\xE0\xA4\x95\xE0\xA4\xBF",                      // KA, vowel sign I
};
// Zero-width runs past what a cell holds, for the frames: zero width
// spaces, marks, variation selectors of 4 bytes, and DEL and a mark in turn.
const char* const kZeroWidthRuns[] = {ZERO_WIDTH_RUNS};
const char* const kPlain[] = {"a", "b", "word", "longerword", " ", " ", "  ", "xy z"};

// With `runs`, one tricky piece in 20 is a zero-width run.
std::string random_piece(Rng& rng, int tricky_percent, bool runs = false) {
    if (static_cast<int>(pick(rng, 100)) < tricky_percent) {
        if (runs && pick(rng, 20) == 0) return pick(rng, kZeroWidthRuns);
        return pick(rng, kTricky);
    }
    return pick(rng, kPlain);
}

std::string random_text(Rng& rng, std::size_t pieces, int tricky_percent, bool runs = false) {
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) text += random_piece(rng, tricky_percent, runs);
    return text;
}

Blocks random_blocks(Rng& rng, std::size_t size) {
    Blocks blocks;
    if (size == 0) return blocks;
    const std::size_t count = pick(rng, 4);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t start = pick(rng, size + 1);
        const std::size_t length = 1 + pick(rng, 12);
        const auto at = std::lower_bound(
            blocks.begin(), blocks.end(), start,
            [](const PasteBlock& block, std::size_t value) { return block.start < value; });
        blocks.insert(at, PasteBlock{start, length, "[label]"});
    }
    return blocks;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

class Differential : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    }
};

TEST_F(Differential, TextWalksMatchTheWalkFromOffsetZero) {
    Rng rng(1234);
    for (int round = 0; round < 3000; ++round) {
        // Some texts are mostly runs of the pieces that glue code points
        // together, so that the restart point has to be searched for.
        const int tricky = round % 3 == 0 ? 90 : 30;
        const std::string text = random_text(rng, pick(rng, 40), tricky);
        const Blocks blocks = random_blocks(rng, text.size());
        const input::BlockSpan none;
        for (std::size_t pos = 0; pos <= text.size() + 2; ++pos) {
            const std::string where = escaped(text) + " at " + std::to_string(pos);
            ASSERT_EQ(input::prev_cursor_stop(none, text, pos),
                      reference::prev_cursor_stop(none, text, pos))
                << where;
            ASSERT_EQ(input::prev_cursor_stop(blocks, text, pos),
                      reference::prev_cursor_stop(blocks, text, pos))
                << where;
            if (pos > 0) {
                ASSERT_EQ(input::grapheme_start_before(text, pos),
                          reference::cluster_start_before(text, pos))
                    << where;
            }
            ASSERT_EQ(input::line_start(none, text, pos), reference::line_start(none, text, pos))
                << where;
            ASSERT_EQ(input::line_end(none, text, pos), reference::line_end(none, text, pos))
                << where;
            ASSERT_EQ(input::line_start(blocks, text, pos),
                      reference::line_start(blocks, text, pos))
                << where;
            ASSERT_EQ(input::line_end(blocks, text, pos), reference::line_end(blocks, text, pos))
                << where;
        }
    }
}

TEST_F(Differential, LongRunsOfGluedCodePoints) {
    // Runs with no certain boundary inside: regional indicators (whose pairs
    // depend on the run's start), combining marks, joiner chains.
    const std::string ri = "\xF0\x9F\x87\xA9";
    const std::string mark = "\xCC\x81";
    const std::string zwj = "\xE2\x80\x8D";
    std::vector<std::string> texts;
    for (int n = 1; n <= 9; ++n) {
        std::string flags = "x";
        for (int k = 0; k < n; ++k) flags += ri;
        texts.push_back(flags + "y");
        std::string marks = "a";
        for (int k = 0; k < n; ++k) marks += mark;
        texts.push_back("\n" + marks + "\n" + marks);
        std::string chain = "b";
        for (int k = 0; k < n; ++k) chain += zwj + (k % 2 ? "c" : ri);
        texts.push_back(chain + "d");
    }
    for (const std::string& text : texts) {
        for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
            ASSERT_EQ(input::prev_cursor_stop({}, text, pos),
                      reference::prev_cursor_stop({}, text, pos))
                << escaped(text) << " at " << pos;
        }
    }
}

const char* const kPrompts[] = {"",
                                "> ",
                                "\x1b[1m>\x1b[0m ",
                                "a prompt long enough to wrap > ",
                                "two\nlines> ",
                                "\x1b[33mstill yellow ",
                                "tab\t> ",
                                "\x1b[\x1b]2;PWNED\x1b[\x1b\\> ",
                                "open at the end \x1b[",
                                "\x1b[1 m\x9b> ",
                                "a" ZWSP8 ZWSP8 ZWSP8 ZWSP8 ZWSP8,
                                "b" MARK8 MARK8 MARK8 MARK8 "\x1b[2m"};

// One random editing session, checked frame by frame against the reference
// frame in a reference view.
// The text and cursor that a frame shows.
struct TextState {
    std::string text;
    std::size_t cursor = 0;
};

class Session {
  public:
    // Kinds that terminals disagree on are measured as width variant
    // `widths` has them (test_widths.h); a session may switch variants, as
    // an editor run that learns the terminal's widths does.
    Session(Rng& rng, const std::string& prompt, TerminalSize size, int widths = 0)
        : rng_(rng), prompt_(prompt), size_(size), variant_(widths), cache_(width_function()) {}

    void run(int steps) {
        check("start");
        for (int step = 0; step < steps; ++step) {
            const std::string what = act();
            history_ += what + "; ";
            check(what);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    TextState buffer;
    Blocks blocks;

  private:
    // An edit through the document's own operations, reported by its
    // "changed from" mark as the editor reports it.
    template <typename Edit>
    void edit(Edit&& op) {
        EditBuffer document{buffer.text, buffer.cursor, blocks};
        op(document);
        const std::size_t from = document.take_changed_from();
        const std::string before = buffer.text;
        buffer.text = document.text();
        buffer.cursor = document.cursor();
        blocks = document.blocks();
        if (from == EditBuffer::kUnchanged) {
            ASSERT_EQ(buffer.text, before) << history_;
            return;
        }
        // What the report relies on: nothing before that offset changed.
        ASSERT_EQ(buffer.text.compare(0, from, before, 0, from), 0) << history_;
        cache_.text_changed_from(from);
    }

    std::string act() {
        const std::size_t size = buffer.text.size();
        switch (pick(rng_, 21)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const std::string piece = random_piece(rng_, 25, true);
                edit([&](EditBuffer& d) { d.insert(piece); });
                return "insert " + escaped(piece);
            }
            case 4:
                edit([](EditBuffer& d) { d.delete_cluster_before(); });
                return "backspace";
            case 5:
                edit([](EditBuffer& d) { d.delete_cluster_after(); });
                return "delete";
            case 6:
                edit([](EditBuffer& d) { d.delete_word_before(); });
                return "ctrl-w";
            case 7:
                edit([](EditBuffer& d) { d.delete_word_after(); });
                return "ctrl-delete";
            case 8:
                edit([](EditBuffer& d) { d.kill_to_line_start(); });
                return "ctrl-u";
            case 9:
                edit([](EditBuffer& d) { d.kill_to_line_end(); });
                return "ctrl-k";
            case 10:
                buffer.cursor = input::prev_cursor_stop(blocks, buffer.text, buffer.cursor);
                return "left";
            case 11:
                buffer.cursor = input::next_cursor_stop(blocks, buffer.text, buffer.cursor, size);
                return "right";
            case 12:
                if (pick(rng_, 2) == 0) {
                    edit([](EditBuffer& d) { d.move_line_up(); });
                    return "up";
                }
                edit([](EditBuffer& d) { d.move_line_down(); });
                return "down";
            case 13:
                if (pick(rng_, 2) == 0) {
                    edit([](EditBuffer& d) { d.move_word_left(); });
                    return "word left";
                }
                edit([](EditBuffer& d) { d.move_word_right(); });
                return "word right";
            case 14:
                buffer.cursor = pick(rng_, size + 1);
                return "cursor to " + std::to_string(buffer.cursor);
            case 15: {
                // A paste block, its removal or a new label: no text changes.
                const std::size_t choice = pick(rng_, 3);
                if (choice == 0 && size > 0) {
                    const std::size_t start = pick(rng_, size);
                    const std::size_t length =
                        1 + pick(rng_, std::min<std::size_t>(size - start, 30));
                    if (touches_block(start, start + length) ||
                        (start < buffer.cursor && buffer.cursor < start + length)) {
                        return "nothing";
                    }
                    const char* const labels[] = {"[label]",          "\x1b[2m[pasted]\x1b[0m",
                                                  "\x1b[33munclosed", "\x1b[",
                                                  "two\nrows",        "",
                                                  "\t[tab]",          "[loading clipboard...]"};
                    edit([&](EditBuffer& d) { d.add_block(start, length, pick(rng_, labels)); });
                    return "block at " + std::to_string(start) + "+" + std::to_string(length);
                }
                if (choice == 1 && !blocks.empty()) {
                    const std::size_t index = pick(rng_, blocks.size());
                    edit([&](EditBuffer& d) { d.remove_block(index); });
                    return "remove block";
                }
                if (!blocks.empty()) {
                    blocks[pick(rng_, blocks.size())].label = "\x1b[1;36m[relabelled]\x1b[0m";
                    return "relabel";
                }
                return "nothing";
            }
            case 16: {
                // A finished paste: a range between blocks replaced, reported
                // from its start.
                const std::size_t start = pick(rng_, size + 1);
                const std::size_t length = std::min(pick(rng_, 6), size - start);
                if (touches_block(start, start + std::max<std::size_t>(length, 1))) {
                    return "nothing";
                }
                const std::string text = random_text(rng_, pick(rng_, 6), 30, true);
                edit([&](EditBuffer& d) { d.replace(start, start + length, text); });
                return "replace " + std::to_string(start) + "+" + std::to_string(length);
            }
            case 17: {
                const int widths[] = {1, 2, 3, 5, 9, 10, 13, 24, 40};
                const int rows[] = {1, 2, 3, 4, 7, 24};
                if (pick(rng_, 2) == 0)
                    size_.columns = pick(rng_, widths);
                else
                    size_.rows = pick(rng_, rows);
                return "size " + std::to_string(size_.rows) + "x" + std::to_string(size_.columns);
            }
            case 18:
                buffer.cursor = pick(rng_, 2) == 0 ? 0 : size;
                return "to an end";
            case 19:
                if (pick(rng_, 4) == 0) {
                    prompt_ = pick(rng_, kPrompts);
                    return "prompt " + escaped(prompt_);
                }
                if (variant_ != 0 && pick(rng_, 4) == 0) {
                    // Widths learned: the frame is laid out again.
                    variant_ = 1 + static_cast<int>(pick(rng_, test_widths::kVariants - 1));
                    cache_.widths_changed();
                    view_.widths_changed();
                    return "widths " + std::to_string(variant_);
                }
                return "redraw";
            default:
                return "redraw";
        }
    }

    bool touches_block(std::size_t from, std::size_t to) const {
        for (const PasteBlock& block : blocks) {
            if (block.start < to && from < block.start + block.length) return true;
        }
        return false;
    }

    void check(const std::string& what) {
        const ScreenFrame want =
            view_.show(reference::full_frame(prompt_, buffer.text, buffer.cursor, blocks, size_,
                                             width_function()),
                       prompt_, size_);
        const ScreenFrame& got = cache_.compose(prompt_, buffer.text, buffer.cursor, blocks, size_);
        const auto describe = [&] {
            std::string d = "after " + what + "\ntext: " + escaped(buffer.text) +
                            "\ncursor: " + std::to_string(buffer.cursor) +
                            "\nprompt: " + escaped(prompt_) +
                            "\nsize: " + std::to_string(size_.rows) + "x" +
                            std::to_string(size_.columns) + "\nblocks:";
            for (const PasteBlock& b : blocks) {
                d += ' ';
                d += std::to_string(b.start);
                d += '+';
                d += std::to_string(b.length);
                d += '=';
                d += escaped(b.label);
            }
            d += "\nrows (want | got):";
            for (std::size_t i = 0; i < std::max(want.rows.size(), got.rows.size()); ++i) {
                d += "\n  ";
                d += i < want.rows.size() ? escaped(want.rows[i]) : "-";
                d += " | ";
                d += i < got.rows.size() ? escaped(got.rows[i]) : "-";
            }
            d += "\nwidths: " + std::to_string(variant_);
            d += "\nhistory: ";
            d += history_;
            return d;
        };
        ASSERT_EQ(got.rows, want.rows) << describe();
        ASSERT_EQ(got.cursor_row, want.cursor_row) << describe();
        ASSERT_EQ(got.cursor_col, want.cursor_col) << describe();
    }

    input::ClusterWidth width_function() {
        if (variant_ == 0) return {};
        return [this](std::string_view cluster, input::GraphemeInfo unicode) {
            return test_widths::width(variant_, cluster, unicode);
        };
    }

    Rng& rng_;
    std::string prompt_;
    TerminalSize size_;
    int variant_ = 0;
    input::LayoutCache cache_;
    reference::View view_;
    std::string history_;
};

TEST_F(Differential, IncrementalFramesMatchFramesLaidOutFromScratch) {
    Rng rng(99);
    for (int round = 0; round < 400; ++round) {
        const int widths[] = {0, 1, 2, 3, 4, 7, 10, 12, 20, 80};
        const int rows[] = {1, 2, 3, 5, 24};
        Session session(rng, pick(rng, kPrompts), {pick(rng, rows), pick(rng, widths)},
                        round % test_widths::kVariants);
        session.buffer.text = random_text(rng, pick(rng, round % 10 == 0 ? 400 : 60), 20, true);
        session.buffer.cursor = pick(rng, session.buffer.text.size() + 1);
        session.run(60);
        if (HasFatalFailure()) return;
    }
}

// Texts of many rows, far more than a view holds and than the cache keeps
// laid out: rows are laid out again from the starts it keeps, above and
// below the view, after jumps, scrolls and edits.
TEST_F(Differential, LongTextsFarBeyondTheView) {
    Rng rng(41);
    for (int round = 0; round < 10; ++round) {
        const int widths[] = {3, 8, 30};
        const int rows[] = {2, 7, 24};
        Session session(rng, pick(rng, kPrompts), {pick(rng, rows), pick(rng, widths)},
                        round % test_widths::kVariants);
        // Some start as plain text, shown as it is until a byte that shows
        // as "?" or a paste block comes.
        session.buffer.text = random_text(rng, 1500, round % 3 == 0 ? 0 : 10, round % 2 == 0);
        session.buffer.cursor = pick(rng, session.buffer.text.size() + 1);
        session.run(120);
        if (HasFatalFailure()) return;
    }
}

void expect_same_frame(const ScreenFrame& got, const ScreenFrame& want, const std::string& where) {
    EXPECT_EQ(got.rows, want.rows) << where;
    EXPECT_EQ(got.cursor_row, want.cursor_row) << where;
    EXPECT_EQ(got.cursor_col, want.cursor_col) << where;
}

TEST_F(Differential, SingleByteEditsAnywhere) {
    // A byte inserted or removed inside a code point can complete or break an
    // extender or a joiner right after a row end, and so change the row
    // above, or make the bytes before it part of a UTF-8 sequence or not,
    // and so change how they are shown: the rows kept must be only those
    // that read nothing from there.
    const std::string bases[] = {
        "abcdefg\xF3\xA0\x84 hij klm",      // a 4-byte extender short of its last byte
        "abcdefg\xE2\x80 hij\tk\x1b[1mlm",  // a joiner short of its last byte
        "ab cd ef\xCC gh\r ij\xF0\x9F\x87\xA9\xF0\x9F\x87 kl",
        "abc\xE2\x80\x8D\x9B"
        "defgh\xF0\x90\x80 i",
    };
    const char inserted[] = {'\x80', '\x8D', '\x81', '\xA9', '\xE2', 'a', ' ', '\n', '\r'};
    for (const std::string& base : bases) {
        for (int width : {3, 4, 7, 8, 9}) {
            for (std::size_t pos = 0; pos <= base.size(); ++pos) {
                for (char byte : inserted) {
                    input::LayoutCache cache;
                    reference::View view;
                    const TerminalSize size{3, width};
                    std::string text = base;
                    auto check = [&](std::size_t cursor, const std::string& where) {
                        const ScreenFrame want = view.show(
                            reference::full_frame("> ", text, cursor, {}, size), "> ", size);
                        expect_same_frame(cache.compose("> ", text, cursor, {}, size), want, where);
                    };
                    check(text.size(), "before");
                    text.insert(pos, 1, byte);
                    cache.text_changed_from(pos);
                    const std::string where = escaped(text) + " width " + std::to_string(width) +
                                              " at " + std::to_string(pos);
                    check(pos + 1, where);
                    text.erase(pos, 1);
                    cache.text_changed_from(pos);
                    check(text.size(), where + " (removed)");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// Runs of zero-width characters far longer than a cell holds, edited at
// their ends and inside them, on one cache: every frame is the one laid out
// from scratch, whatever the cache remembered of the runs.
TEST_F(Differential, EditsInsideLongZeroWidthRuns) {
    const std::string zwsp = "\xE2\x80\x8B";
    const std::string mark = "\xCC\x81";
    std::string text = "ab ";
    for (int i = 0; i < 700; ++i) text += zwsp;
    text += " c";
    for (int i = 0; i < 500; ++i) text += mark;
    text += "\n";
    for (int i = 0; i < 300; ++i) text += i % 3 ? zwsp : mark;
    const std::size_t first_run = 3;
    const std::size_t second_run = text.find(" c") + 2;
    struct Edit {
        const char* what;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
    };
    const std::vector<Edit> edits = {
        {"a space at the end", text.size(), 0, zwsp},
        {"at the end of the first run", second_run - 2, 0, zwsp + zwsp},
        {"a letter inside the first run", first_run + 900, 0, "x"},
        {"the letter taken out", first_run + 900, 1, ""},
        {"a mark inside the first run", first_run + 1200, 0, mark},
        {"a mark taken out of the second run", second_run + 600, 2, ""},
        {"a line break inside the second run", second_run + 300, 0, "\n"},
        {"a space past the cell's bound", first_run + 99, 0, zwsp},
        {"the start of the first run taken out", first_run, 30, ""},
        {"a DEL inside the second run", second_run + 800, 0, "\x7F"},
        {"half a mark inside the first run", first_run + 1500, 0, "\xCC"},
        {"its other half", first_run + 1501, 0, "\x81"},
    };
    for (const int width : {80, 7}) {
        std::string now = text;
        input::LayoutCache cache;
        reference::View view;
        const TerminalSize size{6, width};
        auto check = [&](std::size_t cursor, const std::string& where) {
            const ScreenFrame want =
                view.show(reference::full_frame("> ", now, cursor, {}, size), "> ", size);
            expect_same_frame(cache.compose("> ", now, cursor, {}, size), want, where);
        };
        check(now.size(), "first frame");
        for (const Edit& edit : edits) {
            const std::size_t at = std::min(edit.at, now.size());
            now.replace(at, edit.removed, edit.inserted);
            cache.text_changed_from(at);
            const std::string where = std::string(edit.what) + " at width " + std::to_string(width);
            check(at + edit.inserted.size(), where);
            // The cursor elsewhere in the runs, then at the end.
            check(at / 2, where + ", cursor before");
            check(now.size(), where + ", cursor at the end");
            if (HasFailure()) return;
        }
    }
}

TEST_F(Differential, EditingALongParagraph) {
    // Many rows above the screen, edits at the end and in the middle, moves
    // across row starts made by word wraps and cuts.
    Rng rng(7);
    for (int round = 0; round < 6; ++round) {
        Session session(rng, "> ", {5, 17});
        session.buffer.text = random_text(rng, 3000, round % 2 ? 10 : 0);
        session.buffer.cursor = session.buffer.text.size();
        session.run(300);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
