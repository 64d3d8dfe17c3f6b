#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input/render.h"

namespace {

using input::FrameRenderer;
using input::ScreenFrame;
using Pieces = std::vector<std::string>;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

void set_nonblocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    ASSERT_GE(flags, 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK), 0);
}

// A packet socket pair: every write the renderer makes arrives as one
// message, so the test sees the writes exactly as they were made.
class PieceSink {
  public:
    PieceSink() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        writer_ = std::make_unique<Fd>(fds[0]);
        reader_ = std::make_unique<Fd>(fds[1]);
        set_nonblocking(fds[1], true);
    }
    int fd() const { return writer_->get(); }

    // Every piece written since the last call.
    Pieces take() {
        Pieces out;
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = recv(reader_->get(), buf, sizeof buf, 0);
            if (n < 0) {
                EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
                return out;
            }
            out.emplace_back(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    std::unique_ptr<Fd> writer_, reader_;
};

ScreenFrame frame(std::vector<std::string> rows, std::size_t row, std::size_t col) {
    return ScreenFrame{std::move(rows), row, col};
}

std::string joined(const Pieces& pieces) {
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

// The pieces of one draw or finish arrive in order, all in one write.
void expect_one_write(PieceSink& sink, const Pieces& pieces, const std::string& name = {}) {
    const Pieces written = sink.take();
    EXPECT_EQ(written.size(), 1u) << name;
    EXPECT_EQ(joined(written), joined(pieces)) << name;
}

TEST(FrameRenderer, FirstDrawOfOneRow) {
    PieceSink sink;
    FrameRenderer renderer(sink.fd());
    renderer.draw(frame({"abc"}, 0, 4));
    expect_one_write(sink, {"\r", "abc", "\x1b[K", "\r", "\x1b[4G"});
    EXPECT_EQ(renderer.height(), 1u);
    EXPECT_EQ(renderer.cursor_row(), 0u);
}

TEST(FrameRenderer, RewritesOnlyChangedRowsAcrossFrames) {
    PieceSink sink;
    FrameRenderer renderer(sink.fd());
    struct Step {
        const char* name;
        ScreenFrame frame;
        Pieces expected;
        std::size_t height;
    };
    const std::vector<Step> steps = {
        {"first draw",
         frame({"ab", "cd"}, 1, 3),
         {"\r", "ab", "\x1b[K", "\n\r", "cd", "\x1b[K", "\r", "\x1b[1A", "\x1b[1B", "\x1b[3G"},
         2},
        {"identical redraw",
         frame({"ab", "cd"}, 1, 3),
         {"\r", "\x1b[1A", "\n\r", "\r", "\x1b[1A", "\x1b[1B", "\x1b[3G"},
         2},
        {"one row changes, one is added",
         frame({"ab", "cX", "e"}, 2, 2),
         {"\r", "\x1b[1A", "\n\r", "cX", "\x1b[K", "\n\r", "e", "\x1b[K", "\r", "\x1b[2A",
          "\x1b[2B", "\x1b[2G"},
         3},
        {"shrinking to one row erases the rest",
         frame({"ab"}, 0, 3),
         {"\r", "\x1b[2A", "\n\r", "\x1b[K", "\n\r", "\x1b[K", "\r", "\x1b[2A", "\x1b[3G"},
         1},
        {"a row emptied is only erased",
         frame({"", "x"}, 1, 1),
         {"\r", "\x1b[K", "\n\r", "x", "\x1b[K", "\r", "\x1b[1A", "\x1b[1B", "\x1b[1G"},
         2},
    };
    for (const Step& step : steps) {
        renderer.draw(step.frame);
        expect_one_write(sink, step.expected, step.name);
        EXPECT_EQ(renderer.height(), step.height) << step.name;
        EXPECT_EQ(renderer.cursor_row(), step.frame.cursor_row) << step.name;
    }
}

TEST(FrameRenderer, EmptyFirstRowOnFirstDrawWritesNothingForIt) {
    PieceSink sink;
    FrameRenderer renderer(sink.fd());
    renderer.draw(frame({"", "x"}, 1, 2));
    expect_one_write(sink, {"\r", "\n\r", "x", "\x1b[K", "\r", "\x1b[1A", "\x1b[1B", "\x1b[2G"});
}

TEST(FrameRenderer, FinishMovesBelowTheFrameAndForgetsIt) {
    PieceSink sink;
    FrameRenderer renderer(sink.fd());
    renderer.finish();
    expect_one_write(sink, {"\r\n"});

    renderer.draw(frame({"a", "b", "c"}, 0, 2));
    sink.take();
    renderer.finish();
    expect_one_write(sink, {"\x1b[2B", "\x1b[999G", "\r\n"});
    EXPECT_EQ(renderer.height(), 0u);
    EXPECT_EQ(renderer.cursor_row(), 0u);

    // The next draw starts a new frame on the current line.
    renderer.draw(frame({"a"}, 0, 2));
    expect_one_write(sink, {"\r", "a", "\x1b[K", "\r", "\x1b[2G"});
    renderer.finish();
    expect_one_write(sink, {"\x1b[999G", "\r\n"});
}

std::string error_text(int error) {
    return std::string("write: ") + std::strerror(error);
}

template <typename F>
std::string thrown_message(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(FrameRenderer, BrokenPipeRaisesWriteError) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    read_end.reset();

    FrameRenderer renderer(write_end.get());
    EXPECT_EQ(thrown_message([&] { renderer.draw(frame({"abc"}, 0, 4)); }), error_text(EPIPE));
    EXPECT_EQ(renderer.height(), 0u);
    EXPECT_EQ(thrown_message([&] { renderer.finish(); }), error_text(EPIPE));
    sigaction(SIGPIPE, &old, nullptr);

    Fd read_only(open("/dev/null", O_RDONLY));
    FrameRenderer wrong_mode(read_only.get());
    EXPECT_EQ(thrown_message([&] { wrong_mode.draw(frame({"abc"}, 0, 4)); }), error_text(EBADF));
}

std::string drain(int fd) {
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// A draw that fails half-way keeps the previous frame as the reference: the
// next draw moves up from the old cursor row and compares with the old rows.
TEST(FrameRenderer, FailedDrawKeepsThePreviousFrame) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    ASSERT_GT(fcntl(write_end.get(), F_SETPIPE_SZ, 4096), 0);
    const long capacity = fcntl(write_end.get(), F_GETPIPE_SZ);

    FrameRenderer renderer(write_end.get());
    renderer.draw(frame({"ab", "cd"}, 1, 3));
    drain(read_end.get());

    // The long row fills the pipe part-way through its write; the next write
    // then fails with EAGAIN on the non-blocking descriptor.
    const std::string long_row(static_cast<std::size_t>(capacity) * 2, 'z');
    const ScreenFrame next = frame({"ab", long_row, "e"}, 2, 2);
    EXPECT_EQ(thrown_message([&] { renderer.draw(next); }), error_text(EAGAIN));
    EXPECT_EQ(renderer.height(), 2u);
    EXPECT_EQ(renderer.cursor_row(), 1u);
    while (write(write_end.get(), "f", 1) == 1) {
    }
    EXPECT_EQ(thrown_message([&] { renderer.finish(); }), error_text(EAGAIN));
    EXPECT_EQ(renderer.height(), 2u);

    drain(read_end.get());
    set_nonblocking(write_end.get(), false);
    set_nonblocking(read_end.get(), true);
    const std::string expected =
        "\r\x1b[1A\n\r" + long_row + "\x1b[K\n\re\x1b[K\r\x1b[2A\x1b[2B\x1b[2G";
    std::string received;
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            received += drain(read_end.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_NO_THROW(renderer.draw(next));
    reader.join();
    EXPECT_TRUE(received == expected) << received.size() << " bytes";
    EXPECT_EQ(renderer.height(), 3u);
}

std::atomic<int> signals_seen{0};
extern "C" void count_signal(int) {
    signals_seen.fetch_add(1);
}

// Whether thread `tid` of this process is sleeping in the kernel.
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           line[close_paren + 2] == 'S';
}

// Draws `frame` into a pipe that already holds `prefill` bytes while another
// thread interrupts the blocked writes with a signal (installed without
// SA_RESTART, so write returns early) and reads slowly. Returns what arrived
// after the prefill.
std::string draw_while_interrupted(const ScreenFrame& f, bool prefill, std::size_t want) {
    struct sigaction act {
    }, old{};
    act.sa_handler = count_signal;
    act.sa_flags = 0;
    sigemptyset(&act.sa_mask);
    EXPECT_EQ(sigaction(SIGUSR1, &act, &old), 0);
    signals_seen = 0;

    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    std::size_t filled = 0;
    if (prefill) {
        set_nonblocking(write_end.get(), true);
        const std::string chunk(4096, 'p');
        for (;;) {
            const ssize_t n = write(write_end.get(), chunk.data(), chunk.size());
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        set_nonblocking(write_end.get(), false);
    }

    const pthread_t writer = pthread_self();
    const pid_t writer_tid = gettid();
    std::string received;
    std::thread helper([&] {
        // Interrupt the blocked writer a few times, reading a little after
        // each signal so that some writes complete part-way.
        char buf[3000];
        while (received.size() < filled + want) {
            for (int i = 0; i < 200 && !sleeping(writer_tid); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (sleeping(writer_tid)) pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pollfd ready{read_end.get(), POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) break;
            const ssize_t n = read(read_end.get(), buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
    });
    FrameRenderer renderer(write_end.get());
    EXPECT_NO_THROW(renderer.draw(f));
    helper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(signals_seen.load(), 1);
    EXPECT_EQ(received.substr(0, filled), std::string(filled, 'p'));
    return received.substr(filled);
}

TEST(FrameRenderer, WriteBlockedOnAFullPipeIsRepeatedAfterASignal) {
    const std::string received = draw_while_interrupted(frame({"abc"}, 0, 4), true, 11);
    EXPECT_EQ(received, "\rabc\x1b[K\r\x1b[4G");
}

TEST(FrameRenderer, ShortWritesContinueWithTheRemainingBytes) {
    std::string row;
    for (int i = 0; i < 300000; ++i) row += static_cast<char>('a' + i % 26);
    const std::string expected = "\r" + row + "\x1b[K\r\x1b[7G";
    const std::string received = draw_while_interrupted(frame({row}, 0, 7), false, expected.size());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

}  // namespace
