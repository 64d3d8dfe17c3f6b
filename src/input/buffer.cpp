// Editing operations on the edit buffer and its paste blocks.
//
// Every operation keeps three things true: the block list stays sorted by
// start, the cursor never ends strictly inside a block, and only the two word
// deletions remove a block (then always whole, with all its bytes).
#include "input/buffer.h"

#include <algorithm>
#include <utility>

#include "input/text.h"

namespace input {
namespace {

// Space, tab and line feed; carriage return and bytes >= 0x80 are not blank.
bool is_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n';
}

std::size_t block_end(const PasteBlock& block) {
    return block.start + block.length;
}

// Whether the byte range [a, b) overlaps any block.
bool touches_block(const Blocks& blocks, std::size_t a, std::size_t b) {
    for (const PasteBlock& block : blocks) {
        if (block.start < b && a < block_end(block)) return true;
    }
    return false;
}

// Erases [a, b) from the text and shifts the blocks after it left.
void erase_range(EditBuffer& b, Blocks& blocks, std::size_t from, std::size_t to) {
    b.text.erase(from, to - from);
    for (PasteBlock& block : blocks) {
        if (block.start >= to) block.start -= to - from;
    }
}

// Index of the first block whose start or end equals `pos`, or blocks.size().
std::size_t block_at_edge(const Blocks& blocks, std::size_t pos) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].start == pos || block_end(blocks[i]) == pos) return i;
    }
    return blocks.size();
}

// Removes block `index` together with the bytes it covers.
void erase_block(EditBuffer& b, Blocks& blocks, std::size_t index) {
    const std::size_t start = blocks[index].start;
    const std::size_t end = block_end(blocks[index]);
    remove_block(blocks, index);
    erase_range(b, blocks, start, end);
}

// Display columns of the clusters from `line` up to the cursor on that line.
int column_of_cursor(const EditBuffer& b, std::size_t line) {
    const std::string_view text = b.text;
    int column = 0;
    std::size_t i = line;
    while (i < b.cursor && i < text.size() && text[i] != '\n') {
        const std::size_t n = cluster_end(text, i);
        if (n > b.cursor) break;
        column += cluster_width(text, i, n);
        i = n;
    }
    return column;
}

// Places the cursor on the line [target, target_end) at the start of the first
// cluster whose right edge passes `column`, then out of any block it landed in.
void move_to_column(EditBuffer& b, const Blocks& blocks, std::size_t target, std::size_t target_end,
                    int column) {
    const std::string_view text = b.text;
    const std::size_t limit = std::min(target_end, text.size());
    std::size_t stop = target;
    int sum = 0;
    for (std::size_t i = target; i < limit;) {
        if (text[i] == '\n') {
            stop = i;
            break;
        }
        const std::size_t n = cluster_end(text, i);
        const int w = cluster_width(text, i, n);
        if (w != 0) {
            sum += w;
            if (sum > column) {
                stop = i;
                break;
            }
        }
        if (n >= limit) {
            stop = n;
            break;
        }
        i = n;
    }
    b.cursor = std::min(stop, target_end);

    for (const PasteBlock& block : blocks) {
        if (block.start <= b.cursor && b.cursor < block_end(block)) {
            if (block_end(block) - b.cursor < b.cursor - block.start) {
                b.cursor = block_end(block);
            } else {
                b.cursor = block.start;
            }
            break;
        }
    }
}

}  // namespace

std::size_t cluster_start_before(std::string_view text, std::size_t p) {
    // The same forward walk of clusters as a step left with no blocks, which
    // starts it near `p` rather than at offset 0.
    return prev_cursor_stop({}, text, p);
}

void insert_text(EditBuffer& b, Blocks& blocks, std::string_view bytes) {
    const std::size_t p = b.cursor;
    const std::size_t n = bytes.size();
    b.text.insert(p, bytes);
    b.cursor = p + n;
    for (PasteBlock& block : blocks) {
        if (block.start >= p) {
            block.start += n;
        } else if (p < block_end(block)) {
            block.length += n;
        }
    }
}

void add_block(Blocks& blocks, std::size_t start, std::size_t length, std::string label) {
    auto it = std::lower_bound(
        blocks.begin(), blocks.end(), start,
        [](const PasteBlock& block, std::size_t value) { return block.start < value; });
    blocks.insert(it, PasteBlock{start, length, std::move(label)});
}

void remove_block(Blocks& blocks, std::size_t index) {
    if (index < blocks.size()) blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(index));
}

void delete_cluster_before(EditBuffer& b, Blocks& blocks) {
    const std::size_t c = b.cursor;
    if (c == 0) return;
    const std::size_t q = cluster_start_before(b.text, c);
    if (touches_block(blocks, q, c)) return;
    erase_range(b, blocks, q, c);
    b.cursor = q;
}

void delete_cluster_after(EditBuffer& b, Blocks& blocks) {
    const std::size_t c = b.cursor;
    if (c >= b.text.size()) return;
    const std::size_t n = cluster_end(b.text, c);
    if (touches_block(blocks, c, n)) return;
    erase_range(b, blocks, c, n);
}

void delete_word_before(EditBuffer& b, Blocks& blocks) {
    const std::size_t edge = block_at_edge(blocks, b.cursor);
    if (edge < blocks.size() && block_end(blocks[edge]) == b.cursor) {
        b.cursor = blocks[edge].start;
        erase_block(b, blocks, edge);
        return;
    }

    const std::string_view text = b.text;
    std::size_t p = b.cursor;
    while (p > 0) {
        const std::size_t q = cluster_start_before(text, p);
        if (!is_blank(text[q]) || touches_block(blocks, q, p)) break;
        p = q;
    }
    while (p > 0) {
        const std::size_t q = cluster_start_before(text, p);
        if (is_blank(text[q]) || touches_block(blocks, q, p)) break;
        p = q;
    }
    if (p < b.cursor) {
        erase_range(b, blocks, p, b.cursor);
        b.cursor = p;
    }
}

void delete_word_after(EditBuffer& b, Blocks& blocks) {
    const std::size_t edge = block_at_edge(blocks, b.cursor);
    if (edge < blocks.size() && blocks[edge].start == b.cursor) {
        erase_block(b, blocks, edge);
        return;
    }

    const std::string_view text = b.text;
    std::size_t p = b.cursor;
    while (p < text.size() && is_blank(text[p])) {
        const std::size_t n = cluster_end(text, p);
        if (touches_block(blocks, p, n)) break;
        p = n;
    }
    while (p < text.size()) {
        if (is_blank(text[p])) break;
        const std::size_t n = cluster_end(text, p);
        if (touches_block(blocks, p, n)) break;
        p = n;
    }
    if (p > b.cursor) erase_range(b, blocks, b.cursor, p);
}

void kill_to_line_start(EditBuffer& b, Blocks& blocks) {
    const std::size_t c = b.cursor;
    std::size_t line = line_start(blocks, b.text, c);
    if (line >= c) return;
    while (true) {
        auto it = std::find_if(blocks.begin(), blocks.end(), [&](const PasteBlock& block) {
            return block_end(block) > line && block.start < c;
        });
        if (it == blocks.end()) break;
        if (block_end(*it) >= c) return;
        line = block_end(*it);
    }
    erase_range(b, blocks, line, c);
    b.cursor = line;
}

void kill_to_line_end(EditBuffer& b, Blocks& blocks) {
    const std::size_t c = b.cursor;
    std::size_t end = line_end(blocks, b.text, c);
    if (c >= end) return;
    while (true) {
        auto it = std::find_if(blocks.begin(), blocks.end(), [&](const PasteBlock& block) {
            return block.start < end && block_end(block) > c;
        });
        if (it == blocks.end()) break;
        if (it->start <= c) return;
        end = it->start;
    }
    erase_range(b, blocks, c, end);
}

void move_word_left(EditBuffer& b, const Blocks& blocks) {
    const std::string_view text = b.text;
    if (b.cursor == 0) return;

    // Skip the blanks before the cursor.
    while (true) {
        const std::size_t q = prev_cursor_stop(blocks, text, b.cursor);
        if (q == b.cursor) return;
        const bool single_byte = b.cursor - q == 1;
        b.cursor = q;
        if (!single_byte || q == 0) return;
        if (!is_blank(text[q])) break;
    }
    // Take the word: single-byte non-blank steps; any longer step ends it.
    while (true) {
        const std::size_t q = prev_cursor_stop(blocks, text, b.cursor);
        if (q == b.cursor) return;
        if (b.cursor - q != 1) {
            b.cursor = q;
            return;
        }
        if (is_blank(text[q])) return;
        b.cursor = q;
        if (q == 0) return;
    }
}

void move_word_right(EditBuffer& b, const Blocks& blocks) {
    const std::string_view text = b.text;
    const std::size_t size = text.size();
    if (b.cursor >= size) return;

    // Skip the blanks after the cursor.
    while (true) {
        const std::size_t n = next_cursor_stop(blocks, text, b.cursor, size);
        if (n == b.cursor) break;
        if (n - b.cursor != 1) {
            b.cursor = n;
            return;
        }
        const bool blank = is_blank(text[b.cursor]);
        b.cursor = n;
        if (n == size) return;
        if (!blank) break;
    }
    // Take the word.
    while (true) {
        const std::size_t n = next_cursor_stop(blocks, text, b.cursor, size);
        if (n == b.cursor) return;
        if (n - b.cursor != 1) {
            b.cursor = n;
            return;
        }
        if (is_blank(text[b.cursor])) return;
        b.cursor = n;
        if (n == size) return;
    }
}

void move_line_up(EditBuffer& b, const Blocks& blocks) {
    const std::size_t line = line_start(blocks, b.text, b.cursor);
    if (line == 0) {
        b.cursor = 0;
        return;
    }
    const int column = column_of_cursor(b, line);
    const std::size_t target = line_start(blocks, b.text, line - 1);
    const std::size_t target_end = line_end(blocks, b.text, target);
    move_to_column(b, blocks, target, target_end, column);
}

void move_line_down(EditBuffer& b, const Blocks& blocks) {
    const std::size_t end = line_end(blocks, b.text, b.cursor);
    if (end >= b.text.size()) {
        b.cursor = end;
        return;
    }
    const int column = column_of_cursor(b, line_start(blocks, b.text, b.cursor));
    const std::size_t target = end + 1;
    const std::size_t target_end = line_end(blocks, b.text, target);
    move_to_column(b, blocks, target, target_end, column);
}

}  // namespace input
