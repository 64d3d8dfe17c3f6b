/*
 * Applies raw mode to an editing run's terminal and keeps the attributes it found in one
 * process-wide state, so that the RawMode object, signal handlers, a stop and the exit can each
 * give them back. The constructor writes the saved attributes, then the owning pid, the applied
 * flag and last the descriptor. give_back checks the descriptor and the pid, then clears the
 * applied flag in one exchange, so whichever caller comes first restores and the rest find nothing
 * to do.
 */
#include "input/terminal/raw_mode.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "input/terminal/terminal.h"

namespace input {
namespace {

struct RawState {
    termios saved{};  // written before `in` is published
    // Stored last: a handler that reads a descriptor of 0 or more finds `saved` already written.
    std::atomic<int> in{-1};
    std::atomic<pid_t> owner{0};
    std::atomic<bool> applied{false};
};
RawState g_raw;
// Handlers read these atomics, which is async-signal-safe only when they are lock-free.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

// A child forked during the run has another pid, so it never restores the parent's terminal.
bool ours() {
    return g_raw.owner.load() == ::getpid();
}

}  // namespace

termios raw_attributes(const termios& saved) {
    termios raw = saved;
    raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_oflag &= ~(OCRNL | ONLRET | ONOCR | OLCUC);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

RawMode::RawMode(int in) : in_(in) {
    if (::isatty(in) == 0) {
        errno = ENOTTY;
        throw_os_error("stdin is not a TTY");
    }
    termios saved{};
    if (::tcgetattr(in, &saved) != 0) throw_os_error("tcgetattr");
    raw_ = raw_attributes(saved);
    if (::tcsetattr(in, TCSADRAIN, &raw_) != 0) throw_os_error("tcsetattr(raw)");
    g_raw.saved = saved;
    g_raw.owner.store(::getpid());
    g_raw.applied.store(true);
    g_raw.in.store(in);
}

RawMode::~RawMode() {
    release();
}

bool RawMode::applied() const {
    return g_raw.applied.load() && ours();
}

bool RawMode::reapply() {
    termios now{};
    // True when, for example, a shell turned ICANON back on while the process was stopped.
    const bool changed = ::tcgetattr(in_, &now) == 0 && !same_mode(now, raw_);
    while (::tcsetattr(in_, TCSADRAIN, &raw_) != 0 && errno == EINTR) {
    }
    g_raw.applied.store(true);
    return changed;
}

void RawMode::release() {
    // Nothing is left to do when the terminal refuses: it may be gone.
    give_back();
    g_raw.in.store(-1);
}

void RawMode::give_back() {
    const int in = g_raw.in.load();
    if (in < 0 || !ours()) return;
    // The exchange lets only one of a handler and the destructor restore the attributes.
    if (g_raw.applied.exchange(false)) ::tcsetattr(in, TCSANOW, &g_raw.saved);
}

void RawMode::forget_in_child() {
    g_raw.applied.store(false);
    g_raw.in.store(-1);
}

}  // namespace input
