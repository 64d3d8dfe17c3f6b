// The table of clipboard tool families, the PATH search, and the choice made
// once per process.
#include "clipboard/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace clipboard {

namespace {

constexpr const char* termux_set[] = {"termux-clipboard-set"};
constexpr const char* termux_get[] = {"termux-clipboard-get"};
constexpr const char* wayland_set[] = {"wl-copy"};
constexpr const char* wayland_get[] = {"wl-paste"};
constexpr const char* xclip_set[] = {"xclip", "-selection", "clipboard"};
constexpr const char* xclip_get[] = {"xclip", "-selection", "clipboard", "-o"};
constexpr const char* xsel_set[] = {"xsel", "--clipboard", "--input"};
constexpr const char* xsel_get[] = {"xsel", "--clipboard", "--output"};
constexpr const char* pasteboard_set[] = {"pbcopy"};
constexpr const char* pasteboard_get[] = {"pbpaste"};
constexpr const char* tmux_set[] = {"tmux", "load-buffer", "-"};
constexpr const char* tmux_get[] = {"tmux", "show-buffer"};

using B = ClipboardBackend;

// In order of preference; the tmux buffer is the last resort.
constexpr ToolFamily families[] = {
    {B::Termux,
     {termux_set, "termux-clipboard-set"},
     {termux_get, "termux-clipboard-get"},
     Needs::Termux},
    {B::Wayland, {wayland_set, "wl-copy"}, {wayland_get, "wl-paste"}, Needs::WaylandDisplay},
    {B::Xclip, {xclip_set, "xclip"}, {xclip_get, "xclip"}, Needs::XDisplay},
    {B::Xsel, {xsel_set, "xsel"}, {xsel_get, "xsel"}, Needs::XDisplay},
    {B::MacPasteboard, {pasteboard_set, "pbcopy"}, {pasteboard_get, "pbpaste"}, Needs::MacOS},
    {B::Tmux, {tmux_set, "tmux load-buffer"}, {tmux_get, "tmux show-buffer"}, Needs::TmuxSession},
};

bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Looks each program up once.
class CachedLookup {
  public:
    explicit CachedLookup(const ToolLookup& find) : find_(find) {}

    std::optional<std::string> operator()(std::string_view name) {
        for (const auto& [known, path] : seen_) {
            if (known == name) return path;
        }
        return seen_.emplace_back(name, find_(name)).second;
    }

  private:
    const ToolLookup& find_;
    std::vector<std::pair<std::string_view, std::optional<std::string>>> seen_;
};

ToolChoice choose_one(const Surroundings& where, CachedLookup& find,
                      const ToolCommand ToolFamily::*direction) {
    ToolChoice choice;
    for (const ToolFamily& family : families) {
        if (!unmet_need(family.needs, where).empty()) continue;
        if (const std::optional<std::string> path = find((family.*direction).argv[0])) {
            choice.family = &family;
            choice.program = *path;
            return choice;
        }
    }
    // None can work: name the tools that are there and what they lack.
    for (const ToolFamily& family : families) {
        const std::string_view unmet = unmet_need(family.needs, where);
        const std::string_view name = (family.*direction).argv[0];
        if (unmet.empty() || !find(name)) continue;
        if (!choice.why_none.empty()) choice.why_none += ", ";
        choice.why_none.append(name).append(" ").append(unmet);
    }
    if (choice.why_none.empty()) choice.why_none = "no clipboard tool on PATH";
    return choice;
}

}  // namespace

std::span<const ToolFamily> tool_families() {
    return families;
}

Surroundings current_surroundings(const platform::PlatformInfo& info) {
    Surroundings where;
    where.termux = info.is_termux;
    where.macos = info.os == platform::OSType::MacOS;
    where.wayland_display = set_and_not_empty("WAYLAND_DISPLAY");
    where.x_display = set_and_not_empty("DISPLAY");
    where.tmux_session = set_and_not_empty("TMUX");
    return where;
}

std::string_view unmet_need(Needs needs, const Surroundings& where) {
    switch (needs) {
        case Needs::Termux:
            return where.termux ? "" : "works only in Termux";
        case Needs::WaylandDisplay:
            return where.wayland_display ? "" : "needs WAYLAND_DISPLAY";
        case Needs::XDisplay:
            return where.x_display ? "" : "needs DISPLAY";
        case Needs::MacOS:
            return where.macos ? "" : "works only on macOS";
        case Needs::TmuxSession:
            return where.tmux_session ? "" : "needs TMUX";
    }
    return "";
}

std::optional<std::string> find_in_path(std::string_view name, const char* path) {
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (entry.starts_with('/')) {
            std::string candidate(entry);
            if (!candidate.ends_with('/')) candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

ToolSelection choose_tools(const Surroundings& where, const ToolLookup& find) {
    CachedLookup cached(find);
    ToolSelection selection;
    selection.for_set = choose_one(where, cached, &ToolFamily::set);
    selection.for_get = choose_one(where, cached, &ToolFamily::get);
    return selection;
}

const ToolSelection& selected_tools() {
    static ToolSelection selection;
    static std::once_flag chosen;
    std::call_once(chosen, [] {
        const char* path = std::getenv("PATH");
        selection =
            choose_tools(current_surroundings(platform::detect_once()),
                         [path](std::string_view name) { return find_in_path(name, path); });
    });
    return selection;
}

}  // namespace clipboard
