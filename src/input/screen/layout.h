// Lays the prompt and the edited text out into terminal rows.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/document/buffer.h"
#include "input/screen/screen.h"
#include "input/text/cluster_width.h"

namespace input {

// The frames of one editor run. A frame is made of cells (screen.h), laid
// out once here: the prompt's control sequences are read here and nowhere
// after. A frame shows the prompt and then the edited text, with each paste block replaced by its
// label, wrapped at the window's width (at the last space of a row, or cut at the width), styles
// closed and re-opened across row breaks, and nothing that would steer the
// terminal: control bytes and invalid UTF-8 show as "?", and of the prompt
// only well-formed control sequences are passed on. Every grapheme cluster
// is drawn as itself at its width.
//
// When the frame is taller than the window, a view of the window's height
// is shown. It stays where it is while the cursor moves inside it, scrolls
// by the least amount that keeps the cursor row on screen, never leaves
// blank rows below the text, and after a change of width keeps the cursor
// on the screen row where it was. A fresh cache shows the first screenful,
// or the one that ends at the cursor row.
//
// Rows are kept from frame to frame and only those that an edit can have
// changed are laid out again; a frame lays out no row below the view. The
// caller reports every change of the text through text_changed_from;
// changes of the paste blocks, the prompt and the size are noticed here.
class LayoutCache {
  public:
    // Clusters of the kinds on which terminals disagree are measured with
    // `width`; without one, and all other clusters, by the Unicode rules.
    explicit LayoutCache(ClusterWidth width = {});
    ~LayoutCache();
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    // The text may differ from the one of the last frame at `offset` and
    // after it; the bytes before `offset` are the same. Calls add up until
    // the next frame.
    void text_changed_from(std::size_t offset);

    // The width function answers differently from now on: the next frame
    // is laid out afresh, with the cursor kept on its window row.
    void widths_changed();

    // The frame for `text` with the cursor at byte offset `cursor` and
    // `blocks` ordered by start. `below` (empty: none) is shown under the
    // text, laid out and read as a prompt is: its rows stay at the bottom of
    // the frame while the text scrolls in the rows above them, and are left
    // out when the window has no row for the text besides them. The frame
    // and its rows stay valid until the next call.
    const ScreenFrame& compose(std::string_view prompt, std::string_view text, std::size_t cursor,
                               std::span<const PasteBlock> blocks, TerminalSize size,
                               std::string_view below = {});

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace input
