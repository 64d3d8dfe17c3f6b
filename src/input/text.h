// Grapheme-cluster segmentation, display width and block-aware cursor stops
// over UTF-8 byte strings. Pure functions; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "input/buffer.h"

namespace input {

struct DecodedCodePoint {
    std::uint32_t code_point = 0;  // 0 when not valid
    std::size_t length = 1;        // bytes consumed, 1..4
    bool valid = false;
};

using BlockSpan = std::span<const PasteBlock>;

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos);
bool is_cluster_extender(std::uint32_t cp);
std::size_t cluster_end(std::string_view text, std::size_t pos);
int cluster_width(std::string_view text, std::size_t begin, std::size_t end);

std::size_t prev_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos);
std::size_t next_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos,
                             std::size_t limit);
std::size_t line_start(BlockSpan blocks, std::string_view text, std::size_t pos);
std::size_t line_end(BlockSpan blocks, std::string_view text, std::size_t pos);

}  // namespace input
