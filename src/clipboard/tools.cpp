// Finding the clipboard tools on PATH and choosing, once per process, which
// family writes the clipboard and which reads it.
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "clipboard/runner.h"
#include "platform/platform.h"

namespace clipboard {

namespace {

bool is_executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

struct Family {
    ClipboardBackend backend;
    const char* set_tool;
    const char* get_tool;
};

// In order of preference; Termux and the macOS tools only count on their
// platforms, and tmux comes last.
constexpr Family families[] = {
    {ClipboardBackend::Termux, "termux-clipboard-set", "termux-clipboard-get"},
    {ClipboardBackend::Wayland, "wl-copy", "wl-paste"},
    {ClipboardBackend::Xclip, "xclip", "xclip"},
    {ClipboardBackend::Xsel, "xsel", "xsel"},
    {ClipboardBackend::MacPasteboard, "pbcopy", "pbpaste"},
};

bool family_applies(ClipboardBackend backend, const platform::PlatformInfo& info) {
    if (backend == ClipboardBackend::Termux) return info.is_termux;
    if (backend == ClipboardBackend::MacPasteboard) return info.os == platform::OSType::MacOS;
    return true;
}

ClipboardBackend choose_one(const platform::PlatformInfo& info, bool tmux_usable,
                            const ToolLookup& found, bool for_set) {
    for (const Family& family : families) {
        if (!family_applies(family.backend, info)) continue;
        if (found(for_set ? family.set_tool : family.get_tool)) return family.backend;
    }
    return tmux_usable ? ClipboardBackend::Tmux : ClipboardBackend::Unavailable;
}

}  // namespace

bool find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || path[0] == '\0' || name.empty()) return false;

    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        std::string candidate;
        if (!entry.empty()) {
            candidate.append(entry);
            candidate.push_back('/');
        }
        candidate.append(name);
        if (is_executable(candidate)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

BackendSelection choose_backends(const platform::PlatformInfo& info, const char* tmux_env,
                                 const ToolLookup& found) {
    const bool tmux_usable = tmux_env != nullptr && tmux_env[0] != '\0' && found("tmux");
    return {choose_one(info, tmux_usable, found, true),
            choose_one(info, tmux_usable, found, false)};
}

const BackendSelection& select_clipboard_backends() {
    static BackendSelection selection;
    static std::once_flag chosen;
    std::call_once(chosen, [] {
        selection = choose_backends(platform::detect_once(), std::getenv("TMUX"),
                                    [](std::string_view name) { return find_in_path(name); });
    });
    return selection;
}

}  // namespace clipboard
