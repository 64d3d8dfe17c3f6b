// Turns frames into the bytes that draw them in place on the terminal,
// rewriting only what changed. Pure over values: the renderer never touches
// a descriptor; the caller writes what it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/layout.h"

namespace input {

// What a terminal does with the lines on its screen when its width changes.
enum class LineReflow : std::uint8_t {
    // Soft-wrapped lines are joined and wrapped again at the new width; a
    // hard line end stays a line end (tmux, VTE, kitty, Konsole, iTerm2).
    Rewraps,
    // Every row stays a row: cut at a narrower width, padded at a wider one
    // (xterm, the Linux console).
    Keeps,
};

// The behaviour of the terminal the program runs in, told from the values of
// TMUX, XTERM_VERSION and TERM (null when unset).
LineReflow line_reflow_for(const char* tmux, const char* xterm_version, const char* term);
// The same from the environment.
LineReflow line_reflow_from_environment();

// The SGR state of the terminal: what the next character is drawn with.
struct Pen {
    std::uint16_t attributes = 0;  // bold, dim, italic, underline, blink, reverse, hidden, strike
    std::uint32_t foreground = 0;  // 0: default; else a kind in the top byte and a value
    std::uint32_t background = 0;
    std::uint32_t extra = 0;  // interned list of SGR parameters not modelled here; 0: none
    friend bool operator==(const Pen&, const Pen&) = default;
};

class FrameRenderer {
  public:
    explicit FrameRenderer(LineReflow reflow = LineReflow::Rewraps) : reflow_(reflow) {}

    // The bytes that show `frame` in place of the frame drawn before, on a
    // terminal of `size`. A size other than the last one repairs the screen
    // first. The reference stays valid until the next call.
    const std::string& draw(const ScreenFrame& frame, TerminalSize size);
    // The bytes that leave the frame on screen and move to the start of the
    // line below it; the next draw starts a new frame there.
    const std::string& finish();
    // Forgets what is on screen, as finish() does but writing nothing: the
    // next draw writes the whole frame from the cursor's line (after the run
    // gave the terminal away for a suspend, for one).
    void invalidate();

    std::size_t height() const { return height_; }
    std::size_t cursor_row() const { return cursor_row_; }

    // One drawn cell: the bytes from the end of the cell before, that is the
    // control sequences before the character (from `begin`), the character
    // (from `glyph`) and any zero-width characters after it; its column and
    // width; the pen its character is drawn with and the pen after its bytes.
    struct Cell {
        std::uint32_t begin = 0, glyph = 0, end = 0;
        std::uint32_t column = 1;
        std::uint32_t width = 0;
        bool plain_prefix = true;  // only SGR sequences before the character
        Pen glyph_pen, pen;
    };
    // One row as the terminal shows it.
    struct Row {
        std::string bytes;
        std::vector<Cell> cells;
        Pen start, end;           // the pen before and after its bytes
        std::uint32_t width = 0;  // columns used
        std::uint32_t tail = 0;   // the background of the blank cells after them
        bool plain_tail = true;   // only SGR sequences after the last cell
        // Whether the row on screen is known: rows below the frame that the
        // renderer has not drawn may hold anything.
        bool known = true;
    };

  private:
    Row parse(std::string_view bytes, const Pen& start, const Row* old) const;
    void apply_sgr(std::string_view params, Pen& pen) const;
    std::string pen_bytes(const Pen& pen) const;
    void set_pen(const Pen& pen);
    void move_to(std::size_t row, std::uint32_t column);
    void repair(TerminalSize size);
    std::size_t rows_above_cursor(int new_width) const;
    void scroll_for(const ScreenFrame& frame);
    void update_row(std::size_t index, Row fresh);
    std::uint32_t intern(const std::string& params) const;

    LineReflow reflow_;
    TerminalSize size_{};
    bool drawn_ = false;       // a frame is on screen
    std::vector<Row> screen_;  // the rows from the frame's first one down, as shown
    std::size_t height_ = 0;   // rows of the frame last drawn
    std::size_t cursor_row_ = 0;
    // Where the terminal cursor is: a row of screen_ and a column, W + 1 for
    // the pending-wrap state after the last column was written, 0 unknown.
    std::size_t at_row_ = 0;
    std::uint32_t at_column_ = 0;
    Pen pen_;        // the terminal's pen as far as this renderer set it
    Pen frame_end_;  // the pen after the whole frame, as a full draw leaves it
    std::string out_;
    mutable std::vector<std::string> extras_{""};
    mutable std::unordered_map<std::string, std::uint32_t> extra_ids_{{"", 0}};
};

}  // namespace input
