// The table of clipboard tool families, the PATH search, and the choice made
// once per process.
#include "clipboard/tools.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/unique_fd.h"

namespace clipboard {

namespace {

using platform::UniqueFd;

// Each array is an argument list whose first element is the bare program name that is searched for
// on PATH; the set arrays serve the tool that is given data, the get arrays the tool whose output
// is collected.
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

// Families found unable to reach their display while another one worked.
std::atomic<unsigned> passed_over_families{0};

// One bit per backend in passed_over_families, indexed by the enumerator's value: Unavailable is
// bit 0, and Tmux (value 6) is 1u << 6 = 64.
unsigned family_bit(ClipboardBackend backend) {
    return 1u << static_cast<unsigned>(backend);
}

// Whether a stream socket connection to `address` succeeds within `timeout`.
bool connects(const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
    // The socket is non-blocking so that connect cannot wait longer than `timeout`, and
    // close-on-exec so that it is not inherited by a tool started meanwhile.
    const UniqueFd socket(
        ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return false;
    if (::connect(socket.get(), address, length) == 0) return true;
    // EINTR leaves the connection attempt running in the background, so it is waited for just like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    pollfd ready{socket.get(), POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The remaining time is recomputed on every pass so that polls retried after EINTR never
        // stretch the total wait. Rounding up turns 0.4 ms left into a 1 ms poll instead of giving
        // up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        // A ready socket may also mean a failed attempt; SO_ERROR below tells which.
        if (n > 0) break;
        if (n < 0 && errno != EINTR) return false;
    }
    // SO_ERROR holds the outcome of the background connect; 0 means it succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A local socket: a path, or with `abstract` a name in the abstract space.
bool connects_locally(std::string_view name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte at sun_path[0], which the zeroed struct already
    // provides.
    const std::size_t offset = abstract ? 1 : 0;
    // The >= test keeps room for the trailing NUL of a path name.
    if (name.size() + offset >= sizeof address.sun_path) return false;
    name.copy(address.sun_path + offset, name.size());
    // An abstract address counts exactly its bytes, while a path counts its NUL too. For
    // "/tmp/.X11-unix/X0" (17 characters) the length is the sun_path offset plus 18 in both cases:
    // the leading NUL in one, the trailing one in the other.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (abstract ? 0 : 1));
    return connects(reinterpret_cast<const sockaddr*>(&address), length,
                    std::chrono::milliseconds(1000));
}

bool x_display_reachable(const char* value) {
    // An unset DISPLAY becomes "", which has no colon and so fails to parse.
    const std::optional<XDisplay> display = parse_x_display(value != nullptr ? value : "");
    if (!display) return false;
    if (display->host.empty() || display->host == "unix") {
        // Linux servers listen on an abstract socket and on the path.
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display->number);
        // ":1" gives "/tmp/.X11-unix/X1"; the abstract name is tried first, then the file.
        return connects_locally(socket, true) || connects_locally(socket, false);
    }
    // Answering true here means such a display is treated as reachable.
    if (display->host.starts_with('/')) return true;  // a launcher's socket: not judged
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The service is numeric: "host:2" is looked up at port "6002".
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + display->number);
    if (::getaddrinfo(display->host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool reached = false;
    // Each resolved address is tried in turn, each for up to a second, until one connects.
    for (const addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
        reached = connects(a->ai_addr, a->ai_addrlen, std::chrono::milliseconds(1000));
    }
    ::freeaddrinfo(found);
    return reached;
}

bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// stat follows symlinks, so a link to an executable qualifies; directories are rejected even
// though they carry execute bits.
bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Looks each program up once.
class CachedLookup {
  public:
    // Only a reference is kept, so the lookup must outlive this object; choose_tools keeps both on
    // its stack.
    explicit CachedLookup(const ToolLookup& find) : find_(find) {}

    // The keys are views into the static argv arrays. Misses are cached as nullopt too, so a
    // missing program is searched for only once.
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

// `direction` selects the set or get command of each family. Families are taken in table order:
// the first one whose needs are met and whose program is found becomes the choice, and later ones
// become fallbacks. For example, with DISPLAY set and both xclip and xsel installed, xclip is
// chosen and xsel is its fallback.
ToolChoice choose_one(const Surroundings& where, CachedLookup& find,
                      const ToolCommand ToolFamily::*direction) {
    ToolChoice choice;
    for (const ToolFamily& family : families) {
        if (!unmet_need(family.needs, where).empty()) continue;
        if (const std::optional<std::string> path = find((family.*direction).argv[0])) {
            if (choice.family == nullptr) {
                choice.family = &family;
                choice.program = *path;
            } else {
                choice.fallbacks.push_back({&family, *path});
            }
        }
    }
    if (choice.family != nullptr) return choice;
    // None can work: name the tools that are there and what they lack.
    for (const ToolFamily& family : families) {
        const std::string_view unmet = unmet_need(family.needs, where);
        const std::string_view name = (family.*direction).argv[0];
        if (unmet.empty() || !find(name)) continue;
        if (!choice.why_none.empty()) choice.why_none += ", ";
        choice.why_none.append(name).append(" ").append(unmet);
    }
    // Reached when no family's program exists on PATH at all.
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

// The reasons are string literals, so the returned views never dangle.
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
    // Reached only for a value outside the enumerators.
    return "";
}

std::optional<std::string> find_in_path(std::string_view name, const char* path) {
    // A name containing a slash is a path, not something to search PATH for.
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    // With PATH "/usr/bin::bin:/opt/x/" the loop checks /usr/bin/NAME, skips the empty and
    // relative entries, and checks /opt/x/NAME without doubling the slash.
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
        // The last entry has no colon after it, so the search ends there.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

ToolSelection choose_tools(const Surroundings& where, const ToolLookup& find) {
    // One cache serves both directions, so a program such as xclip is looked up once for set and
    // get.
    CachedLookup cached(find);
    ToolSelection selection;
    selection.for_set = choose_one(where, cached, &ToolFamily::set);
    selection.for_get = choose_one(where, cached, &ToolFamily::get);
    return selection;
}

void pass_over(ClipboardBackend backend) {
    // fetch_or sets the bit atomically, so concurrent calls keep each other's bits; nothing ever
    // clears them.
    passed_over_families.fetch_or(family_bit(backend));
}

bool passed_over(ClipboardBackend backend) {
    return (passed_over_families.load() & family_bit(backend)) != 0;
}

std::optional<std::string> wayland_socket(const char* display, const char* runtime_dir) {
    if (display == nullptr || display[0] == '\0') return std::nullopt;
    // An absolute WAYLAND_DISPLAY is used as is, without consulting the runtime directory.
    if (display[0] == '/') return std::string(display);
    if (runtime_dir == nullptr || runtime_dir[0] == '\0') return std::nullopt;
    std::string path(runtime_dir);
    if (!path.ends_with('/')) path.push_back('/');
    return path.append(display);
}

std::optional<XDisplay> parse_x_display(std::string_view display) {
    // The last colon separates the display number, so an IPv6 host survives: "::1:0" gives host
    // "::1" and number 0.
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = display.substr(colon + 1);
    if (const auto dot = rest.find('.'); dot != std::string_view::npos) {
        const std::string_view screen = rest.substr(dot + 1);
        if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(0, dot);
    }
    // At most five digits, so stoi cannot overflow. For example, "localhost:10.0" gives host
    // "localhost" and number 10, with the screen checked and then dropped.
    if (rest.empty() || rest.size() > 5 ||
        rest.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    XDisplay parsed;
    parsed.number = std::stoi(std::string(rest));
    parsed.host = std::string(display.substr(0, colon));
    // "host/unix:0" and the like name a protocol; "tcp/host:0" means TCP.
    if (parsed.host.starts_with("tcp/")) parsed.host.erase(0, 4);
    if (parsed.host.starts_with("unix/") || parsed.host.ends_with("/unix")) parsed.host = "unix";
    return parsed;
}

bool display_reachable(Needs needs) {
    switch (needs) {
        case Needs::WaylandDisplay: {
            // A socket handed over by descriptor cannot be judged from here.
            if (set_and_not_empty("WAYLAND_SOCKET")) return true;
            const std::optional<std::string> socket =
                wayland_socket(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"));
            return socket && connects_locally(*socket, false);
        }
        case Needs::XDisplay:
            return x_display_reachable(std::getenv("DISPLAY"));
        default:
            return true;
    }
}

std::string display_setting(Needs needs) {
    const char* name = needs == Needs::WaylandDisplay ? "WAYLAND_DISPLAY"
                       : needs == Needs::XDisplay     ? "DISPLAY"
                                                      : nullptr;
    if (name == nullptr) return {};
    const char* value = std::getenv(name);
    // An unset variable still yields "NAME=" so that diagnostics show it empty.
    return std::string(name) + "=" + (value != nullptr ? value : "");
}

const ToolSelection& selected_tools() {
    static ToolSelection selection;
    static std::once_flag chosen;
    // The first caller makes the choice while concurrent callers wait. PATH and the environment
    // are read only then, so later changes to them have no effect.
    std::call_once(chosen, [] {
        const char* path = std::getenv("PATH");
        selection =
            choose_tools(current_surroundings(platform::detect_once()),
                         [path](std::string_view name) { return find_in_path(name, path); });
    });
    return selection;
}

}  // namespace clipboard
