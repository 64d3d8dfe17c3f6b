// UTF-8 decoding and the control-sequence scanner (text.h).
#include "input/text.h"

#include <algorithm>

namespace input {

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 would only start overlong two-byte forms, and F5 and up would encode values past
    // U+10FFFF, so none of them starts a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// k counts from 1 for the byte after the lead. Only that byte has a narrower range, which rules
// out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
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
    // A sequence cut short by the end of the text gives 0 here, the same as a bad one;
    // utf8_incomplete_tail is what tells the two apart.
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
        // Continuation bytes are skipped until the lead is found. For text ending E2 82, back 2
        // finds lead E2 of length 3, and 82 fits, so 2 bytes are incomplete. A finished sequence
        // gives 0.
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
    // A failure still has length 1, so a caller steps over a bad byte one byte at a time.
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
    using Step = SequenceScanner::Step;
    SequenceScanner scan;
    // scanned shows the caller how far was read even when 0 comes back: the end of the text for a
    // sequence not yet complete, otherwise just past the byte that made it fail.
    scanned = std::min(pos, text.size());
    for (std::size_t i = pos; i < text.size(); ++i) {
        const Step step = scan.feed(static_cast<unsigned char>(text[i]));
        scanned = i + 1;
        if (step == Step::Malformed || scan.kind() == SequenceScanner::Kind::Ss3 ||
            !scan.well_formed()) {
            return 0;
        }
        if (step == Step::Complete) return i + 1 - pos;
    }
    return 0;
}

}  // namespace input
