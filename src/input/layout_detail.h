// Pieces of the screen layout shared by the from-scratch layout of
// compose_frame and the incremental one of LayoutCache.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "input/layout.h"

namespace input::detail {

inline constexpr const char* kReset = "\x1b[0m";

// Applies the parameters of one "ESC [ ... m" sequence to `style`.
void apply_sgr(std::string_view params, SgrState& style);

// Whether any code point of [begin, end) is drawn as an emoji.
bool has_emoji(std::string_view text, std::size_t begin, std::size_t end);

// Appends buffer bytes to the display text. An ESC typed or pasted into the
// buffer is shown as "?", so that the text cannot send control sequences to
// the terminal; one byte replaces one byte, so offsets stay the same.
void append_buffer_bytes(std::string& display, std::string_view bytes);

// How far past the end of a character deciding where it ends can read: the
// code point after it (up to 4 bytes), and whether the text ends there.
inline constexpr std::size_t kLookahead = 5;

// Display widths of the bytes 0x20-0x7E, as cluster_width gives them under
// the current locale.
using AsciiWidths = std::array<int, 0x80>;
AsciiWidths ascii_widths();

// The outcome of laying out one row.
struct RowResult {
    bool ended = false;  // the text ended on this row
    RowStart next;       // the start of the next row, unless ended
    // The row and the next row start depend on no byte at or after this
    // offset (the text's size plus one when the text ended on the row).
    std::size_t reach = 0;
    int column = 1;  // where the next character would go, when ended
    bool marked = false;
    int mark_column = 1;  // the cursor's column, when the row marked it
};

// Lays out the row of `text` that begins at `start`, appending to `row`,
// which holds what the row begins with (the prompt's last row for the first
// row of the edit text, the re-open sequence of the style for later rows);
// `column` is where its first character goes and `reach` how far the rows
// before it read. With `track_cursor`, notes where the byte offset `cursor`
// is drawn on this row, as lay_out marks it.
RowResult lay_out_row(std::string_view text, const RowStart& start, std::size_t reach, int column,
                      int width, std::string& row, const AsciiWidths& ascii, bool track_cursor,
                      std::size_t cursor);

}  // namespace input::detail
