// One interactive editing run in the terminal.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "input/buffer.h"
#include "input/commands.h"

namespace input {

struct EditorOutcome {
    std::optional<std::string> text;
    bool interrupted = false;
    bool timed_out = false;
};

EditorOutcome run_editor(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                         const std::unordered_set<std::string>& options, bool enter_newline,
                         int timeout_ms);

}  // namespace input
