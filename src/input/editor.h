// One interactive editing run in the terminal.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "input/buffer.h"
#include "input/commands.h"
#include "input/history_recall.h"
#include "input/input.h"

namespace input {

struct EditorOutcome {
    std::optional<std::string> text;
    bool interrupted = false;
    bool timed_out = false;
};

// One run. `check` is asked after every signal that reaches the run's wait;
// when it says not to go on, the run finishes its frame, restores the
// terminal and throws RunStopped. With a `history`, the history keys move
// through it and search it (commands.h); a search shows its matched entry
// in place of the text and its query on a row under it. A text submitted
// by a key is moved out of `buffer` into the outcome.
EditorOutcome run_editor(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                         const std::unordered_set<std::string>& options, bool enter_newline,
                         int timeout_ms, const SignalCheck& check = {},
                         HistoryRecall* history = nullptr);

}  // namespace input
