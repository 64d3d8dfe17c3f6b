// The undo history of the edited document (see history.h).
#include "input/document/undo.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "input/text/text.h"

namespace input {
namespace {

bool is_kill(EditKind kind) {
    return kind == EditKind::KillBefore || kind == EditKind::KillAfter;
}

// Kinds whose commands may carry on the step of the command before.
bool runs_on(EditKind kind) {
    return kind == EditKind::Typing || kind == EditKind::DeleteBefore ||
           kind == EditKind::DeleteAfter;
}

}  // namespace

std::string UndoLog::Change::removed() const {
    if (!reversed) return bytes;
    return std::string(bytes.rbegin(), bytes.rend());
}

void UndoLog::begin(EditKind kind, EditTime at, std::string_view typed) {
    follows_kill_ = open_ && is_kill(kind_);
    bool carries_on = open_ && step_made_ && kind == kind_ && runs_on(kind);
    if (carries_on && kind == EditKind::Typing) {
        const bool paused = at - last_key_ >= kTypingPause;
        const bool next_word = last_typed_blank_ && !typed.empty() && !is_blank(typed.front());
        carries_on = !paused && !next_word;
    }
    if (kind == EditKind::Typing && !typed.empty()) last_typed_blank_ = is_blank(typed.back());
    if (kind == EditKind::Typing) last_key_ = at;
    open_ = true;
    kind_ = kind;
    if (!carries_on) end_step();
}

void UndoLog::seal() {
    open_ = false;
    end_step();
}

// The next change starts a new step.
void UndoLog::end_step() {
    step_made_ = false;
    typing_end_ = kNowhere;
}

std::size_t UndoLog::cost(const Change& change) {
    return sizeof(Change) + change.bytes.capacity();
}

void UndoLog::push(Change&& change) {
    if (!step_made_) {
        change.starts_step = true;
        change.kind = kind_;
        step_made_ = true;
        ++steps_;
    }
    const bool typing = kind_ == EditKind::Typing && change.type == Change::Type::Text &&
                        change.bytes.empty() && change.length > 0;
    typing_end_ = typing ? change.at + change.length : kNowhere;
    used_ += cost(change);
    changes_.push_back(std::move(change));
    trim();
}

// Folds a change into the newest one of the same run when it carries it on:
// the cluster before a run of Backspaces, the cluster after a run of Deletes
// (the next bytes of a typed word are folded in by record_text).
bool UndoLog::merge(std::size_t at, std::string_view removed, std::size_t inserted) {
    if (!runs_on(kind_) || changes_.empty()) return false;
    Change& last = changes_.back();
    if (last.type != Change::Type::Text) return false;
    const std::size_t before = cost(last);
    if (inserted == 0 && last.length == 0 && at + removed.size() == last.at) {
        if (!last.reversed) {
            std::reverse(last.bytes.begin(), last.bytes.end());
            last.reversed = true;
        }
        last.bytes.append(removed.rbegin(), removed.rend());
        last.at = at;
    } else if (inserted == 0 && last.length == 0 && at == last.at && !last.reversed) {
        last.bytes.append(removed);
    } else {
        return false;
    }
    used_ = used_ - before + cost(last);
    trim();
    return true;
}

void UndoLog::record(std::size_t at, std::string_view removed, std::size_t inserted,
                     std::size_t cursor) {
    if (removed.empty() && inserted == 0) return;
    if (step_made_ && merge(at, removed, inserted)) return;
    Change change;
    change.at = at;
    change.length = inserted;
    change.cursor = cursor;
    if (!removed.empty()) change.bytes = removed;
    push(std::move(change));
}

void UndoLog::record_block(Change::Type type, std::size_t start, std::size_t length,
                           std::string_view label, std::size_t cursor) {
    Change change;
    change.type = type;
    change.at = start;
    change.length = length;
    change.cursor = cursor;
    if (type == Change::Type::RemoveBlock) change.bytes = label;
    push(std::move(change));
}

UndoLog::Change UndoLog::take_newest() {
    used_ -= cost(changes_.back());
    Change change = std::move(changes_.back());
    changes_.pop_back();
    if (change.starts_step) --steps_;
    end_step();
    return change;
}

// Drops the oldest steps while the history holds more than its limit; the
// newest step stays.
void UndoLog::trim() {
    while (used_ > kUndoMemoryLimit && steps_ > 1) {
        do {
            used_ -= cost(changes_.front());
            changes_.pop_front();
        } while (!changes_.empty() && !changes_.front().starts_step);
        --steps_;
    }
}

// Walks the changes after `index`, which put the bytes [start, start +
// length) in, and moves each one's offsets as if those bytes had never been
// there (only when `apply`). Returns false when one of them reached into the
// bytes.
bool UndoLog::shift_after(std::size_t index, std::size_t start, std::size_t length, bool apply) {
    std::size_t p = start;  // where the bytes are, before the change at hand
    const auto shift = [&](std::size_t& offset) {
        if (apply && offset >= p + length) offset -= length;
    };
    for (std::size_t i = index + 1; i < changes_.size(); ++i) {
        Change& change = changes_[i];
        if (change.starts_step) {
            if (change.cursor > p && change.cursor < p + length) return false;
            shift(change.cursor);
        }
        const std::size_t removed =
            change.type == Change::Type::Text ? change.bytes.size() : change.length;
        if (change.at >= p + length) {
            shift(change.at);
        } else if (change.at + removed <= p) {
            if (change.type == Change::Type::Text) p = p - removed + change.length;
        } else {
            return false;
        }
    }
    return true;
}

bool UndoLog::forget_insertion(std::size_t start, std::size_t length) {
    // Trace the bytes back, through the changes after them, to the one that
    // put them in.
    std::size_t pos = start;
    for (std::size_t i = changes_.size(); i-- > 0;) {
        const Change& change = changes_[i];
        if (change.type != Change::Type::Text) continue;
        if (change.starts_step && change.kind == EditKind::Paste && change.at == pos &&
            change.length == length && change.bytes.empty()) {
            if (!shift_after(i, pos, length, false)) return false;
            shift_after(i, pos, length, true);
            const auto it = changes_.begin() + static_cast<std::ptrdiff_t>(i);
            const auto next = std::next(it);
            if (next != changes_.end() && !next->starts_step) {
                next->starts_step = true;
                next->kind = it->kind;
                next->cursor = it->cursor;
            } else {
                --steps_;
            }
            used_ -= cost(*it);
            changes_.erase(it);
            end_step();
            return true;
        }
        if (pos >= change.at + change.length) {
            pos = pos - change.length + change.bytes.size();
        } else if (pos + length > change.at) {
            return false;  // made in pieces, or by an edit that was undone
        }
    }
    return false;
}

}  // namespace input
