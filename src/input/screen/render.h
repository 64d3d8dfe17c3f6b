// Turns frames of cells into the bytes that draw them in place on the
// terminal, rewriting only what changed. Pure over values: the renderer never touches
// a descriptor; the caller writes what it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/screen/screen.h"
#include "input/text/cluster_width.h"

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
    // The bytes that erase the frame and leave the cursor where it starts,
    // on a screen as it was before the frame (before the terminal is lent
    // to another program); the next draw writes the whole frame there.
    const std::string& erase();
    // The bytes that clear the screen and leave the cursor at its top left;
    // the next draw writes the whole frame there (Ctrl+L).
    const std::string& clear_screen();
    // The bytes that print `text` above the frame, each line from the left
    // edge, and leave the frame as it was. A text that does not end with a
    // line feed leaves its line open: the next text continues it on the same
    // row, and wraps as the terminal wraps any text (`widths` measures its
    // clusters, as the layout's do). The frame moves down by the rows the
    // text takes (rows are inserted above it: nothing of the frame is
    // written again), or, for text of more rows than the screen has room
    // for, the text goes where the frame starts and the next draw writes the
    // whole frame below it. Colours the text sets end with it. Text on the
    // open row alone costs the text and about a dozen bytes.
    const std::string& print_above(std::string_view text, const ClusterWidth& widths = {});
    // The terminal drew some characters at other widths than the frames
    // said (the widths were learned since), so the columns of what is on
    // screen are not to be trusted: the next draw writes every row of the
    // frame whole and erases the rest of each, moving by absolute columns.
    void widths_changed();
    // Row `row` of the frame (0 for its first) was written over and erased
    // by someone else, the cursor put back where it was: the next draw
    // writes that row whole.
    void row_overwritten(std::size_t row);

    // Whether the terminal takes synchronized output (mode 2026): a draw
    // that rewrites more than one row is then wrapped in it, so that the
    // frame appears at once.
    void set_synchronized(bool on) { synchronized_ = on; }

    std::size_t height() const { return height_; }
    std::size_t cursor_row() const { return cursor_row_; }

  private:
    // One row as the terminal shows it.
    struct Row : ScreenRow {
        std::uint32_t tail = 0;  // the background of the blank cells after the cells
        // Whether the row on screen is known: rows below the frame that the
        // renderer has not drawn may hold anything.
        bool known = true;
    };

    void set_pen(const Style& pen);
    void move_to(std::size_t row, std::uint32_t column);
    void repair(TerminalSize size);
    std::size_t rows_above_cursor(int new_width) const;
    void scroll_for(const ScreenFrame& frame);
    void update_row(std::size_t index, const ScreenRow& fresh);

    LineReflow reflow_;
    bool synchronized_ = false;
    std::size_t rows_written_ = 0;  // rows the draw so far wrote to
    TerminalSize size_{};
    bool drawn_ = false;       // a frame is on screen
    std::vector<Row> screen_;  // the rows from the frame's first one down, as shown
    std::size_t height_ = 0;   // rows of the frame last drawn
    std::size_t cursor_row_ = 0;
    // Where the terminal cursor is: a row of screen_ and a column, W + 1 for
    // the pending-wrap state after the last column was written, 0 unknown.
    std::size_t at_row_ = 0;
    std::uint32_t at_column_ = 0;
    Style pen_;        // the terminal's style as far as this renderer set it
    Style frame_end_;  // the style after the whole frame, as a full draw leaves it
    // A line printed above the frame and left open, on the row right above
    // the frame's first row, and the columns it takes on that row.
    bool open_ = false;
    std::uint32_t open_column_ = 0;
    std::string out_;
};

}  // namespace input
