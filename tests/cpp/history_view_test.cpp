// What a history search shows: its row under the text and the mark over the
// found part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/features/history_view.h"

namespace {

using input::HistoryRecall;

TEST(HistoryView, SearchStatusRow) {
    struct Case {
        const char* name;
        std::vector<std::string> typed;
        int older;  // Ctrl+R presses after typing
        std::string want;
    };
    // Every row starts with "search:" in bold, then one space and the query.
    const std::string bold = "\x1b[1msearch:\x1b[22m ";
    const std::vector<Case> cases = {
        {"no query yet", {}, 0, bold},
        {"a match", {"gi", "t"}, 0, bold + "git"},
        {"an older match", {"git"}, 1, bold + "git"},
        {"no older match", {"git"}, 2, bold + "git  (no older match)"},
        {"no match", {"gix"}, 0, bold + "gix  (no match)"},
        {"controls of a pasted query", {"a\nb\tc\x1b[1m\x07"}, 0, bold + "a b c?[1m?  (no match)"},
    };
    for (const Case& c : cases) {
        // Oldest first, so "git" first finds "git status", one Ctrl+R reaches "git add", and a
        // second finds nothing older, which the row adds as "(no older match)".
        HistoryRecall history({"git add", "git status", "make"});
        history.search_start({});
        for (const std::string& text : c.typed) history.search_type(text);
        for (int i = 0; i < c.older; ++i) history.search_older();
        EXPECT_EQ(input::search_status(history), c.want) << c.name;
    }
}

TEST(HistoryView, FoundPartIsMarkedInReverseVideo) {
    // "say " takes bytes 0 to 3; the colour code (5 bytes), "é" (2), "t" (1) and "é" (2) make the
    // 10 bytes from byte 4 that the mark covers.
    const std::string entry = "say \x1b[31m\xC3\xA9t\xC3\xA9 twice";
    const input::PasteBlock mark = input::found_mark(entry, {3, 4, 10});
    EXPECT_EQ(mark.start, 4u);
    EXPECT_EQ(mark.length, 10u);
    EXPECT_FALSE(mark.loading);
    // The label is those bytes with the entry's ESC shown as "?", between reverse video on and
    // off.
    EXPECT_EQ(mark.label, "\x1b[7m?[31m\xC3\xA9t\xC3\xA9\x1b[27m");
}

}  // namespace
