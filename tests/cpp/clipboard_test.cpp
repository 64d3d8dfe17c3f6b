/*
 * Exercises the clipboard layer end to end: finding executables on PATH, choosing a tool family
 * for each direction from the surroundings, probing display reachability, and running tools
 * through run_with_input and run_capture under time, size and cancellation limits. The helpers at
 * the top build tools from /bin/sh scripts, read back pid files those scripts write, and probe
 * /proc to tell whether a process has died. Most runner tests end with no_children, so each run
 * must reap every process it started. The BothWays fixture repeats the process-lifetime tests with
 * SIGCHLD ignored. The BackgroundRead tests drive the same runner from a worker thread through
 * sh_reader.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "clipboard/background_read.h"
#include "clipboard/runner.h"
#include "clipboard/tools.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clipboard::ClipboardBackend;
using clipboard::RunEnd;
using clipboard::RunLimits;
using clipboard::RunResult;

using test_support::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the file as raw bytes. A missing or unreadable file leaves the stream failed, so the
// iterator range is empty and the result is an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process ids a stand-in tool wrote to `path`, one a line.
std::vector<pid_t> read_pids(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream in(read_file(path));
    // Extraction stops at the first token that is not a number or at end of input. A missing file
    // gives no pids, and a half-written file gives only the pids completed so far.
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Running or stopped, not a zombie and not gone.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Without a stat file the pid is gone or was never used.
    if (!std::getline(stat, line)) return false;
    // The stat line reads "pid (comm) state ...", and the command name may itself hold spaces or
    // ')'. The state is therefore taken one space after the last ')'. For example, "1234 (sh) S 1"
    // has close_paren at 8 and the state 'S' at 10.
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return false;
    const char state = line[close_paren + 2];
    // Z is a zombie waiting to be reaped and X is dead; both count as not alive.
    return state != 'Z' && state != 'X';
}

// A killed process takes a moment to die.
bool dies_soon(pid_t pid) {
    // Polls at most 200 times, 5 ms apart, so about a second in all, and returns as soon as the
    // process is gone.
    for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(5ms);
    return !alive(pid);
}

// Changes the working directory for one scope and restores the previous one on destruction. The
// working directory belongs to the whole process, so other threads see the change too.
class CwdOverride {
  public:
    explicit CwdOverride(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~CwdOverride() { fs::current_path(old_); }

  private:
    fs::path old_;
};

// Installs a signal action for one scope.
class SignalAction {
  public:
    // The empty sa_mask blocks no extra signals while the handler runs. The previous action is
    // saved in old_ so the destructor can put it back.
    SignalAction(int sig, void (*handler)(int), int flags) : sig_(sig) {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &old_);
    }
    ~SignalAction() { sigaction(sig_, &old_, nullptr); }

  private:
    int sig_;
    struct sigaction old_ {};
};

// SIGALRM every two milliseconds for one scope, with a handler installed
// without SA_RESTART so that slow system calls fail with EINTR.
std::atomic<int> alarms{0};
// The handler does nothing but one atomic increment, which the test reads after the storm ends.
void count_alarm(int) {
    alarms.fetch_add(1);
}

class AlarmStorm {
  public:
    // The handler is installed before the timer starts, so the first SIGALRM never meets the
    // default action, which would end the process.
    AlarmStorm() : action_(SIGALRM, count_alarm, 0) {
        alarms = 0;
        // Both it_interval and it_value are 0 s and 2000 µs: the first alarm fires after 2 ms,
        // then one every 2 ms.
        itimerval every{{0, 2000}, {0, 2000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    // The destructor body runs before action_ is destroyed. The timer is therefore off before the
    // old action comes back, and no alarm can reach a default action.
    ~AlarmStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }

  private:
    SignalAction action_;
};

// Runs the script as a write tool and feeds data on its standard input. The executed path is
// /bin/sh, while argv[0] is "sh".
RunResult run_sh(const std::string& script, std::string_view data, const RunLimits& limits = {}) {
    const char* argv[] = {"sh", "-c", script.c_str()};
    return clipboard::run_with_input("/bin/sh", argv, data, limits);
}

// Runs the script as a read tool and returns what it wrote to standard output. When cancel is
// given, the run can be stopped through it.
RunResult capture_sh(const std::string& script, const RunLimits& limits = {},
                     const clipboard::Cancellation* cancel = nullptr) {
    const char* argv[] = {"sh", "-c", script.c_str()};
    return clipboard::run_capture("/bin/sh", argv, limits, cancel);
}

// True when this process has no child left, running or unreaped. The tools
// are children without an exit signal, which only __WALL waits see.
bool no_children() {
    // waitpid fails with ECHILD only when no child of any kind exists. WNOHANG keeps the call from
    // blocking while a child is still running.
    return waitpid(-1, nullptr, WNOHANG | __WALL) < 0 && errno == ECHILD;
}

std::string make_executable(const TempDir& dir, const std::string& name) {
    // The script holds only a shebang, so it is an executable regular file that exits at once if
    // run. Only the owner gets rwx.
    const std::string path = dir.write(name, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

}  // namespace

TEST(FindInPath, OnlyAbsoluteDirectoriesAndExecutableRegularFiles) {
    TempDir dir;
    const std::string d = dir.path().string();
    make_executable(dir, "tool");
    dir.write("plain", "not executable\n");
    // A directory with execute permission, named like a tool, in the first PATH entry. The lookup
    // must pass over it and find the real executable in `later`.
    fs::create_directory(dir.path() / "dirtool");
    fs::permissions(dir.path() / "dirtool", fs::perms::owner_all);
    TempDir later;
    const std::string l = later.path().string();
    make_executable(later, "dirtool");
    // The current directory holds a tool too: it must never be found there.
    TempDir cwd_dir;
    make_executable(cwd_dir, "tool");
    fs::create_directory(cwd_dir.path() / "sub");
    make_executable(cwd_dir, "sub/tool");
    // The directory is restored when cwd leaves scope at the end of the test.
    CwdOverride cwd(cwd_dir.path());

    struct Case {
        std::optional<std::string> path;  // nothing: PATH unset
        const char* name;
        std::optional<std::string> found;
    };
    const std::string in_dir = d + "/tool";
    // Each case gives PATH (or unset), the name looked up, and the expected full path. An unset or
    // empty PATH finds nothing, and a trailing slash is not doubled. Missing directories and empty
    // entries are skipped. Relative entries such as "." and "sub" are ignored even though the
    // current directory holds the tool. A non-executable file is rejected. A name that is empty or
    // contains a slash is never found.
    const Case cases[] = {
        {std::nullopt, "tool", std::nullopt},
        {"", "tool", std::nullopt},
        {d, "tool", in_dir},
        {d + "/", "tool", in_dir},
        {"/nonexistent:" + d, "tool", in_dir},
        {":" + d, "tool", in_dir},  // the empty entry is skipped, not the cwd
        {"/nonexistent:", "tool", std::nullopt},
        {":/nonexistent", "tool", std::nullopt},
        {"/a::/b", "tool", std::nullopt},
        {".", "tool", std::nullopt},
        {"./:sub", "tool", std::nullopt},  // relative entries
        {d, "plain", std::nullopt},
        {d + ":" + l, "dirtool", l + "/dirtool"},  // a directory is no tool
        {d, "", std::nullopt},
        {d, "sub/tool", std::nullopt},
    };
    for (const Case& c : cases) {
        // nullptr means PATH is unset, which is tested separately from an empty string.
        const char* path = c.path ? c.path->c_str() : nullptr;
        EXPECT_EQ(clipboard::find_in_path(c.name, path), c.found)
            << (path ? path : "<unset>") << " " << c.name;
    }
}

TEST(ChooseTools, NeedsOrderAndReasons) {
    using B = ClipboardBackend;
    // Surroundings are plain flags, and each variant starts from a copy so that only the named
    // flags differ. mac keeps in_tmux's tmux_session, so its pbcopy case shows that pbcopy is
    // preferred over tmux, not that tmux is missing.
    clipboard::Surroundings bare;
    clipboard::Surroundings x11 = bare;
    x11.x_display = true;
    clipboard::Surroundings wayland = bare;
    wayland.wayland_display = true;
    clipboard::Surroundings both = x11;
    both.wayland_display = true;
    clipboard::Surroundings in_tmux = bare;
    in_tmux.tmux_session = true;
    clipboard::Surroundings termux = bare;
    termux.termux = true;
    clipboard::Surroundings mac = in_tmux;
    mac.macos = true;

    const std::set<std::string> linux_tools = {"wl-copy", "wl-paste", "xclip", "xsel", "tmux"};
    const std::set<std::string> termux_tools = {"termux-clipboard-set", "termux-clipboard-get"};
    struct Case {
        const char* what;
        const clipboard::Surroundings& where;
        std::set<std::string> tools;
        B set;
        B get;
        const char* why_none_set;  // when nothing is chosen for writing
    };
    // The expected choices follow the family order of the tool table below. A family qualifies
    // only when its surroundings hold, and writing and reading are chosen separately: with wl-copy
    // but no wl-paste, Wayland writes and xsel reads. When nothing is found the reason is "no
    // clipboard tool on PATH". When tools are found but none qualify, each found tool's need is
    // listed in table order, joined by ", ".
    const Case cases[] = {
        {"nothing installed",
         both,
         {},
         B::Unavailable,
         B::Unavailable,
         "no clipboard tool on PATH"},
        {"wayland first", both, linux_tools, B::Wayland, B::Wayland, ""},
        {"x11 session with wl-clipboard installed", x11, linux_tools, B::Xclip, B::Xclip, ""},
        {"xsel when xclip is missing", x11, {"xsel", "wl-copy"}, B::Xsel, B::Xsel, ""},
        {"wayland session", wayland, linux_tools, B::Wayland, B::Wayland, ""},
        {"wl-copy without wl-paste", both, {"wl-copy", "xsel"}, B::Wayland, B::Xsel, ""},
        {"tmux without a display", in_tmux, linux_tools, B::Tmux, B::Tmux, ""},
        {"no display, no tmux session", bare, linux_tools, B::Unavailable, B::Unavailable,
         "wl-copy needs WAYLAND_DISPLAY, xclip needs DISPLAY, xsel needs DISPLAY, tmux needs "
         "TMUX"},
        {"termux first inside termux",
         termux,
         {"termux-clipboard-set", "termux-clipboard-get", "wl-copy", "wl-paste"},
         B::Termux,
         B::Termux,
         ""},
        {"termux without its write tool",
         termux,
         {"termux-clipboard-get"},
         B::Unavailable,
         B::Termux,
         "no clipboard tool on PATH"},
        {"termux tools outside termux", x11, termux_tools, B::Unavailable, B::Unavailable,
         "termux-clipboard-set works only in Termux"},
        {"pbcopy off macOS",
         in_tmux,
         {"pbcopy", "pbpaste"},
         B::Unavailable,
         B::Unavailable,
         "pbcopy works only on macOS"},
        {"pbcopy before tmux on macOS",
         mac,
         {"pbcopy", "pbpaste", "tmux"},
         B::MacPasteboard,
         B::MacPasteboard,
         ""},
        {"tmux fills a gap", in_tmux, {"wl-paste", "tmux"}, B::Tmux, B::Tmux, ""},
    };
    for (const Case& c : cases) {
        std::map<std::string, int> looked_up;
        // This lookup counts every name it is asked for and finds only the case's tools, under
        // /opt/bin. The check at the end requires choose_tools to ask for each name exactly once,
        // however many directions need it.
        const auto find = [&](std::string_view name) -> std::optional<std::string> {
            ++looked_up[std::string(name)];
            if (!c.tools.contains(std::string(name))) return std::nullopt;
            return "/opt/bin/" + std::string(name);
        };
        const clipboard::ToolSelection s = clipboard::choose_tools(c.where, find);
        EXPECT_EQ(s.for_set.backend(), c.set) << c.what;
        EXPECT_EQ(s.for_get.backend(), c.get) << c.what;
        // A chosen direction must run the found path of its own command's argv[0], for example
        // /opt/bin/wl-paste when reading in the Wayland case. A direction with nothing chosen has
        // no program and must give a reason.
        for (const clipboard::ToolChoice* choice : {&s.for_set, &s.for_get}) {
            if (choice->family == nullptr) {
                EXPECT_TRUE(choice->program.empty()) << c.what;
                EXPECT_FALSE(choice->why_none.empty()) << c.what;
            } else {
                EXPECT_EQ(
                    choice->program,
                    "/opt/bin/" + std::string(choice == &s.for_set ? choice->family->set.argv[0]
                                                                   : choice->family->get.argv[0]))
                    << c.what;
            }
        }
        EXPECT_EQ(s.for_set.why_none, c.why_none_set) << c.what;
        for (const auto& [name, count] : looked_up) EXPECT_EQ(count, 1) << c.what << " " << name;
    }
}

TEST(ChooseTools, FallbacksAreTheOtherFamiliesThatQualifyInOrder) {
    clipboard::Surroundings desktop;
    // All three flags are set, but xsel and wl-copy are missing, so Wayland can read but not
    // write.
    desktop.wayland_display = desktop.x_display = desktop.tmux_session = true;
    const auto find = [](std::string_view name) -> std::optional<std::string> {
        if (name == "xsel" || name == "wl-copy") return std::nullopt;
        return "/opt/bin/" + std::string(name);
    };
    const clipboard::ToolSelection s = clipboard::choose_tools(desktop, find);
    // Lists the chosen backend first, then each fallback in order.
    const auto backends = [](const clipboard::ToolChoice& choice) {
        std::vector<ClipboardBackend> found{choice.backend()};
        for (const auto& option : choice.fallbacks) found.push_back(option.family->backend);
        return found;
    };
    using B = ClipboardBackend;
    // Termux and the pasteboard fail their surroundings, and xsel and wl-copy are not found.
    // Writing therefore starts at xclip and falls back to tmux, while reading keeps Wayland first.
    EXPECT_EQ(backends(s.for_set), (std::vector{B::Xclip, B::Tmux}));
    EXPECT_EQ(backends(s.for_get), (std::vector{B::Wayland, B::Xclip, B::Tmux}));
    EXPECT_EQ(s.for_get.fallbacks[0].program, "/opt/bin/xclip");
    EXPECT_EQ(s.for_get.fallbacks[1].program, "/opt/bin/tmux");
}

TEST(Display, AddressesAsClientsReadThem) {
    struct XCase {
        const char* display;
        std::optional<std::pair<std::string, int>> parsed;
    };
    // Each DISPLAY value maps to a host and display number, or to nothing when it is malformed. A
    // "protocol/" prefix is dropped, and the host is what precedes the last colon, so "::1:0"
    // keeps its IPv6 host. A screen after '.' is dropped but must be digits. ":123456" is
    // rejected, while ":12" is accepted.
    const XCase x_cases[] = {
        {":0", std::pair{"", 0}},
        {":12.3", std::pair{"", 12}},
        {"unix:1", std::pair{"unix", 1}},
        {"localhost:10.0", std::pair{"localhost", 10}},
        {"tcp/host.example:2", std::pair{"host.example", 2}},
        {"host/unix:4", std::pair{"unix", 4}},
        {"::1:0", std::pair{"::1", 0}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1.", std::nullopt},
        {":123456", std::nullopt},
    };
    for (const XCase& c : x_cases) {
        const auto parsed = clipboard::parse_x_display(c.display);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.display;
        if (parsed) {
            EXPECT_EQ(parsed->host, c.parsed->first) << c.display;
            EXPECT_EQ(parsed->number, c.parsed->second) << c.display;
        }
    }
    using clipboard::wayland_socket;
    // A relative name is joined onto the runtime directory without doubling the slash, and an
    // absolute name is used as is. The result is nothing when the name is empty or null, or when a
    // relative name has no runtime directory.
    EXPECT_EQ(wayland_socket("wayland-1", "/run/user/1"), "/run/user/1/wayland-1");
    EXPECT_EQ(wayland_socket("wayland-1", "/run/user/1/"), "/run/user/1/wayland-1");
    EXPECT_EQ(wayland_socket("/tmp/sock", nullptr), "/tmp/sock");
    EXPECT_EQ(wayland_socket("wayland-1", nullptr), std::nullopt);
    EXPECT_EQ(wayland_socket("wayland-1", ""), std::nullopt);
    EXPECT_EQ(wayland_socket("", "/run/user/1"), std::nullopt);
    EXPECT_EQ(wayland_socket(nullptr, "/run/user/1"), std::nullopt);
}

// A listening stream socket for one scope.
class Listener {
  public:
    // Creates a stream socket of the address's family, binds it and listens on it; ok_ records
    // whether all three steps succeeded. Close-on-exec keeps the socket out of the tools this
    // process starts during the test.
    Listener(const sockaddr* address, socklen_t length)
        : fd_(socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        ok_ = fd_ >= 0 && bind(fd_, address, length) == 0 && listen(fd_, 4) == 0;
    }
    ~Listener() { close(fd_); }
    bool ok() const { return ok_; }

  private:
    int fd_;
    bool ok_ = false;
};

TEST(Display, ReachableOnlyWhileAServerListens) {
    using clipboard::Needs;
    using test_support::EnvOverride;
    TempDir dir;
    {
        // Wayland: the socket in XDG_RUNTIME_DIR.
        EnvOverride runtime("XDG_RUNTIME_DIR", dir.path().c_str());
        EnvOverride display("WAYLAND_DISPLAY", "wayland-7");
        // WAYLAND_SOCKET is unset, so reachability rests only on the named socket.
        EnvOverride handed("WAYLAND_SOCKET", nullptr);
        EXPECT_FALSE(clipboard::display_reachable(Needs::WaylandDisplay));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file("wayland-7");
        // The {} initializer zero-fills sun_path, so the copied path stays terminated.
        path.copy(address.sun_path, path.size());
        {
            Listener server(reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ASSERT_TRUE(server.ok());
            EXPECT_TRUE(clipboard::display_reachable(Needs::WaylandDisplay));
        }
        EXPECT_FALSE(clipboard::display_reachable(Needs::WaylandDisplay));  // a stale socket
        // Without XDG_RUNTIME_DIR, the relative name "wayland-7" has no directory, as the
        // wayland_socket checks above showed.
        EnvOverride no_runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_FALSE(clipboard::display_reachable(Needs::WaylandDisplay));
    }
    {
        // X: the local server's abstract socket, and TCP.
        int number = 700;
        // Looks among displays 700 to 799 for one with no socket file and no current listener.
        // That way only this test's own servers can make the display reachable.
        for (; number < 800; ++number) {
            EnvOverride display("DISPLAY", (":" + std::to_string(number)).c_str());
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
                !clipboard::display_reachable(Needs::XDisplay)) {
                break;
            }
        }
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        // This is an abstract socket: sun_path starts with a zero byte, the name follows, and the
        // length counts only the bytes used. Nothing appears in the filesystem.
        name.copy(local.sun_path + 1, name.size());
        const auto local_length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        sockaddr_in tcp{};
        tcp.sin_family = AF_INET;
        // X servers listen on TCP port 6000 plus the display number, for example 6700 for display
        // 700.
        tcp.sin_port = htons(static_cast<uint16_t>(6000 + number));
        tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const std::string host : {"", "127.0.0.1"}) {
            EnvOverride display("DISPLAY", (host + ":" + std::to_string(number) + ".0").c_str());
            EXPECT_FALSE(clipboard::display_reachable(Needs::XDisplay)) << host;
            {
                // Both branches are prvalues, so C++17 builds the chosen Listener in place. No
                // temporary exists whose destructor would close the descriptor early.
                Listener server =
                    host.empty() ? Listener(reinterpret_cast<const sockaddr*>(&local), local_length)
                                 : Listener(reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
                ASSERT_TRUE(server.ok()) << host;
                EXPECT_TRUE(clipboard::display_reachable(Needs::XDisplay)) << host;
            }
            EXPECT_FALSE(clipboard::display_reachable(Needs::XDisplay)) << host;
        }
        EnvOverride malformed("DISPLAY", "nonsense");
        EXPECT_FALSE(clipboard::display_reachable(Needs::XDisplay));
    }
    // TmuxSession is reported reachable even though this test sets up no server for it.
    EXPECT_TRUE(clipboard::display_reachable(Needs::TmuxSession));
}

TEST(ToolTable, OneRowPerFamilyWithTheCommandLines) {
    struct Row {
        ClipboardBackend backend;
        std::vector<std::string> set, get;
        std::string set_label, get_label;
    };
    using B = ClipboardBackend;
    // Rows must appear in exactly this order. Only the tmux labels carry a subcommand; every other
    // label is just the program name.
    const Row expected[] = {
        {B::Termux,
         {"termux-clipboard-set"},
         {"termux-clipboard-get"},
         "termux-clipboard-set",
         "termux-clipboard-get"},
        {B::Wayland, {"wl-copy"}, {"wl-paste"}, "wl-copy", "wl-paste"},
        {B::Xclip,
         {"xclip", "-selection", "clipboard"},
         {"xclip", "-selection", "clipboard", "-o"},
         "xclip",
         "xclip"},
        {B::Xsel,
         {"xsel", "--clipboard", "--input"},
         {"xsel", "--clipboard", "--output"},
         "xsel",
         "xsel"},
        {B::MacPasteboard, {"pbcopy"}, {"pbpaste"}, "pbcopy", "pbpaste"},
        {B::Tmux,
         {"tmux", "load-buffer", "-"},
         {"tmux", "show-buffer"},
         "tmux load-buffer",
         "tmux show-buffer"},
    };
    const auto families = clipboard::tool_families();
    ASSERT_EQ(families.size(), std::size(expected));
    for (std::size_t i = 0; i < families.size(); ++i) {
        const auto& f = families[i];
        EXPECT_EQ(f.backend, expected[i].backend);
        EXPECT_EQ(std::vector<std::string>(f.set.argv.begin(), f.set.argv.end()), expected[i].set);
        EXPECT_EQ(std::vector<std::string>(f.get.argv.begin(), f.get.argv.end()), expected[i].get);
        EXPECT_EQ(f.set.label, expected[i].set_label);
        EXPECT_EQ(f.get.label, expected[i].get_label);
    }
}

TEST(Runner, FeedsInputAndReportsHowTheToolEnded) {
    TempDir dir;
    const std::string out = dir.file("out");
    // The 300000 bytes cycle through all 256 values, NUL included (7 is coprime with 256). A
    // transfer that drops bytes, stops at a NUL or is cut short would therefore differ. The size
    // is far beyond a pipe buffer, so the writer must keep feeding while the tool reads.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);

    EXPECT_TRUE(run_sh("cat > '" + out + "'", big).succeeded());
    EXPECT_EQ(read_file(out), big);
    // The file is still truncated with empty input, because the tool ran. The exit status comes
    // back unchanged.
    const RunResult three = run_sh("cat > '" + out + "'; exit 3", "");
    EXPECT_EQ(three.end, RunEnd::Exited);
    EXPECT_EQ(three.status, 3);
    EXPECT_EQ(read_file(out), "");
    // $$ is the shell itself, so the tool dies by SIGKILL and status holds the signal number.
    const RunResult killed = run_sh("kill -9 $$", "text");
    EXPECT_EQ(killed.end, RunEnd::Signalled);
    EXPECT_EQ(killed.status, SIGKILL);

    const char* argv[] = {"vesk-no-such-tool-here"};
    // An exec failure is reported as NotStarted, with the errno value in status: ENOENT for a
    // missing path and EACCES for a directory.
    const RunResult missing = clipboard::run_with_input("/nonexistent/tool", argv, "text");
    EXPECT_EQ(missing.end, RunEnd::NotStarted);
    EXPECT_EQ(missing.status, ENOENT);
    const RunResult directory = clipboard::run_capture(dir.path().c_str(), argv);
    EXPECT_EQ(directory.end, RunEnd::NotStarted);
    EXPECT_EQ(directory.status, EACCES);
    // An empty argv, which has no argv[0], is also reported as NotStarted.
    EXPECT_EQ(clipboard::run_with_input("/bin/true", {}, "text").end, RunEnd::NotStarted);
    EXPECT_TRUE(no_children());
}

TEST(Runner, RunsTheGivenPathWithTheGivenNameAndNoInheritedInput) {
    // argv[0] is the tool's name, whatever the path; the read tool's input is
    // /dev/null, not the caller's standard input (a terminal in the editor).
    const RunResult r = capture_sh("echo \"$0\"; cat; echo end");
    EXPECT_TRUE(r.succeeded());
    // cat reads /dev/null and ends at once, so only the two echoes appear.
    EXPECT_EQ(r.output, "sh\nend\n");
}

TEST(Runner, CapturesOutputWholeAndKeepsItOnFailure) {
    // 3 MB of output, far past a pipe's capacity, must arrive whole.
    const RunResult big = capture_sh("head -c 3000000 /dev/zero | tr '\\0' x");
    EXPECT_TRUE(big.succeeded());
    EXPECT_EQ(big.output, std::string(3000000, 'x'));

    // Output written before a failing exit is still returned.
    const RunResult failed = capture_sh("printf partial; exit 1");
    EXPECT_EQ(failed.end, RunEnd::Exited);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "partial");
    EXPECT_EQ(capture_sh("kill -9 $$").end, RunEnd::Signalled);
    EXPECT_TRUE(no_children());
}

TEST(Runner, ToolOutputOtherThanTheCapturedStreamGoesToDevNull) {
    TempDir dir;
    const std::string log = dir.file("log");
    // Points this process's stdout and stderr at a log file while the tools run. Any tool output
    // that leaked through inherited descriptors would land there. stdout is flushed first so
    // buffered test output does not end up in the log.
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log_fd, 0);
    const int saved_out = dup(1), saved_err = dup(2);
    fflush(stdout);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    const RunResult fed = run_sh("cat >/dev/null; echo to-stdout; echo to-stderr >&2", "x");
    const RunResult captured = capture_sh("echo to-stdout; echo to-stderr >&2");
    // The originals are restored before the assertions, so gtest's messages go back to where they
    // were.
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(log_fd);
    EXPECT_TRUE(fed.succeeded());
    EXPECT_EQ(captured.output, "to-stdout\n");
    // The read tool's stdout is captured. Everything else either tool wrote went to /dev/null, so
    // the log stays empty.
    EXPECT_EQ(read_file(log), "");
}

TEST(Runner, SignalsWithoutRestartDoNotCutTransfersShort) {
    TempDir dir;
    const std::string out = dir.file("out");
    // 1 MiB is far more than a pipe holds, so the writer blocks repeatedly, and each block gives
    // an alarm the chance to interrupt it.
    const std::string text(1 << 20, 'q');
    RunResult fed, captured, waited;
    {
        AlarmStorm storm;
        // The tool sleeps before reading, so the writer waits on a full pipe.
        fed = run_sh("sleep 0.3; cat > '" + out + "'", text);
        // Output arrives in pieces with pauses between them.
        captured = capture_sh(
            "printf first; sleep 0.2; head -c 20000 /dev/zero; sleep 0.2; "
            "printf last");
        // Only the wait for the exit is slow.
        waited = run_sh("sleep 0.3; exit 4", "");
    }
    // The three runs take about a second, which is roughly 500 alarms at one every 2 ms. More than
    // 50 shows that interruptions really happened during the transfers.
    EXPECT_GT(alarms.load(), 50);
    EXPECT_TRUE(fed.succeeded());
    EXPECT_EQ(read_file(out), text);
    EXPECT_TRUE(captured.succeeded());
    // The 20000 zero bytes between the markers show that no piece was lost or repeated when a read
    // was interrupted.
    EXPECT_EQ(captured.output, "first" + std::string(20000, '\0') + "last");
    EXPECT_EQ(waited.status, 4);
    EXPECT_TRUE(no_children());
}

TEST(Runner, ToolExitingWithoutReadingCannotKillTheWriterThroughSigpipe) {
    // The default SIGPIPE action ends the process. A write into a pipe whose reader has gone would
    // therefore kill the test, unless the runner keeps that from happening.
    SignalAction default_sigpipe(SIGPIPE, SIG_DFL, 0);
    const std::string text(1 << 20, 'p');
    // The tool exits without reading any of the 1 MiB.
    EXPECT_EQ(run_sh("exit 1", text).status, 1);
    EXPECT_TRUE(run_sh("exit 0", text).succeeded());  // the exit status alone decides
    // The tool reads 10 bytes, then exits with the rest of the input unread.
    EXPECT_EQ(run_sh("head -c 10 >/dev/null; exit 5", text).status, 5);

    // The signal is neither left pending nor left blocked.
    sigset_t pending, mask;
    // After the runs, SIGPIPE must be neither pending nor blocked in this thread's mask.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

void reap_every_child(int) {
    // errno is saved and restored because the handler can interrupt code that is about to read it.
    // The loop reaps until no exited child is left.
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

TEST(Runner, ExitStatusSurvivesAProgramThatIgnoresOrReapsEveryChild) {
    // SIG_IGN makes the kernel discard the status of ordinary children; a
    // handler that reaps every child takes it away. Neither reaches a tool.
    // The tools themselves start with SIGCHLD at its default, so a shell
    // tool can still wait for its own commands.
    for (auto handler : {SIG_IGN, &reap_every_child}) {
        // SA_RESTART lets the test's own interrupted calls resume after each SIGCHLD.
        SignalAction sigchld(SIGCHLD, handler, SA_RESTART);
        EXPECT_EQ(run_sh("cat >/dev/null; exit 3", "text").status, 3);
        EXPECT_TRUE(run_sh("cat >/dev/null", "text").succeeded());
        // The command substitution makes the shell collect a child of its own, and its output must
        // come back intact.
        const RunResult read = capture_sh("out=$(echo text); echo \"$out\"; exit 0");
        EXPECT_TRUE(read.succeeded());
        EXPECT_EQ(read.output, "text\n");
        EXPECT_EQ(capture_sh("echo text; exit 2").status, 2);
        const char* argv[] = {"tool"};
        const RunResult missing = clipboard::run_capture("/nonexistent/tool", argv);
        EXPECT_EQ(missing.end, RunEnd::NotStarted);
        EXPECT_EQ(missing.status, ENOENT);
    }
    EXPECT_TRUE(no_children());
}

// Stand-in tools that start a background child, record both pids in a file,
// and then misbehave. `%P` is replaced by the pid file.
struct Misbehaviour {
    // Each case gives a name, whether the tool is fed, its script, the end it must report and
    // whether it ends promptly. The name appears in failure messages.
    const char* what;
    bool feed;  // a write tool given 1 MiB, or a read tool
    const char* script;
    RunEnd end;
    bool prompt;  // ends well before the time limit
};

std::string with_pid_file(std::string script, const std::string& pid_file) {
    // Replaces every %P. For example, "echo $! > %P" with a file /t/pids becomes "echo $! >
    // /t/pids".
    for (std::size_t at; (at = script.find("%P")) != std::string::npos;) {
        script.replace(at, 2, pid_file);
    }
    return script;
}

// The tool runs as this process's child while the program leaves SIGCHLD
// alone, and under a keeper process when it ignores (or handles) SIGCHLD:
// the tests below run both ways.
class BothWays : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // When the parameter is true, SIGCHLD is ignored for the test. The fixture restores the
        // old action when it is destroyed.
        if (GetParam()) sigchld_.emplace(SIGCHLD, SIG_IGN, 0);
    }
    std::optional<SignalAction> sigchld_;
};

INSTANTIATE_TEST_SUITE_P(Runner, BothWays, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAKeeper" : "AsAChild";
                         });

TEST_P(BothWays, StoppedRunsKillTheToolsWholeProcessGroup) {
    const auto limit = 300ms;
    const std::string text(1 << 20, 't');
    // Every script first starts a background sleep and records its pid, then appends the shell's
    // own pid. The test can then check that both are killed.
    const char* record = "sleep 1000 & echo $! > %P; echo $$ >> %P; ";
    const Misbehaviour cases[] = {
        {"write tool that never exits", false, "cat >/dev/null; wait", RunEnd::TimedOut, false},
        {"write tool that never reads a full pipe", true, "wait", RunEnd::TimedOut, false},
        {"read tool that never writes", false, "wait", RunEnd::TimedOut, false},
        {"read tool that closes its output but stays", false, "exec >&-; wait", RunEnd::TimedOut,
         false},
        {"read tool that fails, its child holding the output", false, "echo partial; exit 1",
         RunEnd::Exited, true},
        {"read tool that writes without end", false, "exec yes", RunEnd::TooLarge, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Misbehaviour& c = cases[i];
        TempDir dir;
        const std::string pids = dir.file("pids");
        const std::string script = with_pid_file(std::string(record) + c.script, pids);
        // A 300 ms time limit and a 1 MiB output limit.
        const RunLimits limits{limit, std::size_t{1} << 20};
        const auto start = Clock::now();
        // The first two cases are write tools. The first gets empty input and drains it, and the
        // second gets 1 MiB it never reads, enough to fill the pipe. The remaining cases are read
        // tools.
        const bool writes = i < 2;
        const RunResult r = writes ? run_sh(script, c.feed ? std::string_view(text) : "", limits)
                                   : capture_sh(script, limits);
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.end, c.end) << c.what;
        EXPECT_FALSE(r.succeeded()) << c.what;
        // Prompt cases end by exiting or by passing the size limit, well before the time limit.
        // The others must run at least the limit and be stopped within 1.5 s of it.
        if (c.prompt) {
            EXPECT_LT(took, limit) << c.what;
        } else {
            EXPECT_GE(took, limit) << c.what;
            EXPECT_LT(took, limit + 1500ms) << c.what;
        }
        EXPECT_LE(r.output.size(), limits.output_size) << c.what;
        const std::vector<pid_t> recorded = read_pids(pids);
        EXPECT_EQ(recorded.size(), 2u) << c.what;
        // Both recorded processes must die, including the background sleep in the tool's process
        // group.
        for (pid_t pid : recorded) EXPECT_TRUE(dies_soon(pid)) << c.what << " pid " << pid;
        EXPECT_TRUE(no_children()) << c.what;
    }
    // The default limits are 10 s and at least 256 MiB.
    EXPECT_EQ(clipboard::tool_time_limit, 10s);
    EXPECT_GE(clipboard::read_size_limit, std::size_t{256} << 20);
}

TEST_P(BothWays, ToolsGetTheirStandardStreamsAndNothingElse) {
    // A lock file this process holds without close-on-exec, on a low and on
    // a high descriptor.
    TempDir dir;
    const std::string lock = dir.write("lock", "");
    // low is the lowest free descriptor, and 517 is a copy far above it. Neither is close-on-exec,
    // so only the runner can keep them from reaching the tools.
    const int low = open(lock.c_str(), O_RDONLY);
    ASSERT_GE(low, 0);
    ASSERT_EQ(dup2(low, 517), 517);
    const std::string listing = dir.file("listing");
    // The shell's descriptors and where they lead, listed by ls in a child
    // of its own (as the last command, the shell would exec it in its own
    // place). The shell keeps a copy of its input on a descriptor above 9.
    const std::string list = "ls -l /proc/$$/fd";
    const RunResult read = capture_sh(list + "; exit 0");
    const RunResult wrote = run_sh("cat >/dev/null; " + list + " > '" + listing + "'; exit 0", "x");
    close(low);
    close(517);
    // For each run, descriptor 2 must be listed, which shows the listing worked. Neither the lock
    // file nor descriptor 517 may appear.
    for (const auto& [what, run, shown] :
         {std::tuple{"read", read, read.output}, std::tuple{"write", wrote, read_file(listing)}}) {
        EXPECT_TRUE(run.succeeded()) << what;
        EXPECT_NE(shown.find(" 2 -> "), std::string::npos) << what << ":\n" << shown;
        EXPECT_EQ(shown.find(lock), std::string::npos) << what << ":\n" << shown;
        EXPECT_EQ(shown.find(" 517 -> "), std::string::npos) << what << ":\n" << shown;
    }
}

// How the process that runs a tool goes away in the middle of the run.
enum class Death { Killed, Terminated, ExitsWithTheRunOnAnotherThread };

// Forks a process that runs `script` (a read, or a write of 1 MiB) on a
// thread and dies as told once the script's two processes have recorded
// themselves in `pids`. Returns the pids recorded.
std::vector<pid_t> run_and_die(const std::string& script, bool feed, Death death,
                               const std::string& pids) {
    const pid_t caller = fork();
    if (caller == 0) {
        // The tool runs on a detached thread, so the main thread can end the process while the run
        // is in progress.
        std::thread([&] {
            if (feed) {
                run_sh(script, std::string(1 << 20, 'w'));
            } else {
                capture_sh(script);
            }
        }).detach();
        // Waits up to about 10 s, 2000 polls of 5 ms, until the script has recorded both pids.
        for (int i = 0; i < 2000 && read_pids(pids).size() < 2; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        if (death == Death::Killed) raise(SIGKILL);
        if (death == Death::Terminated) {
            // The default action is restored first, in case SIGTERM is handled or ignored, so that
            // raising it ends the process.
            signal(SIGTERM, SIG_DFL);
            raise(SIGTERM);
        }
        // _exit skips destructors and atexit handlers and ends every thread of the process
        // mid-run.
        _exit(0);  // the thread still runs the tool
    }
    // The forked caller is reaped here once it has died.
    waitpid(caller, nullptr, 0);
    return read_pids(pids);
}

TEST_P(BothWays, ToolsAndTheirGroupDieWithTheProcessThatStartedThem) {
    // After recording the pids, the script drains its input and then waits on its background sleep
    // forever. Only the caller's death can end the run.
    const char* script = "sleep 1000 & echo $! > %P; echo $$ >> %P; cat >/dev/null; wait";
    for (bool feed : {false, true}) {
        for (Death death :
             {Death::Killed, Death::Terminated, Death::ExitsWithTheRunOnAnotherThread}) {
            const std::string what = std::string(feed ? "write" : "read") + " death " +
                                     std::to_string(static_cast<int>(death));
            TempDir dir;
            const std::string pids = dir.file("pids");
            const std::vector<pid_t> left =
                run_and_die(with_pid_file(script, pids), feed, death, pids);
            EXPECT_EQ(left.size(), 2u) << what;
            const auto start = Clock::now();
            // Every recorded process must be gone within a second, far sooner than the sleep or
            // the 10 s tool limit would end it.
            for (pid_t pid : left) EXPECT_TRUE(dies_soon(pid)) << what << " pid " << pid;
            EXPECT_LT(Clock::now() - start, 1s) << what;
            // Any survivor is killed, so a failed case leaves nothing running for the next one.
            for (pid_t pid : left) kill(pid, SIGKILL);
        }
    }
}

TEST(Runner, OutputUpToTheSizeLimitIsKept) {
    const std::size_t limit = 100000;
    // Exactly the limit is kept whole. One byte more ends the run as TooLarge, with at most the
    // limit kept.
    const RunResult exact = capture_sh("head -c 100000 /dev/zero", {10s, limit});
    EXPECT_TRUE(exact.succeeded());
    EXPECT_EQ(exact.output.size(), limit);
    const RunResult over = capture_sh("head -c 100001 /dev/zero", {10s, limit});
    EXPECT_EQ(over.end, RunEnd::TooLarge);
    EXPECT_LE(over.output.size(), limit);
}

TEST_P(BothWays, SuccessfulToolsAreNeverKilledAndTheirLeftoversNotWaitedFor) {
    TempDir dir;
    const std::string pids = dir.file("pids");
    // A read tool whose background child keeps the output pipe open, and
    // one that leaves output in the pipe as it exits.
    const auto start = Clock::now();
    // The read must succeed with "text" even though the background sleep still holds the output
    // pipe. It waits at least exit_drain_grace for late output, then returns in well under a
    // second.
    const RunResult read =
        capture_sh(with_pid_file("printf text; sleep 1000 & echo $! > %P; exit 0", pids));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(read.succeeded());
    EXPECT_EQ(read.output, "text");
    EXPECT_LT(took, 1s);
    EXPECT_GE(took, clipboard::exit_drain_grace);

    // A write tool that leaves a server behind, as xclip does.
    const RunResult wrote =
        run_sh(with_pid_file("cat >/dev/null; sleep 1000 & echo $! >> %P", pids), "text");
    EXPECT_TRUE(wrote.succeeded());

    // One pid comes from each run. Both sleeps must still be running, since a successful run kills
    // nothing it left behind.
    const std::vector<pid_t> left = read_pids(pids);
    ASSERT_EQ(left.size(), 2u);
    for (pid_t pid : left) {
        EXPECT_TRUE(alive(pid)) << pid;
        kill(pid, SIGKILL);
    }
    // Output still arriving shortly after the exit is part of the read: a
    // child writes once the tool has exited (a zombie, or gone), waiting
    // with shell builtins only, so that no program start on a loaded
    // machine stretches "shortly".
    const RunResult late = capture_sh(
        "(while read -r s < /proc/$$/stat; do case ${s##*) } in Z*) break;; esac; done; "
        "printf late) & printf early; exit 0");
    EXPECT_TRUE(late.succeeded());
    EXPECT_EQ(late.output, "earlylate");
}

TEST_P(BothWays, CancellationStopsARunAtOnce) {
    TempDir dir;
    const std::string pids = dir.file("pids");
    clipboard::Cancellation cancel;
    // The cancellation's descriptor must be valid from construction on.
    EXPECT_GE(cancel.fd(), 0);
    const auto start = Clock::now();  // before the canceller's sleep begins
    // Cancels from another thread 200 ms in, while the run is blocked waiting on the hung tool.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel.cancel();
    });
    const RunResult r = capture_sh(
        with_pid_file("sleep 1000 & echo $! > %P; echo $$ >> %P; wait", pids), {}, &cancel);
    const auto took = Clock::now() - start;
    canceller.join();
    EXPECT_EQ(r.end, RunEnd::Cancelled);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1200ms);  // at once, not at the time limit (ctest runs tests side by side)
    for (pid_t pid : read_pids(pids)) EXPECT_TRUE(dies_soon(pid)) << pid;
    EXPECT_TRUE(no_children());

    // Already cancelled: the run ends before it waits for anything.
    EXPECT_EQ(capture_sh("sleep 1000", {}, &cancel).end, RunEnd::Cancelled);
    EXPECT_TRUE(no_children());
}

TEST(Runner, FailuresAreDescribed) {
    struct Case {
        RunEnd end;
        int status;
        RunLimits limits;
        const char* words;
    };
    // Sizes and times are shown as the cases give them: 2048 bytes reads as 2 KiB, 1000 stays in
    // bytes, and the defaults read as 256 MiB and 10 s. A Signalled result with status 0 is
    // described as a lost status.
    const Case cases[] = {
        {RunEnd::Exited, 1, {}, "exited with status 1"},
        {RunEnd::Signalled, 9, {}, "was ended by signal 9"},
        {RunEnd::Signalled, 0, {}, "ended, and its status is lost"},
        {RunEnd::TimedOut, 0, {}, "was stopped after 10 s"},
        {RunEnd::TimedOut, 0, {300ms}, "was stopped after 300 ms"},
        {RunEnd::TooLarge, 0, {}, "was stopped after writing more than 256 MiB"},
        {RunEnd::TooLarge, 0, {10s, 2048}, "was stopped after writing more than 2 KiB"},
        {RunEnd::TooLarge, 0, {10s, 1000}, "was stopped after writing more than 1000 bytes"},
        {RunEnd::OutOfMemory, 0, {}, "was stopped: its output did not fit in memory"},
        {RunEnd::Cancelled, 0, {}, "was cancelled"},
        {RunEnd::NotStarted, ENOENT, {}, "could not be run: No such file or directory"},
    };
    for (const Case& c : cases) {
        // Only end and status are set. The limits supply the numbers for TimedOut and TooLarge.
        RunResult r;
        r.end = c.end;
        r.status = c.status;
        EXPECT_EQ(clipboard::describe_failure(r, c.limits), c.words);
    }
}

// A reader for BackgroundRead that runs a stand-in tool.
clipboard::BackgroundRead::Reader sh_reader(std::string script) {
    // Any unsuccessful run, a cancelled one included, becomes an empty string. The script is moved
    // into the lambda so the reader owns its copy.
    return [script = std::move(script)](const clipboard::Cancellation& cancel) {
        RunResult r = capture_sh(script, {}, &cancel);
        return r.succeeded() ? r.output : std::string();
    };
}

TEST(BackgroundRead, DeliversTheTextWithoutBlockingTheCaller) {
    clipboard::BackgroundRead read;
    const auto start = Clock::now();
    // start must return at once while the tool sleeps for a second.
    std::future<std::string> result = read.start(sh_reader("sleep 1; printf pasted"));
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), "pasted");

    // A reader's exception reaches the future.
    std::future<std::string> failed = read.start([](const clipboard::Cancellation&) -> std::string {
        throw std::runtime_error("no thread for you");
    });
    EXPECT_THROW(failed.get(), std::runtime_error);
    read.cancel();  // nothing left to stop
    EXPECT_TRUE(no_children());
}

TEST(BackgroundRead, EndingOrRestartingItStopsAHungToolPromptly) {
    TempDir dir;
    const std::string pids = dir.file("pids");
    const std::string hang = with_pid_file("sleep 1000 & echo $! > %P; echo $$ >> %P; wait", pids);
    // Polls for about 5 s, 1000 polls of 5 ms, until the hung tool has recorded both pids.
    const auto started = [&] {
        for (int i = 0; i < 1000 && read_pids(pids).size() < 2; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return read_pids(pids).size() == 2;
    };

    auto read = std::make_unique<clipboard::BackgroundRead>();
    std::future<std::string> result = read->start(sh_reader(hang));
    ASSERT_TRUE(started());
    const auto start = Clock::now();
    read.reset();                            // what the end of an editor run does
    EXPECT_LT(Clock::now() - start, 500ms);  // not the 10 s time limit
    // Destroying the BackgroundRead leaves the future already ready. It holds the empty string the
    // cancelled reader returns.
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), "");
    for (pid_t pid : read_pids(pids)) EXPECT_TRUE(dies_soon(pid)) << pid;
    EXPECT_TRUE(no_children());

    // A new start replaces a read that still runs.
    fs::remove(pids);
    clipboard::BackgroundRead again;
    std::future<std::string> first = again.start(sh_reader(hang));
    ASSERT_TRUE(started());
    // Starting again cancels the first read, which must be finished by the time start returns.
    std::future<std::string> second = again.start(sh_reader("printf second"));
    ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "second");
    for (pid_t pid : read_pids(pids)) EXPECT_TRUE(dies_soon(pid)) << pid;
}
