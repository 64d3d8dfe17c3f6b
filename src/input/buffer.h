// The edited text, its cursor and its paste blocks, with every editing
// operation of the editor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace input {

struct EditBuffer {
    std::string text;       // UTF-8, never validated
    std::size_t cursor = 0; // byte offset, 0..text.size()
};

// A range of the text drawn as `label` and edited as one unit.
struct PasteBlock {
    std::size_t start = 0;
    std::size_t length = 0;
    std::string label;
};

using Blocks = std::vector<PasteBlock>;

// Start of the grapheme cluster that ends at p (p > 0).
std::size_t cluster_start_before(std::string_view text, std::size_t p);

void insert_text(EditBuffer& b, Blocks& blocks, std::string_view bytes);
void add_block(Blocks& blocks, std::size_t start, std::size_t length, std::string label);
void remove_block(Blocks& blocks, std::size_t index);

void delete_cluster_before(EditBuffer& b, Blocks& blocks);  // Backspace
void delete_cluster_after(EditBuffer& b, Blocks& blocks);   // Delete
void delete_word_before(EditBuffer& b, Blocks& blocks);     // Ctrl+W
void delete_word_after(EditBuffer& b, Blocks& blocks);      // Ctrl+Delete
void kill_to_line_start(EditBuffer& b, Blocks& blocks);     // Ctrl+U
void kill_to_line_end(EditBuffer& b, Blocks& blocks);       // Ctrl+K
void move_word_left(EditBuffer& b, const Blocks& blocks);   // Ctrl+Left
void move_word_right(EditBuffer& b, const Blocks& blocks);  // Ctrl+Right
void move_line_up(EditBuffer& b, const Blocks& blocks);     // Up
void move_line_down(EditBuffer& b, const Blocks& blocks);   // Down

}  // namespace input
