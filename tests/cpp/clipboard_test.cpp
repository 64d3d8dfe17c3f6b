#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clipboard/runner.h"
#include "platform/platform.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clipboard::ClipboardBackend;

using test_support::EnvOverride;
using test_support::TempDir;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
void count_alarm(int) {
    alarms.fetch_add(1);
}

class AlarmStorm {
  public:
    AlarmStorm() : action_(SIGALRM, count_alarm, 0) {
        alarms = 0;
        itimerval every{{0, 2000}, {0, 2000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~AlarmStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }

  private:
    SignalAction action_;
};

int run_sh(const std::string& script, std::string_view data,
           std::chrono::milliseconds limit = clipboard::tool_time_limit) {
    const char* argv[] = {"sh", "-c", script.c_str()};
    return clipboard::run_with_input(argv, data, limit);
}

clipboard::CommandResult capture_sh(const std::string& script,
                                    std::chrono::milliseconds limit = clipboard::tool_time_limit) {
    const char* argv[] = {"sh", "-c", script.c_str()};
    return clipboard::run_capture(argv, limit);
}

// True when this process has no child left, running or unreaped.
bool no_children() {
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(FindInPath, SearchesEveryEntryIncludingEmptyOnes) {
    TempDir dir;
    const std::string tool = dir.file("tool");
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(dir.file("plain")) << "not executable\n";
    fs::permissions(dir.file("plain"), fs::perms::owner_read | fs::perms::owner_write);
    const std::string d = dir.path().string();
    TempDir elsewhere;

    struct Case {
        std::optional<std::string> path;
        const char* name;
        bool cwd_is_dir;
        bool found;
    };
    const Case cases[] = {
        {d, "tool", false, true},
        {"/nonexistent:" + d, "tool", false, true},
        {d + "/", "tool", false, true},
        {"/nonexistent", "tool", false, false},
        {d, "plain", false, false},
        {d, "", false, false},
        {std::nullopt, "tool", true, false},
        {"", "tool", true, false},
        {"/nonexistent:", "tool", true, true},    // empty trailing entry
        {":/nonexistent", "tool", true, true},    // empty leading entry
        {"/a::/b", "tool", true, true},           // empty middle entry
        {"/nonexistent", "tool", true, false},    // no empty entry, no current directory
        {"/nonexistent:", "tool", false, false},  // empty entry, tool elsewhere
    };
    for (const Case& c : cases) {
        EnvOverride path("PATH", c.path ? c.path->c_str() : nullptr);
        CwdOverride cwd(c.cwd_is_dir ? dir.path() : elsewhere.path());
        EXPECT_EQ(clipboard::find_in_path(c.name), c.found)
            << (c.path ? *c.path : "<unset>") << " " << c.name;
    }
}

TEST(ChooseBackends, PreferenceOrderPlatformGatesAndTmuxRule) {
    platform::PlatformInfo linux_info;
    linux_info.os = platform::OSType::Linux;
    platform::PlatformInfo termux_info = linux_info;
    termux_info.is_termux = true;
    termux_info.os = platform::OSType::Android;
    platform::PlatformInfo mac_info;
    mac_info.os = platform::OSType::MacOS;

    struct Case {
        const char* what;
        const platform::PlatformInfo& info;
        const char* tmux_env;
        std::set<std::string> tools;
        ClipboardBackend set;
        ClipboardBackend get;
    };
    using B = ClipboardBackend;
    const Case cases[] = {
        {"nothing", linux_info, nullptr, {}, B::Unavailable, B::Unavailable},
        {"all, not termux",
         linux_info,
         nullptr,
         {"termux-clipboard-set", "termux-clipboard-get", "wl-copy", "wl-paste", "xclip"},
         B::Wayland,
         B::Wayland},
        {"termux",
         termux_info,
         nullptr,
         {"termux-clipboard-set", "termux-clipboard-get", "wl-copy", "wl-paste"},
         B::Termux,
         B::Termux},
        {"termux without set tool",
         termux_info,
         nullptr,
         {"termux-clipboard-get", "wl-copy"},
         B::Wayland,
         B::Termux},
        {"wl-copy without wl-paste", linux_info, nullptr, {"wl-copy", "xsel"}, B::Wayland, B::Xsel},
        {"xclip before xsel", linux_info, nullptr, {"xclip", "xsel"}, B::Xclip, B::Xclip},
        {"pbcopy off macOS",
         linux_info,
         nullptr,
         {"pbcopy", "pbpaste"},
         B::Unavailable,
         B::Unavailable},
        {"pbcopy on macOS",
         mac_info,
         nullptr,
         {"pbcopy", "pbpaste", "tmux"},
         B::MacPasteboard,
         B::MacPasteboard},
        {"tmux", linux_info, "/tmp/tmux-0/default,1,0", {"tmux"}, B::Tmux, B::Tmux},
        {"tmux with empty TMUX", linux_info, "", {"tmux"}, B::Unavailable, B::Unavailable},
        {"tmux not installed", linux_info, "/tmp/x,1,0", {}, B::Unavailable, B::Unavailable},
        {"xclip beats tmux", linux_info, "/tmp/x,1,0", {"xclip", "tmux"}, B::Xclip, B::Xclip},
        {"tmux fills a gap", linux_info, "/tmp/x,1,0", {"wl-paste", "tmux"}, B::Tmux, B::Wayland},
    };
    for (const Case& c : cases) {
        std::vector<std::string> looked_up;
        const auto found = [&](std::string_view name) {
            looked_up.emplace_back(name);
            return c.tools.count(std::string(name)) > 0;
        };
        const clipboard::BackendSelection s = clipboard::choose_backends(c.info, c.tmux_env, found);
        EXPECT_EQ(s.for_set, c.set) << c.what;
        EXPECT_EQ(s.for_get, c.get) << c.what;
        const bool tmux_looked_up =
            std::find(looked_up.begin(), looked_up.end(), "tmux") != looked_up.end();
        EXPECT_EQ(tmux_looked_up, c.tmux_env != nullptr && c.tmux_env[0] != '\0') << c.what;
        EXPECT_LE(looked_up.size(), 11u) << c.what;
    }
}

TEST(Runner, FeedsInputAndReturnsExitCodes) {
    TempDir dir;
    const std::string out = dir.file("out");
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);

    EXPECT_EQ(run_sh("cat > '" + out + "'", big), 0);
    EXPECT_EQ(read_file(out), big);
    EXPECT_EQ(run_sh("cat > '" + out + "'; exit 3", ""), 3);
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(run_sh("exit 1", "text"), 1);
    EXPECT_EQ(run_sh("kill -9 $$", "text"), -1);

    const char* missing[] = {"vesk-no-such-tool-here"};
    EXPECT_EQ(clipboard::run_with_input(missing, "text"), 127);
    EXPECT_EQ(clipboard::run_with_input({}, "text"), -1);
    const char* null_first[] = {nullptr};
    EXPECT_EQ(clipboard::run_with_input(null_first, "text"), -1);
    EXPECT_TRUE(no_children());
}

TEST(Runner, CapturesOutputWholeAndKeepsItOnFailure) {
    const clipboard::CommandResult big = capture_sh("head -c 100000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(big.exit_status, 0);
    EXPECT_EQ(big.output, std::string(100000, 'x'));

    const clipboard::CommandResult failed = capture_sh("printf partial; exit 1");
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.output, "partial");
    EXPECT_EQ(capture_sh("kill -9 $$").exit_status, -1);

    const char* missing[] = {"vesk-no-such-tool-here"};
    const clipboard::CommandResult not_found = clipboard::run_capture(missing);
    EXPECT_EQ(not_found.exit_status, 127);
    EXPECT_EQ(not_found.output, "");

    const char* fails[] = {"sh", "-c", "printf text; exit 1"};
    EXPECT_EQ(clipboard::capture_output(fails), "");
    const char* silent[] = {"true"};
    EXPECT_EQ(clipboard::capture_output(silent), "");
    const char* prints[] = {"printf", "a\\nb\\n"};
    EXPECT_EQ(clipboard::capture_output(prints), "a\nb\n");
    EXPECT_TRUE(no_children());
}

TEST(Runner, ToolOutputOtherThanTheCapturedStreamGoesToDevNull) {
    TempDir dir;
    const std::string log = dir.file("log");
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log_fd, 0);
    const int saved_out = dup(1), saved_err = dup(2);
    fflush(stdout);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    const int fed = run_sh("cat >/dev/null; echo to-stdout; echo to-stderr >&2", "x");
    const clipboard::CommandResult captured = capture_sh("echo to-stdout; echo to-stderr >&2");
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(log_fd);
    EXPECT_EQ(fed, 0);
    EXPECT_EQ(captured.output, "to-stdout\n");
    EXPECT_EQ(read_file(log), "");
}

TEST(Runner, SignalsWithoutRestartDoNotCutTransfersShort) {
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string text(1 << 20, 'q');
    int fed = 0;
    clipboard::CommandResult captured;
    int waited = 0;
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
    EXPECT_GT(alarms.load(), 50);
    EXPECT_EQ(fed, 0);
    EXPECT_EQ(read_file(out), text);
    EXPECT_EQ(captured.exit_status, 0);
    EXPECT_EQ(captured.output, "first" + std::string(20000, '\0') + "last");
    EXPECT_EQ(waited, 4);
    EXPECT_TRUE(no_children());
}

TEST(Runner, ToolExitingWithoutReadingCannotKillTheWriterThroughSigpipe) {
    SignalAction default_sigpipe(SIGPIPE, SIG_DFL, 0);
    const std::string text(1 << 20, 'p');
    EXPECT_EQ(run_sh("exit 1", text), 1);
    EXPECT_EQ(run_sh("exit 0", text), 0);  // the exit status alone decides
    EXPECT_EQ(run_sh("head -c 10 >/dev/null; exit 5", text), 5);

    // The signal is neither left pending nor left blocked.
    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(Runner, ToolRunsAreBoundedInTime) {
    using Clock = std::chrono::steady_clock;
    const auto bound = 300ms;
    const std::string text(1 << 20, 't');
    struct Case {
        const char* what;
        std::string script;
        bool feed;
    };
    const Case cases[] = {
        {"write tool that never exits", "exec sleep 1000", false},
        {"write tool that never reads a full pipe", "exec sleep 1000", true},
        {"read tool that never writes", "exec sleep 1000", false},
        {"read tool that closes its output but stays", "exec >&-; exec sleep 1000", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto start = Clock::now();
        int status;
        if (i < 2) {
            status = run_sh(c.script, c.feed ? std::string_view(text) : std::string_view(), bound);
        } else {
            status = capture_sh(c.script, bound).exit_status;
        }
        const auto took = Clock::now() - start;
        EXPECT_EQ(status, -1) << c.what;
        EXPECT_GE(took, bound) << c.what;
        EXPECT_LT(took, bound + 1500ms) << c.what;
        EXPECT_TRUE(no_children()) << c.what;
    }
    EXPECT_EQ(clipboard::tool_time_limit, 10s);
}
