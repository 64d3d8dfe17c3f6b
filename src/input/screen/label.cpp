// The one-line summary shown in place of a long paste: the first and last
// grapheme clusters of the paste (about kHeadBytes and kTailBytes of them,
// cut only between clusters), dimmed, and an estimated word count, with
// colour.
#include "input/screen/label.h"

#include <cmath>

#include "input/screen/escapes.h"
#include "input/text/grapheme.h"
#include "input/text/text.h"

namespace input {
namespace {

constexpr std::size_t kHeadBytes = 24;
constexpr std::size_t kTailBytes = 36;

using esc::kDim;
using esc::kReset;
constexpr std::string_view kBracket = esc::kBoldGreen;
constexpr std::string_view kCount = esc::kBoldYellow;

// Copies a slice of the paste so that it cannot affect the terminal: line
// breaks and tabs become spaces, other control bytes and any byte that is not
// part of a well-formed multi-byte sequence within the slice become "?".
std::string safe(std::string_view slice) {
    std::string out;
    out.reserve(slice.size());
    std::size_t p = 0;
    while (p < slice.size()) {
        const auto b = static_cast<unsigned char>(slice[p]);
        if (b < 0x80) {
            if (b == '\t' || b == '\n' || b == '\r') {
                out += ' ';
            } else if (b < 0x20 || b == 0x7F) {
                out += '?';
            } else {
                out += static_cast<char>(b);
            }
            ++p;
            continue;
        }
        const std::size_t n = utf8_length(slice, p);
        if (n > 0) {
            out.append(slice.substr(p, n));
            p += n;
        } else {
            out += '?';
            ++p;
        }
    }
    return out;
}

// The clusters of `text` that end within its first `bytes` bytes.
std::string_view head_clusters(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = 0;
    while (true) {
        const std::size_t next = grapheme_end(text, end);
        if (next > bytes) return text.substr(0, end);
        end = next;
    }
}

// The clusters of `text` that begin within its last `bytes` bytes.
std::string_view tail_clusters(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    const std::size_t from = text.size() - bytes;
    std::size_t start = grapheme_start_before(text, from + 1);
    if (start < from) start = grapheme_end(text, start);
    return text.substr(start);
}

}  // namespace

std::string make_paste_label(std::string_view text, bool cut) {
    const std::string head = safe(head_clusters(text, kHeadBytes));
    const std::string tail = safe(tail_clusters(text, kTailBytes));
    const long long words = std::llround(static_cast<double>(text.size()) / 5.1);

    std::string label;
    label += kBracket;
    label += "[";
    label += kReset;
    label += kDim;
    label += head;
    label += kReset;
    label += kReset;
    label += " ...... ";
    label += kDim;
    label += tail;
    label += kReset;
    label += kReset;
    label += ": ";
    label += kCount;
    label += std::to_string(words);
    label += kReset;
    label += " words";
    if (cut) label += ", cut at 256 MiB";
    label += kBracket;
    label += "]";
    label += kReset;
    return label;
}

}  // namespace input
