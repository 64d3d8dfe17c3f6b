// Grapheme-cluster segmentation and display width over UTF-8 byte strings.
//
// Clusters follow a deliberately small rule set: a fixed table of combining
// marks, variation selectors and emoji modifiers extends a cluster, a zero
// width joiner glues on the next code point, and CR LF and pairs of regional
// indicators form one cluster. Nothing here allocates.
#include "input/text.h"

#include <algorithm>
#include <array>
#include <cwchar>

namespace input {
namespace {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Code points that continue the current cluster, sorted and disjoint.
constexpr std::array<CodePointRange, 105> kExtenders{{
    // Combining Diacritical Marks
    {0x0300, 0x036F},
    // Cyrillic
    {0x0483, 0x0489},
    // Hebrew
    {0x0591, 0x05BD},
    {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},
    // Arabic
    {0x0610, 0x061A},
    {0x064B, 0x065F},
    {0x0670, 0x0670},
    {0x06D6, 0x06DC},
    {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},
    {0x06EA, 0x06ED},
    // Syriac
    {0x0711, 0x0711},
    {0x0730, 0x074A},
    // Thaana
    {0x07A6, 0x07B0},
    // NKo
    {0x07EB, 0x07F3},
    // Samaritan
    {0x0816, 0x0819},
    {0x081B, 0x0823},
    {0x0825, 0x0827},
    {0x0829, 0x082D},
    // Arabic Extended-A, running on into Devanagari
    {0x08D3, 0x08E1},
    {0x08E3, 0x0902},
    // Devanagari
    {0x093A, 0x093A},
    {0x093C, 0x093C},
    {0x0941, 0x0948},
    {0x094D, 0x094D},
    {0x0951, 0x0957},
    {0x0962, 0x0963},
    // Bengali
    {0x0981, 0x0981},
    {0x09BC, 0x09BC},
    {0x09C1, 0x09C4},
    {0x09CD, 0x09CD},
    {0x09E2, 0x09E3},
    // Gurmukhi
    {0x0A01, 0x0A02},
    {0x0A3C, 0x0A3C},
    {0x0A41, 0x0A42},
    {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D},
    {0x0A51, 0x0A51},
    {0x0A70, 0x0A71},
    {0x0A75, 0x0A75},
    // Gujarati
    {0x0A81, 0x0A82},
    {0x0ABC, 0x0ABC},
    {0x0AC1, 0x0AC5},
    {0x0AC7, 0x0AC8},
    {0x0ACD, 0x0ACD},
    {0x0AE2, 0x0AE3},
    // Oriya
    {0x0B01, 0x0B01},
    {0x0B3C, 0x0B3C},
    {0x0B3F, 0x0B3F},
    {0x0B41, 0x0B44},
    {0x0B4D, 0x0B4D},
    {0x0B56, 0x0B56},
    {0x0B62, 0x0B63},
    // Tamil
    {0x0B82, 0x0B82},
    {0x0BC0, 0x0BC0},
    {0x0BCD, 0x0BCD},
    // Telugu
    {0x0C00, 0x0C00},
    {0x0C04, 0x0C04},
    {0x0C3E, 0x0C40},
    {0x0C46, 0x0C48},
    {0x0C4A, 0x0C4D},
    {0x0C55, 0x0C56},
    {0x0C62, 0x0C63},
    // Kannada
    {0x0C81, 0x0C81},
    {0x0CBC, 0x0CBC},
    {0x0CBF, 0x0CBF},
    {0x0CC6, 0x0CC6},
    {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3},
    // Malayalam
    {0x0D00, 0x0D01},
    {0x0D3B, 0x0D3C},
    {0x0D41, 0x0D44},
    {0x0D4D, 0x0D4D},
    {0x0D62, 0x0D63},
    // Sinhala
    {0x0D81, 0x0D81},
    {0x0DCA, 0x0DCA},
    {0x0DD2, 0x0DD4},
    {0x0DD6, 0x0DD6},
    // Thai
    {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},
    // Lao
    {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EB9},
    {0x0EBB, 0x0EBC},
    {0x0EC8, 0x0ECD},
    // Tibetan
    {0x0F18, 0x0F19},
    {0x0F35, 0x0F35},
    {0x0F37, 0x0F37},
    {0x0F39, 0x0F39},
    {0x0F71, 0x0F7E},
    {0x0F80, 0x0F84},
    {0x0F86, 0x0F87},
    {0x0F8D, 0x0F97},
    {0x0F99, 0x0FBC},
    {0x0FC6, 0x0FC6},
    // Combining Diacritical Marks Extended
    {0x1AB0, 0x1AFF},
    // Combining Diacritical Marks Supplement
    {0x1DC0, 0x1DFF},
    // Combining Diacritical Marks for Symbols
    {0x20D0, 0x20FF},
    // Variation Selectors
    {0xFE00, 0xFE0F},
    // Combining Half Marks
    {0xFE20, 0xFE2F},
    // Emoji skin tone modifiers
    {0x1F3FB, 0x1F3FF},
    // Variation Selectors Supplement
    {0xE0100, 0xE01EF},
}};

constexpr bool table_is_sorted_and_disjoint() {
    for (std::size_t i = 0; i < kExtenders.size(); ++i) {
        if (kExtenders[i].first > kExtenders[i].last) return false;
        if (i > 0 && kExtenders[i - 1].last >= kExtenders[i].first) return false;
    }
    return true;
}
static_assert(table_is_sorted_and_disjoint(), "extender table must be sorted and disjoint");

constexpr std::uint32_t kCarriageReturn = 0x0D;
constexpr std::uint32_t kLineFeed = 0x0A;
constexpr std::uint32_t kZeroWidthJoiner = 0x200D;

constexpr bool is_regional_indicator(std::uint32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Whether a forward walk of clusters from offset 0 certainly has a cluster
// boundary at `j` (j < size), judged from the bytes around `j` alone. The
// walk decodes at every byte that is not a continuation byte, since a valid
// sequence never covers one; a code point decoded there starts a new cluster
// unless the rules glue it to what came before: an extender, a joiner, a
// regional indicator (whose pairing depends on the whole run), a code point
// right after a joiner, or LF right after CR. A malformed sequence there
// always starts a cluster. The joiner and CR count in their one well-formed
// encoding only: the decoder rejects overlong ones.
bool is_certain_boundary(std::string_view text, std::size_t j) {
    if (j == 0) return true;
    if ((static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) return false;
    const DecodedCodePoint here = decode_utf8_at(text, j);
    if (here.valid &&
        (is_cluster_extender(here.code_point) || here.code_point == kZeroWidthJoiner ||
         is_regional_indicator(here.code_point))) {
        return false;
    }
    for (std::size_t k = 1; k <= 4 && k <= j; ++k) {
        const DecodedCodePoint before = decode_utf8_at(text, j - k);
        if (!before.valid || before.length != k) continue;
        if (before.code_point == kZeroWidthJoiner) return false;
        if (before.code_point == kCarriageReturn && here.valid && here.code_point == kLineFeed) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool utf8_continues(unsigned char lead, std::size_t k, unsigned char byte) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (k == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    return byte >= low && byte <= high;
}

std::size_t utf8_length(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = utf8_sequence_length(lead);
    if (length <= 1) return length;
    if (length > text.size() - pos) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (!utf8_continues(lead, k, static_cast<unsigned char>(text[pos + k]))) return 0;
    }
    return length;
}

std::size_t utf8_incomplete_tail(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto lead = static_cast<unsigned char>(text[size - back]);
        if ((lead & 0xC0) == 0x80) continue;
        if (utf8_sequence_length(lead) <= back) return 0;
        for (std::size_t k = 1; k < back; ++k) {
            if (!utf8_continues(lead, k, static_cast<unsigned char>(text[size - back + k]))) {
                return 0;
            }
        }
        return back;
    }
    return 0;
}

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos) {
    constexpr DecodedCodePoint kInvalid{0, 1, false};
    if (pos >= text.size()) return kInvalid;
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};
    const std::size_t length = utf8_length(text, pos);
    if (length == 0) return kInvalid;
    // The lead byte keeps 7 - length bits of the code point.
    std::uint32_t value = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3Fu);
    }
    return {value, length, true};
}

std::size_t csi_length(std::string_view text, std::size_t pos, std::size_t& scanned) {
    const std::size_t size = text.size();
    scanned = std::min(pos + 2, size);
    if (pos + 1 >= size || text[pos] != '\x1b' || text[pos + 1] != '[') return 0;
    auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = pos + 2;
    while (i < size && is_csi_parameter(at(i))) ++i;
    while (i < size && is_csi_intermediate(at(i))) ++i;
    scanned = std::min(i + 1, size);
    if (i < size && is_csi_final(at(i))) return i + 1 - pos;
    return 0;
}

bool is_cluster_extender(std::uint32_t cp) {
    // Last range whose first code point is <= cp, found by bisection.
    auto it = std::upper_bound(
        kExtenders.begin(), kExtenders.end(), cp,
        [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
    if (it == kExtenders.begin()) return false;
    --it;
    return cp <= it->last;
}

std::size_t cluster_end(std::string_view text, std::size_t pos) {
    const std::size_t size = text.size();
    if (pos >= size) return size;
    const DecodedCodePoint first = decode_utf8_at(text, pos);
    if (!first.valid) return pos + 1;
    std::size_t p = pos + first.length;

    if (first.code_point == kCarriageReturn) {
        if (p >= size) return p;
        const DecodedCodePoint next = decode_utf8_at(text, p);
        if (next.valid && next.code_point == kLineFeed) return p + 1;
    } else if (is_regional_indicator(first.code_point) && p < size) {
        const DecodedCodePoint next = decode_utf8_at(text, p);
        if (next.valid && is_regional_indicator(next.code_point)) return p + next.length;
    } else if (p >= size) {
        return p;
    }

    while (p < size) {
        const DecodedCodePoint cp = decode_utf8_at(text, p);
        if (!cp.valid) return p;
        if (is_cluster_extender(cp.code_point)) {
            p += cp.length;
            continue;
        }
        if (cp.code_point == kZeroWidthJoiner) {
            const std::size_t q = p + cp.length;
            if (q < size) {
                const DecodedCodePoint joined = decode_utf8_at(text, q);
                if (joined.valid) {
                    p = q + joined.length;
                    continue;
                }
            }
            return q;
        }
        return p;
    }
    return p;
}

int cluster_width(std::string_view text, std::size_t begin, std::size_t end) {
    int width = 0;
    std::size_t i = begin;
    while (i < end) {
        int candidate = 1;
        if (i >= text.size()) {
            i += 1;
        } else {
            const DecodedCodePoint cp = decode_utf8_at(text, i);
            i += cp.length;
            if (cp.valid) {
                if (cp.code_point < 0x20 || cp.code_point == 0x7F) {
                    candidate = 0;
                } else {
                    const int w = ::wcwidth(static_cast<wchar_t>(cp.code_point));
                    candidate = w < 0 ? 1 : w;
                }
            }
        }
        width = std::max(width, candidate);
    }
    return width;
}

std::size_t cluster_start_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    // The start of the cluster that ends at or after `pos`, as a forward walk
    // of clusters from offset 0 finds it. The walk is memoryless, so it can
    // start at any offset where it certainly stops: the nearest such offset
    // before `pos` gives the same answer. Beyond the end of the text the walk
    // steps one byte at a time.
    std::size_t i = pos - 1;
    if (pos > text.size()) return i;
    while (!is_certain_boundary(text, i)) --i;
    while (true) {
        const std::size_t n = cluster_end(text, i);
        if (n >= pos) return i;
        i = n;
    }
}

}  // namespace input
