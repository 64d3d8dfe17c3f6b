// The three public entry points of the editor, run by the blocking driver,
// and the preparation and result of an editor call that every driver shares.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input/features/history.h"
#include "input/features/history_recall.h"
#include "input/input.h"
#include "input/session/blocking_run.h"
#include "input/session/editor_call.h"
#include "input/terminal/plain_line.h"

namespace input {
namespace {

constexpr std::size_t kInitialCapacity = 256;

// How long a run waits for the history file's lock, held by another
// process, before it goes on without reading or storing: a moment the user
// hardly notices, never a prompt that does not come.
constexpr std::chrono::milliseconds kHistoryLockWait{1000};
constexpr std::string_view kHistoryBusyNote =
    "history file locked by another process: no entries this time";

// Runs `call` on the terminal: the editor, or on a terminal that takes no
// escape sequence one line read in the terminal's own mode (the document,
// the options and the history's keys then play no part). Ctrl+C raises
// SIGINT in this thread.
CallResult run(EditorCall& call, const SignalCheck& check) {
    const SessionOptions& options = call.options();
    EditorOutcome outcome = is_dumb_terminal(std::getenv("TERM"))
                                ? read_plain_line(options.prompt, options.timeout_ms, check,
                                                  STDIN_FILENO, STDOUT_FILENO)
                                : run_blocking(options, call.buffer(), check);
    CallResult result = call.result(std::move(outcome));
    if (result.interrupt) std::raise(SIGINT);
    return result;
}

}  // namespace

EditorCall::EditorCall(CallKind kind, const std::string& prompt, std::string initial,
                       const std::vector<std::string>& options, bool enter_newline, int timeout_ms,
                       History* history, const SignalCheck& check)
    : kind_(kind), store_(history), wait_{kHistoryLockWait, check}, recall_(read_entries()) {
    if (busy_) recall_.set_note(std::string(kHistoryBusyNote));
    static constexpr EditorMode kModes[] = {EditorMode::Input, EditorMode::Edit,
                                            EditorMode::AutoReturn};
    options_.prompt = prompt;
    options_.mode = kModes[static_cast<int>(kind)];
    options_.options.insert(options.begin(), options.end());
    options_.enter_newline = enter_newline;
    options_.timeout_ms = timeout_ms;
    // Without a history the history keys keep their plain meaning.
    options_.history = store_ != nullptr ? &recall_ : nullptr;
    if (kind == CallKind::Edit) {
        const std::size_t cursor = initial.size();
        buffer_ = EditBuffer{std::move(initial), cursor};
        // Room to type into (as much as the session wants), taken now: a text
        // too big for the memory left fails here, before the terminal is
        // touched.
        buffer_.reserve(cursor + cursor / 2 + 4096);
    } else {
        buffer_.reserve(kInitialCapacity);
    }
}

std::vector<std::string> EditorCall::read_entries() {
    if (store_ == nullptr) return {};
    try {
        return store_->entries(wait_);
    } catch (const HistoryInterrupted&) {
        throw;
    } catch (const HistoryBusy&) {
        busy_ = true;
    } catch (const std::exception&) {
    }
    return {};
}

CallResult EditorCall::result(EditorOutcome outcome) {
    CallResult result;
    if (outcome.timed_out) {
        result.value = timeout_sentinel;
        return result;
    }
    if (outcome.interrupted || outcome.cancelled) {
        result.interrupt = outcome.interrupted;
        result.cancelled = outcome.cancelled;
        if (kind_ != CallKind::Edit) result.value = std::string();
        return result;
    }
    // A submitted text is stored, except an abort (a text equal to the
    // sentinel reads as an abort to the caller too) and an auto-return
    // match: the run returns as soon as the text equals an option, so a
    // submitted text equal to one is a choice among the options, not input.
    if (outcome.text && store_ != nullptr) {
        const std::string& text = *outcome.text;
        const bool stored = !(kind_ == CallKind::Edit && text == editing_aborted_sentinel) &&
                            !(kind_ == CallKind::AutoReturn && options_.options.contains(text));
        if (stored) {
            try {
                store_->append(text, wait_);
            } catch (const HistoryInterrupted&) {
                throw;
            } catch (const std::exception&) {
                // A failed or busy append is dropped.
            }
        }
    }
    result.value = std::move(outcome.text);
    if (!result.value && kind_ != CallKind::Edit) result.value = std::string();
    return result;
}

std::string multiline_input(const std::string& prompt, int timeout_ms, const SignalCheck& check,
                            History* history) {
    EditorCall call(CallKind::Input, prompt, {}, {}, true, timeout_ms, history, check);
    return std::move(*run(call, check).value);
}

std::optional<std::string> multiline_edit(const std::string& prompt, std::string initial,
                                          bool enter_newline, int timeout_ms,
                                          const SignalCheck& check, History* history) {
    EditorCall call(CallKind::Edit, prompt, std::move(initial), {}, enter_newline, timeout_ms,
                    history, check);
    return std::move(run(call, check).value);
}

std::string multiline_input_autoreturn(const std::string& prompt,
                                       const std::vector<std::string>& options, int timeout_ms,
                                       const SignalCheck& check, History* history) {
    EditorCall call(CallKind::AutoReturn, prompt, {}, options, true, timeout_ms, history, check);
    return std::move(*run(call, check).value);
}

}  // namespace input
