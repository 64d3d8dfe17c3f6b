// The three public entry points of the editor: each prepares a buffer, runs
// the editor once and turns its outcome into a plain result, storing a
// submitted text in the history.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input/editor.h"
#include "input/history.h"
#include "input/history_recall.h"
#include "input/input.h"
#include "input/plain_line.h"

namespace input {
namespace {

constexpr std::size_t kInitialCapacity = 256;

EditBuffer empty_buffer() {
    EditBuffer buffer;
    buffer.reserve(kInitialCapacity);
    return buffer;
}

// One run: the editor, or on a terminal that takes no escape sequence one
// line read in the terminal's own mode (the document, the options and the
// history's keys then play no part).
EditorOutcome run(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                  const std::unordered_set<std::string>& options, bool enter_newline,
                  int timeout_ms, const SignalCheck& check, HistoryRecall* history) {
    if (is_dumb_terminal(std::getenv("TERM"))) {
        return read_plain_line(prompt, timeout_ms, check, STDIN_FILENO, STDOUT_FILENO);
    }
    return run_editor(prompt, buffer, mode, options, enter_newline, timeout_ms, check, history);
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

// The history side of one run: the entries present when it starts, as the
// places Up, Down and the search move through, and the store that a
// submitted text goes to. Neither reading nor writing the store fails the
// run: an unreadable store gives no entries, a failed append is dropped.
class RunHistory {
  public:
    explicit RunHistory(History* store) : store_(store), recall_(read_entries(store)) {}

    // What the history keys move through; none without a history, so that
    // they keep their plain meaning.
    HistoryRecall* recall() { return store_ != nullptr ? &recall_ : nullptr; }

    void store(const std::string& text) {
        if (store_ == nullptr) return;
        try {
            store_->append(text);
        } catch (const std::exception&) {
        }
    }

  private:
    static std::vector<std::string> read_entries(History* store) {
        if (store == nullptr) return {};
        try {
            return store->entries();
        } catch (const std::exception&) {
            return {};
        }
    }

    History* store_;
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
    RunHistory run_history(history);
    EditBuffer buffer = empty_buffer();
    EditorOutcome outcome =
        run(prompt, buffer, EditorMode::Input, {}, true, timeout_ms, check, run_history.recall());
    if (const std::string* text = submitted_text(outcome)) run_history.store(*text);
    return text_result(std::move(outcome));
}

std::optional<std::string> multiline_edit(const std::string& prompt, const std::string& initial,
                                          bool enter_newline, int timeout_ms,
                                          const SignalCheck& check, History* history) {
    RunHistory run_history(history);
    EditBuffer buffer{initial, initial.size()};
    EditorOutcome outcome = run(prompt, buffer, EditorMode::Edit, {}, enter_newline, timeout_ms,
                                check, run_history.recall());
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
    RunHistory run_history(history);
    const std::unordered_set<std::string> option_set(options.begin(), options.end());
    EditBuffer buffer = empty_buffer();
    EditorOutcome outcome = run(prompt, buffer, EditorMode::AutoReturn, option_set, true,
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
