// The edited document: its text, its cursor and its paste blocks, and every
// change made to them. EditBuffer is the only writer of all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/document/undo.h"

namespace input {

// A range of the text drawn as `label` and edited as one unit.
struct PasteBlock {
    std::size_t start = 0;
    std::size_t length = 0;
    std::string label;
    // The placeholder of a clipboard read that is still running.
    bool loading = false;
};

using Blocks = std::vector<PasteBlock>;
using BlockSpan = std::span<const PasteBlock>;

// Cursor stops and line bounds that treat each block as one unit: a step
// that would end strictly inside a block goes to the block's edge, and a
// newline inside a block does not end a line.
std::size_t prev_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos);
std::size_t next_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos,
                             std::size_t limit);
std::size_t line_start(BlockSpan blocks, std::string_view text, std::size_t pos);
std::size_t line_end(BlockSpan blocks, std::string_view text, std::size_t pos);

// The document of one editing run.
//
// Every operation keeps three things true: the block list stays sorted by
// start, the cursor never ends strictly inside a block, and only the deletions
// at a block's edge (Backspace after it, Delete before it, the word
// deletions) and the line kills over it remove a block (then always whole,
// with all its bytes), besides the explicit block operations.
//
// Every change of the text goes through replace(), which lowers a "changed
// from" mark: the text before the mark is what it was when the mark was last
// taken. The incremental layout takes the mark before each frame, so no list
// of editing keys is kept anywhere else.
//
// replace() and the block operations also record what they changed in the
// undo history, grouped into steps: each editing operation below starts the
// step of its command, and a composite edit (a paste: its text, then its
// block) starts one with begin_edit(). The placeholder of a clipboard read and
// its loading block stay out of the history: undo never shows them.
class EditBuffer {
  public:
    static constexpr std::size_t kUnchanged = static_cast<std::size_t>(-1);

    EditBuffer() = default;
    // The cursor is clamped to the text; `blocks` must be sorted by start.
    EditBuffer(std::string text, std::size_t cursor, Blocks blocks = {});

    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    const Blocks& blocks() const { return blocks_; }

    // The smallest offset at which the text may differ from what it was at
    // the previous call (kUnchanged when it cannot); the mark starts again.
    std::size_t take_changed_from();

    void reserve(std::size_t capacity) { text_.reserve(capacity); }

    // Shows another document in this one's place (a history entry in place
    // of the draft), swapping text, cursor and blocks with the arguments:
    // they get this document, the buffer theirs (the cursor clamped to the
    // text; `blocks` sorted by start, none loading). It is not an undo step:
    // the undo history starts afresh, and undo takes back only what is
    // edited after it. The killed text stays.
    void swap_document(std::string& text, std::size_t& cursor, Blocks& blocks);

    // The one primitive under every text change: replaces the bytes [from,
    // to) by `bytes`. Blocks after the range shift; a block with `from`
    // strictly inside grows by the inserted bytes. A cursor inside the range
    // (its ends included) goes to the end of the new bytes; a cursor after
    // it moves with the text. Blocks overlapping the range must have been
    // removed by the caller.
    void replace(std::size_t from, std::size_t to, std::string_view bytes);

    void insert(std::string_view bytes);  // at the cursor
    // The same, taking the string: a long paste becomes the text, with the
    // text around it moved into its spare room, rather than being copied.
    void insert_moved(std::string&& bytes);
    // Typing: inserts `bytes` at the cursor, for a key pressed at `at`. A word
    // with the blanks typed after it is one undo step.
    void type(std::string_view bytes, EditTime at = {});
    // Whether every byte of [from, to) was typed key by key: it lies in the
    // run of typed text that the buffer follows (where typing goes on at
    // its ends or inside it, and deletions only shorten it). Pasted, yanked,
    // recalled or initial text, and text that an undo put back, never is.
    bool typed(std::size_t from, std::size_t to) const {
        return typed_from_ <= from && to <= typed_to_;
    }
    // Starts the undo step of one command of `kind` (see UndoLog::begin).
    void begin_edit(EditKind kind, EditTime at = {});
    // Adds a block over [start, start + length), before any block that starts
    // at the same offset.
    void add_block(std::size_t start, std::size_t length, std::string label, bool loading = false);
    void remove_block(std::size_t index);  // an index out of range does nothing
    // Marks [start, start + length) as the loading block with `label`: the
    // block over exactly that range if there is one, else a new block.
    void show_loading(std::size_t start, std::size_t length, std::string_view label);
    // The index of the loading block, if there is one.
    std::optional<std::size_t> loading_block() const;
    // Gives the placeholder [start, start + length) of a clipboard read the
    // read's text, as a paste step of its own with the cursor where it went
    // in. A placeholder that the paste key put in leaves no trace: undoing
    // the paste takes its text out whole.
    void replace_placeholder(std::size_t start, std::size_t length, std::string_view bytes);

    // The text replaced whole by `bytes` (edited in another program): one
    // undo step, the paste blocks gone (their text is in `bytes`), the
    // cursor at the end. The same text only moves the cursor there.
    void replace_whole(std::string_view bytes);

    // Backspace and Delete; next to a block they remove the block whole.
    void delete_cluster_before();  // Backspace
    void delete_cluster_after();   // Delete
    void delete_word_before();     // Ctrl+W
    void delete_word_after();      // Ctrl+Delete
    // Ctrl+U and Ctrl+K take the blocks in their range whole, with its text.
    void kill_to_line_start();  // Ctrl+U
    void kill_to_line_end();    // Ctrl+K
    // The word and line deletions are kills: what they remove becomes the
    // killed text, and a kill right after a kill adds to it (in front for a
    // kill backwards, behind for one forwards).
    const std::string& killed() const { return killed_; }
    void yank();  // Ctrl+Y: inserts the killed text at the cursor, as plain text
    // Alt+U, Alt+L, Alt+C: the word after the cursor (past the blanks and
    // blocks before it, up to a blank or a block) in upper case, in lower
    // case, or capitalised (its first letter or digit upper, the rest lower),
    // from the cursor on; the cursor goes past it. One undo step.
    enum class CaseChange : std::uint8_t { Upper, Lower, Capital };
    void change_word_case(CaseChange how);
    // Ctrl+_: takes back the newest undo step, with the cursor where it was
    // before that step. Returns false when there is nothing to undo.
    bool undo();
    std::size_t undo_steps() const { return undo_.steps(); }
    std::size_t undo_memory() const { return undo_.memory(); }

    void move_left();
    void move_right();
    void move_word_left();
    void move_word_right();
    void move_line_start();
    void move_line_end();
    void move_text_start();
    void move_text_end();
    // Up and Down keep the display column they started from (the goal
    // column) across shorter lines, until a horizontal move or an edit.
    void move_line_up();
    void move_line_down();

  private:
    // The changes themselves, unrecorded.
    void apply_replace(std::size_t from, std::size_t to, std::string_view bytes);
    // Blocks, cursor and marks after the text's bytes [from, to) were
    // replaced by `added` bytes.
    void replaced(std::size_t from, std::size_t to, std::size_t added);
    // The run of typed text after the same change.
    void follow_typed(std::size_t from, std::size_t to, std::size_t added);
    void insert_block(PasteBlock block);
    void erase(std::size_t from, std::size_t to) { replace(from, to, {}); }
    // Removes block `index` with its bytes: as killed text, or not.
    void erase_block(std::size_t index, bool as_kill);
    bool delete_block_at(bool before, EditKind kind);
    void begin_kill(EditKind kind);
    void kill(std::size_t from, std::size_t to);
    void kill_range(std::size_t from, std::size_t to);
    void undo_change(UndoLog::Change change);
    void set_cursor(std::size_t cursor);
    int goal_column(std::size_t line) const;
    void move_to_column(std::size_t target, std::size_t target_end, int column);

    std::string text_;        // UTF-8, never validated
    std::size_t cursor_ = 0;  // byte offset, 0..text_.size()
    Blocks blocks_;
    std::size_t changed_from_ = kUnchanged;
    // The run of typed text [typed_from_, typed_to_), and whether the change
    // being made is typing.
    std::size_t typed_from_ = 0;
    std::size_t typed_to_ = 0;
    bool typing_ = false;
    std::optional<int> goal_column_;
    UndoLog undo_;
    std::string killed_;
    EditKind kill_kind_ = EditKind::KillBefore;  // of the kill being made
};

}  // namespace input
