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

// One read of what has come on the terminal (as the terminal hands it
// over: keys that came together are applied before the next frame), fed to
// the session. What came before the terminal went away is still the user's
// and may end the run; TerminalGone leaves only when it did not.
class Terminal;
void feed_one_read(Terminal& terminal, Session& session, Clock::time_point now);

// The session's text edited in the user's editor, the terminal lent to it
// meanwhile with the frame erased.
ExternalEdit edit_with_terminal_lent(Terminal& terminal, Session& session);

}  // namespace input
