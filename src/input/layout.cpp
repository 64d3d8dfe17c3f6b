// Lays the prompt and the edit buffer out into terminal rows: paste blocks
// are replaced by their labels, text wraps at the last space of a row (or is
// cut at the width), SGR styles are closed and re-opened across row breaks,
// and a viewport keeps the cursor row on screen.
//
// Text is laid out one row at a time (detail::lay_out_row): a row ends where
// lay_out breaks it, and what the layout does next is what the next row does
// first, so that LayoutCache can resume the layout at the start of any row.
#include "input/layout.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <utility>

#include "input/layout_detail.h"
#include "input/text.h"

namespace input {
namespace {

constexpr char kEsc = '\x1b';

bool is_emoji(std::uint32_t cp) {
    return (cp >= 0x1F1E6 && cp <= 0x1F1FF) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
           (cp >= 0x2600 && cp <= 0x27BF);
}

}  // namespace

namespace detail {

void apply_sgr(std::string_view params, SgrState& style) {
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

// A control byte of the buffer text that is shown as "?".
bool is_shown_control(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

bool has_emoji(std::string_view text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end;) {
        const DecodedCodePoint d = decode_utf8_at(text, i);
        if (d.valid && is_emoji(d.code_point)) return true;
        i += d.valid ? d.length : 1;
    }
    return false;
}

// Copies a cluster's bytes into a row, leaving out what would steer the
// terminal rather than show: C0 control bytes (a zero width joiner glues any
// code point on, and an overlong CR takes the LF after it; they take no
// column) and the C1 controls U+0080-U+009F, which some terminals obey (U+009B
// is a CSI). A cluster that begins with a C1 control shows as the "?" of its
// one column.
void append_cluster_bytes(std::string& row, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0xC2 && i + 1 < bytes.size() &&
            (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0x80) {
            if (i == 0) row += '?';
            i += 2;
            continue;
        }
        if (b >= 0x20) row += bytes[i];
        ++i;
    }
}

// Text from the buffer reaches the terminal only as text: ESC and the other C0
// controls but TAB, LF and CR (which the layout turns into spaces and row
// breaks) become "?", one byte for one, so offsets and the display cursor stay
// as they are and the "?" wraps at the edge like any other character.
void append_buffer_bytes(std::string& display, std::string_view bytes) {
    const std::size_t from = display.size();
    display.append(bytes);
    std::replace_if(display.begin() + static_cast<std::ptrdiff_t>(from), display.end(),
                    is_shown_control, '?');
}

AsciiWidths ascii_widths() {
    AsciiWidths widths{};
    for (int b = 0x20; b < 0x7F; ++b) {
        const int w = ::wcwidth(static_cast<wchar_t>(b));
        widths[static_cast<std::size_t>(b)] = w < 0 ? 1 : w;
    }
    return widths;
}

RowResult lay_out_row(std::string_view text, const RowStart& start, std::size_t reach, int column,
                      int width, std::string& row, const AsciiWidths& ascii, bool track_cursor,
                      std::size_t cursor) {
    RowResult out;
    const std::size_t size = text.size();
    SgrState style = start.style;
    std::optional<WrapPoint> wrap;
    std::size_t n = start.offset;

    auto touch = [&reach](std::size_t end) { reach = std::max(reach, end + kLookahead); };
    auto mark_cursor = [&] {
        out.marked = true;
        out.mark_column = column;
    };
    // Ends the row with a break in style `s`; the next row starts at `next`.
    auto broken = [&](const SgrState& s, RowStart next) {
        if (s.active()) row += kReset;
        out.next = next;
        out.reach = reach;
        return out;
    };
    // The cluster at n: its end and width.
    auto cluster = [&](std::size_t& e, int& w) {
        const auto b = static_cast<unsigned char>(text[n]);
        if (b < 0x7F && (n + 1 == size || static_cast<unsigned char>(text[n + 1]) < 0x80)) {
            // Printable ASCII followed by ASCII: a cluster of its own, since
            // nothing below 0x80 extends or joins.
            e = n + 1;
            w = ascii[b];
        } else {
            e = cluster_end(text, n);
            w = cluster_width(text, n, e);
        }
        touch(e);
    };
    auto append_cluster = [&](std::size_t e, int w) {
        if (e == n + 1 && static_cast<unsigned char>(text[n]) < 0x80) {
            row += text[n];
        } else if (has_emoji(text, n, e)) {
            if (w == 1) row += '?';
            if (w >= 2) row += "??";
        } else {
            append_cluster_bytes(row, text.substr(n, std::min(e, size) - n));
        }
        column += w;
        n = e;
    };

    if (start.kind == RowStart::Kind::TabRest) {
        // The space whose place was checked on the row above goes first.
        touch(n + 1);
        row += ' ';
        ++column;
        for (int left = start.spaces - 1; left > 0; --left) {
            if (column > width) return broken(style, {n, style, RowStart::Kind::TabRest, left});
            row += ' ';
            ++column;
        }
        ++n;
    } else if (start.kind == RowStart::Kind::AfterCut) {
        // The cluster that the cut moved down, placed without a check.
        std::size_t e = 0;
        int w = 0;
        cluster(e, w);
        if (text[n] == ' ') wrap = WrapPoint{row.size(), e, style};
        append_cluster(e, w);
    }

    while (n < size) {
        if (track_cursor && n == cursor) mark_cursor();
        const auto b = static_cast<unsigned char>(text[n]);

        if (b == 0x1B) {
            if (n + 1 < size && text[n + 1] == '[') {
                // A control sequence: copied whole, takes no column.
                std::size_t end = n + 2;
                while (end < size) {
                    const auto c = static_cast<unsigned char>(text[end]);
                    ++end;
                    if (c >= 0x40 && c <= 0x7E) break;
                }
                touch(end);
                row.append(text.substr(n, end - n));
                if (end - n > 2 && text[end - 1] == 'm') {
                    apply_sgr(text.substr(n + 2, end - n - 3), style);
                }
                n = end;
            } else {
                touch(n + 1);
                row += '?';
                ++column;
                ++n;
            }
            continue;
        }
        if (b == '\r') {
            touch(n + 1);
            n += (n + 1 < size && text[n + 1] == '\n') ? 2 : 1;
            return broken(style, {n, style, RowStart::Kind::Fresh, 0});
        }
        if (b == '\t') {
            touch(n + 1);
            const int spaces = 4 - (column - 1) % 4;
            for (int k = 0; k < spaces; ++k) {
                if (column > width) {
                    return broken(style, {n, style, RowStart::Kind::TabRest, spaces - k});
                }
                row += ' ';
                ++column;
            }
            ++n;
            continue;
        }
        if (b == '\n') {
            touch(n + 1);
            return broken(style, {n + 1, style, RowStart::Kind::Fresh, 0});
        }
        if (b < 0x20) {
            touch(n + 1);
            row += '?';
            ++column;
            ++n;
            continue;
        }

        // One grapheme cluster; one that overflows the row goes to the next
        // one, with the words after the last space of this row when there is
        // one (a word wrap), or alone (a cut at the width).
        std::size_t e = 0;
        int w = 0;
        cluster(e, w);
        if (track_cursor && n < cursor && cursor < e) mark_cursor();
        if (w > 0 && column + w - 1 > width) {
            if (wrap) {
                const WrapPoint p = *wrap;
                row.resize(p.row_length);
                return broken(p.style, {p.resume, p.style, RowStart::Kind::Fresh, 0});
            }
            return broken(style, {n, style, RowStart::Kind::AfterCut, 0});
        }
        if (b == ' ') wrap = WrapPoint{row.size(), e, style};
        append_cluster(e, w);
    }
    out.ended = true;
    out.column = column;
    out.reach = std::max(reach, size + 1);
    return out;
}

}  // namespace detail

namespace {

using detail::append_buffer_bytes;

struct DisplayText {
    std::string text;
    std::size_t cursor = 0;
};

// The buffer text with each usable paste block replaced by its label, and the
// cursor moved accordingly.
DisplayText display_text(const EditBuffer& buffer, const std::vector<PasteBlock>& blocks) {
    const std::string_view text = buffer.text();
    const std::size_t size = text.size();
    const std::size_t c = buffer.cursor();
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

}  // namespace

TerminalSize terminal_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return TerminalSize{24, 80};
    TerminalSize size;
    size.rows = ws.ws_row == 0 ? 24 : ws.ws_row;
    size.columns = ws.ws_col == 0 ? 80 : ws.ws_col;
    size.columns = std::max(size.columns, 10);
    return size;
}

std::string sgr_reopen(const SgrState& style) {
    std::string parts;
    auto add = [&parts](const std::string& part) {
        if (!parts.empty()) parts += ';';
        parts += part;
    };
    if (style.bold) add("1");
    if (style.dim) add("2");
    if (style.color >= 0) add(std::to_string(style.color));
    if (parts.empty()) return {};
    return "\x1b[" + parts + "m";
}

RowLayout::RowLayout(int width) : width(width) {
    frame.rows.emplace_back();
}

void RowLayout::new_row() {
    frame.rows.emplace_back();
    column = 1;
}

void RowLayout::lay_out(std::string_view text, bool track_cursor, std::size_t cursor) {
    const detail::AsciiWidths ascii = detail::ascii_widths();
    RowStart start;
    std::size_t reach = 0;
    while (true) {
        const detail::RowResult r = detail::lay_out_row(
            text, start, reach, column, width, frame.rows.back(), ascii, track_cursor, cursor);
        if (r.marked) {
            frame.cursor_row = frame.rows.size() - 1;
            frame.cursor_col = static_cast<std::size_t>(r.mark_column);
        }
        if (r.ended) {
            column = r.column;
            return;
        }
        start = r.next;
        reach = r.reach;
        new_row();
        if (start.style.active()) frame.rows.back() += sgr_reopen(start.style);
    }
}

ScreenFrame compose_frame(const std::string& prompt, const EditBuffer& buffer,
                          const std::vector<PasteBlock>& blocks) {
    return compose_frame(prompt, buffer, blocks, terminal_size(1));
}

ScreenFrame compose_frame(const std::string& prompt, const EditBuffer& buffer,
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

}  // namespace input
