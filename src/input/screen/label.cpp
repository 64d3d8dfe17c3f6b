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
    const std::string head = one_line_safe(head_clusters(text, kHeadBytes));
    const std::string tail = one_line_safe(tail_clusters(text, kTailBytes));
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
