// The process's side of an editing run (see process_signals.h).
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
//   paste and the run's other modes off, saved attributes back; then the process dies of the same
//   signal, so its wait status still says so;
// - SIGTSTP at its default action gives the terminal back the same way, stops
//   the process, and wakes the run when it is continued.
// While the terminal is lent to another program (the user's editor) it is
// given back already: the handlers find nothing to do with it. A deadly
// signal then removes the file kept for it (the editor's temporary file,
// which holds the user's text) and hangs up on the program, as the
// terminal would, so that it does not go on over the shell.
// Signals the program ignores and the faults of its own code (SIGSEGV and
// the like) are left alone. When the run ends, each disposition it replaced
// is put back, unless something else replaced it meanwhile.
//
// Fork. The run, its handlers and the exit hook belong to the process that
// started the run. A child forked during a run (multiprocessing's workers,
// for one) shares the terminal but not the run: the handlers and the exit
// hook do nothing to the terminal outside the run's own process, and the
// child, right after the fork, gets the program's own dispositions back and
// the claim released, so that it may run an editor of its own.
#include "input/terminal/process_signals.h"
#include "input/screen/escapes.h"
#include "input/terminal/raw_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include <utility>

#include "platform/deadline.h"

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
    std::atomic<int> in{-1};      // below 0: no run holds the terminal
    std::atomic<pid_t> owner{0};  // the process of the run
    std::atomic<int> out{-1};
    std::atomic<int> wake_fd{-1};
    std::atomic<bool> left{false};  // the cursor was taken below the frame
    std::atomic<int> rows_below{0};
    std::atomic<bool> resized{false};
    std::atomic<bool> size_notice{false};  // the window size may have changed
    std::atomic<bool> continued{false};
    std::atomic<bool> signalled{false};
    // The bytes that turn the run's other modes off: modes_off[0..length).
    // The length is 0 while the bytes change.
    char modes_off[RunSignals::kMaxModesOff] = {};
    std::atomic<std::size_t> modes_off_length{0};
    std::atomic<bool> woken{false};  // wake_run() was called
};
RunState g_run;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

// What a deadly signal cleans up besides the terminal, while the terminal is
// lent: a file to remove and a program to hang up on. `path` is written
// while `kept_path` is false.
struct LentCleanup {
    char path[4096] = {};
    std::atomic<bool> kept_path{false};
    std::atomic<pid_t> program{0};
};
LentCleanup g_lent;

// Async-signal-safe.
void clean_up_lent() {
    if (g_run.owner.load() != ::getpid()) return;
    const pid_t program = g_lent.program.exchange(0);
    if (program > 0) {
        ::kill(program, SIGHUP);
        ::kill(program, SIGCONT);
    }
    if (g_lent.kept_path.exchange(false)) ::unlink(g_lent.path);
}

// Whether this process is the one whose run holds the terminal (not a child
// forked during the run). Async-signal-safe.
bool run_is_ours() {
    return g_run.owner.load() == ::getpid();
}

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
// below the frame (once; not when the frame was erased and the cursor is
// where it started), bracketed paste and the other modes off, the saved
// attributes back.
// Async-signal-safe: used by the handlers and at process exit.
void leave_terminal(bool frame_erased = false) {
    const int in = g_run.in.load();
    const int out = g_run.out.load();
    if (in < 0 || !run_is_ours()) return;
    if (!g_run.left.exchange(true)) {
        char bytes[64 + RunSignals::kMaxModesOff];
        char* at = put(bytes, esc::kBracketedPasteOff.data());
        const std::size_t modes = g_run.modes_off_length.load();
        for (std::size_t i = 0; i < modes; ++i) *at++ = g_run.modes_off[i];
        const int below = g_run.rows_below.load();
        if (below > 0 && !frame_erased) {
            at = put(at, "\x1b[");
            at = put_number(at, below);
            at = put(at, "B");
        }
        if (!frame_erased) at = put(at, "\r\n");
        const char* from = bytes;
        // A few tries at most: a terminal that takes nothing must not keep
        // a dying process.
        for (int tries = 0; from < at && tries < 8; ++tries) {
            const ssize_t n = ::write(out, from, static_cast<std::size_t>(at - from));
            if (n > 0) from += n;
            if (n < 0 && errno != EINTR && errno != EAGAIN) break;
        }
    }
    RawMode::give_back();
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
    if (signal == SIGWINCH || signal == SIGCONT) g_run.size_notice.store(true);
    const struct sigaction& previous = g_replaced[signal].previous;
    if (is_handler(previous)) {
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            previous.sa_sigaction(signal, info, context);
        } else {
            previous.sa_handler(signal);
        }
        g_run.signalled.store(true);
    }
    // The self-pipe is the run's: a forked child leaves it alone.
    if (run_is_ours()) wake();
    errno = saved_errno;
}

// A deadly signal at its default action: the terminal back, then the same
// signal again with the default action, which takes effect as soon as the
// handler returns (every signal is blocked while it runs).
void on_deadly(int signal) {
    leave_terminal();
    clean_up_lent();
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
    const bool ours = run_is_ours();
    leave_terminal();
    set_default(SIGTSTP);
    ::raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t blocked;
    ::sigprocmask(SIG_UNBLOCK, &stop, &blocked);  // the process stops here
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (!ours) {  // a forked child: the default action stays
        errno = saved_errno;
        return;
    }
    const struct sigaction again = stop_action();
    ::sigaction(SIGTSTP, &again, nullptr);
    g_run.size_notice.store(true);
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
    clean_up_lent();
}

std::atomic<bool> g_claimed{false};

// How long Ctrl+Z waits to be stopped (or to learn that the process group
// does not stop) before it takes the terminal back all the same.
constexpr int kStopGraceMs = 1000;

struct CarriedOver {
    TerminalIdentity terminal{};
    std::string bytes;
};
std::mutex g_carried_mutex;
CarriedOver g_carried;

// The carried-over bytes stay usable in a child forked while another thread
// held their lock.
void lock_carried() {
    g_carried_mutex.lock();
}
void unlock_carried() {
    g_carried_mutex.unlock();
}

// In a child forked during a run: the run stays the parent's. The threads of
// the run are not in the child; its handlers give way to the program's own
// dispositions, and the claim is free for a run of the child's own.
void release_run_in_child() {
    unlock_carried();
    if (g_run.in.load() >= 0) {
        g_run.in.store(-1);
        g_run.wake_fd.store(-1);
        RawMode::forget_in_child();
        restore_handlers();
    }
    g_claimed.store(false);
}

}  // namespace

TerminalIdentity terminal_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_rdev, st.st_ino};
}

void wake_run() {
    g_run.woken.store(true);
    wake();
}

RunClaim::RunClaim() {
    if (g_claimed.exchange(true)) throw std::runtime_error(kRunBusyMessage);
}

RunClaim::~RunClaim() {
    g_claimed.store(false);
}

void carry_over(int fd, std::string bytes) {
    const std::lock_guard lock(g_carried_mutex);
    g_carried = {terminal_identity(fd), std::move(bytes)};
}

std::string take_carried_over(int fd) {
    const std::lock_guard lock(g_carried_mutex);
    std::string bytes;
    if (!g_carried.bytes.empty() && g_carried.terminal == terminal_identity(fd)) {
        bytes = std::move(g_carried.bytes);
    }
    g_carried = {};
    return bytes;
}

RunSignals::RunSignals(int in, int out) : in_(in), out_(out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
    }
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
}

void RunSignals::start() {
    g_run.out.store(out_);
    g_run.wake_fd.store(wake_write_.get());
    g_run.rows_below.store(0);
    g_run.left.store(false);
    g_run.resized.store(false);
    g_run.size_notice.store(false);
    g_run.continued.store(false);
    g_run.signalled.store(false);
    g_run.modes_off_length.store(0);
    g_run.woken.store(false);
    g_run.owner.store(::getpid());
    g_run.in.store(in_);
    install_handlers();
    started_ = true;

    static std::once_flag at_exit;
    std::call_once(at_exit, [] {
        std::atexit(leave_at_exit);
        ::pthread_atfork(lock_carried, unlock_carried, release_run_in_child);
    });
}

RunSignals::~RunSignals() {
    if (!started_) return;
    restore_handlers();
    g_run.in.store(-1);
    g_run.wake_fd.store(-1);
}

void RunSignals::drain() const {
    char bytes[64];
    while (::read(wake_read_.get(), bytes, sizeof bytes) > 0) {
    }
}

bool RunSignals::continued() const {
    return g_run.continued.load();
}

bool RunSignals::take_resized() {
    return g_run.resized.exchange(false);
}

bool RunSignals::take_signalled() {
    return g_run.signalled.exchange(false);
}

void RunSignals::note_signalled() {
    g_run.signalled.store(true);
}

bool RunSignals::take_woken() {
    return g_run.woken.load(std::memory_order_relaxed) && g_run.woken.exchange(false);
}

bool RunSignals::take_size_notice() {
    // A plain load first: the flag is rarely set, and a load costs less
    // than an exchange on every frame.
    return g_run.size_notice.load(std::memory_order_relaxed) && g_run.size_notice.exchange(false);
}

void RunSignals::set_rows_below_cursor(std::size_t rows) {
    g_run.rows_below.store(static_cast<int>(std::min<std::size_t>(rows, 1 << 20)));
}

bool RunSignals::take_back_frame() {
    g_run.continued.store(false);
    return g_run.left.exchange(false);
}

void RunSignals::frame_finished() {
    g_run.left.store(true);
}

void RunSignals::set_modes_off(std::string_view bytes) {
    const std::size_t length = std::min(bytes.size(), kMaxModesOff);
    g_run.modes_off_length.store(0);
    std::copy_n(bytes.data(), length, g_run.modes_off);
    g_run.modes_off_length.store(length);
}

bool RunSignals::stop_process() {
    struct sigaction current {};
    if (::sigaction(SIGTSTP, nullptr, &current) != 0) return false;
    const bool at_default = (current.sa_flags & SA_SIGINFO) == 0 &&
                            (current.sa_handler == on_stop || current.sa_handler == SIG_DFL);
    if (!at_default) {
        // Ignored: nothing. A handler of the program (which the run's own
        // handler passes the signal on to) decides, through the signal check.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_IGN) {
            ::kill(0, SIGTSTP);
        }
        return false;
    }
    g_run.continued.store(false);
    leave_terminal();
    ::kill(0, SIGTSTP);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
    while (!g_run.continued.load()) {
        const int left = platform::millis_left(deadline);
        if (left == 0) break;
        pollfd entry{wake_read_.get(), POLLIN, 0};
        if (::poll(&entry, 1, left) > 0) drain();
    }
    return true;
}

void RunSignals::lend_terminal(bool frame_erased) {
    leave_terminal(frame_erased);
    g_run.continued.store(false);
}

void keep_while_lent(const char* path) {
    g_lent.kept_path.store(false);
    if (path == nullptr) return;
    const std::size_t length = std::strlen(path);
    if (length < sizeof g_lent.path) {
        std::memcpy(g_lent.path, path, length + 1);
        g_lent.kept_path.store(true);
    }
}

void lent_program(pid_t program) {
    g_lent.program.store(program);
}

void RunSignals::lent_program_stopped() {
    // Stopped together with the program (Ctrl+Z at the terminal stops the
    // whole foreground group) and continued since: the job goes on.
    if (g_run.continued.exchange(false)) return;
    // Else as Ctrl+Z here; the terminal is given back already, so this is
    // only the stop. A continue is not kept for the program's next stop.
    stop_process();
    g_run.continued.store(false);
}

}  // namespace input
