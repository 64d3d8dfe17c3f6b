// Running a clipboard tool as a child process in a process group of its own:
// feeding it bytes on standard input or collecting its standard output,
// bounded in time and in size, and cancellable from another thread. The tool
// gets its standard streams and no other descriptor of this process, and a
// run cut short by this process's death (any signal, or an exit while
// another thread runs the tool) ends the tool's whole group with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace clipboard {

// How long one tool run may take before its process group is killed and the
// run fails.
inline constexpr std::chrono::milliseconds tool_time_limit{std::chrono::seconds(10)};

// The most output a read collects; a tool that writes more is killed and the
// read fails.
inline constexpr std::size_t read_size_limit = std::size_t{256} << 20;

// After a read tool has exited successfully, what is still in its output pipe
// is read for this long at most, or until end of file: a process the tool left
// behind may hold the pipe open for good.
inline constexpr std::chrono::milliseconds exit_drain_grace{50};

struct RunLimits {
    std::chrono::milliseconds time = tool_time_limit;
    std::size_t output_size = read_size_limit;
};

// An argument list: the tool's name first, then its arguments.
using Argv = std::span<const char* const>;

// Lets another thread stop a run: once cancel() is called, a run given this
// object kills its tool's process group, reaps the tool and returns.
class Cancellation {
  public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel() noexcept;
    bool requested() const noexcept { return requested_.load(); }
    // Readable once cancelled; -1 when no descriptor could be made (runs then
    // look at requested() every few milliseconds).
    int fd() const noexcept { return fd_; }

  private:
    std::atomic<bool> requested_{false};
    int fd_ = -1;
};

enum class RunEnd {
    Exited,       // `status` is the exit code
    Signalled,    // `status` is the signal that ended the tool (0: how it ended is lost)
    TimedOut,     // past the time limit: the group was killed
    TooLarge,     // more output than the size limit: the group was killed
    OutOfMemory,  // its output could not be stored: the group was killed
    Cancelled,    // cancelled: the group was killed
    NotStarted,   // `status` is the errno of what failed (pipe, fork, exec)
};

struct RunResult {
    RunEnd end = RunEnd::NotStarted;
    int status = 0;
    // What a read tool wrote; kept after a failure too.
    std::string output;

    bool succeeded() const { return end == RunEnd::Exited && status == 0; }
};

// Runs `program` (a path; the clipboard tools are run by their absolute path)
// with the argument list `argv` and `data` on its standard input. Its output
// and errors go to /dev/null.
RunResult run_with_input(const char* program, Argv argv, std::string_view data,
                         const RunLimits& limits = {});

// Runs `program` with `argv` and collects its standard output. Its input is
// /dev/null and its errors go there. The run ends at end of file after the
// tool exited, or `exit_drain_grace` after a successful exit.
RunResult run_capture(const char* program, Argv argv, const RunLimits& limits = {},
                      const Cancellation* cancel = nullptr);

// Why a run failed, as words that follow the tool's name: "exited with status
// 1", "was stopped after 10 s", ...
std::string describe_failure(const RunResult& result, const RunLimits& limits = {});

}  // namespace clipboard
