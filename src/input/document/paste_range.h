// The text range that a clipboard read's result replaces: what the paste key
// and a typed "/clip" hand to the read they start.
#pragma once

#include <cstddef>

namespace input {

struct PasteRange {
    std::size_t start = 0;
    std::size_t length = 0;
};

}  // namespace input
