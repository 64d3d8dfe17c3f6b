// One call of an editor function, whichever driver runs it: what its run
// starts with, and how the run's outcome becomes the call's result and goes
// into the history.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/document/buffer.h"
#include "input/features/history.h"
#include "input/features/history_recall.h"
#include "input/input.h"
#include "input/session/session.h"

namespace input {

enum class CallKind { Input, Edit, AutoReturn };

struct CallResult {
    // No value: multiline_edit after Ctrl+C.
    std::optional<std::string> value;
    // Ctrl+C: the caller raises SIGINT, so that the program's own interrupt
    // handling takes over (the value stands when SIGINT is ignored).
    bool interrupt = false;
    bool cancelled = false;  // the run was given up by its caller
};

class EditorCall {
  public:
    // `initial` and `enter_newline` are multiline_edit's, `options`
    // multiline_input_autoreturn's. With a `history`, the run reads its
    // entries now. Neither reading nor writing it fails the call: an
    // unreadable or busy store gives no entries (a busy one a note in place
    // of the prompt), a failed append is dropped. The wait for the file's
    // lock is bounded, and `check` is asked during it: when it says not to
    // go on, HistoryInterrupted leaves the call.
    EditorCall(CallKind kind, const std::string& prompt, std::string initial,
               const std::vector<std::string>& options, bool enter_newline, int timeout_ms,
               History* history, const SignalCheck& check = {});
    EditorCall(const EditorCall&) = delete;
    EditorCall& operator=(const EditorCall&) = delete;

    // What the run starts with; its history recall lives in this object.
    const SessionOptions& options() const { return options_; }
    EditBuffer& buffer() { return buffer_; }

    // The call's result; a submitted text is stored in the history (not an
    // abort, a timeout, an interrupt, or an auto-return option match).
    CallResult result(EditorOutcome outcome);

  private:
    std::vector<std::string> read_entries();

    CallKind kind_;
    History* store_;
    LockWait wait_;
    bool busy_ = false;  // the store was locked by another process past the wait
    HistoryRecall recall_;
    SessionOptions options_;
    EditBuffer buffer_;
};

}  // namespace input
