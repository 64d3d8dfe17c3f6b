#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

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
