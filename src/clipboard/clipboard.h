// Reading and writing the system clipboard through the host's clipboard tool.
#pragma once

#include <string>
#include <string_view>

namespace clipboard {

class Cancellation;

// Puts `text` on the clipboard. True when the chosen tool exited with 0.
// `warn_tty` prints the tmux-buffer notice; `debug` prints which tool ran, or
// which tool failed and why.
bool set_text(std::string_view text, bool warn_tty, bool debug);

// The clipboard text with one trailing newline removed, or "" on failure.
std::string get_text(bool warn_tty, bool debug);

// The same read, stopped early when another thread cancels `cancel`: the
// tool is killed and the read fails like any failed read.
std::string get_text(bool warn_tty, bool debug, const Cancellation& cancel);

}  // namespace clipboard
