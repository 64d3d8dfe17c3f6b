// A terminal that can do nothing but print and take lines (TERM=dumb: an
// editor's shell buffer, a log that records a session): the editor writes no
// escape sequence there and leaves the terminal in its own (canonical) mode,
// whose line editing is the only one there is. A call reads one line.
#pragma once

#include <string>
#include <string_view>

#include "input/input.h"
#include "input/session/session.h"

namespace input {

// Whether `term` (the TERM variable, nullptr when unset) names a terminal
// that takes no escape sequence.
bool is_dumb_terminal(const char* term);

// `prompt` as plain text: its control sequences (colours included) left out,
// any other control byte but tab and line feed shown as "?".
std::string plain_prompt(std::string_view prompt);

// Writes the plain prompt and reads one line from `in` as the terminal's own
// line editing gives it (no mode is changed), a byte at a time so that
// nothing after the line is taken. The outcome's text is the line without
// its end (a CR before the LF goes too), ill-formed UTF-8 replaced; the
// last line of an input that ends without a line end counts as a line.
// Timed out after `timeout_ms` (when above 0) without a byte. End of input
// before any byte throws TerminalGone, as a hung-up terminal does; `check`
// is asked after each signal that interrupts the wait, and when it says not
// to go on the call throws RunStopped. The prompt goes where a run would
// draw it (drawing_fd): on the terminal of `in`, or on `out` when `in` is
// no terminal.
EditorOutcome read_plain_line(const std::string& prompt, int timeout_ms, const SignalCheck& check,
                              int in, int out);

}  // namespace input
