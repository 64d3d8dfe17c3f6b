// The terminal of an editing run: the one place that touches its descriptors
// and the signals that concern them. It holds raw mode, waits for input, a
// window-size change or a signal with a deadline, reads bytes for the key
// decoder, writes, reads the window size, and takes part in job control: it
// suspends on request, takes the terminal back after a stop, and gives it
// back in order when the process is killed or exits during a run.
#pragma once

#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "input/input.h"
#include "input/keys.h"
#include "input/layout.h"

namespace input {

// Throws std::runtime_error("<operation>: <strerror(errno)>").
[[noreturn]] void throw_os_error(const char* operation);

// Writes all of `bytes` to `fd`, continuing after partial writes and
// repeating on EINTR; any other failure throws "write: ...".
void write_all(std::string_view bytes, int fd);

// Bytes from a descriptor. Keys are read one byte per read(), so whatever
// follows a key stays queued for whoever reads next (the program, after the
// run); a paste is read in large chunks, and what came after its end marker
// is kept here, in front of the descriptor, for the next keys. End of input
// throws "read: Input/output error", a failed read or wait "read: ..." or
// "poll: ...".
class FdReader final : public ByteSource {
  public:
    explicit FdReader(int fd) : fd_(fd) {}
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
    std::string kept_;
    std::size_t head_ = 0;  // kept_[head_..] are still to be read
};

// What a second editor run started while one is running throws.
inline constexpr const char* kRunBusyMessage =
    "an editor call is already running in this process; only one can use the terminal at a time";

enum class WaitResult {
    Input,    // bytes to read
    Expired,  // the time ran out
    Resized,  // the window size changed
    Hangup,   // only an error or hang-up is reported: nothing to read
    Resumed,  // raw mode is back after a stop and the screen around the
              // frame is unknown: draw the whole frame again from the cursor
    Stopped,  // the signal check said the run is not to go on
};

class Terminal final : public ByteSource {
  public:
    // Claims the terminal for this run (throws kRunBusyMessage while another
    // run has it), puts the terminal on `in` into raw mode (throws "stdin is
    // not a TTY" when it is none), turns bracketed paste on (on `out`) and
    // installs the run's signal handling; the destructor undoes all of it,
    // on every way out of a run, bracketed paste before the attributes.
    // `check` may be empty: the run then always goes on after a signal.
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
    std::size_t next_chunk(std::string& out, int wait_ms) override {
        return reader_.next_chunk(out, wait_ms);
    }
    void unread(std::string_view bytes) override { reader_.unread(bytes); }
    void write(std::string_view bytes) { write_all(bytes, out_); }

    // The window size, 24x80 when the query fails, 24 rows or 80 columns
    // for a zero.
    TerminalSize size() const;

    // After each frame: how many rows of the frame are below the cursor, so
    // that a signal or the process exit can leave the cursor below it.
    void set_rows_below_cursor(std::size_t rows);

    // Ctrl+Z. With SIGTSTP at its default action: gives the terminal back
    // (cursor below the frame), stops the process group as the terminal's
    // own suspend key would, and takes the terminal back once continued;
    // returns true, the whole frame is to be drawn again. With SIGTSTP
    // ignored: nothing, false. With a handler of the program: sends SIGTSTP to
    // the process group and leaves the rest to that handler, false.
    bool suspend();

    // Lends the terminal to a program run in the foreground meanwhile (the
    // user's editor), as for a stop: the cursor goes below the frame,
    // bracketed paste off, the attributes from before the run back; a signal
    // finds nothing to give back. reclaim() takes it back: raw mode and
    // bracketed paste again; the whole frame is then to be drawn from the
    // cursor.
    void lend();
    void reclaim();
    // The program the terminal is lent to has stopped. When this process was
    // stopped with it (Ctrl+Z at the terminal stops the whole process group)
    // and has been continued since, nothing; else the process group is
    // stopped as Ctrl+Z stops it here, so that the shell takes the job over,
    // and this returns once it is continued (SIGTSTP ignored: at once; a
    // handler of the program: SIGTSTP sent, the rest is the handler's). The
    // caller continues the program afterwards.
    void lent_program_stopped();

  private:
    // Re-applies raw mode after a stop; true when the frame is to be drawn
    // whole (the cursor was taken below it, or someone changed the terminal).
    bool take_back();

    // The process's one editing run: claimed first, given up last.
    struct RunClaim {
        RunClaim();
        ~RunClaim();
        RunClaim(const RunClaim&) = delete;
        RunClaim& operator=(const RunClaim&) = delete;
    };
    // The self-pipe through which the signal handlers wake the wait.
    struct WakePipe {
        int read_end = -1;
        int write_end = -1;
        WakePipe() = default;
        ~WakePipe();
        WakePipe(const WakePipe&) = delete;
        WakePipe& operator=(const WakePipe&) = delete;
    };

    RunClaim claim_;
    int in_;
    int out_;
    FdReader reader_;
    termios saved_{};
    termios raw_{};
    SignalCheck check_;
    WakePipe wake_;
};

}  // namespace input
