// Raw mode on the terminal of an editing run, with one owner: the
// attributes the run found, the raw ones it applies, and whether they are
// applied now. The Terminal applies and takes them back through it; the
// run's signal handlers, a stop and the process's exit give the found
// attributes back through the same state, so that whichever comes first,
// the others find nothing left to do. One run at a time holds the terminal:
// the state is the process's.
#pragma once

#include <termios.h>

namespace input {

// The raw attributes for a terminal whose attributes are `saved`: keys
// byte by byte, no echo, no signals from keys. Output processing stays on,
// with LF sent as CR LF: a line that another thread prints during the run
// starts at the left edge, never as a staircase. The renderer never counts
// on a line feed keeping the column, and the mappings that would change its
// own bytes go off.
termios raw_attributes(const termios& saved);

// Whether two sets of attributes are the same mode: the flags and the read
// settings.
bool same_mode(const termios& a, const termios& b);

class RawMode {
  public:
    // Reads the attributes of `in` and applies raw mode. Throws "stdin is
    // not a TTY" when `in` is no terminal, "tcgetattr: ..." or
    // "tcsetattr(raw): ..." when the terminal refuses.
    explicit RawMode(int in);
    // release(), if it was not called.
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    // Whether raw mode is applied, by this process (not a child forked
    // during the run).
    bool applied() const;
    // Raw mode again, after a stop or a program the terminal was lent to;
    // true when the terminal's mode was another's meanwhile (a shell's).
    // In the background this stops the process (SIGTTOU) until it is in the
    // foreground again.
    bool reapply();
    // The found attributes back, at once, for the last time; nothing when a
    // handler or a stop gave them back already.
    void release();

    // Async-signal-safe, for the handlers, a stop and the exit: the found
    // attributes back, when raw mode is applied by this process.
    static void give_back();
    // In a child forked during the run: the mode is the parent's.
    static void forget_in_child();

  private:
    int in_;
    termios raw_{};
};

}  // namespace input
