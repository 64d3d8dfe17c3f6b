// Public interface of the terminal multiline editor: the three entry points
// and the constant strings that describe their results and keys.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace input {

class History;

// Returned in place of the text when the idle timeout expires.
inline const std::string timeout_sentinel = "VESK_TIMEOUT_ERROR";
// Returned by multiline_edit when the user aborts with Ctrl+A.
inline const std::string editing_aborted_sentinel = "EDITING_ABORTED";

// Four lines each, none wider than 80 columns.
inline const std::string help_multiline_input =
    "Ctrl+V or /clip: paste | Ctrl+N: newline | Ctrl+Up/Down: buffer start/end\n"
    "Ctrl+W/U/K: delete word/to-start/to-end | Ctrl+Y: paste deleted | Ctrl+_: undo\n"
    "Up/Down: history | Ctrl+R: search | Esc/Ctrl+G: cancel | Ctrl+X Ctrl+E: editor\n"
    "Enter or Ctrl+D: submit | Shift+Enter: newline | Ctrl+L: clear";
inline const std::string help_multiline_edit =
    "Ctrl+V or /clip: paste | Ctrl+N: newline | Ctrl+Up/Down: buffer start/end\n"
    "Ctrl+W/U/K: delete word/to-start/to-end | Ctrl+Y: paste deleted | Ctrl+_: undo\n"
    "Up/Down: history | Ctrl+R: search | Esc/Ctrl+G: cancel | Ctrl+X Ctrl+E: editor\n"
    "Ctrl+A: cancel | Ctrl+D: submit | Shift+Enter: newline | Ctrl+L: clear";
inline const std::string help_multiline_input_autoreturn =
    "Ctrl+V or /clip: paste | Ctrl+N: newline | Ctrl+Up/Down: buffer start/end\n"
    "Ctrl+W/U/K: delete word/to-start/to-end | Ctrl+Y: paste deleted | Ctrl+_: undo\n"
    "Up/Down: history | Ctrl+R: search | Esc/Ctrl+G: cancel | Ctrl+X Ctrl+E: editor\n"
    "Enter or Ctrl+D: submit (auto on match) | Shift+Enter: newline | Ctrl+L: clear";

// A help text re-flowed to rows of at most `width` columns (at least 1): its
// key descriptions, the parts between " | " separators, are packed in their
// order into as few rows as fit, joined by " | ". A description wider than
// `width` takes rows of its own, broken at its blanks, a word wider than
// `width` cut. No value: the text as it is. The help texts are ASCII, a
// column a byte. Throws std::invalid_argument for a width below 1.
std::string help_text(const std::string& help, std::optional<int> width);

// Asked on the run's thread whenever a signal interrupted or woke the run's
// wait: true lets the run go on untouched, false ends it. The caller handles
// the signal in it (the Python binding runs the interpreter's handlers). An
// empty check lets every run go on.
using SignalCheck = std::function<bool()>;

// Thrown by an editor call whose signal check said not to go on, once the run
// has ended: the frame finished, the terminal restored.
class RunStopped : public std::runtime_error {
  public:
    RunStopped() : std::runtime_error("the editor run was stopped after a signal") {}
};

// Thrown when the terminal a run reads is gone (hung up, closed, end of
// input on it) while the process lives on; the message names the terminal.
// The run has given the terminal back as far as it still could.
class TerminalGone : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Each entry point below runs with `check` as its signal check. A call while
// another editor call is running in the process throws std::runtime_error
// at once, and the running one goes on undisturbed.
//
// With a `history`, the run reads its entries when it starts, and a text the
// user submits is appended to it (History::append keeps out blank texts and
// a repeat of the newest entry). Nothing is stored on an abort, a timeout,
// an interrupt, an error, or an auto-return option match. A history that
// cannot be read or written never fails the run.

// Reads fresh multiline input. Returns the submitted text, timeout_sentinel
// on an idle timeout (timeout_ms > 0), or "" after raising SIGINT on Ctrl+C.
std::string multiline_input(const std::string& prompt, int timeout_ms,
                            const SignalCheck& check = {}, History* history = nullptr);

// Edits `initial` (cursor at its end). Returns the submitted text,
// editing_aborted_sentinel on Ctrl+A, timeout_sentinel on an idle timeout,
// or no value after raising SIGINT on Ctrl+C.
std::optional<std::string> multiline_edit(const std::string& prompt, std::string initial,
                                          bool enter_newline, int timeout_ms,
                                          const SignalCheck& check = {},
                                          History* history = nullptr);

// Like multiline_input, but also returns as soon as the whole text equals one
// of `options`.
std::string multiline_input_autoreturn(const std::string& prompt,
                                       const std::vector<std::string>& options, int timeout_ms,
                                       const SignalCheck& check = {}, History* history = nullptr);

}  // namespace input
