// The edited document and its editing operations (see buffer.h).
#include "input/document/buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "input/text/grapheme.h"
#include "input/text/text.h"

namespace input {
namespace {

std::size_t block_end(const PasteBlock& block) {
    return block.start + block.length;
}

// Whether the byte range [a, b) overlaps any block.
bool touches_block(BlockSpan blocks, std::size_t a, std::size_t b) {
    for (const PasteBlock& block : blocks) {
        if (block.start < b && a < block_end(block)) return true;
    }
    return false;
}

// The first block (in list order) that covers `pos`, or nullptr. The walk
// stops at the first block that starts beyond `pos`.
const PasteBlock* block_containing(BlockSpan blocks, std::size_t pos) {
    for (const PasteBlock& block : blocks) {
        if (block.start > pos) break;
        if (pos < block_end(block)) return &block;
    }
    return nullptr;
}

// Index of the first block whose start or end equals `pos`, or blocks.size().
std::size_t block_at_edge(BlockSpan blocks, std::size_t pos) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].start == pos || block_end(blocks[i]) == pos) return i;
    }
    return blocks.size();
}

}  // namespace

std::size_t prev_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    for (const PasteBlock& block : blocks) {
        if (block.start > pos) break;
        if (block.start < pos && pos < block_end(block)) return block.start;
    }
    const std::size_t i = grapheme_start_before(text, pos);
    if (const PasteBlock* block = block_containing(blocks, i)) return block->start;
    return i;
}

std::size_t next_cursor_stop(BlockSpan blocks, std::string_view text, std::size_t pos,
                             std::size_t limit) {
    if (pos >= limit) return limit;
    if (blocks.empty()) return grapheme_end(text, pos);
    if (const PasteBlock* block = block_containing(blocks, pos)) return block_end(*block);
    const std::size_t n = grapheme_end(text, pos);
    for (const PasteBlock& block : blocks) {
        if (n < block.start) return n;
        if (n < block_end(block)) return block_end(block);
    }
    return n;
}

std::size_t line_start(BlockSpan blocks, std::string_view text, std::size_t pos) {
    std::size_t r = std::min(pos, text.size());
    if (blocks.empty()) {
        const void* newline = r == 0 ? nullptr : ::memrchr(text.data(), '\n', r);
        if (newline == nullptr) return 0;
        return static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    }
    while (r > 0) {
        const std::size_t c = r - 1;
        if (const PasteBlock* block = block_containing(blocks, c)) {
            r = block->start;
            continue;
        }
        if (text[c] == '\n') return r;
        r = c;
    }
    return 0;
}

std::size_t line_end(BlockSpan blocks, std::string_view text, std::size_t pos) {
    const std::size_t size = text.size();
    if (pos >= size) return size;
    if (blocks.empty()) return std::min(text.find('\n', pos), size);
    std::size_t r = pos;
    while (r < size) {
        if (const PasteBlock* block = block_containing(blocks, r)) {
            r = block_end(*block);
            continue;
        }
        if (text[r] == '\n') return r;
        r += 1;
    }
    return r;
}

EditBuffer::EditBuffer(std::string text, std::size_t cursor, Blocks blocks)
    : text_(std::move(text)), cursor_(std::min(cursor, text_.size())), blocks_(std::move(blocks)) {}

std::size_t EditBuffer::take_changed_from() {
    return std::exchange(changed_from_, kUnchanged);
}

void EditBuffer::swap_document(std::string& text, std::size_t& cursor, Blocks& blocks) {
    text_.swap(text);
    std::swap(cursor_, cursor);
    blocks_.swap(blocks);
    cursor_ = std::min(cursor_, text_.size());
    changed_from_ = 0;
    goal_column_.reset();
    undo_ = UndoLog{};
    typed_from_ = typed_to_ = 0;
}

void EditBuffer::replace(std::size_t from, std::size_t to, std::string_view bytes) {
    undo_.record_text(from, std::string_view(text_).substr(from, to - from), bytes.size(), cursor_);
    apply_replace(from, to, bytes);
}

void EditBuffer::apply_replace(std::size_t from, std::size_t to, std::string_view bytes) {
    text_.replace(from, to - from, bytes);
    replaced(from, to, bytes.size());
}

void EditBuffer::replaced(std::size_t from, std::size_t to, std::size_t added) {
    const std::size_t removed = to - from;
    for (PasteBlock& block : blocks_) {
        if (block.start >= to) {
            block.start = block.start - removed + added;
        } else if (from < block.start + block.length && block.start < from) {
            block.length += added;
        }
    }
    if (cursor_ >= from && cursor_ <= to) {
        cursor_ = from + added;
    } else if (cursor_ > to) {
        cursor_ = cursor_ - removed + added;
    }
    changed_from_ = std::min(changed_from_, from);
    goal_column_.reset();
    follow_typed(from, to, added);
}

void EditBuffer::follow_typed(std::size_t from, std::size_t to, std::size_t added) {
    if (typing_ && from == to) {
        if (typed_from_ <= from && from <= typed_to_) {
            typed_to_ += added;
        } else {
            typed_from_ = from;
            typed_to_ = from + added;
        }
        return;
    }
    // The removed bytes leave the run; what comes in at `from` is no typing,
    // so the run keeps only its part on one side of it (the one after, where
    // the cursor is).
    const auto removed = [&](std::size_t pos) {
        return pos <= from ? pos : pos >= to ? pos - (to - from) : from;
    };
    typed_from_ = removed(typed_from_);
    typed_to_ = removed(typed_to_);
    if (added == 0 || typed_to_ <= from) return;
    typed_from_ = std::max(typed_from_, from) + added;
    typed_to_ += added;
}

void EditBuffer::insert(std::string_view bytes) {
    replace(cursor_, cursor_, bytes);
}

void EditBuffer::insert_moved(std::string&& bytes) {
    const std::size_t at = cursor_;
    const std::size_t added = bytes.size();
    // The text around goes into the string's spare room, in place, when the
    // string is the larger and has the room.
    if (added <= text_.size() || bytes.capacity() - added < text_.size()) {
        insert(bytes);
        return;
    }
    undo_.record_text(at, {}, added, cursor_);
    bytes.insert(0, text_, 0, at);
    bytes.append(text_, at);
    text_.swap(bytes);
    std::string().swap(bytes);
    replaced(at, at, added);
}

void EditBuffer::type(std::string_view bytes, EditTime at) {
    undo_.begin(EditKind::Typing, at, bytes);
    typing_ = true;
    insert(bytes);
    typing_ = false;
}

void EditBuffer::begin_edit(EditKind kind, EditTime at) {
    undo_.begin(kind, at);
}

// The loading block is left out of the history: it stands for a read in
// progress, and undo must never bring it back once the read is over.
void EditBuffer::add_block(std::size_t start, std::size_t length, std::string label, bool loading) {
    if (!loading) {
        undo_.record_block(UndoLog::Change::Type::AddBlock, start, length, {}, cursor_);
    }
    insert_block(PasteBlock{start, length, std::move(label), loading});
}

void EditBuffer::insert_block(PasteBlock block) {
    auto it =
        std::lower_bound(blocks_.begin(), blocks_.end(), block.start,
                         [](const PasteBlock& b, std::size_t value) { return b.start < value; });
    blocks_.insert(it, std::move(block));
}

void EditBuffer::remove_block(std::size_t index) {
    if (index >= blocks_.size()) return;
    const PasteBlock& block = blocks_[index];
    if (!block.loading) {
        undo_.record_block(UndoLog::Change::Type::RemoveBlock, block.start, block.length,
                           block.label, cursor_);
    }
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EditBuffer::show_loading(std::size_t start, std::size_t length, std::string_view label) {
    for (PasteBlock& block : blocks_) {
        if (block.start == start && block.length == length) {
            block.label = label;
            block.loading = true;
            return;
        }
    }
    add_block(start, length, std::string(label), true);
}

std::optional<std::size_t> EditBuffer::loading_block() const {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].loading) return i;
    }
    return std::nullopt;
}

void EditBuffer::replace_placeholder(std::size_t start, std::size_t length,
                                     std::string_view bytes) {
    undo_.begin(EditKind::Paste, {});
    std::string_view removed = std::string_view(text_).substr(start, length);
    if (undo_.forget_insertion(start, length)) removed = {};
    undo_.record_text(start, removed, bytes.size(), start);
    apply_replace(start, start + length, bytes);
}

// A word deletion of a whole block. The block of a clipboard read in
// progress drops the read; the placeholder under it is no killed text, and
// when the paste key put it in, the history forgets it.
void EditBuffer::erase_block(std::size_t index, bool as_kill) {
    const std::size_t start = blocks_[index].start;
    const std::size_t end = block_end(blocks_[index]);
    if (blocks_[index].loading) {
        remove_block(index);
        if (undo_.forget_insertion(start, end - start)) {
            apply_replace(start, end, {});
        } else {
            erase(start, end);
        }
        return;
    }
    remove_block(index);
    if (as_kill) {
        kill(start, end);
    } else {
        erase(start, end);
    }
}

// Backspace right after a block, Delete right before one: the block goes
// whole, as a step of its own (a run of Backspaces before it or after it is
// another step).
bool EditBuffer::delete_block_at(bool before, EditKind kind) {
    const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const PasteBlock& block) {
        return block.length > 0 && (before ? block_end(block) : block.start) == cursor_;
    });
    if (it == blocks_.end()) return false;
    const auto edge = static_cast<std::size_t>(it - blocks_.begin());
    undo_.seal();
    undo_.begin(kind, {});
    erase_block(edge, false);
    undo_.seal();
    return true;
}

void EditBuffer::begin_kill(EditKind kind) {
    undo_.begin(kind, {});
    kill_kind_ = kind;
}

void EditBuffer::kill(std::size_t from, std::size_t to) {
    const std::string_view bytes = std::string_view(text_).substr(from, to - from);
    if (!undo_.follows_kill()) {
        killed_.assign(bytes);
    } else if (kill_kind_ == EditKind::KillBefore) {
        killed_.insert(0, bytes);
    } else {
        killed_.append(bytes);
    }
    erase(from, to);
}

void EditBuffer::replace_whole(std::string_view bytes) {
    if (bytes == text_) {
        move_text_end();
        return;
    }
    undo_.begin(EditKind::Paste, {});
    while (!blocks_.empty()) remove_block(blocks_.size() - 1);
    replace(0, text_.size(), bytes);
}

void EditBuffer::yank() {
    undo_.begin(EditKind::Yank, {});
    insert(killed_);
}

namespace {

// `bytes` with its case changed; `first` is whether the word's first letter
// or digit is still to come (Capital), and is updated. Invalid bytes stay.
std::string changed_case(std::string_view bytes, EditBuffer::CaseChange how, bool& first) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const DecodedCodePoint d = decode_utf8_at(bytes, i);
        if (!d.valid) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        std::uint32_t cp = d.code_point;
        const bool cased = to_upper(cp) != cp || to_lower(cp) != cp;
        const bool starts = first && (cased || (cp >= '0' && cp <= '9'));
        if (starts) first = false;
        const bool upper = how == EditBuffer::CaseChange::Upper ||
                           (how == EditBuffer::CaseChange::Capital && starts);
        cp = upper ? to_upper(cp) : to_lower(cp);
        append_utf8(out, cp);
        i += d.length;
    }
    return out;
}

}  // namespace

void EditBuffer::change_word_case(CaseChange how) {
    const std::string_view text = text_;
    const std::size_t size = text.size();
    std::size_t p = cursor_;
    while (p < size) {
        if (const PasteBlock* block = block_containing(blocks_, p)) {
            p = block_end(*block);
        } else if (is_blank(text[p])) {
            ++p;
        } else {
            break;
        }
    }
    // The word ends at a blank or at the first cluster that reaches into a
    // block (a cluster may run on into one: a combining mark at its start).
    const std::size_t word = p;
    while (p < size && !is_blank(text[p])) {
        const std::size_t next = grapheme_end(text, p);
        if (touches_block(blocks_, p, next)) break;
        p = next;
    }
    // The word holds no block: it is changed as one replacement, and only
    // where its bytes change.
    bool first = true;
    const std::string changed = changed_case(text.substr(word, p - word), how, first);
    std::size_t from = 0;
    std::size_t to = changed.size();
    std::size_t old_to = p - word;
    while (from < to && from < old_to && changed[from] == text[word + from]) ++from;
    while (to > from && old_to > from && changed[to - 1] == text[word + old_to - 1]) {
        --to;
        --old_to;
    }
    if (from < to || from < old_to) {
        undo_.begin(EditKind::CaseChange, {});
        replace(word + from, word + old_to, std::string_view(changed).substr(from, to - from));
    }
    set_cursor(word + changed.size());
}

bool EditBuffer::undo() {
    undo_.seal();
    if (undo_.empty()) return false;
    std::size_t cursor = cursor_;
    while (!undo_.empty()) {
        UndoLog::Change change = undo_.take_newest();
        const bool first = change.starts_step;
        if (first) cursor = change.cursor;
        undo_change(std::move(change));
        if (first) break;
    }
    cursor_ = std::min(cursor, text_.size());
    if (const PasteBlock* block = block_containing(blocks_, cursor_)) cursor_ = block->start;
    goal_column_.reset();
    return true;
}

void EditBuffer::undo_change(UndoLog::Change change) {
    using Type = UndoLog::Change::Type;
    const std::size_t start = change.at;
    const std::size_t end = change.at + change.length;
    switch (change.type) {
        case Type::Text:
            // A loading block over bytes that go, or around the place where
            // bytes come back, goes with them: its read is then dropped.
            std::erase_if(blocks_, [&](const PasteBlock& block) {
                const bool over = block.start < end && start < block_end(block);
                const bool around = block.start < start && start < block_end(block);
                return block.loading && (over || around);
            });
            apply_replace(start, end, change.removed());
            break;
        case Type::AddBlock: {
            const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const PasteBlock& b) {
                return !b.loading && b.start == start && b.length == change.length;
            });
            if (it != blocks_.end()) blocks_.erase(it);
            break;
        }
        case Type::RemoveBlock:
            insert_block(PasteBlock{start, change.length, std::move(change.bytes), false});
            break;
    }
}

void EditBuffer::set_cursor(std::size_t cursor) {
    undo_.seal();
    cursor_ = cursor;
    goal_column_.reset();
}

void EditBuffer::delete_cluster_before() {
    if (delete_block_at(true, EditKind::DeleteBefore)) return;
    undo_.begin(EditKind::DeleteBefore, {});
    const std::size_t c = cursor_;
    if (c == 0) return;
    const std::size_t q = grapheme_start_before(text_, c);
    if (touches_block(blocks_, q, c)) return;
    erase(q, c);
}

void EditBuffer::delete_cluster_after() {
    if (delete_block_at(false, EditKind::DeleteAfter)) return;
    undo_.begin(EditKind::DeleteAfter, {});
    const std::size_t c = cursor_;
    if (c >= text_.size()) return;
    const std::size_t n = grapheme_end(text_, c);
    if (touches_block(blocks_, c, n)) return;
    erase(c, n);
}

void EditBuffer::delete_word_before() {
    begin_kill(EditKind::KillBefore);
    const std::size_t edge = block_at_edge(blocks_, cursor_);
    if (edge < blocks_.size() && block_end(blocks_[edge]) == cursor_) {
        erase_block(edge, true);
        return;
    }

    const std::string_view text = text_;
    std::size_t p = cursor_;
    while (p > 0) {
        const std::size_t q = grapheme_start_before(text, p);
        if (!is_blank(text[q]) || touches_block(blocks_, q, p)) break;
        p = q;
    }
    while (p > 0) {
        const std::size_t q = grapheme_start_before(text, p);
        if (is_blank(text[q]) || touches_block(blocks_, q, p)) break;
        p = q;
    }
    if (p < cursor_) kill(p, cursor_);
}

void EditBuffer::delete_word_after() {
    begin_kill(EditKind::KillAfter);
    const std::size_t edge = block_at_edge(blocks_, cursor_);
    if (edge < blocks_.size() && blocks_[edge].start == cursor_) {
        erase_block(edge, true);
        return;
    }

    const std::string_view text = text_;
    std::size_t p = cursor_;
    while (p < text.size() && is_blank(text[p])) {
        const std::size_t n = grapheme_end(text, p);
        if (touches_block(blocks_, p, n)) break;
        p = n;
    }
    while (p < text.size()) {
        if (is_blank(text[p])) break;
        const std::size_t n = grapheme_end(text, p);
        if (touches_block(blocks_, p, n)) break;
        p = n;
    }
    if (p > cursor_) kill(cursor_, p);
}

// A line kill: the bytes [from, to) with every block in them, each whole. The
// block of a clipboard read in progress goes as a word deletion takes it
// (its read dropped, its placeholder no killed text); the others' bytes are
// killed with the text around them.
void EditBuffer::kill_range(std::size_t from, std::size_t to) {
    const auto inside = [&](const PasteBlock& block) {
        return block.length > 0 ? block.start < to && from < block_end(block)
                                : from < block.start && block.start < to;
    };
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].loading && inside(blocks_[i])) {
            to -= blocks_[i].length;
            erase_block(i, false);
            break;
        }
    }
    for (std::size_t i = blocks_.size(); i-- > 0;) {
        if (inside(blocks_[i])) remove_block(i);
    }
    kill(from, to);
}

void EditBuffer::kill_to_line_start() {
    begin_kill(EditKind::KillBefore);
    const std::size_t c = cursor_;
    const std::size_t line = line_start(blocks_, text_, c);
    if (line < c) kill_range(line, c);
}

void EditBuffer::kill_to_line_end() {
    begin_kill(EditKind::KillAfter);
    const std::size_t c = cursor_;
    const std::size_t end = line_end(blocks_, text_, c);
    if (c < end) kill_range(c, end);
}

void EditBuffer::move_left() {
    set_cursor(prev_cursor_stop(blocks_, text_, cursor_));
}

void EditBuffer::move_right() {
    set_cursor(next_cursor_stop(blocks_, text_, cursor_, text_.size()));
}

void EditBuffer::move_line_start() {
    set_cursor(line_start(blocks_, text_, cursor_));
}

void EditBuffer::move_line_end() {
    set_cursor(line_end(blocks_, text_, cursor_));
}

void EditBuffer::move_text_start() {
    set_cursor(0);
}

void EditBuffer::move_text_end() {
    set_cursor(text_.size());
}

void EditBuffer::move_word_left() {
    const std::string_view text = text_;
    std::size_t cursor = cursor_;
    undo_.seal();
    goal_column_.reset();
    if (cursor == 0) return;

    // Skip the blanks before the cursor.
    while (true) {
        const std::size_t q = prev_cursor_stop(blocks_, text, cursor);
        if (q == cursor) break;
        const bool single_byte = cursor - q == 1;
        cursor = q;
        if (!single_byte || q == 0) {
            cursor_ = cursor;
            return;
        }
        if (!is_blank(text[q])) break;
    }
    // Take the word: single-byte non-blank steps; any longer step ends it.
    while (true) {
        const std::size_t q = prev_cursor_stop(blocks_, text, cursor);
        if (q == cursor) break;
        if (cursor - q != 1) {
            cursor = q;
            break;
        }
        if (is_blank(text[q])) break;
        cursor = q;
        if (q == 0) break;
    }
    cursor_ = cursor;
}

void EditBuffer::move_word_right() {
    const std::string_view text = text_;
    const std::size_t size = text.size();
    std::size_t cursor = cursor_;
    undo_.seal();
    goal_column_.reset();
    if (cursor >= size) return;

    // Skip the blanks after the cursor.
    while (true) {
        const std::size_t n = next_cursor_stop(blocks_, text, cursor, size);
        if (n == cursor) break;
        if (n - cursor != 1) {
            cursor_ = n;
            return;
        }
        const bool blank = is_blank(text[cursor]);
        cursor = n;
        if (n == size) {
            cursor_ = cursor;
            return;
        }
        if (!blank) break;
    }
    // Take the word.
    while (true) {
        const std::size_t n = next_cursor_stop(blocks_, text, cursor, size);
        if (n == cursor) break;
        if (n - cursor != 1) {
            cursor = n;
            break;
        }
        if (is_blank(text[cursor])) break;
        cursor = n;
        if (n == size) break;
    }
    cursor_ = cursor;
}

// Display columns of the clusters from `line` up to the cursor on that line,
// unless an earlier Up or Down left a goal column.
int EditBuffer::goal_column(std::size_t line) const {
    if (goal_column_) return *goal_column_;
    const std::string_view text = text_;
    int column = 0;
    std::size_t i = line;
    while (i < cursor_ && i < text.size() && text[i] != '\n') {
        const Grapheme g = next_grapheme(text, i);
        if (g.end > cursor_) break;
        column += g.width;
        i = g.end;
    }
    return column;
}

// Places the cursor on the line [target, target_end) at the start of the first
// cluster whose right edge passes `column`, then out of any block it landed in.
void EditBuffer::move_to_column(std::size_t target, std::size_t target_end, int column) {
    undo_.seal();
    const std::string_view text = text_;
    const std::size_t limit = std::min(target_end, text.size());
    std::size_t stop = target;
    int sum = 0;
    for (std::size_t i = target; i < limit;) {
        if (text[i] == '\n') {
            stop = i;
            break;
        }
        const Grapheme g = next_grapheme(text, i);
        const std::size_t n = g.end;
        const int w = g.width;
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
    cursor_ = std::min(stop, target_end);

    for (const PasteBlock& block : blocks_) {
        if (block.start <= cursor_ && cursor_ < block_end(block)) {
            if (block_end(block) - cursor_ < cursor_ - block.start) {
                cursor_ = block_end(block);
            } else {
                cursor_ = block.start;
            }
            break;
        }
    }
    goal_column_ = column;
}

void EditBuffer::move_line_up() {
    const std::size_t line = line_start(blocks_, text_, cursor_);
    if (line == 0) {
        set_cursor(0);
        return;
    }
    const int column = goal_column(line);
    const std::size_t target = line_start(blocks_, text_, line - 1);
    const std::size_t target_end = line_end(blocks_, text_, target);
    move_to_column(target, target_end, column);
}

void EditBuffer::move_line_down() {
    const std::size_t end = line_end(blocks_, text_, cursor_);
    if (end >= text_.size()) {
        set_cursor(end);
        return;
    }
    const int column = goal_column(line_start(blocks_, text_, cursor_));
    const std::size_t target = end + 1;
    const std::size_t target_end = line_end(blocks_, text_, target);
    move_to_column(target, target_end, column);
}

}  // namespace input
