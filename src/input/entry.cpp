// The three public entry points of the editor: each prepares a buffer, runs
// the editor once and turns its outcome into a plain result, storing a
// submitted text in the history.
#include <chrono>
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input/editor.h"
#include "input/history.h"
#include "input/history_recall.h"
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

// How long a run waits for the history file's lock, held by another
// process, before it goes on without reading or storing: a moment the user
// hardly notices, never a prompt that does not come.
constexpr std::chrono::milliseconds kHistoryLockWait{1000};
constexpr std::string_view kHistoryBusyNote =
    "history file locked by another process: no entries this time";

// The history side of one run: the entries present when it starts, as the
// places Up, Down and the search move through, and the store that a
// submitted text goes to. Neither reading nor writing the store fails the
// run: an unreadable or busy store gives no entries, a failed append is
// dropped. The wait for the file's lock is bounded, and the run's signal
// check runs during it: a signal handler that asks the call to end ends it
// (HistoryInterrupted leaves the call).
class RunHistory {
  public:
    RunHistory(History* store, const SignalCheck& check)
        : store_(store), wait_{kHistoryLockWait, check}, recall_(read_entries()) {
        if (busy_) recall_.set_note(std::string(kHistoryBusyNote));
    }

    // What the history keys move through; none without a history, so that
    // they keep their plain meaning.
    HistoryRecall* recall() { return store_ != nullptr ? &recall_ : nullptr; }

    // Whether the store was locked by another process past the wait, when
    // read or when stored to: the run went on without it.
    bool busy() const { return busy_; }

    void store(const std::string& text) {
        if (store_ == nullptr) return;
        try {
            store_->append(text, wait_);
        } catch (const HistoryInterrupted&) {
            throw;
        } catch (const HistoryBusy&) {
            busy_ = true;
        } catch (const std::exception&) {
        }
    }

  private:
    std::vector<std::string> read_entries() {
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

    History* store_;
    LockWait wait_;
    bool busy_ = false;
    HistoryRecall recall_;
};

// The submitted text of a run, if it ended with one.
const std::string* submitted_text(const EditorOutcome& outcome) {
    if (outcome.timed_out || outcome.interrupted || !outcome.text) return nullptr;
    return &*outcome.text;
}

}  // namespace

std::string multiline_input(const std::string& prompt, int timeout_ms, const SignalCheck& check,
                            History* history) {
    RunHistory run_history(history, check);
    EditBuffer buffer = empty_buffer();
    EditorOutcome outcome = run_editor(prompt, buffer, EditorMode::Input, {}, true, timeout_ms,
                                       check, run_history.recall());
    if (const std::string* text = submitted_text(outcome)) run_history.store(*text);
    return text_result(std::move(outcome));
}

std::optional<std::string> multiline_edit(const std::string& prompt, const std::string& initial,
                                          bool enter_newline, int timeout_ms,
                                          const SignalCheck& check, History* history) {
    RunHistory run_history(history, check);
    EditBuffer buffer{initial, initial.size()};
    EditorOutcome outcome = run_editor(prompt, buffer, EditorMode::Edit, {}, enter_newline,
                                       timeout_ms, check, run_history.recall());
    // Ctrl+A ends the run with the sentinel in place of the text. (A text
    // equal to the sentinel reads as an abort to the caller too: not stored.)
    if (const std::string* text = submitted_text(outcome);
        text != nullptr && *text != editing_aborted_sentinel) {
        run_history.store(*text);
    }
    if (outcome.timed_out) return timeout_sentinel;
    if (outcome.interrupted) {
        std::raise(SIGINT);
        return std::nullopt;
    }
    return std::move(outcome.text);
}

std::string multiline_input_autoreturn(const std::string& prompt,
                                       const std::vector<std::string>& options, int timeout_ms,
                                       const SignalCheck& check, History* history) {
    RunHistory run_history(history, check);
    const std::unordered_set<std::string> option_set(options.begin(), options.end());
    EditBuffer buffer = empty_buffer();
    EditorOutcome outcome = run_editor(prompt, buffer, EditorMode::AutoReturn, option_set, true,
                                       timeout_ms, check, run_history.recall());
    // The run returns as soon as the text equals an option, before reading
    // another key: a submitted text equal to an option is a match, a choice
    // among the options rather than input.
    if (const std::string* text = submitted_text(outcome);
        text != nullptr && !option_set.contains(*text)) {
        run_history.store(*text);
    }
    return text_result(std::move(outcome));
}

}  // namespace input
