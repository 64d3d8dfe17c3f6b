// The three public entry points of the editor: each prepares a buffer, runs
// the editor once and turns its outcome into a plain result.
#include <csignal>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input/editor.h"
#include "input/input.h"

namespace input {
namespace {

constexpr std::size_t kInitialCapacity = 256;

EditBuffer empty_buffer() {
    EditBuffer buffer;
    buffer.reserve(kInitialCapacity);
    return buffer;
}

// Result of the two functions that always return a string. Ctrl+C raises
// SIGINT in this thread so the program's own interrupt handling takes over;
// when SIGINT is ignored or blocked the caller just gets the empty string.
std::string text_result(EditorOutcome outcome) {
    if (outcome.timed_out) return timeout_sentinel;
    if (outcome.interrupted) {
        std::raise(SIGINT);
        return {};
    }
    return outcome.text.value_or(std::string{});
}

}  // namespace

std::string multiline_input(const std::string& prompt, int timeout_ms, const SignalCheck& check) {
    EditBuffer buffer = empty_buffer();
    return text_result(run_editor(prompt, buffer, EditorMode::Input, {}, true, timeout_ms, check));
}

std::optional<std::string> multiline_edit(const std::string& prompt, const std::string& initial,
                                          bool enter_newline, int timeout_ms,
                                          const SignalCheck& check) {
    EditBuffer buffer{initial, initial.size()};
    EditorOutcome outcome =
        run_editor(prompt, buffer, EditorMode::Edit, {}, enter_newline, timeout_ms, check);
    if (outcome.timed_out) return timeout_sentinel;
    if (outcome.interrupted) {
        std::raise(SIGINT);
        return std::nullopt;
    }
    return std::move(outcome.text);
}

std::string multiline_input_autoreturn(const std::string& prompt,
                                       const std::vector<std::string>& options, int timeout_ms,
                                       const SignalCheck& check) {
    const std::unordered_set<std::string> option_set(options.begin(), options.end());
    EditBuffer buffer = empty_buffer();
    return text_result(
        run_editor(prompt, buffer, EditorMode::AutoReturn, option_set, true, timeout_ms, check));
}

}  // namespace input
