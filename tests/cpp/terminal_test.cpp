// Tests of the terminal of a run on a pseudo-terminal: one run at a time,
// the signal check after a handled signal, taking the terminal back after a
// stop, raw mode in and out, the window size with its fallbacks, and the
// wait that wakes up for a window-size change without taking the program's
// own handler away.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/terminal/terminal.h"

namespace {

using input::Terminal;
using input::WaitResult;

// The modes asked of the terminal follow its answers, in the order they
// come; the answers come between keys and may come late.
TEST(ModeRequests, FromTheAnswers) {
    using input::ModeRequests;
    const std::string queries = "\x1b[?u\x1b[?2026$p\x1b[c";
    const std::string protocol_on = "\x1b[>1u", protocol_off = "\x1b[<u";
    const std::string mok_on = "\x1b[>4;2m", mok_off = "\x1b[>4m";
    const std::string sync_off = "\x1b[?2026l";
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string written;  // what the answers make the run write
        std::string off;
        bool synchronized;
    };
    const std::vector<Case> cases = {
        {"kitty: flags, 2026, attributes",
         {"[?0u", "[?2026;2$y", "[?62;52c"},
         protocol_on,
         protocol_off + sync_off,
         true},
        {"flags already pushed by the program",
         {"[?1u", "[?62c"},
         protocol_on,
         protocol_off,
         false},
        {"xterm: no flags, 2026 unknown", {"[?2026;0$y", "[?64;1;2;6c"}, mok_on, mok_off, false},
        {"tmux: the attributes alone", {"[?1;2c"}, mok_on, mok_off, false},
        {"2026 permanently set is not switched", {"[?2026;3$y", "[?62c"}, mok_on, mok_off, false},
        {"nothing answered", {}, "", "", false},
        {"flags without attributes (still to come)", {"[?0u", "[?2026;2$y"}, "", "", false},
        {"secondary attributes are not the sentinel", {"[>1;10;0c"}, "", "", false},
        {"flags after the attributes are late: modifyOtherKeys stays",
         {"[?62c", "[?0u"},
         mok_on,
         mok_off,
         false},
        {"a second set of answers changes nothing",
         {"[?62c", "[?0u", "[?2026;2$y", "[?62c"},
         mok_on,
         mok_off,
         false},
        {"cursor reports between the answers",
         {"[3;1R", "[?0u", "[5;7R", "[?62c"},
         protocol_on,
         protocol_off,
         false},
    };
    for (const Case& c : cases) {
        ModeRequests modes;
        EXPECT_EQ(modes.start(), queries) << c.name;
        EXPECT_EQ(modes.on(), "") << c.name;
        std::string written;
        for (const std::string& answer : c.answers)
            written += modes.take(input::terminal_report(answer));
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(modes.off(), c.off) << c.name;
        EXPECT_EQ(modes.on(), c.written) << c.name;
        EXPECT_EQ(modes.features().synchronized_output, c.synchronized) << c.name;
        // A later run on the same terminal asks nothing: the modes at once.
        if (modes.features().answered) {
            const ModeRequests again(modes.features());
            EXPECT_EQ(again.start(), c.written) << c.name;
            EXPECT_EQ(again.off(), c.off) << c.name;
        }
    }
}

class PtyTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
    }
    void TearDown() override {
        close(master_);
        close(slave_);
    }

    termios mode() const {
        termios now{};
        EXPECT_EQ(tcgetattr(slave_, &now), 0);
        return now;
    }
    static bool same(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
               a.c_cflag == b.c_cflag;
    }

    int master_ = -1;
    int slave_ = -1;
    termios cooked_{};
};

TEST_F(PtyTerminal, OneRunAtATime) {
    {
        Terminal first({}, slave_, slave_);
        const termios raw = mode();
        EXPECT_FALSE(same(raw, cooked_));
        try {
            Terminal second({}, slave_, slave_);
            FAIL() << "a second run started";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), input::kRunBusyMessage);
        }
        // The refused run did not touch the terminal of the first.
        EXPECT_TRUE(same(mode(), raw));
    }
    EXPECT_TRUE(same(mode(), cooked_));
    // A run that failed to start gives its claim up too.
    EXPECT_THROW(Terminal({}, -1, -1), std::runtime_error);
    Terminal again({}, slave_, slave_);
}

int g_handled = 0;
void count_signal(int) {
    ++g_handled;
}

TEST_F(PtyTerminal, SignalCheckAfterAHandledSignal) {
    struct sigaction program {};
    program.sa_handler = count_signal;
    sigemptyset(&program.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &program, nullptr), 0);
    int checks = 0;
    bool go_on = true;
    {
        Terminal terminal(
            [&] {
                ++checks;
                return go_on;
            },
            slave_, slave_);
        // The program's handler runs, then the check; the wait goes on.
        raise(SIGUSR1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(terminal.wait(100), WaitResult::Expired);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
        EXPECT_EQ(g_handled, 1);
        EXPECT_EQ(checks, 1);
        // A check that says no ends the wait at once.
        go_on = false;
        raise(SIGUSR1);
        EXPECT_EQ(terminal.wait(10000), WaitResult::Stopped);
        EXPECT_EQ(g_handled, 2);
        EXPECT_EQ(checks, 2);
        // No signal, no check.
        EXPECT_EQ(terminal.wait(10), WaitResult::Expired);
        EXPECT_EQ(checks, 2);
    }
    // The program's disposition is back.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, count_signal);
    signal(SIGUSR1, SIG_DFL);
}

TEST_F(PtyTerminal, ContinuedAfterTheModesChangedTakesTheTerminalBack) {
    Terminal terminal({}, slave_, slave_);
    const termios raw = mode();
    // A shell restored its own modes while the process was stopped.
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked_), 0);
    raise(SIGCONT);
    EXPECT_EQ(terminal.wait(1000), WaitResult::Resumed);
    EXPECT_TRUE(same(mode(), raw));
    // Continued with nothing changed: nothing to draw again.
    raise(SIGCONT);
    EXPECT_EQ(terminal.wait(50), WaitResult::Expired);
}

class Pty {
  public:
    Pty() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        ::close(master_);
        ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void resize(unsigned short rows, unsigned short cols) const {
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = cols;
        ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &ws), 0);
    }
    int master() const { return master_; }
    int slave() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
};

termios attributes(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return t;
}

TEST(Terminal, RawModeLastsExactlyAsLongAsTheTerminal) {
    Pty pty;
    const termios before = attributes(pty.slave());
    {
        Terminal terminal({}, pty.slave(), pty.slave());
        const termios raw = attributes(pty.slave());
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
        // Output processing stays on: a line feed others print returns to
        // the left edge.
        EXPECT_EQ(raw.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR));
    }
    const termios after = attributes(pty.slave());
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(Terminal, RefusesADescriptorThatIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_THROW(Terminal({}, fds[0], fds[1]), std::runtime_error);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Terminal, SizeWithFallbacks) {
    Pty pty;
    Terminal terminal({}, pty.slave(), pty.slave());
    struct Case {
        unsigned short rows, cols;
        int want_rows, want_cols;
    };
    const std::vector<Case> cases = {
        {30, 100, 30, 100}, {0, 0, 24, 80}, {0, 50, 24, 50},
        {12, 0, 12, 80},    {8, 5, 8, 5},  // narrow windows are taken as they are
        {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        pty.resize(c.rows, c.cols);
        const input::TerminalSize size = terminal.size();
        EXPECT_EQ(size.rows, c.want_rows) << c.rows << "x" << c.cols;
        EXPECT_EQ(size.columns, c.want_cols) << c.rows << "x" << c.cols;
    }
}

// Keys that came with the one that ended a run are read in the same call;
// the next run on the same terminal reads them first, a run on another
// terminal does not.
TEST(Terminal, KeysReadAheadGoToTheNextRunOnTheSameTerminal) {
    Pty pty;
    Pty other;
    auto end_a_run_with_keys_after_it = [&] {
        Terminal terminal({}, pty.slave(), pty.slave());
        ASSERT_EQ(::write(pty.master(), "\rnext", 5), 5);
        ASSERT_EQ(terminal.wait(5000), WaitResult::Input);
        EXPECT_EQ(terminal.next(0), std::optional<unsigned char>('\r'));
        EXPECT_TRUE(terminal.has_read_ahead());
    };
    end_a_run_with_keys_after_it();
    {
        Terminal terminal({}, pty.slave(), pty.slave());
        EXPECT_EQ(terminal.wait(0), WaitResult::Input);
        std::string rest;
        EXPECT_EQ(terminal.next_chunk(rest, 0), 4u);
        EXPECT_EQ(rest, "next");
        EXPECT_FALSE(terminal.has_read_ahead());
    }
    end_a_run_with_keys_after_it();
    {
        Terminal terminal({}, other.slave(), other.slave());
        EXPECT_FALSE(terminal.has_read_ahead());
        EXPECT_EQ(terminal.wait(0), WaitResult::Expired);
    }
}

volatile std::sig_atomic_t g_program_saw_winch = 0;
extern "C" void program_handler(int) {
    g_program_saw_winch = 1;
}

TEST(Terminal, AResizeWakesTheWaitAndTheProgramHandlerStillRuns) {
    Pty pty;
    struct sigaction program {};
    program.sa_handler = program_handler;
    sigemptyset(&program.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGWINCH, &program, &saved), 0);
    g_program_saw_winch = 0;
    {
        Terminal terminal({}, pty.slave(), pty.slave());
        EXPECT_EQ(terminal.wait(0), WaitResult::Expired);
        std::raise(SIGWINCH);
        EXPECT_EQ(terminal.wait(5000), WaitResult::Resized);
        EXPECT_EQ(g_program_saw_winch, 1);
        EXPECT_EQ(terminal.wait(0), WaitResult::Expired);  // one change, one wake-up

        ASSERT_EQ(::write(pty.master(), "k", 1), 1);
        EXPECT_EQ(terminal.wait(5000), WaitResult::Input);
        EXPECT_EQ(terminal.next(0), std::optional<unsigned char>('k'));
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, program_handler);  // the program's handler is back
    ASSERT_EQ(::sigaction(SIGWINCH, &saved, nullptr), 0);
}

}  // namespace
