// The rules of the screen layout, one row at a time.
//
// A pass lays a text out from the column where it starts: extended grapheme
// clusters (grapheme.h) go left to right, each at its width (the Unicode
// width, or the terminal's where terminals disagree); one that would cross
// the right edge goes to the next row together with the words after the
// last space of its row (a word wrap, the space dropped), or alone when the
// row has no space (a cut at the width). TAB advances to the next multiple
// of four columns plus one, LF, CR and CR LF break the row. Control
// sequences take no column; SGR colours are followed, closed with ESC [ 0 m
// at a row break and re-opened on the next row. What a terminal cannot draw
// is shown as one "?": an ESC that does not begin a well-formed CSI, other
// control bytes and C1 controls, a byte of invalid UTF-8, and a cluster
// wider than the window. DEL is passed on and takes no column.
//
// A row ends where the pass breaks it, and what the pass does next is what
// the next row does first, so the pass can be resumed at the start of any
// row (RowStart); LayoutCache keeps rows and resumes there.
#include <algorithm>
#include <optional>

#include "input/screen/layout_rows.h"
#include "input/text/grapheme.h"
#include "input/text/text.h"

namespace input::detail {
namespace {

constexpr unsigned char kEscByte = 0x1B;

unsigned char byte_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]);
}

bool is_c1(unsigned char b) {
    return b >= 0x80 && b <= 0x9F;
}

// Whether the continuation byte at `pos` belongs to a well-formed sequence
// that begins at most three bytes before it. Every byte that is not a
// continuation byte begins what a decoder reads next, so the nearest such
// byte before `pos` is the only candidate.
bool in_utf8_sequence(std::string_view text, std::size_t pos) {
    for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
        if ((byte_at(text, pos - back) & 0xC0) == 0x80) continue;
        return utf8_length(text, pos - back) > back;
    }
    return false;
}

// The last word-wrap opportunity of a row: the row's length before the
// space, where the text resumes after it, and the style at the space.
struct WrapPoint {
    RowBuilder::Mark row;
    std::size_t resume = 0;
    Style style;
};

// One step of a pass: a grapheme cluster, or a "?" in its place.
struct Step {
    std::size_t end = 0;
    int width = 0;
    bool mark = false;  // a "?" is shown, not the bytes
};

}  // namespace

bool reopened(const Style& style) {
    const std::uint32_t fg = style.foreground;
    return (style.attributes & (style::kBold | style::kDim)) != 0 ||
           (fg != 0 && (fg & ~0xFFFFFFu) == style::kIndexed && (fg & 0xFFFFFFu) < 16);
}

std::string sgr_reopen(const Style& style) {
    std::string parts;
    auto add = [&parts](const std::string& part) {
        if (!parts.empty()) parts += ';';
        parts += part;
    };
    if ((style.attributes & style::kBold) != 0) add("1");
    if ((style.attributes & style::kDim) != 0) add("2");
    const std::uint32_t fg = style.foreground;
    if (fg != 0 && (fg & ~0xFFFFFFu) == style::kIndexed && (fg & 0xFFFFFFu) < 16) {
        const std::uint32_t index = fg & 0xFFFFFFu;
        add(std::to_string(index < 8 ? 30 + index : 90 + index - 8));
    }
    if (parts.empty()) return {};
    return "\x1b[" + parts + "m";
}

void append_text_bytes(std::string& display, std::string_view piece, std::size_t from) {
    const std::size_t at = display.size();
    display.append(piece.substr(from));
    for (std::size_t i = from; i < piece.size(); ++i) {
        const unsigned char b = byte_at(piece, i);
        const bool shown = b < 0x20 ? b == '\t' || b == '\n' || b == '\r'
                                    : !is_c1(b) || in_utf8_sequence(piece, i);
        if (!shown) display[at + (i - from)] = '?';
    }
}

std::size_t first_replaced_byte(std::string_view piece, std::size_t from) {
    for (std::size_t i = from; i < piece.size(); ++i) {
        const unsigned char b = byte_at(piece, i);
        if (b >= 0x20 && b < 0x80) continue;
        const bool shown = b < 0x20 ? b == '\t' || b == '\n' || b == '\r'
                                    : !is_c1(b) || in_utf8_sequence(piece, i);
        if (!shown) return i;
    }
    return std::string_view::npos;
}

void append_label(std::string& display, std::string_view label) {
    for (std::size_t i = 0; i < label.size();) {
        const std::size_t esc = label.find('\x1b', i);
        if (esc == std::string_view::npos) {
            display.append(label.substr(i));
            return;
        }
        display.append(label.substr(i, esc - i));
        std::size_t scanned = 0;
        const std::size_t length = csi_length(label, esc, scanned);
        if (length > 0) {
            display.append(label.substr(esc, length));
            i = esc + length;
        } else {
            display += '?';
            i = esc + 1;
        }
    }
}

// Whether a well-formed control sequence sets colours and attributes (SGR:
// parameters of digits, ";" and ":" only, no intermediates, final "m"): the
// one kind that passes from a prompt or a label. Every other kind (modes,
// the alternate screen, erasing, queries, keyboard settings such as
// "ESC [ > 4 ; 1 m") would change the terminal beyond the frame: its ESC is
// shown as "?".
bool is_sgr(std::string_view sequence) {
    if (sequence.size() < 3 || sequence.back() != 'm') return false;
    for (std::size_t i = 2; i + 1 < sequence.size(); ++i) {
        const char c = sequence[i];
        if ((c < '0' || c > '9') && c != ';' && c != ':') return false;
    }
    return true;
}

int cluster_width(std::string_view cluster, const Grapheme& g, const ClusterWidth& width) {
    if (!width || !asks_width(GraphemeInfo{g.width, g.kind})) return g.width;
    return width(cluster, GraphemeInfo{g.width, g.kind});
}

void ZeroWidthRuns::text_changed_from(std::size_t from) {
    // A point p was found reading the bytes up to p + kLookahead.
    for (std::size_t i = runs_.size(); i-- > 0;) {
        Run& run = runs_[i];
        while (!run.points.empty() && run.points.back() + kLookahead > from) run.points.pop_back();
        if (run.start >= from || run.points.empty()) runs_.erase(runs_.begin() + i);
    }
}

std::size_t ZeroWidthRuns::skip(std::string_view text, std::size_t start) {
    auto it = std::find_if(runs_.begin(), runs_.end(),
                           [start](const Run& run) { return run.start == start; });
    if (it != runs_.end()) {
        std::rotate(runs_.begin(), it, it + 1);
    } else {
        if (runs_.size() == kMaxRuns) runs_.pop_back();
        runs_.insert(runs_.begin(), Run{start, {}});
    }
    Run& run = runs_.front();
    std::size_t p = run.points.empty() ? start : run.points.back();
    std::size_t noted = p;
    // Every cluster of width 0 begins with a byte past ASCII: the ASCII ones
    // are drawn, are controls or DEL, or begin a cluster of width 1.
    while (p < text.size() && byte_at(text, p) >= 0x80) {
        const Grapheme g = next_grapheme(text, p);
        if (g.width != 0 || g.kind == ClusterKind::Control || g.kind == ClusterKind::Invalid) break;
        p = g.end;
        if (p - noted >= kStride) {
            run.points.push_back(p);
            noted = p;
        }
    }
    if (run.points.empty()) runs_.erase(runs_.begin());
    return p;
}

std::uint32_t CursorColumns::at(std::size_t offset) const {
    const auto after =
        std::upper_bound(spans_.begin(), spans_.end(), offset,
                         [](std::size_t value, const Span& span) { return value < span.from; });
    if (after == spans_.begin()) return 0;
    const Span& span = *(after - 1);
    return offset < span.to ? span.column : 0;
}

void begin_row(RowBuilder& builder, ScreenRow& row, const RowStart& start) {
    builder.begin(row, start.pen);
    const std::string reopen = sgr_reopen(start.style);
    if (!reopen.empty()) builder.control(reopen);
}

RowResult lay_out_row(std::string_view text, const RowStart& start, std::size_t reach, int column,
                      int width, RowBuilder& row, const ClusterWidth& widths, CursorColumns* cursor,
                      ZeroWidthRuns* runs) {
    RowResult out;
    const std::size_t size = text.size();
    Style style = start.style;
    std::optional<WrapPoint> wrap;
    std::size_t n = start.offset;

    auto touch = [&reach](std::size_t end) { reach = std::max(reach, end + kLookahead); };
    // The cursor at offsets [from, to) is drawn at `column`.
    auto mark_cursor_through = [&](std::size_t from, std::size_t to) {
        if (cursor != nullptr && from < to) cursor->mark(from, to, column);
    };
    auto mark_cursor = [&](std::size_t at) { mark_cursor_through(at, at + 1); };
    if (cursor != nullptr) cursor->clear();
    // Ends the row with a break in style `s`; the next row starts at `next`.
    auto broken = [&](const Style& s, RowStart next) {
        if (reopened(s)) row.control(kReset);
        row.finish();
        out.next = next;
        out.next.pen = row.style();
        out.reach = reach;
        return out;
    };
    // What stands at n (not a line break, a tab or a well-formed sequence).
    auto step_at = [&]() -> Step {
        const unsigned char b = byte_at(text, n);
        if (b < 0x20) {
            touch(n + 1);
            return {n + 1, 1, true};
        }
        if (b <= 0x7F && (n + 1 == size || byte_at(text, n + 1) < 0x80)) {
            // ASCII followed by ASCII: a cluster of its own, since nothing
            // below 0x80 extends or joins; DEL takes no column.
            touch(n + 1);
            return {n + 1, b == 0x7F ? 0 : 1, false};
        }
        const Grapheme g = next_grapheme(text, n);
        touch(g.end);
        if (g.kind == ClusterKind::Invalid) return {g.end, 1, true};
        if (g.kind == ClusterKind::Control) return {g.end, b == 0x7F ? 0 : 1, b != 0x7F};
        // A prepended character that nothing in the text joins would join
        // whatever the terminal is given next: it shows as "?".
        if (ends_with_prepend(text.substr(n, g.end - n))) return {g.end, 1, true};
        const int w = cluster_width(text.substr(n, g.end - n), g, widths);
        if (w > width) return {g.end, 1, true};
        return {g.end, w, false};
    };
    auto place = [&](const Step& s) {
        if (s.mark) {
            row.glyph('?');
        } else if (s.end == n + 1 && byte_at(text, n) == 0x7F) {
            row.hidden(text.substr(n, 1));  // DEL is no character
        } else {
            row.glyph(text.substr(n, s.end - n), s.width);
        }
        column += s.width;
        n = s.end;
    };

    if (start.kind == RowStart::Kind::TabRest) {
        // The space whose place was checked on the row above goes first.
        touch(n + 1);
        row.glyph(' ');
        ++column;
        for (int left = start.spaces - 1; left > 0; --left) {
            if (column > width) return broken(style, {n, style, {}, RowStart::Kind::TabRest, left});
            row.glyph(' ');
            ++column;
        }
        ++n;
    } else if (start.kind == RowStart::Kind::AfterCut) {
        // The step that the cut moved down, placed without a check.
        const Step s = step_at();
        if (text[n] == ' ') wrap = WrapPoint{row.mark(), s.end, style};
        place(s);
    }

    while (n < size) {
        mark_cursor(n);
        const unsigned char b = byte_at(text, n);

        if (b > ' ' && b < 0x7F && column <= width) {
            // Letters, digits and signs of ASCII up to a blank, a control
            // byte, a character past ASCII or the row's end: a cell each,
            // placed at once. The last stays for the steps below when what
            // follows it may join it.
            const std::size_t room = static_cast<std::size_t>(width - column + 1);
            std::size_t end = n + 1;
            while (end < size && end - n < room) {
                const unsigned char c = byte_at(text, end);
                if (c <= ' ' || c >= 0x7F) break;
                ++end;
            }
            if (end < size && byte_at(text, end) >= 0x80) --end;
            if (end > n) {
                touch(end);
                row.glyphs(text.substr(n, end - n));
                for (std::size_t at = n + 1; at < end; ++at) {
                    ++column;
                    mark_cursor(at);
                }
                ++column;
                n = end;
                continue;
            }
        }

        if (runs != nullptr && b >= 0x80 && row.full()) {
            // Clusters of width 0 onto a full cell draw nothing and take no
            // column: the run is gone past whole.
            const std::size_t end = runs->skip(text, n);
            if (end > n) {
                touch(end);
                mark_cursor_through(n + 1, end);
                n = end;
                continue;
            }
        }

        if (b < 0x20) {
            if (b == kEscByte) {
                std::size_t scanned = n;
                const std::size_t length = csi_length(text, n, scanned);
                touch(scanned);
                if (length > 0 && is_sgr(text.substr(n, length))) {
                    // Colours and attributes: copied whole, take no column.
                    const std::string_view sequence = text.substr(n, length);
                    row.control(sequence);
                    apply_sgr(sequence.substr(2, length - 3), style);
                    n += length;
                    continue;
                }
            } else if (b == '\r') {
                touch(n + 1);
                n += (n + 1 < size && text[n + 1] == '\n') ? 2 : 1;
                return broken(style, {n, style, {}, RowStart::Kind::Fresh, 0});
            } else if (b == '\t') {
                touch(n + 1);
                const int spaces = 4 - (column - 1) % 4;
                for (int k = 0; k < spaces; ++k) {
                    if (column > width) {
                        return broken(style, {n, style, {}, RowStart::Kind::TabRest, spaces - k});
                    }
                    row.glyph(' ');
                    ++column;
                }
                ++n;
                continue;
            } else if (b == '\n') {
                touch(n + 1);
                return broken(style, {n + 1, style, {}, RowStart::Kind::Fresh, 0});
            }
        }

        // One step; one that overflows the row goes to the next one, with
        // the words after the last space of this row when there is one (a
        // word wrap), or alone (a cut at the width).
        const Step s = step_at();
        mark_cursor_through(n + 1, s.end);
        if (s.width > 0 && column + s.width - 1 > width) {
            if (wrap) {
                const WrapPoint p = *wrap;
                row.back_to(p.row);
                return broken(p.style, {p.resume, p.style, {}, RowStart::Kind::Fresh, 0});
            }
            return broken(style, {n, style, {}, RowStart::Kind::AfterCut, 0});
        }
        if (b == ' ') wrap = WrapPoint{row.mark(), s.end, style};
        place(s);
    }
    row.finish();
    out.ended = true;
    out.column = column;
    out.reach = std::max(reach, size + 1);
    return out;
}

PromptRows lay_out_prompt(std::string_view prompt, int width, const ClusterWidth& widths) {
    // A sequence that the end of the prompt cuts short would take the first
    // bytes of the text into one character on the terminal: its bytes show
    // as "?", one for one.
    std::string cut;
    if (const std::size_t tail = utf8_incomplete_tail(prompt); tail > 0) {
        cut.assign(prompt);
        cut.replace(cut.size() - tail, tail, tail, '?');
        prompt = cut;
    }
    PromptRows out;
    out.rows.emplace_back();
    RowBuilder builder;
    builder.begin(out.rows.back(), Style{});
    RowStart start;
    std::size_t reach = 0;
    int column = 1;
    while (true) {
        const RowResult r = lay_out_row(prompt, start, reach, column, width, builder, widths);
        if (r.ended) {
            out.column = r.column;
            out.end = builder.mark();
            return out;
        }
        start = r.next;
        reach = r.reach;
        column = 1;
        out.rows.emplace_back();
        begin_row(builder, out.rows.back(), start);
    }
}

}  // namespace input::detail
