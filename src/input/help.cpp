// The help texts re-flowed to a width (see input.h).
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"

namespace input {
namespace {

constexpr std::string_view kSeparator = " | ";

// The key descriptions of `help`, in order: its lines split at the separators.
std::vector<std::string_view> descriptions(std::string_view help) {
    std::vector<std::string_view> out;
    while (!help.empty()) {
        // When the rest of `help` holds no line feed, find returns npos, and the min clamps that
        // to the size, so a last line without its line break is still taken whole.
        const std::size_t line_end = std::min(help.find('\n'), help.size());
        std::string_view line = help.substr(0, line_end);
        help.remove_prefix(std::min(line_end + 1, help.size()));
        while (true) {
            const std::size_t at = line.find(kSeparator);
            const std::string_view item = line.substr(0, at);
            // Empty items are dropped. They come from a blank line, from a leading or trailing
            // separator, or from two separators in a row.
            if (!item.empty()) out.push_back(item);
            if (at == std::string_view::npos) break;
            line.remove_prefix(at + kSeparator.size());
        }
    }
    return out;
}

// `item`, wider than `width`, as rows of its own broken at its blanks.
void break_item(std::string_view item, std::size_t width, std::vector<std::string>& rows) {
    std::string row;
    while (!item.empty()) {
        const std::size_t word_end = std::min(item.find(' '), item.size());
        std::string_view word = item.substr(0, word_end);
        item.remove_prefix(std::min(word_end + 1, item.size()));
        // A word wider than `width` first ends the open row, then is cut into `width`-byte rows.
        // For example, with width 4, "abcdefghij" gives "abcd" and "efgh", and "ij" opens the next
        // row.
        while (word.size() > width) {
            if (!row.empty()) rows.push_back(std::move(row));
            row.clear();
            rows.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        // Two blanks in a row yield an empty word, which adds nothing.
        if (word.empty()) continue;
        // The 1 counts the blank that joins the word to the row.
        if (!row.empty() && row.size() + 1 + word.size() > width) {
            rows.push_back(std::move(row));
            row.clear();
        }
        if (!row.empty()) row += ' ';
        row += word;
    }
    if (!row.empty()) rows.push_back(std::move(row));
}

}  // namespace

std::string help_text(const std::string& help, std::optional<int> width) {
    // Without a width, the text comes back as it is, unchecked.
    if (!width) return help;
    if (*width < 1) throw std::invalid_argument("width must be at least 1");
    const auto columns = static_cast<std::size_t>(*width);
    std::vector<std::string> rows;
    std::string row;
    for (const std::string_view item : descriptions(help)) {
        // An item joins the open row only when the row, the 3-byte separator and the item fit. For
        // example, at width 20 a 13-byte row takes a 4-byte item, since 13 + 3 + 4 = 20.
        if (!row.empty() && row.size() + kSeparator.size() + item.size() <= columns) {
            row += kSeparator;
            row += item;
            continue;
        }
        if (!row.empty()) rows.push_back(std::move(row));
        row.clear();
        if (item.size() <= columns) {
            row = item;
        } else {
            // A broken item pushes its own rows and leaves `row` empty, so the next item starts a
            // fresh row.
            break_item(item, columns, rows);
        }
    }
    if (!row.empty()) rows.push_back(std::move(row));
    std::string out;
    for (const std::string& r : rows) {
        // Rows are joined by line feeds, with none after the last row.
        if (!out.empty()) out += '\n';
        out += r;
    }
    return out;
}

}  // namespace input
