// Tests of the terminal of a run on a pseudo-terminal: one run at a time,
// the signal check after a handled signal, and taking the terminal back
// after a stop.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>

#include "input/terminal.h"

namespace {

using input::Terminal;
using input::WaitResult;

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

}  // namespace
