// Straightforward versions of the text walks and of the frame layout: the
// walks as they were before the editor learned to restart them near the
// cursor, and the frame laid out whole, from the first byte, with the view
// chosen over all of its rows. The differential tests and the fuzz targets
// hold the faster code to exactly their results.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "input/document/buffer.h"
#include "input/screen/layout.h"
#include "input/text/cluster_width.h"
#include "input/text/grapheme.h"
#include "input/text/text.h"

namespace reference {

using input::BlockSpan;
using input::PasteBlock;
using input::TerminalSize;
using ScreenFrame = frames::TextFrame;

inline const PasteBlock* block_containing(BlockSpan blocks, std::size_t pos) {
    for (const PasteBlock& block : blocks) {
        if (block.start > pos) break;
        if (pos < block.start + block.length) return &block;
    }
    return nullptr;
}

// Walks clusters forward from offset 0.
inline std::size_t prev_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    for (const PasteBlock& block : blocks) {
        if (block.start > pos) break;
        if (block.start < pos && pos < block.start + block.length) return block.start;
    }
    std::size_t i = 0;
    while (true) {
        const std::size_t n = input::grapheme_end(text, i);
        if (n > i) {
            if (n >= pos) break;
            i = n;
        } else {
            if (i + 1 >= pos) break;
            i += 1;
        }
    }
    if (const PasteBlock* block = block_containing(blocks, i)) return block->start;
    return i;
}

inline std::size_t cluster_start_before(std::string_view text, std::size_t p) {
    std::size_t q = 0;
    while (true) {
        std::size_t n = input::grapheme_end(text, q);
        if (n <= q) n = q + 1;
        if (n >= p) return q;
        q = n;
    }
}

inline std::size_t line_start(BlockSpan blocks, std::string_view text, std::size_t pos) {
    std::size_t r = std::min(pos, text.size());
    while (r > 0) {
        const std::size_t c = r - 1;
        if (const PasteBlock* block = block_containing(blocks, c)) {
            r = block->start;
            continue;
        }
        if (text[c] == '\n') return r;
        r = c;
    }
    return 0;
}

inline std::size_t line_end(BlockSpan blocks, std::string_view text, std::size_t pos) {
    const std::size_t size = text.size();
    if (pos >= size) return size;
    std::size_t r = pos;
    while (r < size) {
        if (const PasteBlock* block = block_containing(blocks, r)) {
            r = block->start + block->length;
            continue;
        }
        if (text[r] == '\n') return r;
        r += 1;
    }
    return r;
}

// ---- the whole frame, laid out from scratch ---------------------------------

struct Style {
    bool bold = false;
    bool dim = false;
    int color = -1;
    bool active() const { return bold || dim || color >= 0; }
};

inline std::string reopen(const Style& style) {
    std::vector<std::string> parts;
    if (style.bold) parts.push_back("1");
    if (style.dim) parts.push_back("2");
    if (style.color >= 0) parts.push_back(std::to_string(style.color));
    if (parts.empty()) return "";
    std::string out = "\x1b[";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ";" : "") + parts[i];
    return out + "m";
}

// The parameters of an SGR sequence, field by field, as a terminal reads
// them: an empty field is 0, a field of anything but up to nine digits is
// skipped, and 38 and 48 take "5;n" or "2;r;g;b" after them. Only what a row
// break re-opens is followed: bold, dim, and a foreground of the 16 basic
// colours (a 256-colour or RGB foreground replaces it with none).
inline void apply_sgr(const std::string& params, Style& style) {
    std::vector<std::string> fields(1);
    for (char c : params) {
        if (c == ';') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    auto number = [&fields](std::size_t i, long& value) {
        if (i >= fields.size() || fields[i].size() > 9) return false;
        for (char c : fields[i]) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
        value = fields[i].empty() ? 0 : std::stol(fields[i]);
        return true;
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        long value = 0;
        if (!number(i, value)) continue;
        if (value == 0) style = Style{};
        if (value == 1) style.bold = true;
        if (value == 2) style.dim = true;
        if (value == 22) style.bold = style.dim = false;
        if ((value >= 30 && value <= 37) || (value >= 90 && value <= 97)) style.color = int(value);
        if (value == 39) style.color = -1;
        if (value == 38 || value == 48) {
            long mode = 0, a = 0, r = 0, g = 0, b = 0;
            int colour = -2;  // -2: none given
            if (number(i + 1, mode) && mode == 5 && number(i + 2, a) && a < 256) {
                colour = a < 8 ? int(30 + a) : a < 16 ? int(90 + a - 8) : -1;
                i += 2;
            } else if (number(i + 1, mode) && mode == 2 && number(i + 2, r) && number(i + 3, g) &&
                       number(i + 4, b) && r < 256 && g < 256 && b < 256) {
                colour = -1;
                i += 4;
            }
            if (value == 38 && colour != -2) style.color = colour;
        }
    }
}

// The well-formed control sequence at `pos`: ESC [, parameter bytes 0-?,
// intermediate bytes space to /, a final byte @ to ~. Its length, or 0 when
// there is none.
inline std::size_t control_sequence_at(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 2) != "\x1b[") return 0;
    bool intermediates = false;
    for (std::size_t i = pos + 2; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= '@' && c <= '~') return i + 1 - pos;
        if (c >= ' ' && c <= '/') {
            intermediates = true;
        } else if (c < '0' || c > '?' || intermediates) {
            return 0;
        }
    }
    return 0;
}

// A code point decoded by the book: the length of its well-formed encoding
// at `pos` (0 for none), and its value.
struct CodePoint {
    std::size_t length = 0;
    std::uint32_t value = 0;
};

inline CodePoint well_formed_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // As many bytes as the lead has leading one bits.
    std::size_t length = 0;
    while (length < 8 && (lead & (0x80u >> length)) != 0) ++length;
    if (length == 0) return {1, lead};
    if (length == 1 || length > 4 || text.size() - pos < length) return {};
    std::uint32_t value = lead & (0x7Fu >> length);
    for (const char c : text.substr(pos + 1, length - 1)) {
        if ((static_cast<unsigned char>(c) >> 6) != 2) return {};
        value = value * 64 + (static_cast<unsigned char>(c) & 0x3Fu);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {length, value};
}

inline bool is_c1_byte(unsigned char b) {
    return b >= 0x80 && b <= 0x9F;
}

// A stretch of the edited text as shown, decoded from its start: control
// bytes but TAB, LF and CR, and bytes 0x80-0x9F that no well-formed
// sequence takes, become "?".
inline std::string shown_text(std::string_view piece) {
    std::string out;
    std::size_t i = 0;
    while (i < piece.size()) {
        const CodePoint cp = well_formed_at(piece, i);
        if (cp.length > 1) {
            out.append(piece.substr(i, cp.length));
            i += cp.length;
            continue;
        }
        const auto b = static_cast<unsigned char>(piece[i]);
        const bool hidden = (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || is_c1_byte(b);
        out += hidden ? '?' : piece[i];
        ++i;
    }
    return out;
}

// A label as shown: its well-formed sequences stay, any other ESC is "?".
inline std::string shown_label(std::string_view label) {
    std::string out;
    std::size_t i = 0;
    while (i < label.size()) {
        if (label[i] == '\x1b') {
            const std::size_t n = control_sequence_at(label, i);
            out += n > 0 ? std::string(label.substr(i, n)) : "?";
            i += std::max<std::size_t>(n, 1);
        } else {
            out += label[i++];
        }
    }
    return out;
}

// The prompt as laid out: when its last bytes are the start of a
// well-formed sequence that more bytes would complete, each is "?".
inline std::string shown_prompt(std::string_view prompt) {
    std::string out(prompt);
    for (std::size_t k = 1; k <= 3 && k <= out.size(); ++k) {
        const std::string tail = out.substr(out.size() - k);
        bool completes = false;
        for (int next = 0x80; next <= 0xBF && !completes; ++next) {
            for (std::size_t more = 0; more < 3 && !completes; ++more) {
                const std::string whole = tail + char(next) + std::string(more, '\x80');
                const CodePoint cp = well_formed_at(whole, 0);
                completes = cp.length == whole.size() && cp.length > 1;
            }
        }
        if (completes) return out.replace(out.size() - k, k, k, '?');
    }
    return out;
}

struct DisplayText {
    std::string text;
    std::size_t cursor = 0;
};

// The text with the blocks that fit replaced by their labels: a block is
// shown when it lies within the text and starts at or after the end of the
// block shown before it. The cursor counts what is shown before it: the
// text bytes before it less those of shown blocks, and the label of every
// shown block that starts before it (so a cursor on a block's first byte
// stays before the label, one inside or at its end goes after it).
inline DisplayText display_text(std::string_view text, std::size_t cursor,
                                const std::vector<PasteBlock>& blocks) {
    std::vector<PasteBlock> shown;
    std::size_t end_of_shown = 0;
    for (const PasteBlock& block : blocks) {
        if (block.start >= end_of_shown && block.start <= text.size() &&
            block.length <= text.size() - block.start) {
            shown.push_back(block);
            end_of_shown = block.start + block.length;
        }
    }
    DisplayText out;
    std::size_t pos = 0;
    for (const PasteBlock& block : shown) {
        out.text += shown_text(text.substr(pos, block.start - pos));
        out.text += shown_label(block.label);
        pos = block.start + block.length;
    }
    out.text += shown_text(text.substr(pos));

    const std::size_t before = std::min(cursor, text.size());
    out.cursor = before;
    for (const PasteBlock& block : shown) {
        if (block.start < before)
            out.cursor -= std::min(before, block.start + block.length) - block.start;
        if (block.start < cursor) out.cursor += block.label.size();
    }
    return out;
}

class RowLayout {
  public:
    RowLayout(int width, input::ClusterWidth widths) : width(width), widths(std::move(widths)) {
        frame.rows.emplace_back();
    }

    void new_row() {
        frame.rows.emplace_back();
        column = 1;
        cell_from = 0;
        cell_full = false;
    }

    // Bytes that the terminal takes without drawing (control sequences,
    // DEL): a character of width 0 after them starts a new run of bytes.
    void control(std::string_view bytes) {
        frame.rows.back() += bytes;
        cell_from = frame.rows.back().size();
        cell_full = false;
    }

    // A character of `w` columns shown as `shown`; one of width 0 goes onto
    // the cell before it. A cell's bytes from its character (or from the
    // control before them) are at most RowBuilder::kMaxCellBytes, cut between
    // code points, and once a part did not fit whole nothing more goes on.
    void glyph(std::string_view shown, int w) {
        std::string& row = frame.rows.back();
        if (w > 0) {
            cell_from = row.size();
            cell_full = false;
        } else if (cell_full) {
            return;
        }
        const std::size_t used = row.size() - cell_from;
        const std::size_t room =
            used < input::RowBuilder::kMaxCellBytes ? input::RowBuilder::kMaxCellBytes - used : 0;
        std::size_t keep = shown.size();
        if (keep > room) {
            cell_full = true;
            keep = room;
            while (keep > 0 && (static_cast<unsigned char>(shown[keep]) & 0xC0) == 0x80) --keep;
        }
        row.append(shown.substr(0, keep));
    }

    void lay_out(std::string_view text, bool track_cursor, std::size_t cursor) {
        struct Wrap {
            std::size_t row_length;
            std::size_t resume;
            Style style;
        };
        Style style;
        std::optional<Wrap> wrap;
        std::size_t n = 0;

        auto mark_cursor = [this] {
            frame.cursor_row = frame.rows.size() - 1;
            frame.cursor_col = static_cast<std::size_t>(column);
        };
        auto break_row = [&](const Style& s) {
            if (s.active()) frame.rows.back() += "\x1b[0m";
            new_row();
            control(reopen(s));
            wrap.reset();
        };

        while (n < text.size()) {
            if (track_cursor && n == cursor) mark_cursor();
            const auto b = static_cast<unsigned char>(text[n]);

            if (b == 0x1B) {
                const std::size_t length = control_sequence_at(text, n);
                // Only colours and attributes pass: parameters of digits,
                // ";" and ":", and "m".
                const std::string_view params =
                    length > 0 ? text.substr(n + 2, length - 3) : std::string_view{};
                if (length > 0 && text[n + length - 1] == 'm' &&
                    params.find_first_not_of("0123456789;:") == std::string_view::npos) {
                    control(text.substr(n, length));
                    apply_sgr(std::string(params), style);
                    n += length;
                    continue;
                }
            }
            if (b == '\r') {
                n += (n + 1 < text.size() && text[n + 1] == '\n') ? 2 : 1;
                break_row(style);
                continue;
            }
            if (b == '\t') {
                const int spaces = 4 - (column - 1) % 4;
                for (int k = 0; k < spaces; ++k) {
                    if (column > width) break_row(style);
                    glyph(" ", 1);
                    ++column;
                }
                ++n;
                continue;
            }
            if (b == '\n') {
                break_row(style);
                ++n;
                continue;
            }

            // One cluster at its width (the width function's for the kinds
            // terminals disagree on). A control byte, a C1 control, a byte
            // of invalid UTF-8 and a cluster wider than the window show as
            // one "?", and so does a cluster that ends in a prepended
            // character (the terminal would join it to what comes next); DEL
            // is passed on and takes no column.
            std::size_t e = n + 1;
            int w = 1;
            std::string shown = "?";
            if (b >= 0x20) {
                const input::Grapheme g = input::next_grapheme(text, n);
                e = g.end;
                const std::string_view cluster = text.substr(n, e - n);
                const bool c1 = g.kind == input::ClusterKind::Control && b != 0x7F;
                if (g.kind != input::ClusterKind::Invalid && !c1 &&
                    !input::ends_with_prepend(cluster)) {
                    const input::GraphemeInfo unicode{g.width, g.kind};
                    w = widths && input::asks_width(unicode) ? widths(cluster, unicode) : g.width;
                    if (w > width) {
                        w = 1;
                    } else {
                        shown = std::string(cluster);
                    }
                }
            }
            if (track_cursor && n < cursor && cursor < e) mark_cursor();
            if (w > 0 && column + w - 1 > width) {
                if (wrap) {
                    const Wrap p = *wrap;
                    frame.rows.back().resize(p.row_length);
                    style = p.style;
                    n = p.resume;
                    break_row(style);
                    continue;
                }
                break_row(style);
            }
            if (b == ' ') wrap = Wrap{frame.rows.back().size(), e, style};
            if (b == 0x7F) {
                control(shown);  // DEL is taken, not drawn
            } else {
                glyph(shown, w);
            }
            column += w;
            n = e;
        }
    }

    ScreenFrame frame;
    int column = 1;
    int width;
    input::ClusterWidth widths;
    std::size_t cell_from = 0;  // where the bound on the current cell's bytes counts from
    bool cell_full = false;
};

// Every row of the frame, however many.
inline ScreenFrame full_frame(std::string_view prompt, std::string_view text, std::size_t cursor,
                              const std::vector<PasteBlock>& blocks, TerminalSize size,
                              const input::ClusterWidth& widths = {}) {
    const DisplayText display = display_text(text, cursor, blocks);
    RowLayout layout(std::max(size.columns, 1), widths);
    auto cursor_here = [&layout] {
        layout.frame.cursor_row = layout.frame.rows.size() - 1;
        layout.frame.cursor_col = static_cast<std::size_t>(layout.column);
    };
    layout.lay_out(shown_prompt(prompt), false, 0);
    if (display.cursor == 0) cursor_here();
    layout.lay_out(display.text, true, display.cursor);
    if (display.cursor >= display.text.size()) cursor_here();
    return std::move(layout.frame);
}

// The rows a window shows, frame after frame: the view stays while the
// cursor row is in it, moves by the least amount that shows the cursor row,
// and moves up to leave no blank rows below the last; after a change of
// width or prompt the cursor keeps its window row.
class View {
  public:
    ScreenFrame show(const ScreenFrame& full, std::string_view prompt, TerminalSize size) {
        const std::size_t height = static_cast<std::size_t>(std::max(size.rows, 1));
        const int width = std::max(size.columns, 1);
        const std::size_t count = full.rows.size();
        const std::size_t cursor = full.cursor_row;
        if (seen_ && (width != width_ || prompt != prompt_ || relaid_)) {
            top_ = cursor - std::min(cursor, screen_row_);
        }
        seen_ = true;
        relaid_ = false;
        width_ = width;
        prompt_ = prompt;
        if (cursor < top_) top_ = cursor;
        if (cursor >= top_ + height) top_ = cursor - height + 1;
        if (top_ + height > count) top_ = count > height ? count - height : 0;

        ScreenFrame out;
        for (std::size_t r = top_; r < count && r < top_ + height; ++r) {
            out.rows.push_back(full.rows[r]);
        }
        out.cursor_row = cursor - top_;
        out.cursor_col = full.cursor_col;
        screen_row_ = out.cursor_row;
        return out;
    }

    // The widths changed: the next frame keeps the cursor on its window row,
    // as after a change of width.
    void widths_changed() { relaid_ = true; }

  private:
    bool seen_ = false;
    bool relaid_ = false;
    int width_ = 0;
    std::string prompt_;
    std::size_t top_ = 0;
    std::size_t screen_row_ = 0;
};

// The frame of a fresh view.
inline ScreenFrame compose_frame(std::string_view prompt, std::string_view text, std::size_t cursor,
                                 const std::vector<PasteBlock>& blocks, TerminalSize size,
                                 const input::ClusterWidth& widths = {}) {
    return View().show(full_frame(prompt, text, cursor, blocks, size, widths), prompt, size);
}

}  // namespace reference
