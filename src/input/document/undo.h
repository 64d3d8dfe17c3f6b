// The undo history of the edited document: what each change replaced, grouped
// into the steps that one undo takes back. EditBuffer is its only writer and
// reader; nothing else sees it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace input {

// When a command was given: the time of its key, for telling a pause in
// typing. The history never reads a clock; the default value is "no time".
using EditTime = std::chrono::steady_clock::time_point;

// What an edit is, for grouping edits into undo steps and for the kill ring.
enum class EditKind : std::uint8_t {
    Typing,        // typed text and newlines: a word with its blanks is one step
    DeleteBefore,  // Backspace: a run of them is one step
    DeleteAfter,   // Delete: a run of them is one step
    KillBefore,    // Ctrl+W, Ctrl+U: one step each; the killed text joins in front
    KillAfter,     // Ctrl+Delete, Ctrl+K: one step each; the killed text joins behind
    Paste,         // one step each: a paste, a clipboard read's text
    Yank,          // one step each
    CaseChange,    // Alt+U, Alt+L, Alt+C: one step each
};

// What the history may hold (the bytes it keeps and a fixed cost for each
// change) before the oldest steps are dropped. The newest step is kept
// whatever its size, so the last edit can always be taken back.
inline constexpr std::size_t kUndoMemoryLimit = std::size_t{4} << 20;
// Typing after a pause this long starts a new step.
inline constexpr std::chrono::milliseconds kTypingPause{1000};

class UndoLog {
  public:
    // One change of the document. Undoing it puts back what it replaced.
    struct Change {
        enum class Type : std::uint8_t {
            Text,         // [at, at + length) replaced the bytes `bytes`
            AddBlock,     // a block over [at, at + length) was added
            RemoveBlock,  // a block over [at, at + length) labelled `bytes` was removed
        };
        Type type = Type::Text;
        bool starts_step = false;
        // Text only: `bytes` holds the removed bytes back to front (a run of
        // Backspaces appends each removed cluster reversed).
        bool reversed = false;
        EditKind kind = EditKind::Typing;  // of the step, where it starts
        std::size_t at = 0;
        std::size_t length = 0;
        std::size_t cursor = 0;  // where it starts a step: the cursor before it
        std::string bytes;

        // The removed bytes of a Text change, in text order.
        std::string removed() const;
    };

    // Starts the edit of one command: its changes form a new step, or extend
    // the newest step when they carry on a run (the same word typed without a
    // pause; Backspace after Backspace; Delete after Delete). `typed` is the
    // text of a Typing command: a word typed after blanks starts a new step.
    void begin(EditKind kind, EditTime at, std::string_view typed = {});
    // Ends the run of edits: the next one starts a new step (a cursor move,
    // an undo).
    void seal();
    // Whether the command before the current one was a kill, with nothing
    // that sealed the run in between.
    bool follows_kill() const { return follows_kill_; }

    // Records a change made with the cursor at `cursor`. Changes recorded
    // without a begin() join the step being made.
    void record_text(std::size_t at, std::string_view removed, std::size_t inserted,
                     std::size_t cursor) {
        // Typing on where the word being typed ends only makes its change
        // longer: the one case on every typed key, kept short.
        if (at == typing_end_ && removed.empty()) {
            changes_.back().length += inserted;
            typing_end_ += inserted;
            return;
        }
        record(at, removed, inserted, cursor);
    }
    void record_block(Change::Type type, std::size_t start, std::size_t length,
                      std::string_view label, std::size_t cursor);

    // The insertion of [start, start + length) is forgotten, when those bytes
    // went in as one paste of their own (the paste key's placeholder) and no
    // later change reached into them: the later changes are shifted as if
    // the bytes had never been there. Returns whether it was found. The
    // caller then replaces or removes the bytes without recording that.
    bool forget_insertion(std::size_t start, std::size_t length);

    bool empty() const { return changes_.empty(); }
    // Removes and returns the newest change; undo applies it in reverse and
    // goes on until it has taken the one that starts a step.
    Change take_newest();

    std::size_t steps() const { return steps_; }
    std::size_t memory() const { return used_; }

  private:
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

    static std::size_t cost(const Change& change);
    void record(std::size_t at, std::string_view removed, std::size_t inserted, std::size_t cursor);
    void push(Change&& change);
    void end_step();
    bool merge(std::size_t at, std::string_view removed, std::size_t inserted);
    bool shift_after(std::size_t index, std::size_t start, std::size_t length, bool apply);
    void trim();

    std::deque<Change> changes_;  // oldest first; the first one starts a step
    std::size_t steps_ = 0;
    std::size_t used_ = 0;

    // The run being made: whether one is open (no move or undo since its
    // last command), its kind, and whether its step is the newest one.
    bool open_ = false;
    bool step_made_ = false;
    // Where the newest change ends when it is typing of the step being made.
    std::size_t typing_end_ = kNowhere;
    EditKind kind_ = EditKind::Typing;
    bool follows_kill_ = false;
    EditTime last_key_{};
    bool last_typed_blank_ = false;
};

}  // namespace input
