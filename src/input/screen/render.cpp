// Draws frames in place with the least output: a row that changed is
// rewritten from its first changed cell, an unchanged row is not touched,
// and the cursor moves by what the renderer knows of the widths on screen.
//
// The renderer keeps the rows it drew, cell by cell, with the style (the
// terminal's SGR state, its "pen") in force at every cell, as the layout
// built them. The pen carries over from row to row as the terminal's does,
// so a row is entered in the middle with the pen that a draw from the
// frame's first row would have there. Rows end with a hard
// line end: the next row is reached by LF or a cursor move, never by writing
// past the last column, and nothing is erased while the cursor waits in the
// pending-wrap state after the last column (xterm would clear that cell).
//
// Terminal model used when the window size changes
// -------------------------------------------------
// Every row the renderer draws is a hard line: the terminal never joins two
// of them. A soft wrap happens only where a character is written past the
// last column, which the renderer never does; the program's earlier output
// above the frame may have soft-wrapped lines of its own.
//
// On a width change a terminal either keeps its rows (xterm, the Linux
// console: a narrower window cuts them, a wider one pads them), or re-wraps
// them (tmux, VTE, kitty, Konsole, iTerm2): each line, from one hard line
// end to the next, is joined and wrapped again at the new width, a wide
// character that does not fit moving whole to the next row, and the cursor
// stays on the cell it was on (a cursor past the end of a line's text goes
// to the end of the text). Blank cells at the end of a line are not text
// and are dropped. Both kinds keep the cursor's line on screen as the
// height changes: rows are pushed off the top into the scrollback, or
// pulled back from it, and the rows above the cursor keep their order.
//
// So the frame's first row is, after the change, as many rows above the
// cursor as the rows drawn above the cursor's row take at the new width
// (one each when rows are kept), plus the rows of the cursor's own line
// above the cursor. The repair moves up that far (the terminal stops at the
// top of the screen when rows went into the scrollback), erases to the end
// of the screen (below the frame there is nothing but what the renderer
// drew) and draws the new frame whole. What the terminal itself scrolled
// away stays in its scrollback.
#include "input/screen/render.h"

#include <algorithm>
#include <cstdlib>

#include "input/screen/escapes.h"

namespace input {
namespace {

// Cursor moves leave a count of 1 out.
void append_csi(std::string& out, std::size_t n, char final_byte) {
    esc::append_csi(out, n, final_byte, true);
}

// The background that an erase fills with: reverse video does not apply.
std::uint32_t erase_background(const Style& pen) {
    return pen.background;
}

// A cell that a terminal counts as blank at the end of a line.
bool blank_cell(const ScreenRow& row, const Cell& cell) {
    const Style& pen = row.style_of(cell);
    return cell.width == 1 && cell.end == cell.glyph + 1 && row.bytes[cell.glyph] == ' ' &&
           pen.background == 0 && (pen.attributes & style::kReverse) == 0;
}

}  // namespace

LineReflow line_reflow_for(const char* tmux, const char* xterm_version, const char* term) {
    if (tmux != nullptr && *tmux != '\0') return LineReflow::Rewraps;
    if (xterm_version != nullptr && *xterm_version != '\0') return LineReflow::Keeps;
    if (term != nullptr && std::string_view(term) == "linux") return LineReflow::Keeps;
    return LineReflow::Rewraps;
}

LineReflow line_reflow_from_environment() {
    return line_reflow_for(std::getenv("TMUX"), std::getenv("XTERM_VERSION"), std::getenv("TERM"));
}

void FrameRenderer::set_pen(const Style& pen) {
    if (pen_ == pen) return;
    out_ += style_sequence(pen);
    pen_ = pen;
}

// Moves the cursor to `column` of row `row` of the frame. Rows below those
// on screen are made by LF, which scrolls at the bottom of the screen.
void FrameRenderer::move_to(std::size_t row, std::uint32_t column) {
    const auto width = static_cast<std::uint32_t>(size_.columns);
    if (row < at_row_) {
        append_csi(out_, at_row_ - row, 'A');
        if (at_column_ > width) at_column_ = width;
    } else if (row > at_row_) {
        const std::size_t n = row - at_row_;
        if (row < screen_.size() && n > 3) {
            append_csi(out_, n, 'B');
            if (at_column_ > width) at_column_ = width;
        } else {
            // LF leaves the column alone in raw mode; with output
            // processing on it would return too, so the column is unknown.
            out_.append(n, '\n');
            at_column_ = 0;
            while (screen_.size() <= row) {
                screen_.emplace_back();
                screen_.back().known = false;
            }
        }
    }
    at_row_ = row;
    if (at_column_ == column) return;
    if (column == 1) {
        out_ += '\r';
    } else if (at_column_ > column && at_column_ <= width && at_column_ - column <= 2) {
        out_.append(at_column_ - column, '\b');
    } else {
        append_csi(out_, column, 'G');
    }
    at_column_ = column;
}

std::size_t FrameRenderer::rows_above_cursor(int new_width) const {
    if (reflow_ == LineReflow::Keeps) return at_row_;
    const auto width = static_cast<std::uint32_t>(std::max(new_width, 1));
    const auto old_width = static_cast<std::uint32_t>(size_.columns);
    // The row of each text cell of a line wrapped at the new width, and the
    // number of rows the line takes.
    auto wrap = [&](const Row& line, std::vector<std::uint32_t>& rows_of_cells) {
        rows_of_cells.clear();
        std::size_t text_cells = line.cells.size();
        while (text_cells > 0 && blank_cell(line, line.cells[text_cells - 1])) {
            --text_cells;
        }
        std::uint32_t row = 0, x = 0;
        for (std::size_t i = 0; i < text_cells; ++i) {
            const std::uint32_t w = line.cells[i].width;
            if (x + w > width && x > 0) {
                ++row;
                x = 0;
            }
            rows_of_cells.push_back(row);
            x += w;
        }
        // Erased cells with a background colour count as text.
        if (line.tail != 0 && line.width < old_width) {
            return std::max(row + 1, (old_width + width - 1) / width);
        }
        return row + 1;
    };
    std::vector<std::uint32_t> rows_of_cells;
    std::size_t above = 0;
    for (std::size_t i = 0; i < at_row_ && i < screen_.size(); ++i) {
        above += screen_[i].known ? wrap(screen_[i], rows_of_cells) : 1;
    }
    if (at_row_ < screen_.size() && screen_[at_row_].known) {
        wrap(screen_[at_row_], rows_of_cells);
        if (!rows_of_cells.empty()) {
            const std::uint32_t x = at_column_ == 0 ? old_width : at_column_;
            std::size_t cell = rows_of_cells.size() - 1;
            for (std::size_t i = 0; i < rows_of_cells.size(); ++i) {
                const Cell& c = screen_[at_row_].cells[i];
                if (x < c.column + c.width) {
                    cell = i;
                    break;
                }
            }
            above += rows_of_cells[cell];
        }
    }
    return above;
}

// Brings the screen after a size change to one known state: the cursor at
// the first column of the frame's first row, everything from there down
// erased. See the terminal model at the top of this file.
void FrameRenderer::repair(TerminalSize size) {
    const std::size_t up = rows_above_cursor(size.columns);
    out_ += '\r';
    if (up > 0) append_csi(out_, up, 'A');
    set_pen(Style{});
    out_ += esc::kEraseBelow;
    screen_.assign(1, Row{});
    at_row_ = 0;
    at_column_ = 1;
    rows_written_ += 2;  // the whole screen below
}

// A frame as tall as the screen whose rows are those drawn, moved up (but
// for the last two, which the normal update rewrites if they differ): the
// screen is scrolled by LFs on its last row (the frame's last row), which
// costs a byte a row instead of rewriting every row.
void FrameRenderer::scroll_for(const ScreenFrame& frame) {
    const std::size_t n = screen_.size();
    if (!screen_[0].known || screen_[0].bytes == frame.rows[0]->bytes) return;
    for (std::size_t shift = 1; shift < n; ++shift) {
        bool same = true;
        // The rows at the old bottom may differ too (a word that wrapped
        // down): they are rewritten after the scroll.
        for (std::size_t i = 0; i + shift + 2 < n && same; ++i) {
            same = screen_[i + shift].known && screen_[i + shift].bytes == frame.rows[i]->bytes;
        }
        if (!same) continue;
        move_to(n - 1, 1);
        set_pen(Style{});
        out_.append(shift, '\n');
        rows_written_ += 2;  // every row moves
        at_column_ = 0;
        screen_.erase(screen_.begin(), screen_.begin() + static_cast<std::ptrdiff_t>(shift));
        screen_.resize(n);
        return;
    }
}

void FrameRenderer::update_row(std::size_t index, const ScreenRow& fresh) {
    const auto width = static_cast<std::uint32_t>(size_.columns);
    Row& old = screen_[index];
    if (!old.known) {
        // Whatever the terminal shows there is overwritten and erased; an
        // empty row leaves it as it is.
        if (!fresh.bytes.empty()) {
            ++rows_written_;
            move_to(index, 1);
            set_pen(fresh.start);
            out_ += fresh.bytes;
            pen_ = fresh.end;
            at_column_ = fresh.width + 1;
            old.tail = 0;
            if (fresh.width < width) {
                out_ += esc::kEraseToRowEnd;
                old.tail = erase_background(fresh.end);
            }
            static_cast<ScreenRow&>(old) = fresh;
            old.known = true;
        }
        return;
    }
    // The first cell that differs.
    std::size_t k = 0;
    if (old.start == fresh.start) {
        const std::size_t common = std::min(old.cells.size(), fresh.cells.size());
        while (k < common) {
            const Cell& a = old.cells[k];
            const Cell& b = fresh.cells[k];
            if (a.end - a.begin != b.end - b.begin || a.column != b.column || a.width != b.width ||
                std::string_view(old.bytes).substr(a.begin, a.end - a.begin) !=
                    std::string_view(fresh.bytes).substr(b.begin, b.end - b.begin)) {
                break;
            }
            ++k;
        }
    }
    const bool fills = fresh.width >= width;
    const bool erase =
        !fills && (fresh.width < old.width || old.tail != erase_background(fresh.end));
    const bool cells_change = k < fresh.cells.size();
    if (cells_change || erase) {
        ++rows_written_;
        // With no cell change, what follows the last cell (colours, a DEL)
        // is written again, or, for a row of no cell, the whole row.
        std::size_t from = fresh.cells.empty() ? 0 : fresh.cells.back().end;
        Style pen = fresh.end;
        bool plain = fresh.plain_tail;
        std::uint32_t column = fresh.width + 1;
        if (cells_change) {
            const Cell& cell = fresh.cells[k];
            from = cell.begin;
            pen = k > 0 ? fresh.style_after(fresh.cells[k - 1]) : fresh.start;
            plain = cell.plain_prefix;
            column = cell.column;
            if (plain) {
                from = cell.glyph;
                pen = fresh.style_of(cell);
            }
        } else if (plain) {
            from = fresh.bytes.size();
        } else {
            pen = k > 0 ? fresh.style_after(fresh.cells[k - 1]) : fresh.start;
        }
        move_to(index, column);
        set_pen(pen);
        out_.append(fresh.bytes, from);
        pen_ = fresh.end;
        at_column_ = fresh.width + 1;
        if (erase) out_ += esc::kEraseToRowEnd;
    }
    old.tail = fills ? 0 : (erase ? erase_background(fresh.end) : old.tail);
    static_cast<ScreenRow&>(old) = fresh;
}

const std::string& FrameRenderer::draw(const ScreenFrame& frame, TerminalSize size) {
    out_.clear();
    rows_written_ = 0;
    size.columns = std::max(size.columns, 1);
    size.rows = std::max(size.rows, 1);
    if (!drawn_) {
        screen_.assign(1, Row{});
        screen_[0].known = false;
        at_row_ = 0;
        at_column_ = 0;
    } else if (size.columns != size_.columns || size.rows != size_.rows) {
        repair(size);
        // The open line may wrap otherwise now: the next text starts a row.
        open_ = false;
    }
    // A frame as tall as the screen pushed the open line off it.
    if (frame.rows.size() >= static_cast<std::size_t>(size.rows)) open_ = false;
    size_ = size;
    const auto width = static_cast<std::uint32_t>(size.columns);
    if (frame.rows.size() == screen_.size() &&
        screen_.size() == static_cast<std::size_t>(size.rows)) {
        scroll_for(frame);
    }

    for (std::size_t i = 0; i < frame.rows.size(); ++i) {
        const ScreenRow& fresh = *frame.rows[i];
        if (i < screen_.size()) {
            const Row& old = screen_[i];
            if (old.known && old.start == fresh.start && old.bytes == fresh.bytes) continue;
        } else {
            // Rows below the screen rows are made when something goes there.
            if (fresh.bytes.empty()) continue;
            move_to(i, 1);
        }
        update_row(i, fresh);
    }
    frame_end_ = frame.rows.empty() ? Style{} : frame.rows.back()->end;
    // Rows below the frame are left blank.
    for (std::size_t i = frame.rows.size(); i < screen_.size(); ++i) {
        Row& old = screen_[i];
        if (!old.known || (old.width == 0 && old.tail == 0)) continue;
        move_to(i, 1);
        set_pen(Style{});
        out_ += esc::kEraseToRowEnd;
        ++rows_written_;
        old = Row{};
    }

    // The cursor after a row that fills the width stands where the next
    // character goes: at the start of the row below, when the screen has
    // room for it, else on the last column.
    std::size_t row = frame.cursor_row;
    auto column = static_cast<std::uint32_t>(std::max<std::size_t>(frame.cursor_col, 1));
    if (column > width) {
        const std::size_t needed = std::max(frame.rows.size(), row + 2);
        if (needed <= static_cast<std::size_t>(size.rows)) {
            ++row;
            column = 1;
        } else {
            column = width;
        }
    }
    move_to(row, column);

    drawn_ = true;
    height_ = frame.rows.size();
    cursor_row_ = frame.cursor_row;
    if (synchronized_ && rows_written_ > 1) {
        out_.insert(0, esc::kSynchronizedBegin);
        out_ += esc::kSynchronizedEnd;
    }
    return out_;
}

const std::string& FrameRenderer::finish() {
    out_.clear();
    if (drawn_) {
        set_pen(frame_end_);
        const std::size_t last = height_ > 0 ? height_ - 1 : 0;
        if (at_row_ != last + 1 || at_column_ != 1) {
            move_to(last, 1);
            out_ += '\n';
        }
    } else {
        out_ += "\r\n";
    }
    invalidate();
    return out_;
}

const std::string& FrameRenderer::clear_screen() {
    out_.clear();
    // The style goes back to the default first: an erase fills with the
    // pen's background.
    if (!(pen_ == Style{})) out_ += style_sequence(Style{});
    out_ += esc::kClearScreen;
    invalidate();
    return out_;
}

const std::string& FrameRenderer::erase() {
    out_.clear();
    if (drawn_) {
        move_to(0, 1);
    } else {
        out_ += '\r';
    }
    // An erase fills with the pen's background.
    if (!(pen_ == Style{})) out_ += style_sequence(Style{});
    out_ += esc::kEraseBelow;
    invalidate();
    return out_;
}

namespace {

// Where text written from `column` (the cells taken on the cursor's row) of
// a terminal `width` columns wide leaves the cursor: the rows it goes down
// (line feeds, and wraps before a character that does not fit) and the
// cells taken on its last row. Escape sequences take no room; CR, BS and
// TAB move as a terminal moves them.
struct TextExtent {
    std::size_t rows = 0;
    std::uint32_t column = 0;
};

// The end of the escape sequence at `pos` (an ESC): a CSI sequence to its
// final byte, a string (OSC, DCS and the like) to BEL or ST, any other to
// the byte after the ESC.
std::size_t escape_end(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size()) return text.size();
    const char kind = text[pos + 1];
    std::size_t at = pos + 2;
    if (kind == '[') {
        while (at < text.size() && (text[at] < 0x40 || text[at] > 0x7E)) ++at;
        return std::min(at + 1, text.size());
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        while (at < text.size()) {
            if (text[at] == '\a') return at + 1;
            if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
            ++at;
        }
        return text.size();
    }
    return pos + 2;
}

TextExtent text_extent(std::string_view text, std::uint32_t column, std::uint32_t width,
                       const ClusterWidth& widths) {
    TextExtent extent;
    extent.column = column;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b == '\n') {
            ++extent.rows;
            extent.column = 0;
        } else if (b == '\r') {
            extent.column = 0;
        } else if (b == '\b') {
            extent.column = std::min(extent.column, width - 1);
            if (extent.column > 0) --extent.column;
        } else if (b == '\t') {
            if (extent.column + 1 < width)
                extent.column = std::min(extent.column / 8 * 8 + 8, width - 1);
        } else if (b == 0x1B) {
            pos = escape_end(text, pos);
            continue;
        } else if (b < 0x20 || b == 0x7F) {
            // Other controls move nothing.
        } else {
            const Grapheme g = next_grapheme(text, pos);
            const std::string_view cluster = text.substr(pos, g.end - pos);
            const GraphemeInfo unicode{g.width, g.kind};
            const int w = widths && asks_width(unicode) ? widths(cluster, unicode) : g.width;
            if (w > 0) {
                const auto cells = static_cast<std::uint32_t>(w);
                if (extent.column + cells > width && extent.column > 0) {
                    ++extent.rows;
                    extent.column = 0;
                }
                extent.column = std::min(extent.column + cells, width);
            }
            pos = g.end;
            continue;
        }
        ++pos;
    }
    return extent;
}

// `text` with each LF as CR LF: its lines start at the left edge whatever
// the terminal's output processing does.
void append_lines(std::string& out, std::string_view text) {
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            out.append(text, from);
            return;
        }
        out.append(text, from, lf - from);
        out += "\r\n";
        from = lf + 1;
    }
}

}  // namespace

const std::string& FrameRenderer::print_above(std::string_view text, const ClusterWidth& widths) {
    out_.clear();
    if (text.empty()) return out_;
    const auto width = static_cast<std::uint32_t>(std::max(size_.columns, 1));
    // A final line feed closes the line: the next text starts a row of its
    // own, which is made when that text comes.
    const bool closes = text.back() == '\n';
    const std::string_view body = closes ? text.substr(0, text.size() - 1) : text;
    // A full open row is not continued: the cursor moves that reach it
    // lose the terminal's pending wrap.
    if (open_ && open_column_ >= width) open_ = false;
    const TextExtent extent = text_extent(body, open_ ? open_column_ : 0, width, widths);
    const std::size_t new_rows = extent.rows + (open_ ? 0 : 1);
    const bool styled = body.find('\x1b') != std::string_view::npos;
    const bool default_pen = pen_ == Style{};

    if (drawn_ && new_rows == 0) {
        // On the open row alone: from the cursor there and back, the pen
        // saved and restored with it.
        out_ += esc::kSaveCursor;
        append_csi(out_, at_row_ + 1, 'A');
        append_csi(out_, open_column_ + 1, 'G');
        if (!default_pen) out_ += style_sequence(Style{});
        out_.append(body);
        out_ += esc::kRestoreCursor;
        open_ = !closes;
        open_column_ = extent.column;
        return out_;
    }

    const std::size_t room = static_cast<std::size_t>(std::max(size_.rows, 1));
    if (drawn_ && height_ + new_rows + (open_ ? 1 : 0) <= room) {
        // Rows for the text are made below the frame (the screen scrolls
        // when the frame is at its bottom), then inserted above the frame,
        // which moves down whole.
        const std::size_t last = std::max<std::size_t>(height_, 1) - 1;
        move_to(last, 1);
        set_pen(Style{});
        out_.append(new_rows, '\n');
        append_csi(out_, last + new_rows, 'A');
        append_csi(out_, new_rows, 'L');
        if (open_) {
            append_csi(out_, 1, 'A');
            append_csi(out_, open_column_ + 1, 'G');
        } else {
            out_ += '\r';
        }
        append_lines(out_, body);
        if (styled) out_ += style_sequence(Style{});
        // The text ends on the row above the frame's first row.
        out_ += "\r\n";
        at_row_ = 0;
        at_column_ = 1;
        if (synchronized_) {
            out_.insert(0, esc::kSynchronizedBegin);
            out_ += esc::kSynchronizedEnd;
        }
        open_ = !closes;
        open_column_ = extent.column;
        return out_;
    }

    // The text goes where the frame starts (or the open line ends), the
    // rest of the screen is erased, and the frame is drawn whole below it.
    if (drawn_) {
        move_to(0, 1);
    } else {
        out_ += '\r';
    }
    if (open_) {
        append_csi(out_, 1, 'A');
        append_csi(out_, open_column_ + 1, 'G');
    }
    if (!default_pen) out_ += style_sequence(Style{});
    out_ += esc::kEraseBelow;
    append_lines(out_, body);
    if (styled) out_ += style_sequence(Style{});
    out_ += "\r\n";
    invalidate();
    open_ = !closes;
    open_column_ = extent.column;
    return out_;
}

void FrameRenderer::invalidate() {
    drawn_ = false;
    open_ = false;
    screen_.clear();
    height_ = 0;
    cursor_row_ = 0;
    at_row_ = 0;
    at_column_ = 0;
    pen_ = Style{};
}

namespace {

// A row known to hold something else than any frame: the next draw
// rewrites it whole and erases the rest.
template <typename Row>
void forget_cells(Row& row, TerminalSize size) {
    row.bytes.clear();
    row.cells.clear();
    row.width = static_cast<std::uint32_t>(std::max(size.columns, 1));
}

}  // namespace

void FrameRenderer::widths_changed() {
    for (Row& row : screen_) {
        if (row.known) forget_cells(row, size_);
    }
    at_column_ = 0;
}

void FrameRenderer::row_overwritten(std::size_t row) {
    if (row < screen_.size() && screen_[row].known) forget_cells(screen_[row], size_);
}

}  // namespace input
