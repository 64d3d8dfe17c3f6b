// The terminal of an editing run (see terminal.h).
//
// Signals. While a run holds the terminal it installs handlers that take part
// in its wait through a self-pipe, so a signal wakes the run at once whatever
// thread it is delivered to:
// - SIGWINCH and SIGCONT report a size change and the end of a stop;
// - every signal the program handles itself (the interpreter's handlers, for
//   one) keeps its handler, which runs first, and then wakes the run, which
//   asks the run's signal check whether to go on;
// - the signals that end the process at their default action (the deadly set
//   below) give the terminal back first: cursor below the frame, bracketed
//   paste off, saved attributes back; then the process dies of the same
//   signal, so its wait status still says so;
// - SIGTSTP at its default action gives the terminal back the same way, stops
//   the process, and wakes the run when it is continued.
// While the terminal is lent to another program (the user's editor) it is
// given back already: the handlers find nothing to do with it.
// Signals the program ignores and the faults of its own code (SIGSEGV and
// the like) are left alone. When the run ends, each disposition it replaced
// is put back, unless something else replaced it meanwhile.
//
// The handlers only use async-signal-safe calls and lock-free atomics. One run
// at a time holds the terminal in a process, so their state is global.
#include "input/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace input {
namespace {

using Clock = std::chrono::steady_clock;

// Signals whose default action ends the process and that reach a program
// from outside: from the terminal (SIGHUP; SIGINT and SIGQUIT sent with
// kill, as raw mode turns the keys off), from a process manager or a user
// (SIGTERM, SIGUSR1, SIGUSR2), or from the kernel on behalf of the outside
// world (SIGPIPE for a reader that went away, SIGALRM for a stray alarm,
// SIGXCPU and SIGXFSZ for resource limits). The faults of the process's own
// code are not among them (see is_fault).
constexpr int kDeadly[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                           SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

// Raised by the process's own code; a handler of the program (a crash
// reporter) keeps running as it is.
bool is_fault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
           signal == SIGTRAP || signal == SIGSYS || signal == SIGABRT;
}

bool is_deadly(int signal) {
    return std::find(std::begin(kDeadly), std::end(kDeadly), signal) != std::end(kDeadly);
}

// What the handlers know of the run that holds the terminal.
struct RunState {
    std::atomic<int> in{-1};  // below 0: no run holds the terminal
    std::atomic<int> out{-1};
    std::atomic<int> wake_fd{-1};
    termios saved{};                // written before `in` is published
    std::atomic<bool> raw{false};   // raw mode is applied
    std::atomic<bool> left{false};  // the cursor was taken below the frame
    std::atomic<int> rows_below{0};
    std::atomic<bool> resized{false};
    std::atomic<bool> continued{false};
    std::atomic<bool> signalled{false};
};
RunState g_run;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::atomic<bool> g_claimed{false};

constexpr int kSignalCount = NSIG;
struct Replaced {
    struct sigaction previous {};
    bool installed = false;
};
Replaced g_replaced[kSignalCount];

void wake() {
    const int fd = g_run.wake_fd.load();
    if (fd >= 0) {
        const char byte = 'w';
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

bool is_handler(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
           action.sa_handler != nullptr;
}

// Appends `n` in decimal.
char* put_number(char* at, int n) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) *at++ = digits[--count];
    return at;
}

char* put(char* at, const char* text) {
    while (*text != '\0') *at++ = *text++;
    return at;
}

// Gives the terminal back as it was before the run: the cursor to the line
// below the frame (once), bracketed paste off, the saved attributes back.
// Async-signal-safe: used by the handlers and at process exit.
void leave_terminal() {
    const int in = g_run.in.load();
    const int out = g_run.out.load();
    if (in < 0) return;
    if (!g_run.left.exchange(true)) {
        char bytes[64];
        char* at = put(bytes, "\x1b[?2004l");
        const int below = g_run.rows_below.load();
        if (below > 0) {
            at = put(at, "\x1b[");
            at = put_number(at, below);
            at = put(at, "B");
        }
        at = put(at, "\r\n");
        const char* from = bytes;
        // A few tries at most: a terminal that takes nothing must not keep
        // a dying process.
        for (int tries = 0; from < at && tries < 8; ++tries) {
            const ssize_t n = ::write(out, from, static_cast<std::size_t>(at - from));
            if (n > 0) from += n;
            if (n < 0 && errno != EINTR && errno != EAGAIN) break;
        }
    }
    if (g_run.raw.exchange(false)) ::tcsetattr(in, TCSANOW, &g_run.saved);
}

void set_default(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// A signal that wakes the run: a size change, a continue, or one the program
// handles (its handler runs first).
void on_event(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (signal == SIGWINCH) g_run.resized.store(true);
    if (signal == SIGCONT) g_run.continued.store(true);
    const struct sigaction& previous = g_replaced[signal].previous;
    if (is_handler(previous)) {
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            previous.sa_sigaction(signal, info, context);
        } else {
            previous.sa_handler(signal);
        }
        g_run.signalled.store(true);
    }
    wake();
    errno = saved_errno;
}

// A deadly signal at its default action: the terminal back, then the same
// signal again with the default action, which takes effect as soon as the
// handler returns (every signal is blocked while it runs).
void on_deadly(int signal) {
    leave_terminal();
    set_default(signal);
    ::raise(signal);
}

void on_stop(int);

struct sigaction stop_action() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigfillset(&action.sa_mask);
    return action;
}

// SIGTSTP at its default action: the terminal back, then the stop itself.
// Once the process is continued the handler is put back and the run woken to
// take the terminal again. (A process group with no shell to continue it
// does not stop at all: the run takes the terminal back at once.)
void on_stop(int) {
    const int saved_errno = errno;
    leave_terminal();
    set_default(SIGTSTP);
    ::raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t blocked;
    ::sigprocmask(SIG_UNBLOCK, &stop, &blocked);  // the process stops here
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    const struct sigaction again = stop_action();
    ::sigaction(SIGTSTP, &again, nullptr);
    g_run.continued.store(true);
    wake();
    errno = saved_errno;
}

bool is_ours(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction == on_event;
    return action.sa_handler == on_deadly || action.sa_handler == on_stop;
}

void install_handlers() {
    for (int signal = 1; signal < kSignalCount; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || is_fault(signal)) continue;
        struct sigaction previous {};
        // Fails for the signals the C library keeps for itself.
        if (::sigaction(signal, nullptr, &previous) != 0) continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        const bool handled = is_handler(previous);
        if (signal == SIGWINCH || signal == SIGCONT || handled) {
            // A handler that resets itself is left to do so.
            if (handled && (previous.sa_flags & SA_RESETHAND) != 0) continue;
            action.sa_sigaction = on_event;
            if (handled) {
                action.sa_flags = previous.sa_flags | SA_SIGINFO;
                action.sa_mask = previous.sa_mask;
            } else {
                action.sa_flags = SA_SIGINFO | SA_RESTART;
            }
        } else if (previous.sa_handler == SIG_DFL && is_deadly(signal)) {
            action.sa_handler = on_deadly;
            sigfillset(&action.sa_mask);
        } else if (previous.sa_handler == SIG_DFL && signal == SIGTSTP) {
            action = stop_action();
        } else {
            continue;
        }
        g_replaced[signal].previous = previous;
        g_replaced[signal].installed = true;
        ::sigaction(signal, &action, nullptr);
    }
}

void restore_handlers() {
    for (int signal = 1; signal < kSignalCount; ++signal) {
        Replaced& replaced = g_replaced[signal];
        if (!replaced.installed) continue;
        replaced.installed = false;
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && is_ours(current)) {
            ::sigaction(signal, &replaced.previous, nullptr);
        }
    }
}

// At process exit a run may still hold the terminal, in a thread that never
// returns (a daemon thread of the interpreter): give the terminal back.
void leave_at_exit() {
    leave_terminal();
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Milliseconds left until `deadline`, rounded up, at least 0.
int left_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void drain(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

// How long Ctrl+Z waits to be stopped (or to learn that the process group
// does not stop) before it takes the terminal back all the same.
constexpr int kStopGraceMs = 1000;

// Bracketed paste: the terminal marks pasted text with ESC [200~ and ESC
// [201~, so that a paste is one edit and its line breaks are no Enter keys.
constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
constexpr std::string_view kBracketedPasteOff = "\x1b[?2004l";

// Bytes that came after a paste's end marker in the same read and that the
// run did not use when it ended: keys typed ahead. They cannot be given back
// to the terminal, so the next run on the same terminal reads them first.
struct Leftover {
    std::pair<dev_t, ino_t> terminal{};
    std::string bytes;
};
std::mutex g_leftover_mutex;
Leftover g_leftover;

std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_rdev, st.st_ino};
}

// Reads up to `size` bytes into `into`, at least one; repeats on EINTR.
std::size_t read_some(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, into, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // End of input sets no errno of its own: report it as EIO ("read:
        // Input/output error") rather than with whatever errno happened to
        // hold.
        if (n == 0) errno = EIO;
        throw_os_error("read");
    }
}

}  // namespace

void throw_os_error(const char* operation) {
    // Read errno before building any string, which could change it.
    const int error = errno;
    throw std::runtime_error(std::string(operation) + ": " + std::strerror(error));
}

void write_all(std::string_view bytes, int fd) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_os_error("write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

namespace {

// For mode switches: a terminal that cannot be written to is gone, and the
// next frame reports that.
void write_quietly(std::string_view bytes, int fd) {
    try {
        write_all(bytes, fd);
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

bool FdReader::readable(int wait_ms) const {
    if (wait_ms < 0) return true;  // the read itself waits
    // An error flag without POLLIN counts as nothing to read; a signal
    // resumes the wait with the time that is left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, left_until(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_os_error("poll");
        }
        return ready > 0 && (entry.revents & POLLIN) != 0;
    }
}

std::optional<unsigned char> FdReader::next(int wait_ms) {
    if (head_ < kept_.size()) {
        const auto byte = static_cast<unsigned char>(kept_[head_++]);
        if (head_ == kept_.size()) {
            kept_.clear();
            head_ = 0;
        }
        return byte;
    }
    if (!readable(wait_ms)) return std::nullopt;
    char byte = 0;
    read_some(fd_, &byte, 1);
    return static_cast<unsigned char>(byte);
}

std::size_t FdReader::next_chunk(std::string& out, int wait_ms) {
    if (head_ < kept_.size()) {
        const std::size_t n = kept_.size() - head_;
        out.append(kept_, head_, n);
        kept_.clear();
        head_ = 0;
        return n;
    }
    if (!readable(wait_ms)) return 0;
    // A terminal hands over a few kilobytes per read; `out` grows
    // geometrically, so a long paste costs time in proportion to its size.
    char chunk[32 * 1024];
    const std::size_t n = read_some(fd_, chunk, sizeof chunk);
    out.append(chunk, n);
    return n;
}

std::string FdReader::take_buffered() {
    std::string bytes = kept_.substr(head_);
    kept_.clear();
    head_ = 0;
    return bytes;
}

void FdReader::unread(std::string_view bytes) {
    kept_.erase(0, head_);
    kept_.insert(0, bytes);
    head_ = 0;
}

Terminal::RunClaim::RunClaim() {
    if (g_claimed.exchange(true)) throw std::runtime_error(kRunBusyMessage);
}

Terminal::RunClaim::~RunClaim() {
    g_claimed.store(false);
}

Terminal::WakePipe::~WakePipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
}

Terminal::Terminal(SignalCheck check, int in, int out)
    : in_(in), out_(out), reader_(in), check_(std::move(check)) {
    if (::isatty(in_) == 0) {
        errno = ENOTTY;
        throw_os_error("stdin is not a TTY");
    }
    if (::tcgetattr(in_, &saved_) != 0) throw_os_error("tcgetattr");
    raw_ = saved_;
    raw_.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw_.c_oflag &= ~OPOST;
    raw_.c_cflag |= CS8;
    raw_.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_os_error("pipe");
    wake_.read_end = fds[0];
    wake_.write_end = fds[1];
    if (::tcsetattr(in_, TCSADRAIN, &raw_) != 0) throw_os_error("tcsetattr(raw)");

    g_run.saved = saved_;
    g_run.out.store(out_);
    g_run.wake_fd.store(wake_.write_end);
    g_run.rows_below.store(0);
    g_run.left.store(false);
    g_run.resized.store(false);
    g_run.continued.store(false);
    g_run.signalled.store(false);
    g_run.raw.store(true);
    g_run.in.store(in_);
    install_handlers();

    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(leave_at_exit); });
    write_quietly(kBracketedPasteOn, out_);

    const std::lock_guard lock(g_leftover_mutex);
    if (!g_leftover.bytes.empty() && g_leftover.terminal == identity(in_)) {
        reader_.unread(g_leftover.bytes);
    }
    g_leftover = {};
}

Terminal::~Terminal() {
    {
        const std::lock_guard lock(g_leftover_mutex);
        g_leftover = {identity(in_), reader_.take_buffered()};
    }
    // The frame is finished (or abandoned on an error): a signal from here on
    // has no frame to leave. Bracketed paste goes off before the attributes
    // come back.
    g_run.left.store(true);
    if (g_run.raw.load()) write_quietly(kBracketedPasteOff, out_);
    // Nothing is left to do when the terminal refuses: it may be gone.
    if (g_run.raw.exchange(false)) ::tcsetattr(in_, TCSADRAIN, &saved_);
    restore_handlers();
    g_run.in.store(-1);
    g_run.wake_fd.store(-1);
}

void Terminal::set_rows_below_cursor(std::size_t rows) {
    g_run.rows_below.store(static_cast<int>(std::min<std::size_t>(rows, 1 << 20)));
}

bool Terminal::take_back() {
    g_run.continued.store(false);
    bool redraw = g_run.left.exchange(false);
    termios now{};
    // A shell that took the terminal while the process was stopped has
    // written to it and set its own modes.
    if (::tcgetattr(in_, &now) == 0 && !same_mode(now, raw_)) redraw = true;
    // In the background this stops the process (SIGTTOU) until it is brought
    // to the foreground.
    while (::tcsetattr(in_, TCSADRAIN, &raw_) != 0 && errno == EINTR) {
    }
    g_run.raw.store(true);
    // Giving the terminal away turned bracketed paste off.
    write_quietly(kBracketedPasteOn, out_);
    return redraw;
}

namespace {

// What SIGTSTP does during a run.
enum class StopAction { Default, Ignored, Handled };

StopAction stop_action_now() {
    struct sigaction current {};
    if (::sigaction(SIGTSTP, nullptr, &current) != 0) return StopAction::Ignored;
    if ((current.sa_flags & SA_SIGINFO) != 0) return StopAction::Handled;
    if (current.sa_handler == on_stop || current.sa_handler == SIG_DFL) return StopAction::Default;
    return current.sa_handler == SIG_IGN ? StopAction::Ignored : StopAction::Handled;
}

// Stops the process group as the terminal's suspend key would and returns
// once continued, or after the grace time when the group does not stop.
void stop_process_group(int wake_fd) {
    g_run.continued.store(false);
    ::kill(0, SIGTSTP);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
    while (!g_run.continued.load()) {
        const int left = left_until(deadline);
        if (left == 0) break;
        pollfd entry{wake_fd, POLLIN, 0};
        if (::poll(&entry, 1, left) > 0) drain(wake_fd);
    }
}

}  // namespace

bool Terminal::suspend() {
    switch (stop_action_now()) {
        case StopAction::Ignored:
            return false;
        case StopAction::Handled:
            // A handler of the program (which the run's own handler passes
            // the signal on to) decides, through the signal check.
            ::kill(0, SIGTSTP);
            return false;
        case StopAction::Default:
            break;
    }
    leave_terminal();
    stop_process_group(wake_.read_end);
    take_back();
    return true;
}

void Terminal::lend() {
    leave_terminal();
    g_run.continued.store(false);
}

void Terminal::reclaim() {
    take_back();
}

void Terminal::lent_program_stopped() {
    if (g_run.continued.exchange(false)) return;
    switch (stop_action_now()) {
        case StopAction::Ignored:
            return;
        case StopAction::Handled:
            ::kill(0, SIGTSTP);
            return;
        case StopAction::Default:
            break;
    }
    stop_process_group(wake_.read_end);
    g_run.continued.store(false);
}

WaitResult Terminal::wait(int timeout_ms) {
    if (reader_.buffered() > 0) return WaitResult::Input;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (g_run.continued.load() && take_back()) return WaitResult::Resumed;
        if (g_run.resized.exchange(false)) return WaitResult::Resized;
        if (g_run.signalled.exchange(false) && check_ && !check_()) return WaitResult::Stopped;

        pollfd entries[2] = {{in_, POLLIN, 0}, {wake_.read_end, POLLIN, 0}};
        const int n = ::poll(entries, 2, left_until(deadline));
        if (n < 0) {
            if (errno != EINTR) throw_os_error("poll");
            // A handler that is not the run's own (one the program set
            // during the run) interrupted the wait.
            g_run.signalled.store(true);
            continue;
        }
        if (n == 0) return WaitResult::Expired;
        if ((entries[1].revents & POLLIN) != 0) {
            drain(wake_.read_end);
            continue;  // the flags tell what happened
        }
        if ((entries[0].revents & POLLIN) != 0) return WaitResult::Input;
        if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return WaitResult::Hangup;
        }
        if (left_until(deadline) == 0) return WaitResult::Expired;
    }
}

TerminalSize Terminal::size() const {
    winsize ws{};
    if (::ioctl(out_, TIOCGWINSZ, &ws) != 0) return TerminalSize{24, 80};
    TerminalSize size;
    size.rows = ws.ws_row == 0 ? 24 : ws.ws_row;
    size.columns = ws.ws_col == 0 ? 80 : ws.ws_col;
    return size;
}

}  // namespace input
