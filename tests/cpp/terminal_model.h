// A small terminal for tests: a grid of cells that takes the bytes the
// renderer writes and shows what a terminal of the xterm kind would show.
//
// It knows printable text (grapheme clusters and their widths: the Unicode
// widths, or a width function's for the kinds terminals disagree on, as a
// terminal that draws them so would; zero-width ones join the cell before;
// a character of width W takes W cells), CR, LF (down one row,
// scrolling at the bottom; no return, as in raw mode), BS, and the CSI
// sequences A, B, G (cursor moves), K and J (erase to the end of the row and
// of the screen, with the current background), L (insert rows) and m (SGR),
// and ESC 7 and ESC 8 (save and restore the cursor and the pen). Writing the last
// column leaves the cursor in the pending-wrap state: the next character
// wraps to the next row, and an erase there clears the last cell, as xterm
// does. A wide character that does not fit wraps first. A resize keeps every
// row (cut or padded) and keeps the cursor's row on screen by scrolling the
// top rows away.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/screen/layout.h"
#include "input/screen/render.h"
#include "input/text/cluster_width.h"
#include "input/text/grapheme.h"
#include "input/text/text.h"

namespace model {

struct Style {
    std::uint8_t attributes = 0;  // SGR 1-5, 7-9 as bits 0-7
    int foreground = -1;          // palette index, or 0x1000000 + rgb; -1 default
    int background = -1;
    std::string others;  // SGR parameters not modelled, in order
    friend bool operator==(const Style&, const Style&) = default;
};

struct Cell {
    std::string text;  // empty: blank; the right half of a wide character holds "\1"
    Style style;
    friend bool operator==(const Cell&, const Cell&) = default;
};

class Terminal {
  public:
    Terminal(int rows, int columns, input::ClusterWidth widths = {})
        : rows_(rows), columns_(columns), widths_(std::move(widths)) {
        grid_.assign(static_cast<std::size_t>(rows), blank_row(Style{}));
    }

    int rows() const { return rows_; }
    const input::ClusterWidth& widths() const { return widths_; }
    int columns() const { return columns_; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return std::min(column_, columns_ - 1); }  // 0-based
    bool pending_wrap() const { return column_ >= columns_; }
    const std::vector<Cell>& row(int y) const { return grid_[static_cast<std::size_t>(y)]; }
    const Style& style() const { return style_; }

    // The row's text: blanks as spaces, trailing blanks dropped.
    std::string text(int y) const {
        std::string out;
        for (const Cell& cell : row(y)) {
            if (cell.text == "\1") continue;
            out += cell.text.empty() ? " " : cell.text;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    void feed(std::string_view bytes) {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[pos]);
            if (b == 0x1B && pos + 1 < bytes.size() && bytes[pos + 1] == '[') {
                std::size_t end = pos + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) {
                    ++end;
                }
                if (end == bytes.size()) return;
                control(bytes.substr(pos + 2, end - pos - 2), bytes[end]);
                pos = end + 1;
            } else if (b == 0x1B && pos + 1 < bytes.size() &&
                       (bytes[pos + 1] == '7' || bytes[pos + 1] == '8')) {
                // DECSC, DECRC: the cursor and the pen.
                if (bytes[pos + 1] == '7') {
                    saved_ = {row_, column_, style_};
                } else {
                    row_ = saved_.row;
                    column_ = saved_.column;
                    style_ = saved_.style;
                }
                pos += 2;
            } else if (b == '\r') {
                column_ = 0;
                ++pos;
            } else if (b == '\n') {
                line_feed();
                ++pos;
            } else if (b == '\b') {
                column_ = std::max(0, std::min(column_, columns_ - 1) - 1);
                ++pos;
            } else if (b < 0x20 || b == 0x7F || b == 0x1B) {
                ++pos;
            } else {
                const input::Grapheme g = input::next_grapheme(bytes, pos);
                const std::string_view cluster = bytes.substr(pos, g.end - pos);
                const input::GraphemeInfo unicode{g.width, g.kind};
                put(cluster,
                    widths_ && input::asks_width(unicode) ? widths_(cluster, unicode) : g.width);
                pos = g.end;
            }
        }
    }

    // A window size change; rows are kept, cut or padded.
    void resize(int rows, int columns) {
        for (auto& line : grid_) {
            // A wide character cut in parts goes whole.
            const auto cut = static_cast<std::size_t>(columns);
            if (cut < line.size() && line[cut].text == "\1") {
                for (std::size_t x = cut; x > 0 && line[x].text == "\1"; --x) line[x - 1] = Cell{};
            }
            line.resize(cut, Cell{});
        }
        columns_ = columns;
        column_ = std::min(column_, columns_ - 1);
        if (row_ >= rows) {
            const int up = row_ - rows + 1;
            for (int i = 0; i < up; ++i) {
                scrolled_.push_back(grid_.front());
                grid_.erase(grid_.begin());
            }
            row_ -= up;
        }
        grid_.resize(static_cast<std::size_t>(rows), blank_row(Style{}));
        rows_ = rows;
    }

    int scrolled_away() const { return static_cast<int>(scrolled_.size()); }

  private:
    struct Saved {
        int row = 0;
        int column = 0;
        Style style;
    };
    Saved saved_;
    std::vector<Cell> blank_row(const Style& style) const {
        Cell blank;
        blank.style.background = style.background;
        return std::vector<Cell>(static_cast<std::size_t>(columns_), blank);
    }
    Cell& at(int y, int x) {
        return grid_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    }

    void line_feed() {
        if (column_ >= columns_) column_ = columns_ - 1;
        if (row_ + 1 < rows_) {
            ++row_;
        } else {
            scrolled_.push_back(grid_.front());
            grid_.erase(grid_.begin());
            grid_.push_back(blank_row(Style{}));
        }
    }

    // Clears the cell at (y, x) and the other cells of a wide character there.
    void clear_cell(int y, int x, const Style& style) {
        Cell blank;
        blank.style.background = style.background;
        int first = x;
        while (first > 0 && at(y, first).text == "\1") --first;
        int last = x;
        while (last + 1 < columns_ && at(y, last + 1).text == "\1") ++last;
        for (int k = first; k <= last; ++k) at(y, k) = blank;
    }

    void put(std::string_view text, int width) {
        if (width <= 0) {
            // Joins the character before the cursor.
            int x = std::min(column_, columns_) - 1;
            if (x >= 0 && at(row_, x).text == "\1") --x;
            if (x >= 0) at(row_, x).text += text;
            return;
        }
        if (column_ + width > columns_) {
            for (int x = column_; x < columns_ && width > 1; ++x) clear_cell(row_, x, style_);
            column_ = 0;
            line_feed();
        }
        const int cells = std::min(width, columns_ - column_);
        for (int x = column_; x < column_ + cells; ++x) clear_cell(row_, x, style_);
        at(row_, column_) = Cell{std::string(text), style_};
        for (int x = column_ + 1; x < column_ + cells; ++x) at(row_, x) = Cell{"\1", style_};
        column_ += width;
    }

    static std::vector<int> numbers(std::string_view params) {
        std::vector<int> out;
        std::size_t pos = 0;
        while (true) {
            const std::size_t end = params.find(';', pos);
            const std::string_view field =
                params.substr(pos, end == std::string_view::npos ? end : end - pos);
            int value = 0;
            bool number = true;
            for (char c : field) {
                if (c < '0' || c > '9')
                    number = false;
                else
                    value = std::min(value * 10 + (c - '0'), 1 << 24);
            }
            out.push_back(number ? value : -1);
            if (end == std::string_view::npos) return out;
            pos = end + 1;
        }
    }

    void control(std::string_view params, char final_byte) {
        const std::vector<int> n = numbers(params);
        const int count = std::max(1, n.empty() ? 1 : n[0]);
        switch (final_byte) {
            case 'A':
                column_ = std::min(column_, columns_ - 1);
                row_ = std::max(0, row_ - count);
                break;
            case 'B':
                column_ = std::min(column_, columns_ - 1);
                row_ = std::min(rows_ - 1, row_ + count);
                break;
            case 'G':
                column_ = std::min(count, columns_) - 1;
                break;
            case 'K':
                for (int x = std::min(column_, columns_ - 1); x < columns_; ++x)
                    clear_cell(row_, x, style_);
                break;
            case 'L':  // blank rows inserted at the cursor's, the rows below pushed down
                for (int i = 0; i < count && row_ < rows_; ++i) {
                    grid_.insert(grid_.begin() + row_, blank_row(style_));
                    grid_.pop_back();
                }
                column_ = 0;
                break;
            case 'H':  // the top left corner only
                row_ = 0;
                column_ = 0;
                break;
            case 'J':
                if (!n.empty() && n[0] == 2) {
                    for (auto& line : grid_) line = blank_row(style_);
                    break;
                }
                for (int x = std::min(column_, columns_ - 1); x < columns_; ++x)
                    clear_cell(row_, x, style_);
                for (int y = row_ + 1; y < rows_; ++y)
                    grid_[static_cast<std::size_t>(y)] = blank_row(style_);
                break;
            case 'm':
                sgr(params);
                break;
            default:
                break;
        }
    }

    void sgr(std::string_view params) {
        std::vector<std::string_view> fields;
        std::size_t pos = 0;
        while (true) {
            const std::size_t end = params.find(';', pos);
            fields.push_back(params.substr(pos, end == std::string_view::npos ? end : end - pos));
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
        const std::vector<int> n = numbers(params);
        for (std::size_t i = 0; i < n.size(); ++i) {
            const int v = fields[i].empty() ? 0 : n[i];
            static const int on[] = {1, 2, 3, 4, 5, 7, 8, 9};
            bool done = false;
            for (int bit = 0; bit < 8; ++bit) {
                if (v == on[bit])
                    style_.attributes |= static_cast<std::uint8_t>(1 << bit), done = true;
            }
            if (done) continue;
            if (v == 0) {
                style_ = Style{};
            } else if (v == 22) {
                style_.attributes &= static_cast<std::uint8_t>(~3);
            } else if (v == 23 || v == 24 || v == 25) {
                style_.attributes &= static_cast<std::uint8_t>(~(1 << (v - 21)));
            } else if (v == 27 || v == 28 || v == 29) {
                style_.attributes &= static_cast<std::uint8_t>(~(1 << (v - 22)));
            } else if (v >= 30 && v <= 37) {
                style_.foreground = v - 30;
            } else if (v >= 90 && v <= 97) {
                style_.foreground = v - 90 + 8;
            } else if (v >= 40 && v <= 47) {
                style_.background = v - 40;
            } else if (v >= 100 && v <= 107) {
                style_.background = v - 100 + 8;
            } else if (v == 39) {
                style_.foreground = -1;
            } else if (v == 49) {
                style_.background = -1;
            } else if ((v == 38 || v == 48) && i + 2 < n.size() && n[i + 1] == 5) {
                (v == 38 ? style_.foreground : style_.background) = n[i + 2];
                i += 2;
            } else if ((v == 38 || v == 48) && i + 4 < n.size() && n[i + 1] == 2) {
                (v == 38 ? style_.foreground : style_.background) =
                    0x1000000 + (n[i + 2] << 16) + (n[i + 3] << 8) + n[i + 4];
                i += 4;
            } else {
                if (!style_.others.empty()) style_.others += ';';
                style_.others += fields[i];
            }
        }
    }

    int rows_, columns_;
    input::ClusterWidth widths_;
    int row_ = 0, column_ = 0;  // column_ == columns_: pending wrap
    Style style_;
    std::vector<std::vector<Cell>> grid_;
    std::vector<std::vector<Cell>> scrolled_;
};

// The frame's first row on `term`, from where the cursor is.
inline int frame_top(const Terminal& term, const input::ScreenFrame& f, input::TerminalSize size) {
    const bool below =
        f.cursor_col > static_cast<std::size_t>(size.columns) &&
        std::max(f.rows.size(), f.cursor_row + 2) <= static_cast<std::size_t>(size.rows);
    return term.cursor_row() - static_cast<int>(f.cursor_row) - (below ? 1 : 0);
}

// Empty when `term` shows the `earlier` lines (those still on screen), right
// below them `f` exactly as a fresh renderer draws it on a clean screen, and
// nothing below it; else both screens.
inline std::string frame_mismatch(const Terminal& term, const input::ScreenFrame& f,
                                  input::TerminalSize size,
                                  const std::vector<std::string>& earlier) {
    Terminal clean(size.rows, size.columns, term.widths());
    for (const std::string& line : earlier) clean.feed(line + "\r\n");
    input::FrameRenderer fresh(input::LineReflow::Keeps);
    clean.feed(fresh.draw(f, size));
    const int top = frame_top(term, f, size);
    const int clean_top = frame_top(clean, f, size);
    std::string shown, wanted;
    bool same = top >= 0 && term.cursor_column() == clean.cursor_column();
    const std::vector<Cell> blank(static_cast<std::size_t>(size.columns));
    for (int y = 0; y < size.rows; ++y) {
        shown += term.text(y) + "\n";
        if (y < top) {
            const int line = static_cast<int>(earlier.size()) - (top - y);
            const std::string expected = line >= 0 ? earlier[static_cast<std::size_t>(line)] : "";
            same = same && term.text(y) == expected;
            wanted += expected + "\n";
            continue;
        }
        const int y_clean = y - top + clean_top;
        const auto& expected = y_clean < size.rows ? clean.row(y_clean) : blank;
        same = same && term.row(y) == expected;
        wanted += (y_clean < size.rows ? clean.text(y_clean) : "") + "\n";
    }
    if (same) return {};
    return "shows (cursor " + std::to_string(term.cursor_column()) + "," +
           std::to_string(term.cursor_row()) + "):\n" + shown + "expected (cursor " +
           std::to_string(clean.cursor_column()) + ", top " + std::to_string(top) + "):\n" + wanted;
}

// Whether the screen shows the frame's cells where the frame puts them: at
// each cell's column its character (its bytes less control sequences and
// DEL, which the terminal takes without showing, with the zero-width
// characters drawn onto it) in its style. Empty when it does.
inline std::string cells_mismatch(const Terminal& term, const input::ScreenFrame& f,
                                  input::TerminalSize size) {
    const int top = frame_top(term, f, size);
    if (top < 0) return "the frame is not on the screen";
    auto colour = [](std::uint32_t c) {
        if (c == 0) return -1;
        if ((c & ~0xFFFFFFu) == input::style::kIndexed) return static_cast<int>(c & 0xFFFFFFu);
        return static_cast<int>(0x1000000u + (c & 0xFFFFFFu));
    };
    for (std::size_t y = 0; y < f.rows.size() && top + static_cast<int>(y) < size.rows; ++y) {
        const input::ScreenRow& row = *f.rows[y];
        const std::vector<Cell>& shown = term.row(top + static_cast<int>(y));
        for (const input::Cell& cell : row.cells) {
            if (cell.column + cell.width - 1 > static_cast<std::uint32_t>(size.columns)) break;
            std::string text;
            const std::string_view bytes(row.bytes);
            for (std::size_t i = cell.glyph; i < cell.end;) {
                std::size_t scanned = 0;
                const std::size_t n = input::csi_length(bytes.substr(0, cell.end), i, scanned);
                const auto b = static_cast<unsigned char>(bytes[i]);
                if (n > 0) {
                    i += n;
                } else if (b < 0x20 || b == 0x7F) {
                    ++i;  // shows nothing, as DEL before a mark drawn onto the cell
                } else {
                    text += bytes[i++];
                }
            }
            const Cell& at = shown[cell.column - 1];
            const input::Style& style = row.style_of(cell);
            const bool same = at.text == text && at.style.attributes == (style.attributes & 0xFF) &&
                              at.style.foreground == colour(style.foreground) &&
                              at.style.background == colour(style.background);
            if (!same) {
                std::string cells;
                for (const input::Cell& c : row.cells) {
                    cells += " " + std::to_string(c.column) + ":";
                    for (std::size_t i = c.begin; i < c.end; ++i) {
                        char hex[4];
                        std::snprintf(hex, sizeof hex, "%02x",
                                      static_cast<unsigned char>(bytes[i]));
                        cells += hex;
                    }
                }
                return "row " + std::to_string(y) + " column " + std::to_string(cell.column) +
                       ": shows \"" + at.text + "\", the frame has \"" + text + "\"; cells" + cells;
            }
        }
    }
    return {};
}

}  // namespace model
