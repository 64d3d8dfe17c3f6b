// The driver of an editing session for an event loop: it never waits. The
// loop watches input_fd() and wake_fd() for reading (and output_fd() for
// writing while wants_write()), and calls on_timer() once delay_ms() has
// passed; each call feeds what happened to the session and writes what the
// session answers, as far as the terminal takes it at once. The terminal
// and the process's signals are held as by the blocking driver, from the
// constructor to the destructor. Signal handlers of the program run in the
// loop as the program's event loop runs them.
#pragma once

#include <string>

#include "input/features/print_above.h"
#include "input/session/editor_call.h"
#include "input/session/session.h"
#include "input/terminal/terminal.h"

namespace input {

class AsyncRun {
  public:
    // Claims the terminal (throws while another run holds it, or when
    // standard input is no terminal) and starts the session.
    explicit AsyncRun(EditorCall& call);
    AsyncRun(const AsyncRun&) = delete;
    AsyncRun& operator=(const AsyncRun&) = delete;

    int input_fd() const { return terminal_.in(); }
    int wake_fd() const { return terminal_.wake_fd(); }
    int output_fd() const { return terminal_.write_fd(); }

    void start();
    // The terminal is readable, or the self-pipe is: whatever came (keys, a
    // resize, a continue, printed text) goes to the session.
    void on_input();
    void on_wake() { on_input(); }
    void on_timer();
    void on_writable();
    // The caller gives the run up: its frame finished where it stands, the
    // terminal's last bytes written. Never throws.
    void cancel() noexcept;

    bool wants_write() const { return terminal_.has_unsent(); }
    // Milliseconds until on_timer() is due; -1 for none.
    long long delay_ms() const;
    // The outcome is ready (the terminal's last answers read too).
    bool done() const { return done_; }
    // The outcome, once done(); the bytes read and not used are left for
    // the next run.
    EditorOutcome outcome();

  private:
    // After each event: the driver's requests, the writes, the end.
    void step();
    void flush();

    Terminal terminal_;
    PrintAboveSlot printed_;
    Session session_;
    int error_reports_ = 0;
    bool final_written_ = false;
    bool done_ = false;
};

}  // namespace input
