/*
 * Checks that make_paste_label turns a paste into one escape-coloured line. The line holds a head
 * excerpt, a " ...... " separator, a tail excerpt, an estimated word count and, when the second
 * argument is true, a cut note. The excerpts must be safe to print to a terminal and must break
 * only between whole characters or clusters. label_around builds the expected whole label, so the
 * cluster cases compare complete strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/screen/label.h"

namespace {

using input::make_paste_label;

// Here the head is the first 24 bytes and the tail the last 36 bytes, and 121 / 5.1 ≈ 23.7 rounds
// to 24 words.
TEST(PasteLabel, ExactBytesForAShortPaste) {
    const std::string text =
        "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy "
        "dog. The quick brown fox jumps over ";
    // Guards the literal, since the expected excerpts and count depend on this exact size.
    ASSERT_EQ(text.size(), 121u);
    EXPECT_EQ(make_paste_label(text),
              "\x1b[1;32m[\x1b[0m"
              "\x1b[2mThe quick brown fox jump\x1b[0m\x1b[0m"
              " ...... "
              "\x1b[2mdog. The quick brown fox jumps over \x1b[0m\x1b[0m"
              ": \x1b[1;33m24\x1b[0m words"
              "\x1b[1;32m]\x1b[0m");
}

TEST(PasteLabel, ACutPasteSaysSo) {
    const std::string text(200, 'w');
    const std::string whole = make_paste_label(text);
    // Passing true appends the cut note just before the closing bracket; with the default, the
    // label never mentions a cut.
    const std::string cut = make_paste_label(text, true);
    EXPECT_EQ(whole.find("cut"), std::string::npos);
    EXPECT_NE(cut.find(" words, cut at 256 MiB\x1b[1;32m]"), std::string::npos) << cut;
}

TEST(PasteLabel, WordEstimateIsSizeOverFivePointOne) {
    struct Case {
        std::size_t size;
        const char* count;
    };
    for (const Case& c : std::vector<Case>{
             {121, "24"}, {125, "25"}, {255, "50"}, {510, "100"}, {100000, "19608"}}) {
        const std::string label = make_paste_label(std::string(c.size, 'w'));
        const std::string expected = std::string(": \x1b[1;33m") + c.count + "\x1b[0m words";
        EXPECT_NE(label.find(expected), std::string::npos) << c.size << ": " << label;
    }
}

// The label built around the given excerpts, for comparing whole labels.
std::string label_around(const std::string& head, const std::string& tail, const char* count) {
    // Mirrors the layout pinned by the first test, so a format change must update both.
    return "\x1b[1;32m[\x1b[0m\x1b[2m" + head + "\x1b[0m\x1b[0m ...... \x1b[2m" + tail +
           "\x1b[0m\x1b[0m: \x1b[1;33m" + count + "\x1b[0m words\x1b[1;32m]\x1b[0m";
}

// Man ZWJ woman ZWJ girl: 18 bytes, one cluster.
const std::string kFamily =
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";

// Every paste is 150 bytes, so the count is always 29 (150 / 5.1 ≈ 29.4).
TEST(PasteLabel, ExcerptsAreMadeSafeForTheTerminalAndCutBetweenClusters) {
    struct Case {
        const char* name;
        std::string prefix;  // the paste starts with this
        std::string suffix;  // and ends with this; 'x' fills 150 bytes
        std::string head;
        std::string tail;
    };
    auto xs = [](std::size_t n) { return std::string(n, 'x'); };
    // In the flag cases the last 36 bytes are 4 + 32 and start on a pair's second indicator, which
    // is dropped; with 28 fill bytes they are 8 + 28, start on a pair, and keep it.
    const std::vector<Case> cases = {
        {"tab, LF and CR become spaces", "\t\n\rab", "", "   ab" + xs(19), xs(36)},
        {"control bytes and ESC become ?", "\x1b[2J\x01\x1f\x7f", "a\x1b]0;t\x07",
         "?[2J???" + xs(17), xs(29) + "a?]0;t?"},
        {"3-byte character cut by the head's end: left out", xs(22) + "\xe2\x82\xac", "", xs(22),
         xs(36)},
        {"2-byte character cut by the head's end", xs(23) + "\xc3\xa9", "", xs(23), xs(36)},
        {"tail starting inside a character", "", "\xe2\x82\xac\xe2\x82\xac" + xs(34), xs(24),
         xs(34)},
        {"ZWJ family cut by the head's end: left out whole", xs(14) + kFamily, "", xs(14), xs(36)},
        {"ZWJ family ending the head", xs(6) + kFamily, "", xs(6) + kFamily, xs(36)},
        {"tail starting inside a family", "", kFamily + xs(30), xs(24), xs(30)},
        {"flags: a tail never starts on the second indicator", "",
         "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" + xs(32), xs(24),
         xs(32)},
        {"flags: a tail starting on a pair keeps it", "",
         "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" + xs(28), xs(24),
         "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" + xs(28)},
        {"4-byte emoji copied whole", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80",
         "\xf0\x9f\x98\x80" + xs(20), xs(32) + "\xf0\x9f\x98\x80"},
        {"stray and malformed bytes", "\x80\xff\xf8\xe2\x41\xc3", "",
         "???"
         "?A?" +
             xs(18),
         xs(36)},
        {"an overlong form and a surrogate are no characters", "\xc0\xaf\xed\xa0\x80", "",
         "?????" + xs(19), xs(36)},
    };
    for (const Case& c : cases) {
        // Fill pads every text to exactly 150 bytes, so prefix and suffix together must not exceed
        // 150.
        const std::string text = c.prefix + xs(150 - c.prefix.size() - c.suffix.size()) + c.suffix;
        ASSERT_EQ(text.size(), 150u) << c.name;
        EXPECT_EQ(make_paste_label(text), label_around(c.head, c.tail, "29")) << c.name;
    }
}

}  // namespace
