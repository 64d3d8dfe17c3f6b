#include <gtest/gtest.h>

#include <algorithm>

#include "input/input.h"

TEST(Constants, HelpTextsHoldOneLineBreakBetweenTheirTwoLines) {
    for (const std::string* help : {&input::help_multiline_input, &input::help_multiline_edit,
                                    &input::help_multiline_input_autoreturn}) {
        EXPECT_EQ(std::count(help->begin(), help->end(), '\n'), 1) << *help;
        EXPECT_NE(help->find("to-end\nCtrl+Up/Down"), std::string::npos) << *help;
    }
}
