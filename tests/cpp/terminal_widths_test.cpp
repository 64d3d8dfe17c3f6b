// Widths learned from the terminal: what is asked, where, and what each
// answer teaches.
#include "input/screen/terminal_widths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames.h"
#include "input/text/grapheme.h"

namespace {

using input::ClusterKind;
using input::GraphemeInfo;
using input::TerminalReport;
using input::TerminalWidths;

const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 2 by Unicode
const std::string kCouple = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
const std::string kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";  // VS16: 2 by Unicode
const std::string kPlusMinus = "\xC2\xB1";              // East Asian Ambiguous
const std::string kKi = "\xE0\xA4\x95\xE0\xA4\xBF";     // KA + vowel sign I: Other

GraphemeInfo info(const std::string& cluster) {
    return input::grapheme_info(cluster);
}

TerminalReport at(unsigned row, unsigned column) {
    return {input::ReportKind::CursorPosition, row, column};
}

// A frame of two rows, "> abc" and "de", cursor after "de".
frames::Frame two_rows() {
    return frames::make({"> abc", "de"}, 1, 3);
}

TEST(TerminalWidths, AsksAboutEachKindOnceBesideTheFrameAndLeavesNothing) {
    TerminalWidths widths;
    const frames::Frame frame = two_rows();
    EXPECT_EQ(widths.queries(frame, {24, 40}), "");  // nothing wanted
    ASSERT_EQ(info(kFamily).kind, ClusterKind::ZwjSequence);
    EXPECT_EQ(widths.width(kFamily, info(kFamily)), 2);
    EXPECT_EQ(widths.width(kCouple, info(kCouple)), 2);  // same kind: asked once
    EXPECT_EQ(widths.width(kHeart, info(kHeart)), 2);
    // On the row with most room ("de", the cursor's), from its first blank
    // column: the cursor and style saved, a reference position, each
    // cluster and the position after it, the probes erased, all restored.
    EXPECT_EQ(widths.queries(frame, {24, 40}),
              "\x1b"
              "7\x1b[m\x1b[3G\x1b[6n\x1b[3G" +
                  kFamily + "\x1b[6n\x1b[3G" + kHeart + "\x1b[6n\x1b[3G\x1b[K\x1b" + "8");
    EXPECT_TRUE(widths.awaiting());
    // Nothing more is asked while answers are awaited.
    widths.width(kPlusMinus, info(kPlusMinus));
    EXPECT_EQ(widths.queries(frame, {24, 40}), "");
}

TEST(TerminalWidths, MovesToTheRowWithRoomAndBack) {
    TerminalWidths widths;
    widths.width(kFamily, info(kFamily));
    const frames::Frame frame = frames::make({"ab", "a longer row", "the longest row"}, 2, 16);
    const std::string q = widths.queries(frame, {24, 40});
    EXPECT_EQ(q.substr(0, 13),
              "\x1b"
              "7\x1b[m\x1b[2A\x1b[3G");
}

TEST(TerminalWidths, ProbesGoPastWhatCharactersOfUnknownWidthMayTake) {
    // "> [" thumbs up with a skin tone "]": 6 columns by Unicode, but up to
    // 8 where the sequence is drawn apart. The probe starts after that.
    TerminalWidths widths;
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    widths.width(thumbs, info(thumbs));
    const frames::Frame frame = frames::make({"> [" + thumbs + "]"}, 0, 7);
    EXPECT_EQ(widths.queries(frame, {24, 40}).substr(0, 13),
              "\x1b"
              "7\x1b[m\x1b[9G\x1b[6n");
}

TEST(TerminalWidths, AnswersTeachARuleForTheKind) {
    struct Case {
        const char* name;
        std::string probe;  // the cluster asked about
        unsigned measured;  // columns between the answers
        std::string other;  // another cluster of the same kind
        int want_probe, want_other;
        bool redraw;
    };
    const std::vector<Case> cases = {
        {"joined, as Unicode says", kFamily, 2, kCouple, 2, 2, false},
        {"apart: each code point at its width", kFamily, 6, kCouple, 6, 4, true},
        {"VS16 ignored", kHeart, 1, "\xE2\x98\x80\xEF\xB8\x8F", 1, 1, true},
        {"ambiguous drawn wide", kPlusMinus, 2, "\xC2\xA7", 2, 2, true},
    };
    for (const Case& c : cases) {
        TerminalWidths widths;
        const frames::Frame frame = two_rows();
        widths.width(c.probe, info(c.probe));
        ASSERT_FALSE(widths.queries(frame, {24, 40}).empty()) << c.name;
        EXPECT_FALSE(widths.take(at(7, 3))) << c.name;
        EXPECT_EQ(widths.take(at(7, 3 + c.measured)), c.redraw) << c.name;
        EXPECT_FALSE(widths.awaiting()) << c.name;
        EXPECT_EQ(widths.width(c.probe, info(c.probe)), c.want_probe) << c.name;
        EXPECT_EQ(widths.width(c.other, info(c.other)), c.want_other) << c.name;
        EXPECT_EQ(widths.queries(frame, {24, 40}), "") << c.name << ": asked again";
    }
}

TEST(TerminalWidths, OtherClustersAreLearnedOneByOne) {
    TerminalWidths widths;
    const frames::Frame frame = two_rows();
    ASSERT_EQ(info(kKi).kind, ClusterKind::Other);
    const int unicode = info(kKi).width;
    widths.width(kKi, info(kKi));
    ASSERT_FALSE(widths.queries(frame, {24, 40}).empty());
    widths.take(at(1, 3));
    EXPECT_TRUE(widths.take(at(1, 3 + unicode + 1)));
    EXPECT_EQ(widths.width(kKi, info(kKi)), unicode + 1);
    // Another cluster of the kind is asked about on its own.
    const std::string ku = "\xE0\xA4\x95\xE0\xA5\x80";
    EXPECT_EQ(widths.width(ku, info(ku)), info(ku).width);
    EXPECT_NE(widths.queries(frame, {24, 40}).find(ku), std::string::npos);
}

TEST(TerminalWidths, AProbeThatWrappedOrNoAnswerLeavesTheUnicodeWidth) {
    TerminalWidths widths;
    const frames::Frame frame = two_rows();
    widths.width(kFamily, info(kFamily));
    widths.queries(frame, {24, 40});
    widths.take(at(7, 3));
    EXPECT_FALSE(widths.take(at(8, 2)));  // on the next row
    EXPECT_EQ(widths.width(kFamily, info(kFamily)), 2);

    // A terminal that never answers is asked once.
    TerminalWidths silent;
    silent.width(kFamily, info(kFamily));
    EXPECT_FALSE(silent.queries(frame, {24, 40}).empty());
    silent.width(kHeart, info(kHeart));
    EXPECT_EQ(silent.queries(frame, {24, 40}), "");
    EXPECT_EQ(silent.width(kFamily, info(kFamily)), 2);
    EXPECT_EQ(silent.width(kHeart, info(kHeart)), 2);
}

// When no row leaves room (a long line fills them all), the probes take the
// cursor's row from its first column and erase it; the caller draws the
// frame again. So a width is learned however long the line is.
TEST(TerminalWidths, WithoutRoomBesideAnyRowTheProbesTakeTheCursorsRow) {
    TerminalWidths widths;
    widths.width(kFamily, info(kFamily));
    // The family needs up to 2 columns a code point and one to spare: 11.
    const frames::Frame full = frames::make({"0123456789", "0123"}, 1, 5);
    EXPECT_EQ(widths.queries(full, {24, 14}),
              "\x1b"
              "7\x1b[m\x1b[1G\x1b[6n\x1b[1G" +
                  kFamily + "\x1b[6n\x1b[1G\x1b[K\x1b" + "8");
    EXPECT_TRUE(widths.took_a_row());
    // The answers teach the width as beside a row.
    EXPECT_FALSE(widths.take(at(2, 1)));
    EXPECT_TRUE(widths.take(at(2, 7)));
    EXPECT_EQ(widths.width(kFamily, info(kFamily)), 6);
    // The next frame asks nothing, and took no row.
    EXPECT_EQ(widths.queries(full, {24, 14}), "");
    EXPECT_FALSE(widths.took_a_row());

    // On the cursor's row, which need not be the last; beside a row with
    // room the frame is left alone.
    TerminalWidths other;
    other.width(kFamily, info(kFamily));
    const frames::Frame wide = frames::make({"0123456789", "0123456789"}, 0, 5);
    EXPECT_EQ(other.queries(wide, {24, 14}).substr(0, 13),
              "\x1b"
              "7\x1b[m\x1b[1G\x1b[6n");
    EXPECT_TRUE(other.took_a_row());
    TerminalWidths roomy;
    roomy.width(kFamily, info(kFamily));
    EXPECT_NE(roomy.queries(full, {24, 40}).find(kFamily), std::string::npos);
    EXPECT_FALSE(roomy.took_a_row());
}

TEST(TerminalWidths, NoQuestionWhereNoRowCanHoldAProbeOrInThePendingWrapState) {
    TerminalWidths widths;
    widths.width(kFamily, info(kFamily));
    // A window narrower than the family's probe.
    const frames::Frame narrow = frames::make({"0123456789"}, 0, 5);
    EXPECT_EQ(widths.queries(narrow, {24, 10}), "");
    EXPECT_FALSE(widths.took_a_row());
    const frames::Frame wrapped = frames::make({"01", "0123456789012345"}, 1, 17);
    EXPECT_EQ(widths.queries(wrapped, {24, 16}), "");
    // The cluster is still wanted for a frame with room.
    EXPECT_NE(widths.queries(narrow, {24, 40}).find(kFamily), std::string::npos);
}

TEST(TerminalWidths, UnaskedReportsAreIgnored) {
    TerminalWidths widths;
    EXPECT_FALSE(widths.take(at(3, 4)));
    EXPECT_FALSE(widths.take(TerminalReport{}));  // a status report
    widths.width(kFamily, info(kFamily));
    EXPECT_EQ(widths.width(kFamily, info(kFamily)), 2);
}

}  // namespace
