// Straightforward versions of the text walks and of the frame layout, kept
// as they were before the editor learned to restart its walks near the
// cursor and to lay out only what changed. The differential tests hold the
// faster code to exactly their results.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/buffer.h"
#include "input/layout.h"
#include "input/text.h"

namespace reference {

using input::BlockSpan;
using input::PasteBlock;
using input::ScreenFrame;
using input::SgrState;
using input::TerminalSize;
using input::WrapPoint;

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
        const std::size_t n = input::cluster_end(text, i);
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
        std::size_t n = input::cluster_end(text, q);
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

inline void apply_sgr(std::string_view params, SgrState& style) {
    if (params.empty()) {
        style = SgrState{};
        return;
    }
    std::size_t pos = 0;
    while (pos <= params.size()) {
        std::size_t end = params.find(';', pos);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view field = params.substr(pos, end - pos);
        pos = end + 1;
        if (field.empty() || field[0] < '0' || field[0] > '9') continue;
        long value = 0;
        for (char c : field) {
            if (c < '0' || c > '9') break;
            value = std::min(value * 10 + (c - '0'), 1000000L);
        }
        if (value == 0) {
            style = SgrState{};
        } else if (value == 1) {
            style.bold = true;
        } else if (value == 2) {
            style.dim = true;
        } else if (value == 22) {
            style.bold = false;
            style.dim = false;
        } else if ((value >= 30 && value <= 37) || (value >= 90 && value <= 97)) {
            style.color = static_cast<int>(value);
        } else if (value == 39) {
            style.color = -1;
        }
    }
}

inline bool is_emoji(std::uint32_t cp) {
    return (cp >= 0x1F1E6 && cp <= 0x1F1FF) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
           (cp >= 0x2600 && cp <= 0x27BF);
}

inline bool has_emoji(std::string_view text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end;) {
        const input::DecodedCodePoint d = input::decode_utf8_at(text, i);
        if (d.valid && is_emoji(d.code_point)) return true;
        i += d.valid ? d.length : 1;
    }
    return false;
}

// Control bytes of the buffer but TAB, LF and CR are shown as "?".
inline void append_buffer_bytes(std::string& display, std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        display += (b < 0x20 && b != '\t' && b != '\n' && b != '\r') ? '?' : c;
    }
}

// The text and cursor that a frame shows.
struct TextState {
    std::string text;
    std::size_t cursor = 0;
};

struct DisplayText {
    std::string text;
    std::size_t cursor = 0;
};

inline DisplayText display_text(const TextState& buffer, const std::vector<PasteBlock>& blocks) {
    const std::string_view text = buffer.text;
    const std::size_t size = text.size();
    const std::size_t c = buffer.cursor;
    DisplayText out;
    if (blocks.empty()) {
        append_buffer_bytes(out.text, text);
        out.cursor = c;
        return out;
    }
    std::size_t pos = 0;
    bool found = false;
    for (const PasteBlock& block : blocks) {
        if (block.start > size || block.length > size - block.start || block.start < pos) {
            continue;
        }
        const std::size_t end = block.start + block.length;
        if (pos < block.start) {
            if (!found && pos <= c && c < block.start) {
                out.cursor = out.text.size() + (c - pos);
                found = true;
            }
            append_buffer_bytes(out.text, text.substr(pos, block.start - pos));
        }
        if (!found && block.start <= c && c <= end) {
            out.cursor = out.text.size() + (c == block.start ? 0 : block.label.size());
            found = true;
        }
        out.text += block.label;
        pos = end;
    }
    if (pos < size) {
        if (!found && pos <= c && c < size) {
            out.cursor = out.text.size() + (c - pos);
            found = true;
        }
        append_buffer_bytes(out.text, text.substr(pos));
    }
    if (!found) out.cursor = out.text.size();
    return out;
}

class RowLayout {
  public:
    explicit RowLayout(int width) : width(width) { frame.rows.emplace_back(); }

    void new_row() {
        frame.rows.emplace_back();
        column = 1;
    }

    void lay_out(std::string_view text, bool track_cursor, std::size_t cursor) {
        SgrState style;
        std::optional<WrapPoint> wrap;
        std::size_t n = 0;

        auto mark_cursor = [this] {
            frame.cursor_row = frame.rows.size() - 1;
            frame.cursor_col = static_cast<std::size_t>(column);
        };
        auto break_row = [&](const SgrState& s) {
            if (s.active()) frame.rows.back() += "\x1b[0m";
            new_row();
            if (s.active()) frame.rows.back() += input::sgr_reopen(s);
            wrap.reset();
        };

        while (n < text.size()) {
            if (track_cursor && n == cursor) mark_cursor();
            const auto b = static_cast<unsigned char>(text[n]);

            if (b == 0x1B) {
                if (n + 1 < text.size() && text[n + 1] == '[') {
                    std::size_t end = n + 2;
                    while (end < text.size()) {
                        const auto c = static_cast<unsigned char>(text[end]);
                        ++end;
                        if (c >= 0x40 && c <= 0x7E) break;
                    }
                    frame.rows.back().append(text.substr(n, end - n));
                    if (end - n > 2 && text[end - 1] == 'm') {
                        apply_sgr(text.substr(n + 2, end - n - 3), style);
                    }
                    n = end;
                } else {
                    frame.rows.back() += '?';
                    ++column;
                    ++n;
                }
                continue;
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
                    frame.rows.back() += ' ';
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
            if (b < 0x20) {
                frame.rows.back() += '?';
                ++column;
                ++n;
                continue;
            }

            const std::size_t e = input::cluster_end(text, n);
            const int w = input::cluster_width(text, n, e);
            if (track_cursor && n < cursor && cursor < e) mark_cursor();
            if (w > 0 && column + w - 1 > width) {
                if (wrap) {
                    const WrapPoint p = *wrap;
                    frame.rows.back().resize(p.row_length);
                    if (p.style.active()) frame.rows.back() += "\x1b[0m";
                    new_row();
                    if (p.style.active()) frame.rows.back() += input::sgr_reopen(p.style);
                    style = p.style;
                    n = p.resume;
                    wrap.reset();
                    continue;
                }
                break_row(style);
            }
            if (b == ' ') wrap = WrapPoint{frame.rows.back().size(), e, style};
            if (has_emoji(text, n, e)) {
                if (w == 1) frame.rows.back() += '?';
                if (w >= 2) frame.rows.back() += "??";
            } else {
                // C0 control bytes glued into a cluster are left out; a C1
                // control (C2 80..C2 9F) too, or shown as "?" when it begins
                // the cluster.
                const std::string_view bytes = text.substr(n, std::min(e, text.size()) - n);
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    const auto b = static_cast<unsigned char>(bytes[i]);
                    if (b == 0xC2 && i + 1 < bytes.size() &&
                        static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
                        if (i == 0) frame.rows.back() += '?';
                        ++i;
                    } else if (b >= 0x20) {
                        frame.rows.back() += bytes[i];
                    }
                }
            }
            column += w;
            n = e;
        }
    }

    ScreenFrame frame;
    int column = 1;
    int width;
};

inline ScreenFrame compose_frame(const std::string& prompt, const TextState& buffer,
                                 const std::vector<PasteBlock>& blocks, TerminalSize size) {
    const DisplayText display = display_text(buffer, blocks);

    RowLayout layout(size.columns);
    auto cursor_here = [&layout] {
        layout.frame.cursor_row = layout.frame.rows.size() - 1;
        layout.frame.cursor_col = static_cast<std::size_t>(layout.column);
    };
    layout.lay_out(prompt, false, 0);
    if (display.cursor == 0) cursor_here();
    layout.lay_out(display.text, true, display.cursor);
    if (display.cursor >= display.text.size()) cursor_here();

    ScreenFrame frame = std::move(layout.frame);
    const std::size_t screen_rows = static_cast<std::size_t>(std::max(size.rows, 1));
    const std::size_t built = frame.rows.size();
    if (built > screen_rows) {
        std::size_t start =
            frame.cursor_row + 1 >= screen_rows ? frame.cursor_row + 1 - screen_rows : 0;
        start = std::min(start, built - screen_rows);
        frame.rows.erase(frame.rows.begin() + static_cast<std::ptrdiff_t>(start + screen_rows),
                         frame.rows.end());
        frame.rows.erase(frame.rows.begin(),
                         frame.rows.begin() + static_cast<std::ptrdiff_t>(start));
        frame.cursor_row -= start;
    }
    return frame;
}

}  // namespace reference
