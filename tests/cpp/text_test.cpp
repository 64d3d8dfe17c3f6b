// Tests of UTF-8 decoding, cluster segmentation, widths and cursor stops.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "input/buffer.h"
#include "input/text.h"

namespace {

using namespace input;

// Splits `text` into clusters by walking cluster_end from offset 0.
std::vector<std::string> clusters(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = cluster_end(text, i);
        EXPECT_GT(n, i);
        if (n <= i) break;
        out.push_back(text.substr(i, n - i));
        i = n;
    }
    return out;
}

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

TEST(ClusterExtender, RangeEdges) {
    const std::vector<std::pair<std::uint32_t, bool>> cases = {
        {0x0000, false},  {0x02FF, false}, {0x0300, true},   {0x036F, true},    {0x0370, false},
        {0x0482, false},  {0x0489, true},  {0x05BE, false},  {0x05BF, true},    {0x05C7, true},
        {0x08E2, false},  {0x08E3, true},  {0x0902, true},   {0x0903, false},   {0x093F, false},
        {0x094D, true},   {0x0E31, true},  {0x0E32, false},  {0x0FC6, true},    {0x200D, false},
        {0x20D0, true},   {0x20FF, true},  {0xFE0F, true},   {0xFE10, false},   {0xFE2F, true},
        {0x1F3FA, false}, {0x1F3FB, true}, {0x1F3FF, true},  {0x1F400, false},  {0xE0020, false},
        {0xE0100, true},  {0xE01EF, true}, {0xE01F0, false}, {0x10FFFF, false},
    };
    for (const auto& [cp, want] : cases) {
        EXPECT_EQ(is_cluster_extender(cp), want) << std::hex << cp;
    }
}

TEST(ClusterEnd, Segmentation) {
    const std::string acute = "\xCC\x81";    // U+0301
    const std::string zwj = "\xE2\x80\x8D";  // U+200D
    const std::string ri_a = "\xF0\x9F\x87\xA6", ri_b = "\xF0\x9F\x87\xA7";
    const std::string man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9";
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"e" + acute, {"e" + acute}},
        {"e" + acute + acute + "x", {"e" + acute + acute, "x"}},
        {acute + acute, {acute + acute}},  // a leading mark starts a cluster
        // KA VIRAMA | SSA
        {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", {"\xE0\xA4\x95\xE0\xA5\x8D", "\xE0\xA4\xB7"}},
        {"a\xE0\xA4\xBF", {"a", "\xE0\xA4\xBF"}},  // spacing vowel sign stays apart
        {"\r\n", {"\r\n"}},
        {"\r\n" + acute, {"\r\n", acute}},
        {"\r" + acute, {"\r" + acute}},
        {"\r", {"\r"}},
        {"\r\r\n", {"\r", "\r\n"}},
        {"\n" + acute, {"\n" + acute}},
        {"\t" + acute, {"\t" + acute}},
        {ri_a + ri_b + ri_a, {ri_a + ri_b, ri_a}},
        {ri_a + ri_b + acute, {ri_a + ri_b, acute}},
        {ri_a + acute, {ri_a + acute}},
        {ri_a, {ri_a}},
        {"a" + zwj + "b", {"a" + zwj + "b"}},
        {"a" + zwj + zwj + "c", {"a" + zwj + zwj, "c"}},
        {"a" + zwj, {"a" + zwj}},
        {"a" + zwj + "\xFF", {"a" + zwj, "\xFF"}},
        {"a" + zwj + "b" + acute + "c", {"a" + zwj + "b" + acute, "c"}},
        {zwj + "a", {zwj, "a"}},  // a joiner that starts a cluster glues nothing on
        {man + zwj + woman, {man + zwj + woman}},
        {"a\xF3\xA0\x80\xA0", {"a", "\xF3\xA0\x80\xA0"}},  // tag character U+E0020
        {"a\xF3\xA0\x84\x80", {"a\xF3\xA0\x84\x80"}},      // U+E0100
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}},  // skin tone
        {"\xFF", {"\xFF"}},
        {"\xE2\x82", {"\xE2", "\x82"}},
        {"\xE2\x82\x41", {"\xE2", "\x82", "\x41"}},
        {"a" + acute + "\xFF" + acute, {"a" + acute, "\xFF", acute}},
    };
    for (const Case& c : cases) EXPECT_EQ(clusters(c.text), c.want) << c.text;
}

TEST(ClusterEnd, AtOrPastEndReturnsSize) {
    EXPECT_EQ(cluster_end("abc", 3), 3u);
    EXPECT_EQ(cluster_end("abc", 10), 3u);
    EXPECT_EQ(cluster_end("", 0), 0u);
}

class ClusterWidth : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    }
};

TEST_F(ClusterWidth, Cases) {
    struct Case {
        std::string text;
        int want;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"a", 1},
        {"ab", 1},             // maximum, not sum
        {"e\xCC\x81", 1},      // letter + combining mark
        {"\xCC\x81", 0},       // lone combining mark
        {"\xE6\x97\xA5", 2},   // 日
        {"a\xE6\x97\xA5", 2},  // maximum over code points
        {"\t", 0},
        {"\x01", 0},
        {"\x7F", 0},
        {"\xC2\x80", 1},  // C1 control: negative wcwidth counts as 1
        {"\xCD\xB8", 1},  // unassigned U+0378
        {"\xFF", 1},      // malformed byte
        {"\xE2\x82", 1},  // truncated sequence
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 2},  // man ZWJ woman
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cluster_width(c.text, 0, c.text.size()), c.want) << c.text;
    }
}

TEST_F(ClusterWidth, RangeRules) {
    const std::string text = "a\xE6\x97\xA5";
    EXPECT_EQ(cluster_width(text, 0, 1), 1);  // only characters that begin in range
    EXPECT_EQ(cluster_width(text, 2, 2), 0);  // empty range
    EXPECT_EQ(cluster_width(text, 4, 4), 0);
    EXPECT_GE(cluster_width("a", 0, 3), 1);  // reaching past the text
    EXPECT_EQ(cluster_width("", 0, 2), 1);
    // A character beginning before `end` counts in full, decoded against the
    // text size rather than the range end.
    EXPECT_EQ(cluster_width(text, 1, 2), 2);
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

}  // namespace
