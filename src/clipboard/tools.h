// The clipboard tools: one table of the tool families with their command
// lines and what each needs to work, the PATH search, and the choice, made
// once per process, of the family that writes and the one that reads.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/runner.h"
#include "platform/platform.h"

namespace clipboard {

enum class ClipboardBackend { Unavailable, Termux, Wayland, Xclip, Xsel, MacPasteboard, Tmux };

// What a tool family needs in order to work at all.
enum class Needs { Termux, WaylandDisplay, XDisplay, MacOS, TmuxSession };

// One direction of a family: the argument list (the program's name first)
// and how diagnostics name it.
struct ToolCommand {
    Argv argv;
    std::string_view label;
};

struct ToolFamily {
    ClipboardBackend backend;
    ToolCommand set;
    ToolCommand get;
    Needs needs;
};

// Every family, in order of preference.
std::span<const ToolFamily> tool_families();

// The facts the families' needs are checked against.
struct Surroundings {
    bool termux = false;
    bool macos = false;
    bool wayland_display = false;  // WAYLAND_DISPLAY is set and not empty
    bool x_display = false;        // DISPLAY is set and not empty
    bool tmux_session = false;     // TMUX is set and not empty
};

// This process's surroundings: the platform record and the environment.
Surroundings current_surroundings(const platform::PlatformInfo& info);

// Why a family cannot work in `where`, as words after the program's name
// ("needs DISPLAY"); empty when it can.
std::string_view unmet_need(Needs needs, const Surroundings& where);

// The absolute path of an executable regular file called `name` in one of the
// directories of `path` (a PATH value), searched in order. Only absolute
// directories count: an empty entry, "." and relative entries are skipped, so
// nothing is ever run from the current directory.
std::optional<std::string> find_in_path(std::string_view name, const char* path);

// A family's tool for one direction, found on PATH.
struct ToolOption {
    const ToolFamily* family = nullptr;
    std::string program;  // the absolute path that is run
};

// The tool chosen for one direction.
struct ToolChoice {
    const ToolFamily* family = nullptr;  // null: none can work here
    std::string program;                 // the absolute path that is run
    std::string why_none;                // when there is none: why, for diagnostics
    // The families after the chosen one whose needs are met and whose
    // program is found, in order of preference: tried when a tool before
    // them fails and cannot reach its display.
    std::vector<ToolOption> fallbacks;

    ClipboardBackend backend() const {
        return family != nullptr ? family->backend : ClipboardBackend::Unavailable;
    }
};

struct ToolSelection {
    ToolChoice for_set;
    ToolChoice for_get;
};

// Looks a program up; the absolute path, or nothing when it is not there.
using ToolLookup = std::function<std::optional<std::string>(std::string_view)>;

// The choice rules on their own: for each direction, the first family whose
// needs are met and whose program is found, and the others that qualify as
// fallbacks. The two directions are chosen independently. A program is
// looked up at most once.
ToolSelection choose_tools(const Surroundings& where, const ToolLookup& find);

// The process-wide choice, made on the first call from PATH, the environment
// and the platform record, and kept for the life of the process.
const ToolSelection& selected_tools();

// A family whose tool could not reach its display while a fallback worked:
// both directions pass it over for the rest of the process. Thread-safe.
void pass_over(ClipboardBackend backend);
bool passed_over(ClipboardBackend backend);

// Whether the display that a family needs answers a connection now, found
// the way its clients find it (WAYLAND_DISPLAY and XDG_RUNTIME_DIR, or
// DISPLAY). True for the families that need no display, and when the
// address cannot be judged. A remote X display gets at most a second.
bool display_reachable(Needs needs);

// The environment setting that names the display a family needs, for
// diagnostics ("DISPLAY=:0"); empty for the families that need none.
std::string display_setting(Needs needs);

// The socket of the Wayland display `display` (WAYLAND_DISPLAY): the value
// itself when it is an absolute path, else that name in `runtime_dir`
// (XDG_RUNTIME_DIR). Nothing when there is no way to find it (no display
// given, or a relative one without a runtime directory): clients fail then.
std::optional<std::string> wayland_socket(const char* display, const char* runtime_dir);

// An X display address: "[host]:number[.screen]". An empty host or "unix"
// is the local server's socket; any other host is reached over TCP at port
// 6000 + number.
struct XDisplay {
    std::string host;
    int number = 0;
};
// Nothing when `display` is not of that form.
std::optional<XDisplay> parse_x_display(std::string_view display);

}  // namespace clipboard
