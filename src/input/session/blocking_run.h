// The blocking driver of an editing session: the terminal in raw mode, then
// a loop that writes what the session answers, waits for a key, a resize,
// a signal or the session's next timer, and feeds what came to the session.
// It does what needs the process: Ctrl+Z, the user's editor, the signal
// check.
#pragma once

#include "input/document/buffer.h"
#include "input/input.h"
#include "input/session/session.h"

namespace input {

// One run on the process's terminal. `check` is asked after every signal
// that reaches the run's wait; when it says not to go on, the run finishes
// its frame, restores the terminal and throws RunStopped. A text submitted
// by a key is moved out of `buffer` into the outcome.
EditorOutcome run_blocking(SessionOptions options, EditBuffer& buffer,
                           const SignalCheck& check = {});

// The process takes the user's character-type locale once, before the first
// terminal check.
void set_up_locale_once();

// The session's text edited in the user's editor, the terminal lent to it
// meanwhile with the frame erased.
class Terminal;
ExternalEdit edit_with_terminal_lent(Terminal& terminal, Session& session);

}  // namespace input
