#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/input.h"

TEST(Constants, HelpTextsAreFourLinesWithinEightyColumnsNamingTheirKeys) {
    for (const std::string* help : {&input::help_multiline_input, &input::help_multiline_edit,
                                    &input::help_multiline_input_autoreturn}) {
        EXPECT_EQ(std::count(help->begin(), help->end(), '\n'), 3) << *help;
        std::istringstream lines(*help);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;  // ASCII: one column a byte
            EXPECT_FALSE(line.empty()) << *help;
        }
        EXPECT_NE(help->find("Ctrl+_: undo"), std::string::npos) << *help;
        EXPECT_NE(help->find("Ctrl+Y: paste deleted"), std::string::npos) << *help;
        EXPECT_NE(help->find("Up/Down: history"), std::string::npos) << *help;
        EXPECT_NE(help->find("Ctrl+R: search"), std::string::npos) << *help;
        EXPECT_NE(help->find("Ctrl+X Ctrl+E: editor"), std::string::npos) << *help;
        EXPECT_NE(help->find("Ctrl+L: clear"), std::string::npos) << *help;
    }
}

// With a width, the descriptions between the separators are packed into as
// few rows as fit; one wider than the width is broken at its blanks, a word
// wider than that cut.
TEST(Constants, HelpTextsReflowToAWidth) {
    struct Case {
        std::string help;
        int width;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a: b | c: d\ne: f", 11, "a: b | c: d\ne: f"},
        {"a: b | c: d\ne: f", 10, "a: b\nc: d\ne: f"},
        {"a: b | c: d\ne: f", 18, "a: b | c: d | e: f"},
        {"a: b | c: d\ne: f", 80, "a: b | c: d | e: f"},
        {"key: one two three | x: y", 9, "key: one\ntwo three\nx: y"},
        {"key: abcdefghij | x", 4, "key:\nabcd\nefgh\nij\nx"},
        {"a | b", 1, "a\nb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input::help_text(c.help, c.width), c.want) << c.help << " at " << c.width;
    }
    EXPECT_EQ(input::help_text(input::help_multiline_edit, std::nullopt),
              input::help_multiline_edit);
    EXPECT_THROW(input::help_text(input::help_multiline_edit, 0), std::invalid_argument);
    // The real texts at 60 columns: every row fits, no description is cut,
    // and they come in their order.
    for (const std::string* help : {&input::help_multiline_input, &input::help_multiline_edit,
                                    &input::help_multiline_input_autoreturn}) {
        const std::string flowed = input::help_text(*help, 60);
        std::istringstream rows(flowed);
        std::string joined;
        for (std::string row; std::getline(rows, row);) {
            EXPECT_LE(row.size(), 60u) << row;
            joined += (joined.empty() ? "" : " | ") + row;
        }
        std::string expected;
        for (char ch : *help) expected += ch == '\n' ? std::string(" | ") : std::string(1, ch);
        EXPECT_EQ(joined, expected);
    }
}
