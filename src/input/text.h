// Grapheme-cluster segmentation and display width over UTF-8 byte strings.
// Pure functions of the bytes; nothing here allocates, and nothing here knows
// about the editor above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace input {

struct DecodedCodePoint {
    std::uint32_t code_point = 0;  // 0 when not valid
    std::size_t length = 1;        // bytes consumed, 1..4
    bool valid = false;
};

// The length of the UTF-8 sequence that `lead` starts: 1 for ASCII, 2 to 4
// for a lead byte, 0 for a continuation byte or a byte that never leads.
std::size_t utf8_sequence_length(unsigned char lead);

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos);
bool is_cluster_extender(std::uint32_t cp);
std::size_t cluster_end(std::string_view text, std::size_t pos);
// Start of the grapheme cluster that ends at or after `pos` (pos > 0), as a
// walk of clusters from the start of the text finds it.
std::size_t cluster_start_before(std::string_view text, std::size_t pos);
int cluster_width(std::string_view text, std::size_t begin, std::size_t end);

}  // namespace input
