// One interactive editing run in the terminal.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "input/buffer.h"

namespace input {

enum class EditorMode { Input = 0, Edit = 1, AutoReturn = 2 };

struct EditorOutcome {
    std::optional<std::string> text;
    bool interrupted = false;
    bool timed_out = false;
};

EditorOutcome run_editor(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                         const std::unordered_set<std::string>& options, bool enter_newline,
                         int timeout_ms);

}  // namespace input
