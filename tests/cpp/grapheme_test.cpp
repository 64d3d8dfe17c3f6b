// Tests of grapheme cluster segmentation against Unicode's own test cases,
// of the backward search against the forward walk, and of widths and kinds.
#include "input/text/grapheme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace input;

std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Cluster ends of `text` by the forward walk, checking on the way that
// grapheme_end and next_grapheme agree and that each step moves on.
std::vector<std::size_t> walk_ends(const std::string& text) {
    std::vector<std::size_t> ends;
    std::size_t i = 0;
    while (i < text.size()) {
        const Grapheme g = next_grapheme(text, i);
        EXPECT_EQ(g.end, grapheme_end(text, i)) << "at " << i;
        if (g.end <= i) {
            ADD_FAILURE() << "no progress at " << i;
            break;
        }
        ends.push_back(g.end);
        i = g.end;
    }
    return ends;
}

// grapheme_start_before at every offset agrees with the forward walk.
void expect_starts_agree(const std::string& text, const std::vector<std::size_t>& ends) {
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        for (std::size_t pos = start + 1; pos <= end; ++pos) {
            ASSERT_EQ(grapheme_start_before(text, pos), start) << "pos " << pos;
        }
        start = end;
    }
}

const char* const kBreakCases[] = {
#include "grapheme_break_cases.inc"
};

TEST(Grapheme, UnicodeBreakTestCases) {
    ASSERT_GT(std::size(kBreakCases), 500u);
    for (const char* line : kBreakCases) {
        std::istringstream tokens(line);
        std::string text, token;
        std::vector<std::size_t> want;
        while (tokens >> token) {
            if (token == "|") {
                want.push_back(text.size());
            } else if (token != "x") {
                text += utf8(static_cast<std::uint32_t>(std::stoul(token, nullptr, 16)));
            }
        }
        want.push_back(text.size());
        SCOPED_TRACE(line);
        EXPECT_EQ(walk_ends(text), want);
        expect_starts_agree(text, want);
    }
}

// Invalid bytes, which Unicode's cases do not cover: each is a cluster of its
// own and breaks whatever would have joined across it.
TEST(Grapheme, InvalidBytesStandAlone) {
    const struct {
        std::string text;
        std::vector<std::size_t> ends;
    } cases[] = {
        {"\xFF", {1}},
        {"a\x80\xCC\x81", {1, 2, 4}},                    // stray continuation, then a lone mark
        {"\xC0\xAF", {1, 2}},                            // overlong
        {"\xED\xA0\x80", {1, 2, 3}},                     // surrogate
        {"\xE2\x82", {1, 2}},                            // truncated
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", {1, 2, 3, 7}},  // truncated emoji, then an emoji
        {"\xF0\x9F\x87\xAB\x80\xF0\x9F\x87\xB7", {4, 5, 9}},  // regional indicators split
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xFF\xF0\x9F\x91\xA9", {7, 8, 12}},  // ZWJ, then junk
        {"\r\xFF\n", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(walk_ends(c.text), c.ends);
        expect_starts_agree(c.text, c.ends);
    }
}

// Random strings of the pieces the rules care about, valid and not: the
// backward search matches the forward walk at every offset, and the width
// and kind of a cluster are the same read in the walk or on their own.
TEST(Grapheme, BackwardSearchMatchesWalkOnRandomText) {
    const std::vector<std::string> pieces = {
        "a",
        " ",
        "\r",
        "\n",
        "\x01",
        "\xCC\x81",          // U+0301 combining acute (Extend)
        "\xE2\x80\x8D",      // ZWJ
        "\xEF\xB8\x8F",      // VS16
        "\xF0\x9F\x87\xAB",  // regional indicator F
        "\xF0\x9F\x91\xA8",  // man (Extended_Pictographic)
        "\xF0\x9F\x8F\xBD",  // skin tone
        "\xE2\x9D\xA4",      // heavy black heart
        "\xE1\x84\x80",      // Hangul L
        "\xE1\x85\xA1",      // Hangul V
        "\xE1\x86\xA8",      // Hangul T
        "\xEA\xB0\x80",      // Hangul LV
        "\xD8\x80",          // U+0600 (Prepend)
        "\xE0\xA4\xBF",      // U+093F (SpacingMark)
        "\xE2\x83\xA3",      // keycap
        "\xF3\xA0\x81\xA7",  // tag g
        // 20 combining acutes: runs past the bound on a cluster's length
        "\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81"
        "\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81",
        "\xFF",
        "\x80",
        "\xE2\x82",
        "\xF0\x9F",
    };
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
        SCOPED_TRACE(testing::PrintToString(text));
        const std::vector<std::size_t> ends = walk_ends(text);
        ASSERT_FALSE(ends.empty());
        ASSERT_EQ(ends.back(), text.size());
        expect_starts_agree(text, ends);
        std::size_t start = 0;
        for (const std::size_t end : ends) {
            const Grapheme g = next_grapheme(text, start);
            const GraphemeInfo info =
                grapheme_info(std::string_view(text).substr(start, end - start));
            EXPECT_EQ(g.width, info.width) << "at " << start;
            EXPECT_EQ(g.kind, info.kind) << "at " << start;
            start = end;
        }
    }
}

// A cluster the rules would let grow without end is cut every
// kMaxClusterCodePoints code points; the backward search finds the same cuts.
// Each case: a first code point, one repeated `count` times after it, and
// the cluster lengths in code points with the width and kind of each.
TEST(Grapheme, LongClustersAreCutAtTheBound) {
    using K = ClusterKind;
    struct Piece {
        int code_points;
        int width;
        ClusterKind kind;
    };
    const struct {
        const char* name;
        std::uint32_t first, repeated;
        int count;
        std::vector<Piece> clusters;
    } cases[] = {
        {"marks on a letter", 'a', 0x0301, 30, {{31, 1, K::Plain}}},
        {"more marks than the bound",
         'a',
         0x0301,
         70,
         {{31, 1, K::Plain}, {31, 0, K::Other}, {9, 0, K::Other}}},
        {"variation selectors of 4 bytes",
         'a',
         0xE0100,
         40,
         {{31, 1, K::Plain}, {10, 0, K::Other}}},
        {"zero width joiners", 'a', 0x200D, 31, {{31, 1, K::ZwjSequence}, {1, 0, K::Other}}},
        {"leading jamo", 0x1100, 0x1100, 35, {{31, 2, K::HangulJamo}, {5, 2, K::HangulJamo}}},
        {"prepended characters", 0x0600, 0x0600, 31, {{31, 0, K::Other}, {1, 0, K::Other}}},
        {"zero width spaces: each a cluster already",
         'a',
         0x200B,
         2,
         {{1, 1, K::Plain}, {1, 0, K::Other}, {1, 0, K::Other}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = utf8(c.first);
        std::vector<std::size_t> offsets = {0, text.size()};  // of each code point
        for (int k = 0; k < c.count; ++k) {
            text += utf8(c.repeated);
            offsets.push_back(text.size());
        }
        std::vector<std::size_t> want;
        int at = 0;
        for (const Piece& piece : c.clusters) {
            const Grapheme g = next_grapheme(text, offsets[at]);
            at += piece.code_points;
            want.push_back(offsets[at]);
            EXPECT_EQ(g.end, offsets[at]);
            EXPECT_EQ(g.width, piece.width);
            EXPECT_EQ(g.kind, piece.kind) << cluster_kind_name(g.kind);
        }
        EXPECT_EQ(walk_ends(text), want);
        expect_starts_agree(text, want);
    }
}

TEST(Grapheme, PastTheEnd) {
    EXPECT_EQ(grapheme_end("ab", 2), 2u);
    EXPECT_EQ(next_grapheme("ab", 5).end, 2u);
    EXPECT_EQ(grapheme_start_before("ab", 0), 0u);
    EXPECT_EQ(grapheme_start_before("ab", 4), 3u);
}

// One cluster each: its width by the Unicode rules and its kind.
TEST(Grapheme, WidthAndKind) {
    using K = ClusterKind;
    const struct {
        const char* text;
        int width;
        ClusterKind kind;
    } cases[] = {
        {"a", 1, K::Plain},
        {"~", 1, K::Plain},
        {"\x01", 0, K::Control},
        {"\x1B", 0, K::Control},
        {"\x7F", 0, K::Control},
        {"\r\n", 0, K::Control},
        {"\xC2\x85", 0, K::Control},  // U+0085, a C1 control
        {"\xFF", 1, K::Invalid},
        {"\xC3\xA9", 1, K::Ambiguous},          // é: the Latin-1 letters are Ambiguous
        {"e\xCC\x81", 1, K::Plain},             // e + combining acute
        {"\xE4\xB8\xAD", 2, K::Plain},          // 中
        {"\xE4\xB8\xAD\xCC\x81", 2, K::Plain},  // 中 + combining acute
        {"\xEF\xBC\x81", 2, K::Plain},          // U+FF01 fullwidth !
        {"\xED\x95\x9C", 2, K::Plain},          // 한, one syllable
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2, K::HangulJamo},  // 한 as L V T
        {"\xF0\x9F\xA4\x96", 2, K::Plain},                           // 🤖
        {"\xF0\x9F\xAB\xA8", 2, K::Plain},                 // U+1FAE8 shaking face, new in 15.0
        {"\xE2\x9C\x93", 1, K::Plain},                     // ✓
        {"\xE2\x9A\xA0", 1, K::Plain},                     // ⚠
        {"\xE2\x98\x85", 1, K::Ambiguous},                 // ★
        {"\xE2\x99\xA5", 1, K::Ambiguous},                 // ♥
        {"\xCE\xB1", 1, K::Ambiguous},                     // α
        {"\xE2\x9A\xA0\xEF\xB8\x8F", 2, K::Vs16Sequence},  // ⚠️
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 2, K::Vs16Sequence},  // ❤️
        {"\xE2\x9D\xA4", 1, K::Plain},                     // ❤ without the selector
        {"\xE2\x9D\xA4\xEF\xB8\x8E", 1, K::Vs15Sequence},  // ❤︎
        {"\xE2\x8C\x9A\xEF\xB8\x8E", 2, K::Vs15Sequence},  // ⌚︎: East Asian Wide itself
        {"a\xEF\xB8\x8F", 1, K::Vs16Sequence},             // no emoji sequence for "a"
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2, K::ModifierSequence},  // 👍🏽
        {"\xE2\x98\x9D\xF0\x9F\x8F\xBB", 2, K::ModifierSequence},      // ☝🏻
        // 👨‍👩‍👧
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2,
         K::ZwjSequence},
        // 🏳️‍🌈
        {"\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88", 2, K::ZwjSequence},
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2, K::Flag},  // 🇫🇷
        {"\xF0\x9F\x87\xAB", 2, K::RegionalIndicator},     // 🇫 alone
        {"#\xEF\xB8\x8F\xE2\x83\xA3", 2, K::Keycap},       // #️⃣
        {"1\xE2\x83\xA3", 1, K::Keycap},                   // 1⃣ without the selector
        // 🏴 with the tags of gbsct: Scotland
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
         "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF",
         2, K::TagSequence},
        {"\xE1\x84\x92", 2, K::HangulJamo},         // a lone leading consonant
        {"\xE1\x85\xA1", 1, K::HangulJamo},         // a lone vowel
        {"\xCC\x81", 0, K::Other},                  // a lone combining mark
        {"\xE2\x80\x8B", 0, K::Other},              // zero width space
        {"\xE2\x80\x8D", 0, K::Other},              // a lone zero width joiner
        {"\xE0\xA4\xBF", 1, K::Other},              // a lone spacing mark
        {"\xD8\x80", 0, K::Other},                  // a lone prepended character
        {"\xC2\xAD", 1, K::Other},                  // soft hyphen
        {"\xF0\x9F\x8F\xBD", 2, K::Other},          // a lone skin tone swatch
        {"\xE0\xA4\x95\xE0\xA4\xBF", 1, K::Other},  // कि: a spacing mark
        {"\xD8\x80\x31", 1, K::Other},              // U+0600 prepended to the digit 1
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        SCOPED_TRACE(testing::PrintToString(text));
        const Grapheme g = next_grapheme(text, 0);
        EXPECT_EQ(g.end, text.size()) << "not one cluster";
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.kind, c.kind) << cluster_kind_name(g.kind);
        const GraphemeInfo info = grapheme_info(text);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.kind, c.kind);
        const bool uncertain = c.kind != K::Plain && c.kind != K::Control && c.kind != K::Invalid;
        EXPECT_EQ(is_uncertain(g.kind), uncertain);
    }
}

TEST(ApartWidth, EachCodePointAtItsOwnWidth) {
    const struct {
        std::string cluster;
        int want;
    } cases[] = {
        {"a", 1},
        {"e\xCC\x81", 1},  // e + acute
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 6},  // family
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4},  // thumbs up, skin tone
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 1},          // heart, VS16
        {"1\xEF\xB8\x8F\xE2\x83\xA3", 1},         // keycap 1
    };
    for (const auto& c : cases) EXPECT_EQ(apart_width(c.cluster), c.want) << c.cluster;
}

}  // namespace
