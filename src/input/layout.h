// Lays the prompt and the edit buffer out into terminal rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Where the layout of the edit text stands at the start of one of its rows:
// everything the rest of the layout depends on besides the text itself. A
// row starts at a character (after a line break or a word wrap), at the
// character that a cut at the width moved down (its overflow check and
// cursor marks already done on the row above), or inside a tab whose spaces
// reached the edge.
struct RowStart {
    enum class Kind : std::uint8_t { Fresh, AfterCut, TabRest };
    std::size_t offset = 0;  // display-text offset of the character
    SgrState style;
    Kind kind = Kind::Fresh;
    int spaces = 0;  // TabRest: the tab's spaces still to place
};

// The frames of one editor run, laid out incrementally: each gives exactly
// what compose_frame gives for the same input, but rows of the edit text are
// kept from frame to frame and only those that an edit can have changed are
// laid out again, from a row start before the edit. A frame lays out the
// rows it shows (those up to the cursor row, or the first screenful) and
// nothing below them.
//
// The caller reports every change of the buffer text through
// text_changed_from; changes of the paste blocks, the prompt and the
// terminal size are noticed here.
class LayoutCache {
  public:
    LayoutCache();
    ~LayoutCache();
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    // The buffer text may differ from the one of the last frame at `offset`
    // and after it; the bytes before `offset` are the same. Calls add up
    // until the next frame.
    void text_changed_from(std::size_t offset);

    // The frame of compose_frame(prompt, buffer, blocks, size). The reference
    // stays valid until the next call.
    const ScreenFrame& compose(const std::string& prompt, const EditBuffer& buffer,
                               const std::vector<PasteBlock>& blocks, TerminalSize size);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace input
