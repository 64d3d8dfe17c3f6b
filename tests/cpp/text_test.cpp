// Tests of UTF-8 decoding, cursor stops and line bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/document/buffer.h"
#include "input/text/text.h"

namespace {

using namespace input;

TEST(Utf8Decode, Cases) {
    struct Case {
        std::string text;
        std::size_t pos;
        DecodedCodePoint want;
    };
    const std::vector<Case> cases = {
        {"a", 0, {'a', 1, true}},
        {"", 0, {0, 1, false}},
        {"a", 1, {0, 1, false}},
        {"\xC3\xA9", 0, {0xE9, 2, true}},
        {"x\xE2\x82\xAC", 1, {0x20AC, 3, true}},
        {"\xF0\x9F\x98\x80", 0, {0x1F600, 4, true}},
        // Malformed: stray continuation, 0xF8+, truncated, bad continuation.
        {"\x80", 0, {0, 1, false}},
        {"\xFF", 0, {0, 1, false}},
        {"\xF8\x80\x80\x80\x80", 0, {0, 1, false}},
        {"\xE2\x82", 0, {0, 1, false}},
        {"\xE2\x82\x41", 0, {0, 1, false}},
        {"\xC3\xA9", 1, {0, 1, false}},
        // Overlong forms, surrogates and values past U+10FFFF are invalid,
        // byte by byte, as a terminal shows them; their neighbours are not.
        {"\xC0\x80", 0, {0, 1, false}},
        {"\xE0\x9F\xBF", 0, {0, 1, false}},
        {"\xE0\xA0\x80", 0, {0x800, 3, true}},
        {"\xED\xA0\x80", 0, {0, 1, false}},
        {"\xED\x9F\xBF", 0, {0xD7FF, 3, true}},
        {"\xF0\x8F\xBF\xBF", 0, {0, 1, false}},
        {"\xF4\x8F\xBF\xBF", 0, {0x10FFFF, 4, true}},
        {"\xF4\x90\x80\x80", 0, {0, 1, false}},
        {"\xF7\xAA\xAA\x8A", 0, {0, 1, false}},
    };
    for (const Case& c : cases) {
        const DecodedCodePoint got = decode_utf8_at(c.text, c.pos);
        EXPECT_EQ(got.code_point, c.want.code_point) << c.text << " @" << c.pos;
        EXPECT_EQ(got.length, c.want.length) << c.text << " @" << c.pos;
        EXPECT_EQ(got.valid, c.want.valid) << c.text << " @" << c.pos;
    }
}

// The one rule of well-formed UTF-8, and what the end of a text cuts short.
TEST(Utf8Rule, LengthsAndIncompleteTails) {
    struct Case {
        std::string text;
        std::size_t length;  // of the sequence at 0
        std::size_t tail;    // bytes of a sequence the end cuts short
    };
    const std::vector<Case> cases = {
        {"a", 1, 0},
        {"\xC2\xA0", 2, 0},
        {"\xC1\xBF", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xF0\x90\x80\x80", 4, 0},
        {"\xC2", 0, 1},
        {"\xE0\xA0", 0, 2},
        {"\xE0\x9F", 0, 0},  // no completion is well-formed
        {"\xF0\x90\x80", 0, 3},
        {"ab\xE2\x82", 1, 2},
        {"\x80", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input::utf8_length(c.text, 0), c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(input::utf8_incomplete_tail(c.text), c.tail) << testing::PrintToString(c.text);
    }
}

TEST(ControlSequence, Lengths) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"\x1b[m", 3},       {"\x1b[1;31mx", 7}, {"\x1b[ q", 4}, {"\x1b[?25h", 6},
        {"\x1b[ 1m", 0},  // a parameter after an intermediate
        {"\x1b[1\x1b[m", 0}, {"\x1b[12", 0},     {"\x1bO", 0},   {"x", 0},
    };
    for (const Case& c : cases) {
        std::size_t scanned = 0;
        EXPECT_EQ(input::csi_length(c.text, 0, scanned), c.length)
            << testing::PrintToString(c.text);
    }
}

// Where the scanner says a sequence ends, and how it splits a CSI: what the
// key decoder, the report settling and csi_length all go by.
TEST(SequenceScanner, EndsAndSplits) {
    using Step = SequenceScanner::Step;
    using Kind = SequenceScanner::Kind;
    struct Case {
        std::string bytes;
        Step last;        // the step of the last byte; none is fed after an end
        std::size_t fed;  // bytes fed up to it
        Kind kind;
        bool well_formed;
        std::size_t parameters;
        std::size_t intermediates;
    };
    const std::vector<Case> cases = {
        {"\x1b[12;40Rx", Step::Complete, 8, Kind::Csi, true, 5, 0},
        {"\x1b[?2026;2$yx", Step::Complete, 11, Kind::Csi, true, 7, 1},
        {"\x1b[ q", Step::Complete, 4, Kind::Csi, true, 0, 1},
        // A parameter after an intermediate: no well-formed CSI, but a
        // terminal reads on to the final byte.
        {"\x1b[1$2yx", Step::Complete, 6, Kind::Csi, false, 1, 1},
        {"\x1bOAx", Step::Complete, 3, Kind::Ss3, true, 0, 0},
        {"\x1bO\x7f", Step::Malformed, 3, Kind::Ss3, true, 0, 0},
        {"\x1b[1\x1b[A", Step::Malformed, 4, Kind::Csi, true, 1, 0},
        {"\x1b[1;\xc3\xa9", Step::Malformed, 5, Kind::Csi, true, 2, 0},
        {"\x1b\x1b", Step::Malformed, 2, Kind::None, true, 0, 0},
        {"\x1b"
         "b",
         Step::Malformed, 2, Kind::None, true, 0, 0},
        {"[A", Step::Malformed, 1, Kind::None, true, 0, 0},
        {"\x1b[12", Step::More, 4, Kind::Csi, true, 2, 0},
    };
    for (const Case& c : cases) {
        SequenceScanner scan;
        Step step = Step::More;
        std::size_t fed = 0;
        while (step == Step::More && fed < c.bytes.size()) {
            step = scan.feed(static_cast<unsigned char>(c.bytes[fed++]));
        }
        const std::size_t taken = step == Step::Malformed ? fed - 1 : fed;
        EXPECT_EQ(step, c.last) << testing::PrintToString(c.bytes);
        EXPECT_EQ(fed, c.fed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(scan.size(), taken) << testing::PrintToString(c.bytes);
        EXPECT_EQ(scan.kind(), c.kind) << testing::PrintToString(c.bytes);
        EXPECT_EQ(scan.well_formed(), c.well_formed) << testing::PrintToString(c.bytes);
        if (c.well_formed) {
            EXPECT_EQ(scan.parameters(), c.parameters) << testing::PrintToString(c.bytes);
            EXPECT_EQ(scan.intermediates(), c.intermediates) << testing::PrintToString(c.bytes);
        }
        // Once ended, it takes nothing more.
        if (step != Step::More) {
            EXPECT_EQ(scan.feed('A'), Step::Malformed) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(CursorStops, FollowExtendedGraphemeClusters) {
    // Each piece is one cluster: a left or right step, a Backspace or a
    // Delete takes it whole.
    const std::vector<std::string> pieces = {
        "a",
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",                                          // flag JP
        "1\xEF\xB8\x8F\xE2\x83\xA3",                                                 // keycap 1
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",      // thumbs up, skin tone
        "\xE2\x9D\xA4\xEF\xB8\x8F",              // heart, VS16
        "\xE0\xA4\x95\xE0\xA4\xBF",              // KA, vowel sign I
        "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",  // Hangul L V T
        "e\xCC\x81",
        "\xED\x95\x9C",  // a Hangul syllable
        "z",
    };
    std::string text;
    std::vector<std::size_t> stops = {0};
    for (const std::string& piece : pieces) {
        text += piece;
        stops.push_back(text.size());
    }
    for (std::size_t k = 1; k < stops.size(); ++k) {
        EXPECT_EQ(next_cursor_stop({}, text, stops[k - 1], text.size()), stops[k]) << k;
        EXPECT_EQ(prev_cursor_stop({}, text, stops[k]), stops[k - 1]) << k;
        EditBuffer backspace(text, stops[k]);
        backspace.delete_cluster_before();
        EXPECT_EQ(backspace.text(), text.substr(0, stops[k - 1]) + text.substr(stops[k])) << k;
        EditBuffer del(text, stops[k - 1]);
        del.delete_cluster_after();
        EXPECT_EQ(del.text(), backspace.text()) << k;
    }
}

// "ab" U+0301, a five-byte block, "cd".
struct BlockText {
    std::string text = "ab\xCC\x81XXXXXcd";
    std::vector<PasteBlock> blocks{{4, 5, "[label]"}};
};

TEST(CursorStops, AroundABlock) {
    const BlockText t;
    const BlockSpan blocks = t.blocks;
    struct Case {
        std::size_t pos, left, right;
    };
    const std::vector<Case> cases = {
        {0, 0, 1},  {1, 0, 9},  // b + U+0301 ends at the block start: the step goes on past it
        {4, 1, 9},  {6, 4, 9},  // strictly inside: to the edges
        {9, 4, 10}, {10, 9, 11}, {11, 10, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prev_cursor_stop(blocks, t.text, c.pos), c.left) << c.pos;
        EXPECT_EQ(next_cursor_stop(blocks, t.text, c.pos, t.text.size()), c.right) << c.pos;
    }
}

TEST(CursorStops, WithoutBlocksFollowClusters) {
    const std::string text = "e\xCC\x81\xFF\r\nz";  // e+mark | FF | CR LF | z
    const std::vector<std::size_t> stops = {0, 3, 4, 6, 7};
    for (std::size_t k = 1; k < stops.size(); ++k) {
        EXPECT_EQ(next_cursor_stop({}, text, stops[k - 1], text.size()), stops[k]);
        EXPECT_EQ(prev_cursor_stop({}, text, stops[k]), stops[k - 1]);
    }
    // From inside a cluster a left step goes to that cluster's start.
    EXPECT_EQ(prev_cursor_stop({}, text, 2), 0u);
    EXPECT_EQ(next_cursor_stop({}, text, 3, 2), 2u);  // limit clamps
}

TEST(CursorStops, AdjacentBlocks) {
    const std::string text = "aBBCCCd";
    const std::vector<PasteBlock> list{{1, 2, "b"}, {3, 3, "c"}};
    const BlockSpan blocks = list;
    EXPECT_EQ(next_cursor_stop(blocks, text, 0, text.size()), 3u);
    EXPECT_EQ(next_cursor_stop(blocks, text, 3, text.size()), 6u);
    EXPECT_EQ(prev_cursor_stop(blocks, text, 6), 3u);
    EXPECT_EQ(prev_cursor_stop(blocks, text, 3), 1u);
}

TEST(CursorStops, BlockStartingInsideACluster) {
    // The block begins on the combining mark of e + U+0301.
    const std::string text = "e\xCC\x81z";
    const std::vector<PasteBlock> list{{1, 2, "m"}};
    const BlockSpan blocks = list;
    EXPECT_EQ(prev_cursor_stop(blocks, text, 2), 1u);
    EXPECT_EQ(next_cursor_stop(blocks, text, 2, text.size()), 3u);
    EXPECT_EQ(next_cursor_stop(blocks, text, 0, text.size()), 3u);
    EXPECT_EQ(prev_cursor_stop(blocks, text, 3), 0u);
}

TEST(LineBounds, PlainText) {
    const std::string text = "ab\ncd\n\nef";
    struct Case {
        std::size_t pos, start, end;
    };
    const std::vector<Case> cases = {
        {0, 0, 2}, {2, 0, 2},  // the newline belongs to the line it ends
        {3, 3, 5}, {5, 3, 5}, {6, 6, 6}, {7, 7, 9}, {9, 7, 9}, {42, 7, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line_start({}, text, c.pos), c.start) << c.pos;
        EXPECT_EQ(line_end({}, text, c.pos), c.end) << c.pos;
    }
}

TEST(LineBounds, NewlineInsideABlockDoesNotEndTheLine) {
    const std::string text = "ab\nX\nYcd\nz";
    const std::vector<PasteBlock> list{{3, 4, "[paste]"}};  // "X\nY" plus one byte of text
    const BlockSpan blocks = list;
    for (std::size_t pos : {3u, 5u, 7u, 8u}) {
        EXPECT_EQ(line_start(blocks, text, pos), 3u) << pos;
        EXPECT_EQ(line_end(blocks, text, pos), 8u) << pos;
    }
    // A block that starts on the previous line keeps the whole block there.
    const std::vector<PasteBlock> spanning{{1, 3, "[p]"}};  // "b\nX"
    EXPECT_EQ(line_start(spanning, text, 4), 0u);
    EXPECT_EQ(line_end(spanning, text, 0), 4u);
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("ascii only, longer than eight bytes"));
    EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf"));  // é € U+10FFFF
    for (const char* bad : {"\x80", "\xc3", "\xe2\x82", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                            "\xe0\x80\xaf", "\xed\xbf\xbf", "abcdefgh\xc3("}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
