// The process's side of an editing run: the claim that lets one run at a time
// hold the terminal, the bytes one run read and left for the next, and the
// run's signal policy with job control. While a run's `RunSignals` lives, the
// signals that concern the terminal wake the run through a self-pipe, the
// signals that would end the process give the terminal back first, and Ctrl+Z
// stops the process the way the terminal's own suspend key would.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace input {

// What a second editor run started while one is running throws.
inline constexpr const char* kRunBusyMessage =
    "an editor call is already running in this process; only one can use the terminal at a time";

// The process's one editing run: claimed first, given up last. Throws
// kRunBusyMessage while another run holds the claim.
class RunClaim {
  public:
    RunClaim();
    ~RunClaim();
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
};

// Bytes a run read and did not use (keys typed ahead of the key that ended
// it). They cannot be given back to the terminal, so the next run on the
// same terminal reads them first; a run on another terminal drops them.
void carry_over(int fd, std::string bytes);
// Takes the bytes carried over for the terminal on `fd`, if any.
std::string take_carried_over(int fd);

// Which terminal `fd` is (device and inode), the same through every
// descriptor of it; zeros when it cannot be told.
using TerminalIdentity = std::pair<dev_t, ino_t>;
TerminalIdentity terminal_identity(int fd);

// Wakes the run that holds the terminal, if there is one, from any thread:
// its wait returns WaitResult::Woken. Async-signal-safe. The caller makes
// sure the run cannot end meanwhile (its self-pipe would be closed).
void wake_run();

// While the run's terminal is lent to a program (the user's editor): a deadly
// signal that ends the process removes the file at `path` (null: none) and
// hangs up on the program `program` (SIGHUP; 0: none), as the terminal
// going away would. Only the run's own process does so.
void keep_while_lent(const char* path);
void lent_program(pid_t program);

// The signal handling of the run that holds the terminal on `in` and `out`.
// The constructor makes the self-pipe; start() installs the handlers once
// the caller has applied raw mode (RawMode, which the handlers give back).
// The destructor puts back each disposition it replaced, unless something
// else replaced it meanwhile. The handlers only use async-signal-safe calls;
// one run at a time holds the terminal, so their state is global.
class RunSignals {
  public:
    RunSignals(int in, int out);
    ~RunSignals();
    void start();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    // Readable when a handler woke the run; drain() empties it.
    int wake_fd() const { return wake_read_.get(); }
    void drain() const;

    // What happened since last asked. A continue stays pending until the
    // terminal is taken back (take_back_frame).
    bool continued() const;
    bool take_resized();
    bool take_signalled();
    // A handler that is not the run's own interrupted a wait.
    void note_signalled();
    // Whether wake_run() was called since last asked.
    bool take_woken();
    // Whether the window size may have changed since the last call (a
    // SIGWINCH or a continue came).
    bool take_size_notice();

    // The state a handler gives the terminal back from. After each frame:
    // how many rows of the frame are below the cursor.
    void set_rows_below_cursor(std::size_t rows);
    // Raw mode applied again after a stop; true when the cursor had been
    // taken below the frame (the frame is to be drawn whole). Clears the
    // pending continue.
    bool take_back_frame();
    // The run finished its frame: a signal from here on has none to leave.
    void frame_finished();
    // The bytes that turn off the terminal modes the run turned on besides
    // bracketed paste (at most kMaxModesOff), written with it by a handler
    // that gives the terminal back.
    static constexpr std::size_t kMaxModesOff = 32;
    void set_modes_off(std::string_view bytes);

    // Ctrl+Z. With SIGTSTP at its default action: gives the terminal back
    // (cursor below the frame, bracketed paste and the other modes off,
    // saved attributes),
    // stops the process group as the terminal's suspend key would, and
    // returns true once continued (or after a grace period when nothing
    // stops it): the caller takes the terminal back. With SIGTSTP ignored:
    // nothing, false. With a handler of the program: sends SIGTSTP to the
    // process group and leaves the rest to that handler, false.
    bool stop_process();

    // The terminal lent to a program run in the foreground meanwhile (the
    // user's editor): given back as for a stop (cursor below the frame,
    // bracketed paste off, saved attributes), so that a signal finds
    // nothing to give back; a continue from before is forgotten. With
    // `frame_erased` the caller has erased the frame and left the cursor
    // where it started, and there it stays. The caller takes the terminal
    // back with take_back_frame() and raw mode, as after a stop.
    void lend_terminal(bool frame_erased = false);
    // The program the terminal is lent to has stopped. When this process
    // was stopped with it (Ctrl+Z at the terminal stops the whole process
    // group) and has been continued since: nothing. Else stop_process(),
    // with the terminal given back already: the process group stops so that
    // the shell takes the job over, and this returns once continued. The
    // caller continues the program afterwards.
    void lent_program_stopped();

  private:
    int in_;
    int out_;
    platform::UniqueFd wake_read_;
    platform::UniqueFd wake_write_;
    bool started_ = false;
};

}  // namespace input
