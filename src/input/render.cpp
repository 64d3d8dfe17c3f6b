// Draws frames in place: every frame is written over the previous one,
// starting from the previous frame's first row, and only rows whose bytes
// changed are rewritten. The pieces of one draw are assembled first and go
// out in a single write, so the terminal gets them in one go.
#include "input/render.h"

#include <algorithm>

#include "input/terminal.h"

namespace input {
namespace {

void append_move(std::string& out, std::size_t n, char direction) {
    out += "\x1b[";
    out += std::to_string(n);
    out += direction;
}

}  // namespace

void FrameRenderer::draw(const ScreenFrame& frame) {
    std::string& out = pending_;
    out.clear();
    out += '\r';
    if (cursor_row_ > 0) append_move(out, cursor_row_, 'A');

    const std::size_t count = std::max(frame.rows.size(), height_);
    static const std::string empty;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& fresh = i < frame.rows.size() ? frame.rows[i] : empty;
        const std::string& old = i < rows_.size() ? rows_[i] : empty;
        if (fresh != old) {
            out += fresh;
            out += "\x1b[K";
        }
        if (i + 1 < count) out += "\n\r";
    }

    out += '\r';
    if (count > 1) append_move(out, count - 1, 'A');
    if (frame.cursor_row > 0) append_move(out, frame.cursor_row, 'B');
    append_move(out, frame.cursor_col, 'G');
    write_all(out, fd_);

    // Remembered only once everything is out, so a failed write leaves the
    // previous frame as the reference for the next draw. Assigning row by
    // row keeps the storage of the rows remembered before.
    rows_.resize(frame.rows.size());
    for (std::size_t i = 0; i < frame.rows.size(); ++i) rows_[i] = frame.rows[i];
    height_ = frame.rows.size();
    cursor_row_ = frame.cursor_row;
}

void FrameRenderer::invalidate() {
    rows_.clear();
    height_ = 0;
    cursor_row_ = 0;
}

void FrameRenderer::finish() {
    std::string out;
    if (height_ > 0) {
        const std::size_t last = height_ - 1;
        if (cursor_row_ < last) append_move(out, last - cursor_row_, 'B');
        if (cursor_row_ > last) append_move(out, cursor_row_ - last, 'A');
        out += "\x1b[999G";
    }
    out += "\r\n";
    write_all(out, fd_);
    rows_.clear();
    height_ = 0;
    cursor_row_ = 0;
}

}  // namespace input
