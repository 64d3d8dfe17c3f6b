// The style model and the building of rows of cells (screen.h).
#include "input/screen/screen.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "input/screen/escapes.h"

namespace input {
namespace {

// Indexed by attribute bit, giving the SGR code that sets it; code 6 has no bit, so bits 5 to 7
// map to 7, 8 and 9 (kReverse, bit 5, writes 7).
constexpr int kAttributeCodes[] = {1, 2, 3, 4, 5, 7, 8, 9};

// The lists of SGR parameters that the model does not know, interned for
// the whole process: a style stays a small value, and equal lists get equal
// numbers. Prompts hold a handful of them.
class Extras {
  public:
    // Ids are positions in lists_, handed out in order of first sight, so the same parameter text
    // always gets the same id and equal styles compare equal by number.
    std::uint32_t intern(const std::string& params) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = ids_.find(params);
        if (found != ids_.end()) return found->second;
        const auto id = static_cast<std::uint32_t>(lists_.size());
        lists_.push_back(params);
        ids_.emplace(params, id);
        return id;
    }
    // Returns a copy taken under the lock; `id` must be one that intern returned.
    std::string get(std::uint32_t id) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lists_[id];
    }

  private:
    std::mutex mutex_;
    // Seeded with the empty list as id 0, so a Style's extra of 0 means no unknown parameters and
    // interning "" returns 0.
    std::deque<std::string> lists_{""};
    std::unordered_map<std::string, std::uint32_t> ids_{{"", 0}};
};

Extras& extras() {
    // A function-local static is initialised once, even when several threads call this at once.
    static Extras* table = new Extras;  // never destroyed: used until exit
    return *table;
}

void append_number(std::string& out, std::uint32_t n) {
    out += std::to_string(n);
}

// Writes one colour after a ';'. Indexed 0-7 uses the base codes, 8-15 the bright ones, higher
// indexes and RGB the extended forms: foreground index 12 gives ";94", index 200 gives
// ";38;5;200", RGB 0x102030 gives ";38;2;16;32;48".
void append_colour(std::string& out, std::uint32_t colour, int base, int bright_base) {
    const std::uint32_t value = colour & 0xFFFFFFu;
    out += ';';
    if ((colour & ~0xFFFFFFu) == style::kIndexed) {
        if (value < 8) {
            append_number(out, static_cast<std::uint32_t>(base) + value);
        } else if (value < 16) {
            append_number(out, static_cast<std::uint32_t>(bright_base) + value - 8);
        } else {
            append_number(out, static_cast<std::uint32_t>(base) + 8);
            out += ";5;";
            append_number(out, value);
        }
    } else {
        append_number(out, static_cast<std::uint32_t>(base) + 8);
        out += ";2;";
        append_number(out, value >> 16);
        out += ';';
        append_number(out, (value >> 8) & 0xFF);
        out += ';';
        append_number(out, value & 0xFF);
    }
}

// Nine digits at most, so the value stays below 10^9 and cannot overflow 32 bits; an empty field
// parses as 0, which is how an empty SGR parameter means reset.
bool parse_number(std::string_view field, std::uint32_t& value) {
    value = 0;
    if (field.size() > 9) return false;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

}  // namespace

void apply_sgr(std::string_view params, Style& s) {
    // The parameters, split at ";" (an empty string is one empty parameter).
    constexpr std::size_t kInline = 16;
    // The first 16 fields stay on the stack; the 17th copies them into `more`, and from then on
    // every field is read from there (see the choice of `fields` below).
    std::string_view inline_fields[kInline];
    std::vector<std::string_view> more;
    std::size_t count = 0;
    auto push = [&](std::string_view f) {
        if (count < kInline) {
            inline_fields[count] = f;
        } else {
            if (more.empty()) more.assign(inline_fields, inline_fields + kInline);
            more.push_back(f);
        }
        ++count;
    };
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = params.find(';', pos);
        // substr with npos takes the rest, so "1;;2" splits into "1", "" and "2", and a trailing
        // ';' adds an empty field that resets the style.
        push(params.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    const std::string_view* fields = count <= kInline ? inline_fields : more.data();

    // Each unknown parameter is appended to the style's current list, joined by ';', and the
    // longer list is interned anew, so unknown parameters are replayed in their original order.
    auto keep_unknown = [&s](std::string_view field) {
        std::string joined = s.extra == 0 ? std::string() : extras().get(s.extra);
        if (!joined.empty()) joined += ';';
        joined += field;
        s.extra = extras().intern(joined);
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = 0;
        if (!parse_number(fields[i], v)) {
            keep_unknown(fields[i]);
            continue;
        }
        bool known = true;
        if (v == 0) {
            // Resetting also drops the unknown parameters, as Style{} has extra 0.
            s = Style{};
        } else if (v >= 1 && v <= 9 && v != 6) {
            // Codes 1-5 set bits 0-4 and codes 7-9 set bits 5-7, matching kAttributeCodes: 7 sets
            // bit 5, kReverse.
            s.attributes |= static_cast<std::uint16_t>(1 << (v <= 5 ? v - 1 : v - 2));
        } else if (v == 22) {
            s.attributes &= static_cast<std::uint16_t>(~(style::kBold | style::kDim));
        } else if (v >= 23 && v <= 29 && v != 26) {
            // Codes 23-25 clear bits 2-4 and 27-29 clear bits 5-7: 24 clears bit 3, underline; 22
            // is handled above because it clears two bits.
            s.attributes &= static_cast<std::uint16_t>(~(1 << (v <= 25 ? v - 21 : v - 22)));
        } else if (v >= 30 && v <= 37) {
            s.foreground = style::kIndexed | (v - 30);
        } else if (v >= 90 && v <= 97) {
            s.foreground = style::kIndexed | (v - 90 + 8);
        } else if (v >= 40 && v <= 47) {
            s.background = style::kIndexed | (v - 40);
        } else if (v >= 100 && v <= 107) {
            s.background = style::kIndexed | (v - 100 + 8);
        } else if (v == 39) {
            s.foreground = 0;
        } else if (v == 49) {
            s.background = 0;
        } else if (v == 38 || v == 48) {
            // Takes "5;n" (n below 256) or "2;r;g;b" (each below 256) and skips the fields it
            // used; otherwise only this 38 or 48 is kept as unknown and the fields after it are
            // read as parameters of their own.
            std::uint32_t& colour = v == 38 ? s.foreground : s.background;
            std::uint32_t mode = 0, a = 0, r = 0, g = 0, b = 0;
            if (i + 2 < count && parse_number(fields[i + 1], mode) && mode == 5 &&
                parse_number(fields[i + 2], a) && a < 256) {
                colour = style::kIndexed | a;
                i += 2;
            } else if (i + 4 < count && parse_number(fields[i + 1], mode) && mode == 2 &&
                       parse_number(fields[i + 2], r) && parse_number(fields[i + 3], g) &&
                       parse_number(fields[i + 4], b) && r < 256 && g < 256 && b < 256) {
                colour = style::kRgb | (r << 16) | (g << 8) | b;
                i += 4;
            } else {
                known = false;
            }
        } else {
            known = false;
        }
        // For a failed 38 or 48 this keeps just that field, since `i` was not advanced.
        if (!known) keep_unknown(fields[i]);
    }
}

std::string style_sequence(const Style& s) {
    // Every other style begins with 0, so the sequence sets the style whatever the terminal had;
    // attributes follow in bit order, then colours, then the unknown parameters verbatim, as in
    // "\x1b[0;1;31m" for bold on indexed red.
    if (s == Style{}) return std::string(esc::kDefaultStyle);
    std::string out = "\x1b[0";
    for (int bit = 0; bit < 8; ++bit) {
        if ((s.attributes & (1 << bit)) != 0) {
            out += ';';
            append_number(out, static_cast<std::uint32_t>(kAttributeCodes[bit]));
        }
    }
    if (s.foreground != 0) append_colour(out, s.foreground, 30, 90);
    if (s.background != 0) append_colour(out, s.background, 40, 100);
    if (s.extra != 0) {
        out += ';';
        out += extras().get(s.extra);
    }
    out += 'm';
    return out;
}

// index_ starts unknown, so the first cell pushes the starting style; columns count from 1.
void RowBuilder::begin(ScreenRow& row, const Style& start) {
    row_ = &row;
    index_ = kNoIndex;
    row.bytes.clear();
    row.cells.clear();
    row.styles.clear();
    row.start = start;
    row.end = start;
    row.width = 0;
    row.plain_tail = true;
    style_ = start;
    prefix_ = 0;
    cell_from_ = 0;
    full_ = false;
    column_ = 1;
    plain_ = true;
}

// The whole row is copied, and only the builder's position is taken from the mark.
void RowBuilder::resume(ScreenRow& row, const ScreenRow& from, const Mark& end) {
    row_ = &row;
    row = from;
    stand_at(end);
}

void RowBuilder::stand_at(const Mark& m) {
    index_ = kNoIndex;
    prefix_ = m.prefix;
    column_ = m.column;
    cell_from_ = m.cell_from;
    full_ = m.full;
    plain_ = m.plain;
    style_ = m.style;
}

void RowBuilder::control(std::string_view sequence) {
    row_->bytes.append(sequence);
    // The bound on zero-width bytes counts from after the sequence, and the cell before it can
    // take marks again.
    cell_from_ = static_cast<std::uint32_t>(row_->bytes.size());
    full_ = false;
    if (sequence.back() == 'm') {
        // Passes only the parameters: "\x1b[1;31m" gives "1;31". A new style may not be the cached
        // index, so index_ is dropped.
        apply_sgr(sequence.substr(2, sequence.size() - 3), style_);
        index_ = kNoIndex;
    } else {
        plain_ = false;
    }
}

void RowBuilder::hidden(std::string_view bytes) {
    row_->bytes.append(bytes);
    cell_from_ = static_cast<std::uint32_t>(row_->bytes.size());
    full_ = false;
    plain_ = false;
}

std::uint32_t RowBuilder::style_index() {
    if (index_ != kNoIndex) return index_;
    std::vector<Style>& styles = row_->styles;
    // Only a style equal to the last entry is reused, so one style can appear in the list more
    // than once when others came between.
    if (styles.empty() || !(styles.back() == style_)) styles.push_back(style_);
    index_ = static_cast<std::uint32_t>(styles.size() - 1);
    return index_;
}

namespace {

// The longest start of `bytes` within `room`, cut between characters.
std::string_view cut_to(std::string_view bytes, std::size_t room) {
    if (bytes.size() <= room) return bytes;
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    return bytes.substr(0, n);
}

}  // namespace

void RowBuilder::glyph(std::string_view bytes, int width) {
    std::string& out = row_->bytes;
    const auto at = static_cast<std::uint32_t>(out.size());
    if (width > 0) {
        cell_from_ = at;
        full_ = false;
    } else if (full_) {
        return;
    }
    // Bytes already in the current cell. A cell started at byte 100 with the row at 180 has used
    // 80, leaving 16 for the next mark; a 20-byte mark is cut to at most 16 and the cell becomes
    // full.
    const std::size_t used = at - cell_from_;
    const std::string_view whole = bytes;
    bytes = cut_to(bytes, used < kMaxCellBytes ? kMaxCellBytes - used : 0);
    if (bytes.size() < whole.size()) full_ = true;
    if (bytes.empty() && width <= 0) return;
    out.append(bytes);
    const auto end = static_cast<std::uint32_t>(out.size());
    if (width <= 0) {
        // Drawn onto the character before it; before any character, it is
        // left among the bytes before the next one.
        if (!row_->cells.empty()) {
            Cell& last = row_->cells.back();
            last.end = end;
            last.after = style_index();
            // Later cells' prefixes start after the mark, and the style after its bytes is
            // recorded as the cell's `after`.
            prefix_ = end;
            plain_ = true;
        }
        return;
    }
    Cell cell;
    cell.begin = prefix_;
    cell.glyph = at;
    cell.end = end;
    cell.column = column_;
    cell.width = static_cast<std::uint32_t>(width);
    cell.style = cell.after = style_index();
    cell.plain_prefix = plain_;
    row_->cells.push_back(cell);
    column_ += static_cast<std::uint32_t>(width);
    prefix_ = end;
    plain_ = true;
}

void RowBuilder::glyph(char byte) {
    glyph(std::string_view(&byte, 1), 1);
}

void RowBuilder::glyphs(std::string_view ascii) {
    if (ascii.empty()) return;
    std::string& out = row_->bytes;
    const auto at = static_cast<std::uint32_t>(out.size());
    out.append(ascii);
    const auto count = static_cast<std::uint32_t>(ascii.size());
    // Marks that come after the run are bounded from its last byte, the cell they would join.
    cell_from_ = at + count - 1;
    full_ = false;
    Cell cell;
    cell.begin = prefix_;
    cell.style = cell.after = style_index();
    cell.plain_prefix = plain_;
    cell.width = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        cell.glyph = at + i;
        cell.end = at + i + 1;
        cell.column = column_ + i;
        row_->cells.push_back(cell);
        cell.begin = cell.end;
        // Only the first cell carries the bytes before the run and their plain flag; the rest
        // start right at their own byte.
        cell.plain_prefix = true;
    }
    column_ += count;
    prefix_ = at + count;
    plain_ = true;
}

void RowBuilder::finish() {
    row_->end = style_;
    // column_ is 1-based and points past the last cell, so a row of three one-column cells ends at
    // 4 with width 3.
    row_->width = column_ - 1;
    row_->plain_tail = plain_;
}

RowBuilder::Mark RowBuilder::mark() const {
    return {row_->bytes.size(),
            row_->cells.size(),
            row_->styles.size(),
            prefix_,
            column_,
            cell_from_,
            plain_,
            full_,
            style_};
}

void RowBuilder::back_to(const Mark& m) {
    // Truncating the three vectors undoes every cell, byte and style added since the mark;
    // stand_at then clears index_, so no cached index names a style that was removed.
    row_->bytes.resize(m.bytes);
    row_->cells.resize(m.cells);
    row_->styles.resize(m.styles);
    stand_at(m);
}

}  // namespace input
