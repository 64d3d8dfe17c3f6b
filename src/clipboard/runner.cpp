// Running a clipboard tool as a child process.
//
// Each tool runs in a process group of its own, so that a tool that has to be
// stopped (time limit, size limit, cancellation, failure) is stopped with
// everything it started. A tool that succeeded is never killed: xclip and xsel
// leave a process behind that serves the selection.
//
// When the program ignores or handles SIGCHLD, a keeper process sits between
// this process and the tool (see ToolProcess), so that the tool's exit status
// still reaches us.
//
// When this process dies in the middle of a run, by any signal or by
// exiting, the tool's whole group ends with it, with no cleanup of ours
// needed: the tool and the keeper get a parent-death signal, and a tool
// started directly is watched by a guard (see GroupGuard).
//
// Signals: Python installs its handlers without SA_RESTART, so every read,
// write, poll and wait here is repeated after EINTR. SIGPIPE is blocked in
// the writing thread while the tool's input is written, so a tool that exits
// without reading cannot kill the process whatever the disposition; the write
// then fails with EPIPE and the result is the tool's exit status.
#include "clipboard/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "platform/unique_fd.h"

namespace clipboard {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks again when there is no descriptor to wait on (no
// pidfd on an old kernel, no eventfd for the cancellation).
constexpr int fallback_tick_ms = 5;

using platform::millis_left;
using platform::UniqueFd;

// Keeps a descriptor clear of 0-2, so that the child's dup2 onto standard
// input or output never finds the descriptor already in place (and its
// close-on-exec flag still set).
int away_from_stdio(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A close-on-exec pipe; errno tells why when there is none.
std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Pipe p{UniqueFd(away_from_stdio(fds[0])), UniqueFd(away_from_stdio(fds[1]))};
    if (!p.read_end.valid() || !p.write_end.valid()) return std::nullopt;
    return p;
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits until one of `fds` (a descriptor of -1 is left out) is ready or
// `until` passes; with `tick`, at most a few milliseconds. An interruption
// by a signal just ends the wait early: callers look at everything again.
void wait_for_any(std::initializer_list<pollfd> fds, Clock::time_point until, bool tick) {
    pollfd set[4];
    nfds_t n = 0;
    for (const pollfd& p : fds) {
        if (p.fd >= 0 && n < std::size(set)) set[n++] = p;
    }
    int timeout = millis_left(until);
    if (tick) timeout = std::min(timeout, fallback_tick_ms);
    ::poll(set, n, timeout);
}

// How a tool ended.
struct ExitState {
    RunEnd end;
    int status;
    bool success() const { return end == RunEnd::Exited && status == 0; }
};

// What the keeper reports, once, when the tool has ended.
struct Report {
    std::int32_t kind;  // one of the constants below
    std::int32_t value;
};
constexpr std::int32_t report_exited = 0;       // value: exit code
constexpr std::int32_t report_signalled = 1;    // value: signal
constexpr std::int32_t report_not_started = 2;  // value: errno of vfork or exec

// The descriptor the keeper reports on.
constexpr int keeper_report_fd = 3;

// What starting a tool needs, prepared beforehand so that the child
// allocates nothing.
struct ToolSetup {
    const char* program;
    char* const* args;
    int stdin_fd;   // the tool's standard input
    int stdout_fd;  // the tool's standard output
    int stderr_fd;  // /dev/null
    pid_t group;    // the group it joins: 0 a new one it leads, -1 the starter's
    pid_t parent;   // the process that starts the tool
};

// Closes every descriptor from `first` on, in a new child before it execs:
// with close_range where the kernel has it, else each one /proc/self/fd
// lists, else every number below the descriptor limit. Async-signal-safe
// (system calls only, the listing read into a buffer on the stack), so it
// also serves the vfork child.
void close_from(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(alignof(struct dirent64)) char listing[4096];
        long n;
        while ((n = ::syscall(SYS_getdents64, dir, listing, sizeof listing)) > 0) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(listing + at);
                at += entry->d_reclen;
                int fd = 0;
                const char* digit = entry->d_name;
                if (*digit == '\0') continue;
                for (; *digit >= '0' && *digit <= '9' && fd < (INT_MAX - 9) / 10; ++digit) {
                    fd = fd * 10 + (*digit - '0');
                }
                if (*digit == '\0' && fd >= first && fd != dir) ::close(fd);
            }
        }
        ::close(dir);
        if (n == 0) return;
    }
    // No /proc: every number up to the limit (bounded, for an unlimited one).
    rlimit limit{};
    rlim_t end = 1 << 16;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) end = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
    for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) ::close(static_cast<int>(fd));
}

// In a new child, with every signal still blocked: every disposition back
// to its default. A stop signal sent to the parent's process group before
// the child left it (Ctrl+Z stops the whole group) is pending here, and
// ignoring it first discards it; otherwise the child would stop in its new
// group, where no continue reaches it, with its parent waiting for it (in
// vfork). Async-signal-safe.
void reset_dispositions() {
    struct sigaction ignore_action {};
    ignore_action.sa_handler = SIG_IGN;
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &ignore_action, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
}

// Starts the tool with vfork: no copy of this process's page tables, and
// the exec's outcome is known when vfork returns. Returns the tool's id, or
// minus the errno of vfork or exec. All signals stay blocked until the child
// has put every disposition back to its default, so no handler of this
// process runs in the child, which shares its memory; the tool starts with
// default dispositions (ignored ones would stay ignored across exec: Python
// ignores SIGPIPE) and nothing blocked.
pid_t start_tool(const ToolSetup& setup) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    volatile int exec_error = 0;
    const pid_t pid = ::vfork();
    if (pid == 0) {
        if (setup.group >= 0) ::setpgid(0, setup.group);
        reset_dispositions();
        // Killed when the thread that started it ends: that thread waits for
        // the tool, so only when the starting process dies. Gone already
        // (the signal would never come): no tool.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != setup.parent) ::_exit(127);
        ::dup2(setup.stdin_fd, STDIN_FILENO);
        ::dup2(setup.stdout_fd, STDOUT_FILENO);
        ::dup2(setup.stderr_fd, STDERR_FILENO);
        // The tool gets its standard streams and nothing else of ours: a
        // descriptor the program opened without close-on-exec (a lock file,
        // a socket) would otherwise stay open for as long as the tool or a
        // server it leaves behind runs.
        close_from(STDERR_FILENO + 1);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(setup.program, setup.args, environ);
        exec_error = errno;
        ::_exit(127);
    }
    const int vfork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return -vfork_error;
    if (exec_error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -exec_error;
    }
    return pid;
}

// The parent-death signal of the keeper and of the guard (see GroupGuard).
constexpr int caller_gone_signal = SIGHUP;

// The process that started this keeper (in the keeper's own memory).
pid_t keeper_caller = 0;

// The keeper's handler of caller_gone_signal: once the caller is gone (the
// keeper has another parent now; a signal from anyone else is ignored), the
// tool's whole group goes, the keeper with it. Without a group of its own
// (never seen) the keeper just ends, and the tool with it (its parent-death
// signal).
void end_kept_group(int) {
    if (::getppid() == keeper_caller) return;
    if (::getpgrp() == ::getpid()) ::kill(0, SIGKILL);
    ::_exit(1);
}

// The keeper: the child that runs between this process (`caller`) and the
// tool (see ToolProcess). It makes the process group, starts the tool,
// reports how it ended, and ends the group if the caller dies first. Only
// async-signal-safe calls, nothing that allocates.
[[noreturn]] void keep_tool(const ToolSetup& tool, int report_fd, pid_t caller) {
    ::setpgid(0, 0);
    // Started with every signal blocked: no handler of the program (which
    // shares nothing with this copy but would act on its terminal) runs
    // here. SIGCHLD at its default lets it wait for the tool.
    reset_dispositions();
    // The parent-death signal comes when the thread that cloned the keeper
    // ends; that thread waits for the run, so it comes when the caller
    // dies. A caller gone already is not waited for.
    keeper_caller = caller;
    struct sigaction caller_gone {};
    caller_gone.sa_handler = end_kept_group;
    sigfillset(&caller_gone.sa_mask);
    caller_gone.sa_flags = SA_RESTART;
    ::sigaction(caller_gone_signal, &caller_gone, nullptr);
    ::prctl(PR_SET_PDEATHSIG, caller_gone_signal);
    end_kept_group(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // The tool's descriptors 0-2, the report pipe on 3 (closed in the tool
    // by its exec), and nothing else: the caller's other descriptors would
    // otherwise stay open in the keeper for as long as the tool runs.
    ::dup2(tool.stdin_fd, STDIN_FILENO);
    ::dup2(tool.stdout_fd, STDOUT_FILENO);
    ::dup2(tool.stderr_fd, STDERR_FILENO);
    if (report_fd != keeper_report_fd) ::dup2(report_fd, keeper_report_fd);
    ::fcntl(keeper_report_fd, F_SETFD, FD_CLOEXEC);
    close_from(keeper_report_fd + 1);

    const pid_t pid = start_tool(
        {tool.program, tool.args, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, -1, ::getpid()});
    Report report{report_not_started, -pid};
    if (pid > 0) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (waited != pid) {
            report = {report_signalled, 0};
        } else if (WIFEXITED(status)) {
            report = {report_exited, WEXITSTATUS(status)};
        } else {
            report = {report_signalled, WTERMSIG(status)};
        }
    }
    [[maybe_unused]] const ssize_t ignored = ::write(keeper_report_fd, &report, sizeof report);
    ::_exit(0);
}

// Leads the process group of a directly started tool and ends it when this
// process dies.
//
// The tool itself gets SIGKILL as its parent-death signal, but what it started
// (its own children, in its group) does not: something has to live on to kill
// the group. The guard is made before the tool, makes the group and waits; the
// tool joins it, so no moment passes with the tool unguarded. The guard is a
// process cloned with CLONE_VM and CLONE_FILES, so making it copies nothing (a
// copy of a large program would take tens of milliseconds) and it holds no
// descriptor of its own (a copy of a pipe's write end would keep a tool from
// its end of file). It runs on a stack of its own with every signal blocked
// and only makes system calls through syscall(), which touches nothing of this
// process's but errno of the starting thread, and that only when a call fails
// (the kill, once that thread is gone). It waits for its own parent-death
// signal, sent when the thread that cloned it ends (the thread waits for the
// run, so: when this process dies); a signal from anyone else while this
// process lives (its parent is still this process) is waited past. Then it
// kills its group, itself included. After the run the guard is killed and
// reaped; it has no exit signal, so no SIGCHLD handler or waitpid(-1) of the
// program sees it.
class GroupGuard {
  public:
    GroupGuard() = default;
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;
    ~GroupGuard() { stop(); }

    // Starts a guard for `caller` (this process), the leader of a new
    // process group for the tool to join. False when no guard could be
    // made: the tool then leads its own group, and dies with this process,
    // but what it started may not.
    bool start(pid_t caller) {
        void* const area = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (area == MAP_FAILED) return false;
        // The arguments live at the bottom of the guard's own stack area,
        // which stays mapped until the guard is reaped.
        auto* args = new (area) Args{caller, std::uint64_t{1} << (caller_gone_signal - 1)};
        char* const top = static_cast<char*>(area) + stack_size;
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        const int pid = ::clone(&watch, top, CLONE_VM | CLONE_FILES, args);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0) {
            ::munmap(area, stack_size);
            return false;
        }
        pid_ = pid;
        area_ = area;
        // Also from here, so that the group exists before the tool joins.
        if (::setpgid(pid_, pid_) != 0 && ::getpgid(pid_) != pid_) {
            stop();
            return false;
        }
        return true;
    }

    pid_t pid() const { return pid_; }

    // Ends the guard (its work is done) and reaps it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        ::munmap(area_, stack_size);
        pid_ = -1;
    }

  private:
    static constexpr std::size_t stack_size = 64 * 1024;

    struct Args {
        pid_t caller;
        std::uint64_t wanted;  // the kernel's signal set: caller_gone_signal
    };

    // The guard itself: no instrumentation of sanitizers, whose run-time
    // state belongs to the thread whose memory this shares.
    __attribute__((no_sanitize("address", "thread", "undefined"))) static int watch(void* raw) {
        const auto* args = static_cast<const Args*>(raw);
        ::syscall(SYS_setpgid, 0L, 0L);
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, caller_gone_signal, 0L, 0L, 0L);
        while (::syscall(SYS_getppid) == args->caller) {
            ::syscall(SYS_rt_sigtimedwait, &args->wanted, nullptr, nullptr, sizeof args->wanted);
        }
        // The group the guard leads, never the caller's.
        if (::syscall(SYS_getpgid, 0L) == ::syscall(SYS_getpid)) ::syscall(SYS_kill, 0L, SIGKILL);
        return 0;
    }

    pid_t pid_ = -1;
    void* area_ = nullptr;
};

// Whether this process leaves SIGCHLD alone: then a tool's exit status waits
// for us. Ignored (or SA_NOCLDWAIT), the kernel discards it; handled, the
// handler may reap every child.
bool sigchld_at_default() {
    struct sigaction current {};
    return ::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
           (current.sa_flags & SA_NOCLDWAIT) == 0;
}

// A started tool and its process group.
//
// Usually the tool is this process's child, in a group led by a GroupGuard,
// which ends the group if this process dies meanwhile (without a guard, the
// tool leads its group). The tool's end is seen without reaping it
// (WNOWAIT), and the guard is reaped after it: while the leader is unreaped,
// the group's id cannot be reused, so killing the group after a failure
// never hits another one.
//
// When the program ignores or handles SIGCHLD, a keeper process sits in
// between: it is cloned with no exit signal and never execs (an exec would
// give it SIGCHLD again), so the kernel never reaps it by itself and a
// waitpid(-1) in a handler does not see it. The keeper leads the group and
// stays ours to reap; the tool is its child, and it reports the tool's exit
// status through a pipe. It ends the group itself if this process dies.
//
// Whatever path leaves a run, the tool (or keeper) is reaped; one not reaped
// by then is killed with the whole group first.
class ToolProcess {
  public:
    // Starts `program` with `stdin_fd` / `stdout_fd` as its standard input
    // and output (-1: /dev/null). started() tells whether it runs; error()
    // gives the errno when not.
    ToolProcess(const char* program, Argv argv, int stdin_fd, int stdout_fd) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
        args.push_back(nullptr);
        const UniqueFd null_fd(away_from_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
        if (!null_fd.valid()) {
            error_ = errno;
            return;
        }
        const ToolSetup setup{program,
                              args.data(),
                              stdin_fd >= 0 ? stdin_fd : null_fd.get(),
                              stdout_fd >= 0 ? stdout_fd : null_fd.get(),
                              null_fd.get(),
                              0,
                              ::getpid()};
        if (sigchld_at_default()) {
            start_direct(setup);
        } else {
            start_kept(setup);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess() {
        if (pid_ > 0) {
            kill_group();
            reap();
        }
    }

    bool started() const { return pid_ > 0; }
    int error() const { return error_; }
    // Readable once the tool has ended; -1 when there is no such descriptor
    // (no pidfd on an old kernel): then look every few milliseconds.
    int exit_fd() const { return kept_ ? report_.get() : pidfd_.get(); }

    // How the tool ended, once it has.
    std::optional<ExitState> peek_exit() {
        if (!ended_ && pid_ > 0) ended_ = kept_ ? read_report() : look_at_child();
        return ended_;
    }

    void kill_group() {
        ::kill(-group_, SIGKILL);
        ::kill(pid_, SIGKILL);  // in case the group could not be made
    }

    void reap() {
        int status = 0;
        while (::waitpid(pid_, &status, __WALL) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        guard_.stop();
    }

    // Ends a run early: the group is killed and the tool reaped.
    RunResult stop(RunEnd end, RunResult& result) {
        kill_group();
        reap();
        result.end = end;
        result.status = 0;
        return std::move(result);
    }

    // Ends a run on the tool's own end: the group is left alone after a
    // success and killed after a failure.
    RunResult finish(const ExitState& state, RunResult& result) {
        if (pid_ > 0) {
            if (!state.success()) kill_group();
            reap();
        }
        result.end = state.end;
        result.status = state.status;
        return std::move(result);
    }

  private:
    void start_direct(const ToolSetup& setup) {
        // The guard comes first and leads the group the tool joins, so that
        // there is no moment when the tool runs unguarded.
        ToolSetup guarded = setup;
        if (guard_.start(setup.parent)) guarded.group = guard_.pid();
        const pid_t pid = start_tool(guarded);
        if (pid < 0) {
            error_ = -pid;
            guard_.stop();
            return;
        }
        pid_ = pid;
        group_ = guarded.group > 0 ? guarded.group : pid;
#ifdef SYS_pidfd_open
        pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
    }

    void start_kept(const ToolSetup& setup) {
        std::optional<Pipe> report = make_pipe();
        if (!report || !set_nonblocking(report->read_end.get())) {
            error_ = errno;
            return;
        }
        // A fork without an exit signal. All arguments are zero, so their
        // order (which differs between architectures) does not matter.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        const long pid = ::syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
        if (pid == 0) keep_tool(setup, report->write_end.get(), setup.parent);
        const int clone_error = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0) {
            error_ = clone_error;
            return;
        }
        pid_ = static_cast<pid_t>(pid);
        group_ = pid_;
        kept_ = true;
        // Also from here, so that the group exists before any kill of it.
        ::setpgid(pid_, pid_);
        report_ = std::move(report->read_end);
    }

    std::optional<ExitState> look_at_child() {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
                if (info.si_pid != pid_) return std::nullopt;
                if (info.si_code == CLD_EXITED) return ExitState{RunEnd::Exited, info.si_status};
                return ExitState{RunEnd::Signalled, info.si_status};
            }
            if (errno == EINTR) continue;
            // Reaped elsewhere (SIGCHLD was set to be ignored meanwhile): it
            // has ended, how is lost.
            pid_ = -1;
            return ExitState{RunEnd::Signalled, 0};
        }
    }

    std::optional<ExitState> read_report() {
        Report report{};
        ssize_t n;
        while ((n = ::read(report_.get(), &report, sizeof report)) < 0 && errno == EINTR) {
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        if (n != static_cast<ssize_t>(sizeof report)) {
            // The keeper ended without a word: killed by someone else.
            return ExitState{RunEnd::Signalled, 0};
        }
        if (report.kind == report_exited) return ExitState{RunEnd::Exited, report.value};
        if (report.kind == report_signalled) return ExitState{RunEnd::Signalled, report.value};
        return ExitState{RunEnd::NotStarted, report.value};
    }

    pid_t pid_ = -1;
    pid_t group_ = -1;
    int error_ = 0;
    bool kept_ = false;
    UniqueFd pidfd_;    // the tool, when it is our child
    UniqueFd report_;   // the keeper's report, when there is one
    GroupGuard guard_;  // when the tool is our child
    std::optional<ExitState> ended_;
};

RunResult not_started(int error) {
    RunResult result;
    result.end = RunEnd::NotStarted;
    result.status = error;
    return result;
}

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

enum class Taken { Drained, More, EndOfFile, TooLarge, NoMemory };

// Appends what the non-blocking `fd` holds now to `out`: until the pipe is
// empty (Drained), end of file, or 1 MiB read (More), so the caller gets to
// look at its deadline. The string grows at most to `limit`.
Taken take_available(int fd, std::string& out, std::size_t limit) {
    char chunk[1 << 16];
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Taken::Drained : Taken::EndOfFile;
        }
        if (n == 0) return Taken::EndOfFile;
        const auto size = static_cast<std::size_t>(n);
        if (size > limit - out.size()) return Taken::TooLarge;
        try {
            if (out.capacity() - out.size() < size) {
                out.reserve(std::min(limit, std::max(out.size() + size, 2 * out.capacity())));
            }
            out.append(chunk, size);
        } catch (const std::bad_alloc&) {
            return Taken::NoMemory;
        }
    }
    return Taken::More;
}

std::string amount(std::size_t bytes) {
    if (bytes != 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string duration(std::chrono::milliseconds time) {
    if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
    return std::to_string(time.count()) + " ms";
}

}  // namespace

Cancellation::Cancellation() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
    if (fd_ >= 0) ::close(fd_);
}

void Cancellation::cancel() noexcept {
    requested_.store(true);
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, &one, sizeof one);
}

RunResult run_with_input(const char* program, Argv argv, std::string_view data,
                         const RunLimits& limits) {
    if (program == nullptr || argv.empty()) return not_started(EINVAL);
    const auto deadline = Clock::now() + limits.time;
    std::optional<Pipe> pipe = make_pipe();
    if (!pipe) return not_started(errno);
    ToolProcess tool(program, argv, pipe->read_end.get(), -1);
    pipe->read_end.reset();
    if (!tool.started()) return not_started(tool.error());

    RunResult result;
    std::optional<ExitState> exited;
    if (set_nonblocking(pipe->write_end.get())) {
        SigpipeBlocked sigpipe_blocked;
        while (!data.empty()) {
            const ssize_t n = ::write(pipe->write_end.get(), data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE) sigpipe_blocked.note_raised();
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
            // The pipe is full: wait for room, the tool's exit or the limit.
            if ((exited = tool.peek_exit())) break;
            if (Clock::now() >= deadline) return tool.stop(RunEnd::TimedOut, result);
            wait_for_any({{pipe->write_end.get(), POLLOUT, 0}, {tool.exit_fd(), POLLIN, 0}},
                         deadline, tool.exit_fd() < 0);
        }
    }
    pipe->write_end.reset();  // end of file for the tool

    for (;;) {
        if (!exited) exited = tool.peek_exit();
        if (exited) return tool.finish(*exited, result);
        if (Clock::now() >= deadline) return tool.stop(RunEnd::TimedOut, result);
        wait_for_any({{tool.exit_fd(), POLLIN, 0}}, deadline, tool.exit_fd() < 0);
    }
}

RunResult run_capture(const char* program, Argv argv, const RunLimits& limits,
                      const Cancellation* cancel) {
    if (program == nullptr || argv.empty()) return not_started(EINVAL);
    const auto deadline = Clock::now() + limits.time;
    std::optional<Pipe> pipe = make_pipe();
    if (!pipe || !set_nonblocking(pipe->read_end.get())) return not_started(errno);
    ToolProcess tool(program, argv, -1, pipe->write_end.get());
    pipe->write_end.reset();
    if (!tool.started()) return not_started(tool.error());

    RunResult result;
    std::optional<ExitState> exited;
    Clock::time_point drained_by{};
    bool end_of_file = false;
    bool empty = false;  // the last look found the pipe empty
    const int cancel_fd = cancel != nullptr ? cancel->fd() : -1;
    for (;;) {
        // The exit first: then everything the tool wrote is in the pipe.
        if (!exited) {
            exited = tool.peek_exit();
            if (exited && exited->success()) drained_by = Clock::now() + exit_drain_grace;
        }
        if (!end_of_file) {
            switch (take_available(pipe->read_end.get(), result.output, limits.output_size)) {
                case Taken::Drained:
                    empty = true;
                    break;
                case Taken::More:
                    empty = false;
                    break;
                case Taken::EndOfFile:
                    end_of_file = true;
                    break;
                case Taken::TooLarge:
                    return tool.stop(RunEnd::TooLarge, result);
                case Taken::NoMemory:
                    return tool.stop(RunEnd::OutOfMemory, result);
            }
        }
        if (exited) {
            if (!exited->success()) return tool.finish(*exited, result);
            // Whatever still holds the pipe open is not the tool: what is in
            // the pipe when the grace is over is the output.
            if (end_of_file || (empty && Clock::now() >= drained_by)) {
                return tool.finish(*exited, result);
            }
        }
        if (cancel != nullptr && cancel->requested()) return tool.stop(RunEnd::Cancelled, result);
        if (Clock::now() >= deadline) return tool.stop(RunEnd::TimedOut, result);
        if (!empty && !end_of_file) continue;

        const Clock::time_point until = exited ? std::min(deadline, drained_by) : deadline;
        const bool tick = (!exited && tool.exit_fd() < 0) || (cancel != nullptr && cancel_fd < 0);
        wait_for_any({{end_of_file ? -1 : pipe->read_end.get(), POLLIN, 0},
                      {exited ? -1 : tool.exit_fd(), POLLIN, 0},
                      {cancel_fd, POLLIN, 0}},
                     until, tick);
    }
}

std::string describe_failure(const RunResult& result, const RunLimits& limits) {
    switch (result.end) {
        case RunEnd::Exited:
            return "exited with status " + std::to_string(result.status);
        case RunEnd::Signalled:
            if (result.status == 0) return "ended, and its status is lost";
            return "was ended by signal " + std::to_string(result.status);
        case RunEnd::TimedOut:
            return "was stopped after " + duration(limits.time);
        case RunEnd::TooLarge:
            return "was stopped after writing more than " + amount(limits.output_size);
        case RunEnd::OutOfMemory:
            return "was stopped: its output did not fit in memory";
        case RunEnd::Cancelled:
            return "was cancelled";
        case RunEnd::NotStarted:
            return "could not be run: " + std::system_category().message(result.status);
    }
    return "failed";
}

}  // namespace clipboard
