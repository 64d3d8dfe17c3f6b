// Draws frames in place: every frame is written over the previous one,
// starting from the previous frame's first row, and only rows whose bytes
// changed are rewritten. Each piece goes out in its own write.
#include "input/render.h"

#include <algorithm>

#include "input/io.h"

namespace input {
namespace {

std::string cursor_move(std::size_t n, char direction) {
    return "\x1b[" + std::to_string(n) + direction;
}

}  // namespace

void FrameRenderer::draw(const ScreenFrame& frame) {
    write_all("\r", fd_);
    if (cursor_row_ > 0) write_all(cursor_move(cursor_row_, 'A'), fd_);

    const std::size_t count = std::max(frame.rows.size(), height_);
    static const std::string empty;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& fresh = i < frame.rows.size() ? frame.rows[i] : empty;
        const std::string& old = i < rows_.size() ? rows_[i] : empty;
        if (fresh != old) {
            if (!fresh.empty()) write_all(fresh, fd_);
            write_all("\x1b[K", fd_);
        }
        if (i + 1 < count) write_all("\n\r", fd_);
    }

    write_all("\r", fd_);
    if (count > 1) write_all(cursor_move(count - 1, 'A'), fd_);
    if (frame.cursor_row > 0) write_all(cursor_move(frame.cursor_row, 'B'), fd_);
    write_all(cursor_move(frame.cursor_col, 'G'), fd_);

    // Remembered only once everything is out, so a failed write leaves the
    // previous frame as the reference for the next draw.
    rows_ = frame.rows;
    height_ = frame.rows.size();
    cursor_row_ = frame.cursor_row;
}

void FrameRenderer::finish() {
    if (height_ > 0) {
        const std::size_t last = height_ - 1;
        if (cursor_row_ < last) write_all(cursor_move(last - cursor_row_, 'B'), fd_);
        if (cursor_row_ > last) write_all(cursor_move(cursor_row_ - last, 'A'), fd_);
        write_all("\x1b[999G", fd_);
    }
    write_all("\r\n", fd_);
    rows_.clear();
    height_ = 0;
    cursor_row_ = 0;
}

}  // namespace input
