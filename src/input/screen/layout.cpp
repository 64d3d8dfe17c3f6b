// The frames of an editor run (LayoutCache in layout.h).
//
// The display text is the edited text with each paste block replaced by its
// label and every byte that would steer the terminal replaced by "?" (one
// for one, so offsets within a stretch of text stay). It is kept from frame
// to frame and rewritten from the first offset an edit can have changed; a
// text that has no blocks and no such byte is its own display text, not
// copied.
//
// The display text is laid out one row at a time (detail::lay_out_row). A
// row, and the start of the row after it, follow from the row's RowStart and
// the display text alone, so row starts serve as checkpoints: after an edit
// the rows before it are kept and the layout resumes at a row start that the
// edit cannot have moved. To know which those are, a row start records how
// far into the display text the computation of the rows before it has read;
// a change at or beyond that offset leaves it as it was. Only one row start
// in each stretch of a hundred or so bytes is kept, with a run of rows
// around the view that keep their cells (the rows an edit or a move of the
// cursor looks at): a long text costs memory in proportion to its bytes,
// not to its rows or characters. Rows are laid out only as far down as the
// view reaches, so the cost of a frame depends on the rows shown and
// edited, not on the size of the text. A row notes, as it is laid out, the
// column at which it draws the cursor for each of its offsets, so that a
// frame that only moves the cursor lays out nothing.
#include <algorithm>
#include <deque>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/screen/layout.h"
#include "input/screen/layout_rows.h"

namespace input {
namespace {

using detail::append_label;
using detail::append_text_bytes;
using detail::lay_out_row;
using detail::RowResult;
using detail::RowStart;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A paste block that the display text uses, with where its label begins.
struct BlockView {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t display_start = 0;
    std::string_view label;
};

struct StoredBlock {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t display_start = 0;
    std::string label;
};

bool same_block(const StoredBlock& old, const BlockView& now) {
    return old.start == now.start && old.length == now.length && old.label == now.label;
}

// The blocks that are replaced by their labels, in order: those that lie
// within the text and begin at or after the end of the block used before
// them. The others are shown as the text they cover. Returns the size of
// the display text; a label keeps its size in it.
std::size_t used_blocks(std::span<const PasteBlock> blocks, std::size_t size,
                        std::vector<BlockView>& used) {
    used.clear();
    std::size_t pos = 0;
    std::size_t display = 0;
    for (const PasteBlock& block : blocks) {
        if (block.start > size || block.length > size - block.start || block.start < pos) {
            continue;
        }
        display += block.start - pos;
        used.push_back({block.start, block.length, display, block.label});
        display += block.label.size();
        pos = block.start + block.length;
    }
    return display + (size - pos);
}

// Where the text cursor `c` stands in the display text: on the first byte
// of a block it is shown before the label, inside a block or at its end
// after it; past the text, at the end.
std::size_t display_cursor(const std::vector<BlockView>& used, bool no_blocks, std::size_t size,
                           std::size_t c) {
    if (no_blocks) return c;
    std::size_t pos = 0;
    std::size_t display = 0;
    for (const BlockView& block : used) {
        if (pos < block.start) {
            if (pos <= c && c < block.start) return display + (c - pos);
            display += block.start - pos;
        }
        if (block.start <= c && c <= block.start + block.length) {
            return display + (c == block.start ? 0 : block.label.size());
        }
        display += block.label.size();
        pos = block.start + block.length;
    }
    if (pos < size) {
        if (pos <= c && c < size) return display + (c - pos);
        display += size - pos;
    }
    return display;
}

// Rewrites the display text from offset `from` on; the bytes before it are
// already right.
void rebuild_display_from(std::string& display, std::string_view text,
                          const std::vector<BlockView>& used, std::size_t from) {
    std::size_t pos = 0;  // text offset where the current stretch begins
    std::size_t at = 0;   // display offset of the current piece
    bool rewriting = false;
    auto stretch = [&](std::size_t end) {
        const std::string_view piece = text.substr(pos, end - pos);
        const std::size_t piece_end = at + piece.size();
        if (rewriting) {
            append_text_bytes(display, piece, 0);
        } else if (piece_end > from) {
            display.resize(from);
            append_text_bytes(display, piece, from - at);
            rewriting = true;
        }
        at = piece_end;
    };
    for (const BlockView& block : used) {
        stretch(block.start);
        const std::size_t piece_end = at + block.label.size();
        if (rewriting) {
            append_label(display, block.label);
        } else if (piece_end > from) {
            display.resize(at);
            append_label(display, block.label);
            rewriting = true;
        }
        at = piece_end;
        pos = block.start + block.length;
    }
    stretch(text.size());
    if (!rewriting) display.resize(at);
}

}  // namespace

struct LayoutCache::State {
    // A laid-out row that keeps its cells and where it draws the cursor: a
    // row of the view, or one laid out recently (a row is laid out before
    // it is shown, and the rows near the cursor are looked at again).
    struct Row {
        RowStart start;
        RowStart next;  // the start of the row after it, unless it ended
        bool ended = false;
        int end_column = 1;  // where the next character would go, when ended
        // This row and the start of the next depend on no display byte at or
        // after this offset.
        std::size_t reach = 0;
        ScreenRow content;
        detail::CursorColumns cursor;
    };
    // Where row `index` starts, kept for one row in each stretch of at least
    // kGap bytes of the display text: a long text costs a few bytes per
    // hundred, whatever its rows. Any other row is laid out again from the
    // checkpoint before it.
    struct Checkpoint {
        RowStart start;
        std::size_t reach = 0;  // the rows before it read no byte at or after this
        std::size_t index = 0;
    };
    static constexpr std::size_t kGap = 128;
    // The most rows between a checkpoint and the live rows that are laid
    // out to join them, when a row above them is wanted.
    static constexpr std::size_t kPrepend = 2 * kGap;

    ClusterWidth widths;
    bool widths_changed = false;

    // The display text of the last frame and what it was made from. It is
    // `display`, or, when there are no paste blocks and no byte of the text
    // shows as "?", the text itself: a text shown as it is is not copied.
    bool have_display = false;
    std::string display;
    std::string_view shown;
    bool shown_as_is = false;
    // Of a text without blocks, the first byte shown as "?" (npos: none).
    std::size_t first_replaced = std::string_view::npos;
    std::vector<StoredBlock> used;
    std::size_t text_size = 0;
    std::size_t changed_from = kNone;

    // The prompt's rows at the current width.
    bool have_prompt = false;
    std::string prompt;
    int width = 0;
    std::vector<ScreenRow> prompt_rows;
    int prompt_column = 1;
    RowBuilder::Mark prompt_end;  // the builder after the prompt's last row

    // The rows under the text at the current width, and what they show.
    std::string below;
    int below_width = 0;
    std::vector<ScreenRow> below_rows;

    // The rows of the edited text laid out so far: `count` rows from its
    // first on, then `frontier`, the start of the next one, unless complete.
    std::deque<Checkpoint> marks;  // by index; the first is row 0
    std::size_t count = 0;
    RowStart frontier;
    std::size_t frontier_reach = 0;  // the reach of the last row laid out
    bool complete = false;
    int end_column = 1;

    // Rows that keep their cells: rows [live_first, live_first +
    // live.size()), at most `keep` of them besides those of [pin_first,
    // pin_end), the view being filled.
    std::deque<Row> live;
    std::size_t live_first = 0;
    std::size_t keep = 32;
    std::size_t pin_first = 0, pin_end = 0;

    // The view: the frame row shown at the top of the window, and the
    // window row of the cursor in the last frame. `relaid` is set when the
    // prompt or the width changed since then, so that row numbers changed.
    std::size_t top = 0;
    std::size_t screen_row = 0;
    bool relaid = false;

    std::vector<BlockView> now_used;
    detail::ZeroWidthRuns runs;  // of the display text
    RowBuilder builder;
    static constexpr std::size_t kSpareRows = 4;
    std::vector<Row> spare;  // rows dropped, whose buffers are used again
    Row scratch;
    ScreenFrame frame;

    std::size_t live_end() const { return live_first + live.size(); }
    bool is_live(std::size_t k) const { return k >= live_first && k < live_end(); }
    Row& live_row(std::size_t k) { return live[k - live_first]; }

    void drop_first() {
        if (spare.size() < kSpareRows) spare.push_back(std::move(live.front()));
        live.pop_front();
        ++live_first;
    }
    void drop_last() {
        if (spare.size() < kSpareRows) spare.push_back(std::move(live.back()));
        live.pop_back();
    }

    void reset_rows() {
        marks.clear();
        count = 0;
        frontier = RowStart{};
        frontier_reach = 0;
        complete = false;
        while (!live.empty()) drop_last();
    }

    // Keeps the rows that depend only on display bytes before `from`: the
    // layout resumes after the last live row that does, or else at the last
    // checkpoint whose start does.
    void keep_rows_before(std::size_t from) {
        if (frontier_reach <= from) return;
        const auto first_stale = std::partition_point(
            marks.begin(), marks.end(), [from](const Checkpoint& m) { return m.reach <= from; });
        const Checkpoint& resume = *std::prev(first_stale);
        count = resume.index;
        frontier = resume.start;
        frontier_reach = resume.reach;
        for (std::size_t k = live_end(); k > live_first && k > count;) {
            const Row& row = live_row(--k);
            if (row.reach <= from) {
                count = k + 1;
                frontier = row.next;
                frontier_reach = row.reach;
                break;
            }
        }
        complete = false;
        marks.erase(std::partition_point(marks.begin(), marks.end(),
                                         [this](const Checkpoint& m) { return m.index <= count; }),
                    marks.end());
        while (!live.empty() && live_end() > count) drop_last();
    }

    // What row k begins with, and the column of its first character.
    int begin_row(std::size_t k, const RowStart& start, ScreenRow& row) {
        if (k == 0) {
            builder.resume(row, prompt_rows.back(), prompt_end);
            return prompt_column;
        }
        detail::begin_row(builder, row, start);
        return 1;
    }

    bool pinned(std::size_t k) const { return k >= pin_first && k < pin_end; }
    // Whether row k can be live: it is, or it joins the live rows at an end.
    bool joins(std::size_t k) const {
        return live.empty() || (k >= live_first && k <= live_end()) || k + 1 == live_first;
    }

    // The live row for k: the row itself, or one made at the end it joins
    // (the row at the other end making room, unless it is in the view being
    // filled), or the only one.
    Row& slot(std::size_t k) {
        if (is_live(k)) return live_row(k);
        const bool full = live.size() >= keep;
        if (!live.empty() && k == live_end()) {
            if (full && !pinned(live_first)) {
                live.push_back(std::move(live.front()));
                live.pop_front();
                ++live_first;
            } else {
                live.emplace_back(take_spare());
            }
        } else if (!live.empty() && k + 1 == live_first) {
            if (full && !pinned(live_end() - 1)) {
                live.push_front(std::move(live.back()));
                live.pop_back();
            } else {
                live.emplace_front(take_spare());
            }
            --live_first;
        } else {
            while (!live.empty()) drop_last();
            live_first = k;
            live.emplace_back(take_spare());
        }
        return live_row(k);
    }

    Row take_spare() {
        if (spare.empty()) return Row{};
        Row row = std::move(spare.back());
        spare.pop_back();
        return row;
    }

    // Lays out row k into `row` from `start`, the rows before it having read
    // up to `reach`.
    Row& lay_out_into(std::size_t k, const RowStart& start, std::size_t reach, Row& row) {
        row.start = start;
        const int column = begin_row(k, start, row.content);
        const RowResult r =
            lay_out_row(shown, start, reach, column, width, builder, widths, &row.cursor, &runs);
        row.reach = r.reach;
        row.ended = r.ended;
        row.next = r.next;
        row.end_column = r.column;
        return row;
    }
    Row& lay_out(std::size_t k, const RowStart& start, std::size_t reach) {
        return lay_out_into(k, start, reach, slot(k));
    }

    void extend() {
        if (marks.empty() || frontier.offset >= marks.back().start.offset + kGap) {
            marks.push_back({frontier, frontier_reach, count});
        }
        const Row& row = lay_out(count, frontier, frontier_reach);
        ++count;
        frontier_reach = row.reach;
        if (row.ended) {
            complete = true;
            end_column = row.end_column;
        } else {
            frontier = row.next;
        }
    }

    // Row k (below count) with its cells and cursor columns, laid out again
    // from the nearest row before it whose start is known when they were
    // dropped. The reference stands until the next row is laid out.
    Row& row_at(std::size_t k) {
        if (is_live(k)) return live_row(k);
        const auto mark = std::prev(std::partition_point(
            marks.begin(), marks.end(), [k](const Checkpoint& m) { return m.index <= k; }));
        std::size_t i = mark->index;
        RowStart start = mark->start;
        std::size_t reach = mark->reach;
        if (!live.empty() && k >= live_end() && live_end() > i) {
            i = live_end();
            start = live.back().next;
            reach = live.back().reach;
        } else if (!live.empty() && k < live_first && live_first - i <= kPrepend) {
            // Rows just above the live ones (the view scrolling up): all the
            // rows from the checkpoint join them, so that the next rows up
            // are there already.
            std::vector<Row> above(live_first - i);
            for (std::size_t j = 0; j < above.size(); ++j) {
                above[j] = take_spare();
                lay_out_into(i + j, start, reach, above[j]);
                start = above[j].next;
                reach = above[j].reach;
            }
            for (std::size_t j = above.size(); j-- > 0;) {
                if (live.size() >= keep && !pinned(live_end() - 1)) live.pop_back();
                live.push_front(std::move(above[j]));
                --live_first;
            }
            return live_row(k);
        }
        for (; i < k; ++i) {
            // Rows on the way that cannot join the live rows are laid out
            // for their ends only.
            const Row& row = lay_out_into(i, start, reach, joins(i) ? slot(i) : scratch);
            start = row.next;
            reach = row.reach;
        }
        return lay_out(k, start, reach);
    }

    // Where row k (below count) starts; the row after the live ones is not
    // laid out for it.
    const RowStart& start_of(std::size_t k) {
        if (!live.empty() && k == live_end()) return live.back().next;
        return row_at(k).start;
    }

    // Drops the cells of the rows far from the view [first, end): those more
    // than kPrepend rows above it (which a move up lays out again from a
    // checkpoint) or a few rows below it.
    void drop_cells_outside(std::size_t first, std::size_t end) {
        static constexpr std::size_t kBelow = 8;
        while (!live.empty() && live_first + kPrepend < first) drop_first();
        while (!live.empty() && live_end() > end + kBelow) drop_last();
    }

    void update_prompt(std::string_view new_prompt, int columns) {
        if (have_prompt && !widths_changed && columns == width && new_prompt == prompt) return;
        widths_changed = false;
        detail::PromptRows laid = detail::lay_out_prompt(new_prompt, columns, widths);
        prompt_rows = std::move(laid.rows);
        prompt_column = laid.column;
        prompt_end = laid.end;
        prompt.assign(new_prompt);
        width = columns;
        relaid = have_prompt;
        have_prompt = true;
        reset_rows();
    }

    void update_below(std::string_view text) {
        if (text == below && width == below_width) return;
        below.assign(text);
        below_width = width;
        below_rows.clear();
        if (!text.empty()) below_rows = detail::lay_out_prompt(text, width, widths).rows;
    }

    void store_used() {
        used.resize(now_used.size());
        for (std::size_t i = 0; i < now_used.size(); ++i) {
            const BlockView& block = now_used[i];
            used[i].start = block.start;
            used[i].length = block.length;
            used[i].display_start = block.display_start;
            used[i].label.assign(block.label);
        }
    }

    // The first display offset at which the new display text may differ
    // from the old one, given that the text is unchanged before `changed`
    // and the old and new blocks. A change can turn the bytes 0x80-0x9F just
    // before it into part of a UTF-8 sequence or out of one, and so change
    // how they are shown: the offset goes back to the first of them, within
    // the stretch of text that holds it.
    std::size_t first_display_change(std::string_view text, std::size_t changed,
                                     std::size_t new_size) const {
        changed = std::min({changed, text_size, new_size});
        std::size_t text_pos = 0;
        std::size_t display_pos = 0;
        std::size_t i = 0;
        while (i < used.size() && i < now_used.size() && same_block(used[i], now_used[i]) &&
               used[i].start + used[i].length <= changed) {
            text_pos = used[i].start + used[i].length;
            display_pos = used[i].display_start + used[i].label.size();
            ++i;
        }
        const std::size_t old_run_end = i < used.size() ? used[i].start : text_size;
        const std::size_t new_run_end = i < now_used.size() ? now_used[i].start : new_size;
        const std::size_t within = std::min({changed, old_run_end, new_run_end}) - text_pos;
        std::size_t back = 0;
        for (std::size_t k = 1; k <= std::min(within, detail::kMappingLookbehind); ++k) {
            const auto b = static_cast<unsigned char>(text[text_pos + within - k]);
            if (b >= 0x80 && b <= 0x9F) back = k;
        }
        return display_pos + within - back;
    }

    // Whether `text` (with no blocks) is shown as it is, knowing that its
    // bytes before `from` are those of the last frame's text.
    bool as_is(std::string_view text, std::size_t from) {
        if (!have_display || !used.empty() || first_replaced >= from) {
            first_replaced = detail::first_replaced_byte(
                text, have_display && used.empty() ? std::min(from, first_replaced) : 0);
        }
        return first_replaced == std::string_view::npos;
    }

    void update_display(std::string_view text, std::span<const PasteBlock> blocks) {
        used_blocks(blocks, text.size(), now_used);
        if (!have_display) {
            display.clear();
            shown_as_is = now_used.empty() && as_is(text, 0);
            if (!shown_as_is) {
                display.reserve(text.size() + text.size() / 2 + 4096);
                rebuild_display_from(display, text, now_used, 0);
            }
            store_used();
            reset_rows();
            runs.text_changed_from(0);
            have_display = true;
        } else {
            std::size_t changed = changed_from;
            // A change of size that nobody reported: trust nothing.
            if (changed == kNone && text.size() != text_size) changed = 0;
            const bool same_blocks =
                used.size() == now_used.size() &&
                std::equal(used.begin(), used.end(), now_used.begin(), same_block);
            if (changed != kNone || !same_blocks) {
                const std::size_t from = first_display_change(text, changed, text.size());
                keep_rows_before(from);
                runs.text_changed_from(from);
                const bool was_as_is = shown_as_is;
                shown_as_is = now_used.empty() && as_is(text, from);
                if (shown_as_is) {
                    std::string().swap(display);
                } else if (was_as_is) {
                    // The bytes before `from` were shown as they are.
                    display.assign(text.substr(0, from));
                    rebuild_display_from(display, text, now_used, from);
                } else {
                    rebuild_display_from(display, text, now_used, from);
                }
                if (!same_blocks) store_used();
            }
        }
        shown = shown_as_is ? text : std::string_view(display);
        text_size = text.size();
        changed_from = kNone;
    }
};

LayoutCache::LayoutCache(ClusterWidth width) : state_(std::make_unique<State>()) {
    state_->widths = std::move(width);
}

LayoutCache::~LayoutCache() = default;

void LayoutCache::text_changed_from(std::size_t offset) {
    state_->changed_from = std::min(state_->changed_from, offset);
}

void LayoutCache::widths_changed() {
    state_->widths_changed = true;
}

const ScreenFrame& LayoutCache::compose(std::string_view prompt, std::string_view text,
                                        std::size_t cursor, std::span<const PasteBlock> blocks,
                                        TerminalSize size, std::string_view below) {
    State& s = *state_;
    s.update_prompt(prompt, std::max(size.columns, 1));
    s.update_display(text, blocks);
    s.update_below(below);
    const std::size_t c = display_cursor(s.now_used, blocks.empty(), text.size(), cursor);
    const std::size_t prompt_last = s.prompt_rows.size() - 1;

    // Where the cursor is drawn: right after the prompt when it is at the
    // start, after the last character when at the end, else where the row
    // that holds it marks it.
    std::size_t cursor_row = 0;
    std::size_t cursor_col = 1;
    if (c == 0) {
        cursor_row = prompt_last;
        cursor_col = static_cast<std::size_t>(s.prompt_column);
    }
    const std::size_t window = static_cast<std::size_t>(std::max(size.rows, 1));
    s.keep = window + State::kPrepend + 16;
    s.pin_first = s.pin_end = 0;
    if (c < s.shown.size()) {
        while (!s.complete && s.frontier.offset <= c) s.extend();
        // The cursor is last marked on the last row that starts at or before
        // it (a row that starts at it part-way through a cut or a tab
        // excepted: its marks were made on the row above), or on the row
        // above that one, where a cut made its marks before moving the
        // cluster down. Rows that start beyond it never mark it.
        const auto starts_by = [c](const auto& row) { return row.start.offset <= c; };
        const State::Checkpoint& mark =
            *std::prev(std::partition_point(s.marks.begin(), s.marks.end(), starts_by));
        std::size_t k = mark.index;
        if (!s.live.empty() && k < s.live_first && s.live_first - k <= State::kPrepend) {
            s.row_at(k);  // the rows from the checkpoint on join the live ones
        }
        if (!s.live.empty() && starts_by(s.live.front())) {
            const auto in_live = std::partition_point(s.live.begin(), s.live.end(), starts_by);
            k = std::max(k, s.live_first + static_cast<std::size_t>(in_live - s.live.begin()) - 1);
        }
        // On from there to the row that holds it; rows that are not live are
        // laid out on the way for their ends only.
        RowStart start = mark.start;
        std::size_t reach = mark.reach;
        while (k + 1 < s.count) {
            const State::Row& row =
                s.is_live(k) ? s.live_row(k) : s.lay_out_into(k, start, reach, s.scratch);
            if (row.next.offset > c) break;
            start = row.next;
            reach = row.reach;
            ++k;
        }
        while (k > 0 && s.row_at(k).start.offset == c &&
               s.row_at(k).start.kind != RowStart::Kind::Fresh) {
            --k;
        }
        for (std::size_t i = k > 0 ? k - 1 : 0; i < s.count && s.start_of(i).offset <= c; ++i) {
            if (const std::uint32_t column = s.row_at(i).cursor.at(c); column != 0) {
                cursor_row = prompt_last + i;
                cursor_col = column;
            }
        }
    } else {
        while (!s.complete) s.extend();
        cursor_row = prompt_last + s.count - 1;
        cursor_col = static_cast<std::size_t>(s.end_column);
    }

    // The view: where it was (after a relayout, with the cursor on the same
    // window row), moved by the least amount that shows the cursor row, and
    // moved up when the rows end above its bottom. Only the rows down to
    // its bottom are laid out.
    const std::size_t below_count = s.below_rows.size() < window ? s.below_rows.size() : 0;
    const std::size_t screen = window - below_count;
    std::size_t& top = s.top;
    if (s.relaid) top = cursor_row >= s.screen_row ? cursor_row - s.screen_row : 0;
    top = std::min(top, cursor_row);
    if (cursor_row >= top + screen) top = cursor_row + 1 - screen;
    while (!s.complete && prompt_last + s.count < top + screen) s.extend();
    const std::size_t built = prompt_last + s.count;
    if (built < top + screen) top = built > screen ? built - screen : 0;
    const std::size_t count = std::min(screen, built - top);

    // Only the rows in the view keep their bytes and cells: a long text
    // costs a few numbers a row, not a cell a character.
    const std::size_t first_text = top > prompt_last ? top - prompt_last : 0;
    const std::size_t end_text = top + count > prompt_last ? top + count - prompt_last : 0;
    s.pin_first = first_text;
    s.pin_end = end_text;
    if (first_text < end_text && !(s.is_live(first_text) && s.is_live(end_text - 1))) {
        for (std::size_t k = first_text; k < end_text; ++k) s.row_at(k);
    }
    s.drop_cells_outside(first_text, end_text);
    s.frame.rows.resize(count + below_count);
    std::size_t i = 0;
    for (; i < count && top + i < prompt_last; ++i) s.frame.rows[i] = &s.prompt_rows[top + i];
    if (i < count) {
        auto row =
            s.live.begin() + static_cast<std::ptrdiff_t>(top + i - prompt_last - s.live_first);
        for (; i < count; ++i, ++row) s.frame.rows[i] = &row->content;
    }
    for (std::size_t i = 0; i < below_count; ++i) s.frame.rows[count + i] = &s.below_rows[i];
    s.frame.cursor_row = cursor_row - top;
    s.frame.cursor_col = cursor_col;
    s.screen_row = s.frame.cursor_row;
    s.relaid = false;
    return s.frame;
}

}  // namespace input
