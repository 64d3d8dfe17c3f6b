// Lays the prompt and the edit buffer out into terminal rows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/buffer.h"

namespace input {

struct ScreenFrame {
    std::vector<std::string> rows;  // never empty; rows may carry SGR sequences
    std::size_t cursor_row = 0;     // 0-based
    std::size_t cursor_col = 1;     // 1-based
};

// The text style in force while laying out.
struct SgrState {
    bool bold = false;
    bool dim = false;
    int color = -1;  // -1: none; else 30-37 or 90-97
    bool active() const { return bold || dim || color >= 0; }
};

// The last word-wrap opportunity of the current pass.
struct WrapPoint {
    std::size_t row_length = 0;
    std::size_t resume = 0;
    SgrState style;
};

struct TerminalSize {
    int rows = 24;
    int columns = 80;
};

// The size of the terminal on `fd` (TIOCGWINSZ), with the editor's fallbacks:
// 24x80 when the query fails, 24 rows / 80 columns for a zero, and at least
// 10 columns.
TerminalSize terminal_size(int fd = 1);

class RowLayout {
public:
    explicit RowLayout(int width);

    void new_row();
    void lay_out(std::string_view text, bool track_cursor, std::size_t cursor);

    ScreenFrame frame;
    int column = 1;
    int width;
};

std::string sgr_reopen(const SgrState& style);

// Builds the frame for the current turn; the terminal size is read from
// descriptor 1.
ScreenFrame compose_frame(const std::string& prompt, const EditBuffer& buffer,
                          const std::vector<PasteBlock>& blocks);
// The same with the terminal size given.
ScreenFrame compose_frame(const std::string& prompt, const EditBuffer& buffer,
                          const std::vector<PasteBlock>& blocks, TerminalSize size);

}  // namespace input
