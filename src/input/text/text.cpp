// UTF-8 decoding and the control-sequence scanner (text.h).
#include "input/text/text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace input {
namespace {

// What valid_utf8 appends in place of each malformed run of bytes: U+FFFD as its three UTF-8
// bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// The character length a lead byte announces. It is 0 for continuation bytes (0x80 to 0xBF), for
// the overlong leads 0xC0 and 0xC1, and for 0xF5 and up, which would pass U+10FFFF. For example,
// 0xE2 gives 3.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Only the second byte (k == 1) has a narrowed range. After E0 it must be A0 or more, which rules
// out overlong forms. After ED it must be 9F or less, which rules out surrogates. After F0 it must
// be 90 or more. After F4 it must be 8F or less, which keeps the character at or below U+10FFFF.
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

// The result is 0 when pos is past the end, the lead is invalid, the text ends inside the
// character, or a continuation byte is out of range. For example, "\xE2\x82" at 0 gives 0, since 3
// > 2.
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

// Walks back over continuation bytes to the nearest lead. For a text ending "\xF0\x9F\x98", it
// reaches F0 at back 3; the lead wants 4 bytes and both continuations fit, so the result is 3. A
// lead whose character fits within the tail gives 0, and so do more than three continuation bytes
// in a row.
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
    // A byte that starts no valid character decodes as one byte, so a caller stepping by `length`
    // moves past it.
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

// Feeds SequenceScanner from pos and gives the whole CSI's length once it completes. Anything
// malformed, an SS3, or a text that ends first gives 0. In every case, `scanned` is the index just
// past the last byte looked at, never beyond the text's size.
std::size_t csi_length(std::string_view text, std::size_t pos, std::size_t& scanned) {
    using Step = SequenceScanner::Step;
    SequenceScanner scan;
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

bool is_valid_utf8(std::string_view text) {
    std::size_t p = 0;
    const std::size_t size = text.size();
    while (p < size) {
        // Eight ASCII bytes at a time: most text is ASCII.
        if (size - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[p]) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = utf8_length(text, p);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

std::string valid_utf8(std::string bytes) {
    const std::size_t size = bytes.size();
    std::size_t p = 0;
    // Most text is valid: check first, and copy only from the first fault.
    const auto well_formed_at = [&bytes](std::size_t at) { return utf8_length(bytes, at); };
    while (p < size) {
        if (static_cast<unsigned char>(bytes[p]) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = well_formed_at(p);
        if (length == 0) break;
        p += length;
    }
    if (p == size) return bytes;

    std::string out(bytes, 0, p);
    // An eighth of extra room allows for the growth, since one bad byte becomes three.
    out.reserve(size + size / 8);
    while (p < size) {
        const auto lead = static_cast<unsigned char>(bytes[p]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++p;
            continue;
        }
        if (const std::size_t length = well_formed_at(p); length > 0) {
            out.append(bytes, p, length);
            p += length;
            continue;
        }
        // The longest start of a character here stands for one U+FFFD.
        std::size_t k = 1;
        const std::size_t length = utf8_sequence_length(lead);
        while (length > 0 && k < length && p + k < size &&
               utf8_continues(lead, k, static_cast<unsigned char>(bytes[p + k]))) {
            ++k;
        }
        out.append(kReplacement);
        p += k;
    }
    return out;
}

std::string normalise_line_ends(std::string text) {
    // In place: the text only shrinks.
    std::size_t out = text.find('\r');
    if (out == std::string::npos) return text;
    std::size_t i = out;
    while (i < text.size()) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            ++i;
            if (i < text.size() && text[i] == '\n') ++i;
            continue;
        }
        const std::size_t end = std::min(text.find('\r', i), text.size());
        // memmove, since the runs overlap: `out` never passes `i`.
        std::memmove(text.data() + out, text.data() + i, end - i);
        out += end - i;
        i = end;
    }
    text.resize(out);
    return text;
}

// Tab, LF and CR become spaces. Other C0 controls and DEL become '?', and so does each byte that
// starts no valid character. Valid multibyte characters are copied as they are.
std::string one_line_safe(std::string_view slice) {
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

// The last continuation byte is shared by all multibyte lengths. For example, 0x20AC gives E2, 82,
// AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
        if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

}  // namespace input
