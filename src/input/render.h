// Draws frames in place on the terminal, rewriting only changed rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "input/layout.h"

namespace input {

class FrameRenderer {
  public:
    explicit FrameRenderer(int fd = 1) : fd_(fd) {}

    void draw(const ScreenFrame& frame);
    // Leaves the frame on screen and moves to the start of the line below it.
    void finish();
    // Forgets what is on screen: the next draw writes the whole frame,
    // starting at the cursor's line (after a suspend, for one).
    void invalidate();

    std::size_t height() const { return height_; }
    std::size_t cursor_row() const { return cursor_row_; }

  private:
    int fd_;
    std::vector<std::string> rows_;
    std::size_t height_ = 0;
    std::size_t cursor_row_ = 0;
    std::string pending_;  // the bytes of the draw being made
};

}  // namespace input
