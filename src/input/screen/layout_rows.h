// The rules of the screen layout, one row at a time, and the display-text
// mapping that makes the edited text safe to show. LayoutCache (layout.h)
// is built on these; they are declared here so that they can be tested as
// tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/screen/escapes.h"
#include "input/screen/screen.h"
#include "input/text/cluster_width.h"
#include "input/text/grapheme.h"

namespace input::detail {

using esc::kReset;

// Of a style, the parts the layout closes at a row break and opens again on
// the next row: bold, dim and a foreground of the 16 basic colours.
bool reopened(const Style& style);

// The sequence that re-establishes those parts at the start of a row: "ESC [",
// "1" bold, "2" dim, the colour as 30-37 or 90-97, joined by ";", "m". Empty
// when there are none.
std::string sgr_reopen(const Style& style);

// Appends bytes [from, end) of `piece`, a stretch of the edited text between
// paste blocks, to the display text. What would steer the terminal instead
// of showing becomes "?", one byte for one so that offsets stay: the C0
// controls other than TAB, LF and CR (which the layout turns into spaces and
// row breaks), ESC among them, and every byte 0x80-0x9F that is not part of
// a well-formed UTF-8 sequence of the piece (a C1 control to a terminal
// that takes 8-bit controls: 0x9B is a CSI). Whether a byte is part of one
// depends on up to three bytes before it.
void append_text_bytes(std::string& display, std::string_view piece, std::size_t from);
// The offset of the first byte at or after `from` of `piece` that
// append_text_bytes shows as "?"; npos when there is none, and the piece
// from `from` on is shown as it is.
std::size_t first_replaced_byte(std::string_view piece, std::size_t from);
inline constexpr std::size_t kMappingLookbehind = 3;

// Appends a paste block's label to the display text. Its colour sequences
// stay; an ESC that does not begin a well-formed control sequence within the
// label becomes "?", so that no sequence runs on into the text after it.
void append_label(std::string& display, std::string_view label);

// How far past the end of a character deciding where it ends can read: the
// code point after it (up to 4 bytes), and whether the text ends there.
inline constexpr std::size_t kLookahead = 5;

// The width of the cluster `cluster` (g: where it ends, its Unicode width
// and kind): `width`'s answer for a kind on which terminals disagree, when
// there is a `width`; else the Unicode width.
int cluster_width(std::string_view cluster, const Grapheme& g, const ClusterWidth& width);

// Runs of zero-width clusters that a pass stepped over onto a full cell,
// where they draw nothing (RowBuilder::full), remembered so that the next
// pass over the same bytes goes past them at once: a key typed onto the end
// of a long run (marks stacked on one letter, zero width spaces) then costs
// the same however many came before it. A run is known from its first
// cluster as far as its last remembered point, one every kStride bytes or
// more; only what a pass reads is remembered, and only the latest kMaxRuns
// runs that passes stepped over.
class ZeroWidthRuns {
  public:
    // The display text may differ from `from` on: what was read there is
    // forgotten.
    void text_changed_from(std::size_t from);

    // The end of the clusters of width 0 in `text` from `start`, a cluster
    // boundary at which a pass stands with its cell full.
    std::size_t skip(std::string_view text, std::size_t start);

  private:
    static constexpr std::size_t kStride = 256;
    static constexpr std::size_t kMaxRuns = 8;
    struct Run {
        std::size_t start = 0;
        // Cluster boundaries, ascending: the clusters from `start` to each
        // are all of width 0.
        std::vector<std::size_t> points;
    };
    std::vector<Run> runs_;  // the most recently used first
};

// Where a layout pass stands at the start of one of its rows: everything the
// rest of the pass depends on besides the text itself. A row starts at a
// character (after a line break or a word wrap), at the character that a cut
// at the width moved down (its overflow check and cursor marks already done
// on the row above), or inside a tab whose spaces reached the edge.
struct RowStart {
    enum class Kind : std::uint8_t { Fresh, AfterCut, TabRest };
    std::size_t offset = 0;  // text offset of the character
    Style style;             // the style in force, as the layout follows it
    Style pen;               // the terminal's style before the row's bytes
    Kind kind = Kind::Fresh;
    int spaces = 0;  // TabRest: the tab's spaces still to place
};

// The outcome of laying out one row.
struct RowResult {
    bool ended = false;  // the text ended on this row
    RowStart next;       // the start of the next row, unless ended
    // The row and the next row start depend on no byte at or after this
    // offset (the text's size plus one when the text ended on the row).
    std::size_t reach = 0;
    int column = 1;  // where the next character would go, when ended
};

// Where a row draws the cursor, by text offset. A row marks each offset it
// comes to, at the column where the next character would go, and the
// offsets inside a cluster (or inside a run of zero-width clusters gone past
// at once) at the cluster's column. It can mark offsets that end up on a
// later row (the words a wrap moves down, which that row marks again): the
// last row that marks an offset is where the cursor is. Kept as spans of
// offsets at one column, in the order the row comes to them, so that a run
// costs one span however long it is.
class CursorColumns {
  public:
    void clear() { spans_.clear(); }
    // Offsets [from, to) are drawn at `column`; `from` is past every offset
    // marked so far.
    void mark(std::size_t from, std::size_t to, int column) {
        const auto c = static_cast<std::uint32_t>(column);
        if (!spans_.empty() && spans_.back().to == from && spans_.back().column == c) {
            spans_.back().to = to;
        } else {
            spans_.push_back({from, to, c});
        }
    }
    // The column where `offset` is drawn, or 0 where the row does not mark it.
    std::uint32_t at(std::size_t offset) const;

  private:
    struct Span {
        std::size_t from, to;
        std::uint32_t column;
    };
    std::vector<Span> spans_;
};

// Lays out the row of `text` that begins at `start`, going on with `row`,
// which holds what the row begins with (the prompt's last row for the first
// row of the edited text, the re-open sequence of the style for later rows),
// and finishes it;
// `column` is where its first character goes, `width` (at least 1) the
// terminal's, and `reach` how far the rows before it read. With `cursor`,
// notes there where the row draws the cursor. With `runs`, the zero-width
// runs of `text` onto full cells are gone past as far as `runs` knows them,
// and remembered there.
RowResult lay_out_row(std::string_view text, const RowStart& start, std::size_t reach, int column,
                      int width, RowBuilder& row, const ClusterWidth& widths,
                      CursorColumns* cursor = nullptr, ZeroWidthRuns* runs = nullptr);

// Starts row `row` of a pass after a break: entered with `start.pen`, it
// opens the style again.
void begin_row(RowBuilder& builder, ScreenRow& row, const RowStart& start);

// The rows of the prompt at a width, and the column after its last
// character, where the edited text begins. The bytes of a UTF-8 sequence
// that the end of the prompt cuts short show as "?".
struct PromptRows {
    std::vector<ScreenRow> rows;  // never empty
    int column = 1;
    RowBuilder::Mark end;  // where the builder stood after the last row
};
PromptRows lay_out_prompt(std::string_view prompt, int width, const ClusterWidth& widths);

}  // namespace input::detail
