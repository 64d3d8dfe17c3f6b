// The terminal of an editing run: its descriptors and its modes. It holds raw
// mode, bracketed paste and the modes asked of the terminal (modified keys,
// synchronized output), waits for input, a window-size change or a signal
// with a deadline, reads bytes for the key decoder, writes, reads the window
// size, and takes the terminal back after a stop. The process's side of the
// run (the one-run claim, the signal policy, job control, the bytes carried
// over between runs) is in process_signals.h.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "input/features/external_editor.h"
#include "input/input.h"
#include "input/screen/screen.h"
#include "input/session/session_terminal.h"
#include "input/terminal/process_signals.h"
#include "input/terminal/raw_mode.h"
#include "input/text/keys.h"
#include "platform/unique_fd.h"

namespace input {

// Throws std::runtime_error("<operation>: <strerror(errno)>").
[[noreturn]] void throw_os_error(const char* operation);

// Writes all of `bytes` to `fd`, continuing after partial writes, repeating
// on EINTR and waiting for a descriptor that is not blocking to take more
// (EAGAIN); any other failure throws "write: ...".
void write_all(std::string_view bytes, int fd);

// Output after a run: the bytes of a run that its terminal had not taken when
// the run ended (a paused or slow terminal), and text printed above the
// frame too late for the run to write. They are written in order by a
// thread of their own as the terminal takes them, and nothing is dropped
// unless the terminal is gone; a run that starts on the same terminal
// writes them first.
//
// Appends `bytes` to that output. The terminal of the run that is ending
// writes them with its last write (Terminal::write_final); until then they
// wait.
void hand_over_output(std::string_view bytes);
// Whether output of a run still waits for its terminal (or a run's last
// write is under way).
bool run_output_pending();
// Waits until no output of a run waits for its terminal; `keep_waiting` is
// called every few tens of milliseconds, and the wait ends (false) when it
// says false.
bool wait_run_output(const std::function<bool()>& keep_waiting);

// Throws TerminalGone for the terminal named `name` (a descriptor's
// terminal_name()).
[[noreturn]] void throw_terminal_gone(const std::string& name);

// The name of the terminal on `fd` ("/dev/pts/3"), or "the terminal" when it
// has none to tell.
std::string terminal_name(int fd);

// The descriptor a run on the terminal `in` draws on: `out` when it is that
// terminal; else `in` itself when it was opened for writing too (as a
// shell opens a terminal), else the terminal opened anew (owned by `own`).
// Without a way to write to the terminal (or when `in` is no terminal),
// `out` all the same.
int drawing_fd(int in, int out, platform::UniqueFd& own);

// Bytes from a descriptor. Each read takes whatever has arrived (a burst of
// keys in one system call, a paste in large chunks); what follows the byte
// asked for is kept here, in front of the descriptor, for the next keys. End
// of input and EIO (a terminal that was hung up) throw TerminalGone naming
// `name`, a failed read or wait "read: ..." or "poll: ...".
class FdReader final : public ByteSource {
  public:
    explicit FdReader(int fd, std::string name = "the terminal")
        : fd_(fd), name_(std::move(name)) {}
    std::optional<unsigned char> next(int wait_ms) override;
    std::size_t next_chunk(std::string& out, int wait_ms) override;
    void unread(std::string_view bytes) override;
    // Bytes put back and not read again yet.
    std::size_t buffered() const { return kept_.size() - head_; }
    // Takes those bytes out.
    std::string take_buffered();

  private:
    // Waits up to `wait_ms` (negative: no limit) for the descriptor to be
    // readable; false when the time ran out or only an error or hang-up is
    // reported.
    bool readable(int wait_ms) const;

    int fd_;
    std::string name_;
    std::string kept_;
    std::size_t head_ = 0;  // kept_[head_..] are still to be read
};

// What a terminal can do beyond the basics, as its answers told.
struct TerminalFeatures {
    bool answered = false;             // the device attributes came: the rest is known
    bool keyboard_protocol = false;    // the progressive keyboard protocol
    bool synchronized_output = false;  // mode 2026
};

// The modes a run asks of the terminal besides raw mode and bracketed paste,
// decided from the terminal's answers, never from its name:
// - modified keys, so that Shift+Enter and Ctrl+Enter differ from Enter:
//   the progressive keyboard protocol with its disambiguate flag where the
//   terminal answers the protocol's query before its device attributes,
//   else (the device attributes alone answered) modifyOtherKeys 2, which
//   xterm and tmux (with its extended-keys option) understand; a terminal
//   that answers nothing is left as it is;
// - synchronized output where the terminal reports mode 2026.
// The queries go out with the first frame and nothing waits for their
// answers: they are taken as they come, in order with the keys (a terminal
// answers in the order asked, and every terminal answers the device
// attributes, which are asked last). Pure: it says what to write.
class ModeRequests {
  public:
    explicit ModeRequests(TerminalFeatures known = {}) : features_(known) {}

    // What a run writes at its start: the modes when the terminal's
    // features are known, else the queries.
    std::string start() const;
    // Takes a report; returns the bytes to write: the modes, once the
    // answers are complete, else nothing.
    std::string take(const TerminalReport& report);
    // The bytes that turn the modes on (again, after a stop), and off.
    std::string on() const;
    std::string off() const;

    const TerminalFeatures& features() const { return features_; }

  private:
    TerminalFeatures features_;
    // What came before the attributes: the keyboard flags, mode 2026.
    bool flags_answered_ = false;
    bool synchronized_answered_ = false;
};

enum class WaitResult {
    Input,    // bytes to read
    Expired,  // the time ran out
    Resized,  // the window size changed
    Hangup,   // only an error or hang-up is reported: nothing to read
    Resumed,  // raw mode is back after a stop and the screen around the
              // frame is unknown: draw the whole frame again from the cursor
    Stopped,  // the signal check said the run is not to go on
    Woken,    // wake_run() was called (text to print above the frame)
};

enum class WriteResult {
    Written,  // every byte is with the terminal
    Expired,  // the deadline came first
    Stopped,  // the signal check said the run is not to go on
};

class Terminal final : public ByteSource, public SessionTerminal {
  public:
    // Claims the terminal for this run (throws kRunBusyMessage while another
    // run has it), puts the terminal on `in` into raw mode (throws "stdin is
    // not a TTY" when it is none), turns bracketed paste on and
    // installs the run's signal handling, and asks for the modes of
    // ModeRequests; the destructor undoes all of it, on every way out of a
    // run, bracketed paste and the modes before the attributes.
    // `check` may be empty: the run then always goes on after a signal.
    // The run draws on `out` when it is the terminal of `in`; otherwise
    // (standard output redirected to a file or a pipe) on the terminal of
    // `in` itself, so nothing of the editor reaches `out`.
    // Bytes read ahead and not used by a run are read first by the next run
    // on the same terminal.
    explicit Terminal(SignalCheck check = {}, int in = 0, int out = 1);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Waits up to `timeout_ms` (at least 0) for input, a size change or the
    // end of a stop. After a signal it asks the signal check, and then
    // resumes the wait with the time that is left.
    WaitResult wait(int timeout_ms);

    std::optional<unsigned char> next(int wait_ms) override { return reader_.next(wait_ms); }
    // Whether bytes already read wait for the key decoder: keys that came
    // together, to be applied before the next frame.
    bool has_read_ahead() const { return reader_.buffered() > 0; }
    std::size_t next_chunk(std::string& out, int wait_ms) override {
        return reader_.next_chunk(out, wait_ms);
    }
    void unread(std::string_view bytes) override { reader_.unread(bytes); }

    // Writes `bytes`, after whatever an earlier write left unsent. While the
    // terminal takes nothing (a paused or slow terminal, a full output
    // buffer) the write waits as wait() does: a signal is put to the signal
    // check, and `deadline` (the run's idle timeout) ends the wait. The bytes
    // not written then stay for the next write. A write to a terminal
    // that was hung up throws TerminalGone, another failed write "write: ...".
    WriteResult write(std::string_view bytes, std::chrono::steady_clock::time_point deadline =
                                                  std::chrono::steady_clock::time_point::max());
    // The last bytes of a run (after an earlier write stopped or expired as
    // well), after the output handed over so far (hand_over_output): waits
    // for the terminal at most a short grace period, and less when a signal
    // comes; what it does not take by then is written after the run, as
    // the terminal takes it (see hand_over_output).
    void write_final(std::string_view bytes);
    // The descriptor the run draws on.
    int out() const { return out_; }
    // For a driver that waits in an event loop: the descriptor read for
    // keys, the one written to (not blocking), the self-pipe that signals
    // and wake_run() make readable, and whether bytes of an earlier write
    // wait for the terminal to take them.
    int in() const { return in_; }
    int write_fd() const { return write_fd_; }
    int wake_fd() const { return signals_.wake_fd(); }
    bool has_unsent() const { return !unsent_.empty(); }
    // Throws TerminalGone naming this terminal.
    [[noreturn]] void throw_gone() const { throw_terminal_gone(name_); }

    // The window size, 24x80 when the query fails, 24 rows or 80 columns
    // for a zero. Asked of the terminal again only after a resize notice
    // (SIGWINCH) or a stop, when the process is in the terminal's foreground
    // process group, which the notices reach; otherwise on every call.
    TerminalSize size();

    // After each frame: how many rows of the frame are below the cursor, so
    // that a signal or the process exit can leave the cursor below it.
    void set_rows_below_cursor(std::size_t rows) override;

    // Ctrl+Z: RunSignals::stop_process, and the terminal taken back once
    // continued; true when the whole frame is to be drawn again.
    bool suspend();

    // An answer or report of the terminal (a TerminalReport key's text):
    // the modes are turned on (with the next write) once the answers are
    // complete.
    void take_report(std::string_view seq) override;
    // Whether frames may be wrapped in synchronized output.
    bool synchronized_output() const override { return modes_.features().synchronized_output; }

    // Lends the terminal to a program run in the foreground meanwhile (the
    // user's editor): RunSignals::lend_terminal. `erase_frame`: the bytes
    // that erase the frame and leave the cursor where it started
    // (FrameRenderer::erase), written first, so that no copy of the frame
    // stays above what comes after; empty: the cursor goes below the frame.
    // reclaim() takes it back: raw mode and bracketed paste again; the
    // whole frame is then to be drawn from the cursor.
    void lend(std::string_view erase_frame = {});
    void reclaim();
    // For the program the terminal is lent to: the terminal's descriptors,
    // and the run's self-pipe, on which a signal the program handles runs
    // its handler at once (the signal check); a check that says not to go
    // on throws RunStopped, which ends the program and the run.
    LentTerminal lent_terminal();
    // The program the terminal is lent to has stopped:
    // RunSignals::lent_program_stopped. The caller continues the program
    // afterwards.
    void lent_program_stopped();

  private:
    // Re-applies raw mode after a stop; true when the frame is to be drawn
    // whole (the cursor was taken below it, or someone changed the terminal).
    bool take_back();
    // Writes `bytes` through the run's own description of the terminal;
    // `checks`: signals are put to the signal check.
    WriteResult send(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                     bool checks);

    RunClaim claim_;  // claimed first, given up last
    int in_;
    std::string name_;               // of the terminal, for the errors that name it
    platform::UniqueFd opened_out_;  // the terminal opened for drawing, if it was
    int out_;                        // the terminal the run draws on
    // A description of the terminal on `out_` of the run's own, not blocking
    // (so that a write never holds the run), or none when it cannot be
    // opened again: the writes then go to `out_` itself.
    platform::UniqueFd own_out_;
    int write_fd_;
    std::string unsent_;  // what a stopped or expired write left
    // unsent_ holds output an earlier run left: until it is written, text
    // printed with no run waits (run_output_pending).
    bool holds_late_ = false;
    FdReader reader_;
    RawMode raw_;  // applied before the handlers start, given back before they stop
    SignalCheck check_;
    RunSignals signals_;
    ModeRequests modes_;
    TerminalSize size_;
    bool size_known_ = false;
    bool notified_ = false;  // resize notices reach the process
};

}  // namespace input
