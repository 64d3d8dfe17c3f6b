// Running a clipboard tool as a child process: feeding it bytes on standard
// input or collecting its standard output, within a time limit.
//
// Signals: Python installs its handlers without SA_RESTART, so every read,
// write, poll and waitpid here is repeated after EINTR. SIGPIPE is blocked in
// the writing thread while the tool's input is written, so a tool that exits
// without reading cannot kill the process whatever the disposition; the write
// then fails with EPIPE and the result is the tool's exit status.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard/runner.h"

namespace clipboard {

namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Keeps a pipe end clear of descriptors 0-2, so that the child's dup2 onto
// standard input or output never finds the descriptor already in place (and
// its close-on-exec flag still set).
int away_from_stdio(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Pipe p{UniqueFd(away_from_stdio(fds[0])), UniqueFd(away_from_stdio(fds[1]))};
    if (!p.read_end.valid() || !p.write_end.valid()) return std::nullopt;
    return p;
}

// The argument list in execvp form, built before fork so the child allocates
// nothing.
std::vector<char*> exec_args(Argv argv) {
    std::vector<char*> args;
    for (const char* arg : argv) {
        if (arg == nullptr) break;
        args.push_back(const_cast<char*>(arg));
    }
    args.push_back(nullptr);
    return args;
}

// Milliseconds left until `deadline`, rounded up, for poll.
int millis_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// What the child does between fork and exec; only async-signal-safe calls.
// `input_fd` becomes standard input (-1: inherited) and `output_fd` standard
// output (-1: /dev/null); standard error always goes to /dev/null.
[[noreturn]] void exec_child(char* const* args, int input_fd, int output_fd, int close_a,
                             int close_b) {
    if (input_fd >= 0) ::dup2(input_fd, STDIN_FILENO);
    if (output_fd >= 0) ::dup2(output_fd, STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        if (output_fd < 0) ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    ::close(close_a);
    ::close(close_b);
    ::execvp(args[0], args);
    ::_exit(127);
}

// A started tool. Whatever path leaves the runner, the child is reaped; one
// still running at that point is killed first.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) kill_and_reap();
    }

    // Waits for the tool to exit until `deadline`; past it the tool is killed.
    // Returns the exit code, or -1 when it was killed or the wait failed.
    int wait_until(Clock::time_point deadline) {
        const UniqueFd pidfd(open_pidfd());
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (r < 0) {
                if (errno == EINTR) continue;
                pid_ = -1;  // not ours to wait for (reaped elsewhere)
                return -1;
            }
            const int left = millis_left(deadline);
            if (left == 0) {
                kill_and_reap();
                return -1;
            }
            if (pidfd.valid()) {
                pollfd p{pidfd.get(), POLLIN, 0};
                ::poll(&p, 1, left);  // an interruption just means another look
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
            }
        }
    }

    void kill_and_reap() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    int open_pidfd() const {
#ifdef SYS_pidfd_open
        return static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#else
        return -1;
#endif
    }

    pid_t pid_;
};

// Blocks SIGPIPE in the calling thread for its lifetime. A SIGPIPE raised by
// the writes meanwhile is consumed before the old mask comes back, unless one
// was already pending before.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t pending;
        was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        active_ = ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &old_mask_) == 0;
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
    ~SigpipeBlocked() {
        if (!active_) return;
        if (raised_ && !was_pending_) {
            const timespec no_wait{};
            while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

    void note_raised() { raised_ = true; }

  private:
    sigset_t sigpipe_;
    sigset_t old_mask_;
    bool was_pending_ = false;
    bool active_ = false;
    bool raised_ = false;
};

enum class Transfer { Complete, Stopped, TimedOut };

// Writes `data` to the non-blocking descriptor `fd` until all is written, the
// reader goes away or an error occurs, or the deadline passes.
Transfer feed(int fd, std::string_view data, Clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Transfer::Stopped;
    SigpipeBlocked sigpipe_blocked;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return Transfer::Stopped;
        if (errno == EINTR) continue;
        if (errno == EPIPE) sigpipe_blocked.note_raised();
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::Stopped;
        const int left = millis_left(deadline);
        if (left == 0) return Transfer::TimedOut;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR) return Transfer::Stopped;
    }
    return Transfer::Complete;
}

// Appends everything readable from `fd` to `out` until end of file, an error,
// or the deadline.
Transfer drain(int fd, std::string& out, Clock::time_point deadline) {
    char chunk[4096];
    for (;;) {
        const int left = millis_left(deadline);
        if (left == 0) return Transfer::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return Transfer::Stopped;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            return Transfer::Complete;
        } else if (errno != EINTR && errno != EAGAIN) {
            return Transfer::Stopped;
        }
    }
}

}  // namespace

int run_with_input(Argv argv, std::string_view data, std::chrono::milliseconds time_limit) {
    if (argv.empty() || argv[0] == nullptr) return -1;
    const auto deadline = Clock::now() + time_limit;
    const std::vector<char*> args = exec_args(argv);
    std::optional<Pipe> pipe = make_pipe();
    if (!pipe) return -1;

    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        exec_child(args.data(), pipe->read_end.get(), -1, pipe->read_end.get(),
                   pipe->write_end.get());
    }
    Child child(pid);
    pipe->read_end.reset();
    const Transfer fed = feed(pipe->write_end.get(), data, deadline);
    pipe->write_end.reset();  // end of file for the tool
    if (fed == Transfer::TimedOut) {
        child.kill_and_reap();
        return -1;
    }
    return child.wait_until(deadline);
}

CommandResult run_capture(Argv argv, std::chrono::milliseconds time_limit) {
    CommandResult result;
    if (argv.empty() || argv[0] == nullptr) return result;
    const auto deadline = Clock::now() + time_limit;
    const std::vector<char*> args = exec_args(argv);
    std::optional<Pipe> pipe = make_pipe();
    if (!pipe) return result;

    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        exec_child(args.data(), -1, pipe->write_end.get(), pipe->read_end.get(),
                   pipe->write_end.get());
    }
    Child child(pid);
    pipe->write_end.reset();
    const Transfer drained = drain(pipe->read_end.get(), result.output, deadline);
    pipe->read_end.reset();
    if (drained == Transfer::TimedOut) {
        child.kill_and_reap();
        return result;
    }
    result.exit_status = child.wait_until(deadline);
    return result;
}

std::string capture_output(Argv argv, std::chrono::milliseconds time_limit) {
    CommandResult result = run_capture(argv, time_limit);
    return result.exit_status == 0 ? std::move(result.output) : std::string();
}

}  // namespace clipboard
