// The history recall model as tables: each case is a run of steps from the
// draft, each step followed by what the editor would show.
//
// A state is written "@P text" outside a search, P the place (an entry's
// index, or d for the draft) and | the cursor; and "?QUERY text" during a
// search, ! after the query when the search failed, [ ] around the found
// part.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "input/features/history_recall.h"

namespace {

using namespace input;

// The entries, oldest first: index 0 is "café" and index 4, "git commit", is the newest, which the
// first Up shows. "café" holds a two-byte character so that a search for "é" and the backspace
// after it work on whole characters, and the entry with a line break shows where the cursor lands
// on each way in.
const std::vector<std::string> kEntries = {"café", "ls", "git status", "echo one\ntwo",
                                           "git commit"};

// Each op is one call in apply; Edit alone changes the shown text without recall, as typing would.
enum class Op { Up, Down, Edit, Search, Type, Back, Again, Accept, Cancel };

struct Step {
    Op op;
    std::string arg;  // the text of Edit (added at the end) and Type
    // The state right after this step, written as the header describes.
    std::string expected;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Outside a search, the text is split at the cursor's byte offset and "|" goes between; the place
// is "d" at the draft, else position(). During a search, the bytes at the match's offset and
// length are bracketed: query "git" on "git commit" with offset 0 and length 3 gives "?git [git]
// commit", and a failed search puts "!" right after the query.
std::string state(const HistoryRecall& recall, const RecallText& shown) {
    if (!recall.searching()) {
        const std::string_view text = shown.text;
        const std::string place = recall.at_draft() ? "d" : std::to_string(recall.position());
        return "@" + place + " " + std::string(text.substr(0, shown.cursor)) + "|" +
               std::string(text.substr(shown.cursor));
    }
    std::string text(recall.search_shown());
    // With no match the shown text stands unmarked, as in "? dr" for the empty query over the
    // draft.
    if (const auto match = recall.search_match()) {
        const std::string_view all = text;
        text = std::string(all.substr(0, match->offset)) + "[" +
               std::string(all.substr(match->offset, match->length)) + "]" +
               std::string(all.substr(match->offset + match->length));
    }
    return "?" + recall.search_query() + (recall.search_failed() ? "!" : "") + " " + text;
}

// Up and Down hand recall the shown text, so the edit made at the place being left is kept for it;
// Accept and Cancel replace the shown text whole with what recall gives back.
void apply(HistoryRecall& recall, RecallText& shown, const Step& step) {
    switch (step.op) {
        case Op::Up:
            recall.older(shown);
            break;
        case Op::Down:
            recall.newer(shown);
            break;
        case Op::Edit:
            shown.text += step.arg;
            // The cursor is a byte offset, set to the end so that state puts "|" after the
            // appended text.
            shown.cursor = shown.text.size();
            break;
        case Op::Search:
            recall.search_start(shown);
            break;
        case Op::Type:
            recall.search_type(step.arg);
            break;
        case Op::Back:
            recall.search_backspace();
            break;
        case Op::Again:
            recall.search_older();
            break;
        case Op::Accept:
            shown = recall.search_accept();
            break;
        case Op::Cancel:
            shown = recall.search_cancel();
            break;
    }
}

// Each case starts from a fresh recall over kEntries and the draft "dr" with its cursor after "d",
// which state writes as "@d d|r".
const Case kCases[] = {
    {"up and down through the entries and back to the draft",
     {{Op::Up, "", "@4 git commit|"},
      {Op::Up, "", "@3 echo one\ntwo|"},
      {Op::Up, "", "@2 git status|"},
      {Op::Up, "", "@1 ls|"},
      {Op::Up, "", "@0 café|"},
      {Op::Up, "", "@0 café|"},  // the oldest stays
      {Op::Down, "", "@1 ls|"},
      {Op::Down, "", "@2 git status|"},
      {Op::Down, "", "@3 echo one|\ntwo"},  // down lands on the first row
      {Op::Down, "", "@4 git commit|"},
      {Op::Down, "", "@d d|r"},
      {Op::Down, "", "@d d|r"}}},
    {"edits to recalled entries and the draft last the run",
     {{Op::Edit, "aft", "@d draft|"},
      {Op::Up, "", "@4 git commit|"},
      {Op::Edit, " -m x", "@4 git commit -m x|"},
      {Op::Up, "", "@3 echo one\ntwo|"},
      {Op::Edit, "!", "@3 echo one\ntwo!|"},
      {Op::Up, "", "@2 git status|"},
      {Op::Down, "", "@3 echo one|\ntwo!"},
      {Op::Down, "", "@4 git commit -m x|"},
      {Op::Down, "", "@d draft|"},
      {Op::Up, "", "@4 git commit -m x|"}}},
    {"search narrows, finds older matches, widens and is accepted",
     {{Op::Search, "", "? dr"},
      {Op::Type, "git", "?git [git] commit"},
      {Op::Again, "", "?git [git] status"},
      {Op::Again, "", "?git! [git] status"},  // no older match: it stays
      {Op::Back, "", "?gi [gi]t commit"},
      {Op::Accept, "", "@4 git commit|"},
      {Op::Down, "", "@d d|r"}}},
    {"backspace goes back to the match of the shorter query",
     {{Op::Search, "", "? dr"},
      {Op::Type, "e", "?e [e]cho one\ntwo"},
      {Op::Type, "c", "?ec [ec]ho one\ntwo"},
      {Op::Again, "", "?ec! [ec]ho one\ntwo"},
      {Op::Type, "x", "?ecx! dr"},  // no match shows the draft
      {Op::Back, "", "?ec! [ec]ho one\ntwo"},
      {Op::Back, "", "?e [e]cho one\ntwo"},
      {Op::Type, "é", "?eé! dr"},
      {Op::Back, "", "?e [e]cho one\ntwo"},  // the whole character goes
      {Op::Back, "", "? dr"},
      {Op::Back, "", "? dr"},
      {Op::Cancel, "", "@d d|r"}}},
    {"typing narrows from the current match, not from the newest",
     {{Op::Search, "", "? dr"},
      {Op::Type, "s", "?s git [s]tatus"},
      {Op::Again, "", "?s l[s]"},
      {Op::Type, "t", "?st! dr"}}},
    {"accepting no match leaves the draft",
     {{Op::Search, "", "? dr"}, {Op::Type, "zzz", "?zzz! dr"}, {Op::Accept, "", "@d d|r"}}},
    {"ctrl+r on an empty query takes up the previous query",
     {{Op::Search, "", "? dr"},
      {Op::Again, "", "? dr"},  // no previous query yet
      {Op::Type, "é", "?é caf[é]"},
      {Op::Cancel, "", "@d d|r"},
      {Op::Search, "", "? dr"},
      {Op::Again, "", "?é caf[é]"},
      {Op::Accept, "", "@0 café|"}}},
    {"a search from a recalled entry keeps its edit for its place",
     {{Op::Up, "", "@4 git commit|"},
      {Op::Edit, "!", "@4 git commit!|"},
      {Op::Search, "", "? git commit!"},
      {Op::Type, "ls", "?ls [ls]"},
      {Op::Accept, "", "@1 ls|"},
      {Op::Down, "", "@2 git status|"},
      {Op::Down, "", "@3 echo one|\ntwo"},
      {Op::Down, "", "@4 git commit!|"}}},
    {"cancel returns to the place the search started from",
     {{Op::Up, "", "@4 git commit|"},
      {Op::Search, "", "? git commit"},
      {Op::Type, "ls", "?ls [ls]"},
      {Op::Cancel, "", "@4 git commit|"},
      {Op::Up, "", "@3 echo one\ntwo|"}}},
    {"up and down wait while a search runs",
     {{Op::Search, "", "? dr"},
      {Op::Up, "", "? dr"},
      {Op::Type, "ls", "?ls [ls]"},
      {Op::Down, "", "?ls [ls]"}}},
};

TEST(HistoryRecall, Runs) {
    for (const Case& c : kCases) {
        HistoryRecall recall(kEntries);
        // The text, the cursor's byte offset and the blocks, none here.
        RecallText shown{"dr", 1, {}};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            apply(recall, shown, c.steps[i]);
            // ASSERT ends the whole test at the first wrong step, so later cases run only once
            // every step before them matches; the message names the case and the step counted from
            // 1.
            ASSERT_EQ(state(recall, shown), c.steps[i].expected) << c.name << ", step " << i + 1;
        }
        // Edits to recalled entries and accepted searches must leave the stored entries as they
        // were.
        EXPECT_EQ(recall.entries(), kEntries) << c.name;
    }
}

// The block starts at byte 2 with length 10, covering "0123456789". An entry shows no blocks, and
// after two Ups and two Downs the draft returns with its text, cursor 1 and block; a further newer
// call fails, since the draft is the newest place.
TEST(HistoryRecall, DraftComesBackWithItsCursorAndBlocks) {
    HistoryRecall recall(kEntries);
    const Blocks blocks = {{2, 10, "[10 chars]"}};
    RecallText shown{"a\n0123456789\nb", 1, blocks};
    ASSERT_TRUE(recall.older(shown));
    EXPECT_TRUE(shown.blocks.empty());
    ASSERT_TRUE(recall.older(shown));
    ASSERT_TRUE(recall.newer(shown));
    ASSERT_TRUE(recall.newer(shown));
    EXPECT_EQ(shown.text, "a\n0123456789\nb");
    EXPECT_EQ(shown.cursor, 1u);
    ASSERT_EQ(shown.blocks.size(), 1u);
    EXPECT_EQ(shown.blocks[0].start, 2u);
    EXPECT_EQ(shown.blocks[0].label, "[10 chars]");
    EXPECT_FALSE(recall.newer(shown));
}

// With no entries both moves fail and any query fails; accepting then gives back the text the
// search began from.
TEST(HistoryRecall, NoEntries) {
    HistoryRecall recall({});
    RecallText shown{"x", 1, {}};
    EXPECT_FALSE(recall.older(shown));
    EXPECT_FALSE(recall.newer(shown));
    recall.search_start(shown);
    recall.search_type("x");
    EXPECT_TRUE(recall.search_failed());
    EXPECT_EQ(recall.search_accept().text, "x");
}

}  // namespace
