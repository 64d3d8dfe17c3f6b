// Finding clipboard tools on PATH, choosing them once per process, and running
// them as child processes connected through pipes.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace clipboard {

enum class ClipboardBackend { Unavailable, Termux, Wayland, Xclip, Xsel, MacPasteboard, Tmux };

// The tool families used for writing and for reading; chosen independently.
struct BackendSelection {
    ClipboardBackend for_set = ClipboardBackend::Unavailable;
    ClipboardBackend for_get = ClipboardBackend::Unavailable;
};

struct CommandResult {
    // Exit code 0-255 after a normal exit; -1 when the tool could not be
    // started, was killed by a signal (the time limit included) or the wait
    // for it failed.
    int exit_status = -1;
    std::string output;
};

// How long one tool run may take before the tool is killed and the run fails.
inline constexpr std::chrono::milliseconds tool_time_limit{std::chrono::seconds(10)};

// An argument list: the tool name first, then its arguments. A null pointer
// ends the list early; none is needed at the end.
using Argv = std::span<const char* const>;

// True when some entry of PATH holds an executable called `name`; an empty
// entry stands for the current directory.
bool find_in_path(std::string_view name);

using ToolLookup = std::function<bool(std::string_view)>;

// The choice rules on their own: `tmux_env` is the value of TMUX (null when
// unset) and `found` tells whether a tool is on PATH.
BackendSelection choose_backends(const platform::PlatformInfo& info, const char* tmux_env,
                                 const ToolLookup& found);

// The process-wide choice, made on the first call from PATH, TMUX and the
// platform record.
const BackendSelection& select_clipboard_backends();

// Runs the tool with `data` on its standard input (its output and errors go to
// /dev/null); returns its exit code, or -1.
int run_with_input(Argv argv, std::string_view data,
                   std::chrono::milliseconds time_limit = tool_time_limit);

// Runs the tool and collects its standard output (its errors go to /dev/null).
CommandResult run_capture(Argv argv, std::chrono::milliseconds time_limit = tool_time_limit);

// The tool's output when it exited with 0, else the empty string.
std::string capture_output(Argv argv, std::chrono::milliseconds time_limit = tool_time_limit);

}  // namespace clipboard
