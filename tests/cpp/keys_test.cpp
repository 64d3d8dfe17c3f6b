// Key reader tests, driven through real pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input/keys.h"
#include "input/terminal.h"

namespace {

using input::Key;
using input::KeyEvent;
using namespace std::chrono_literals;

// A pipe whose two ends are closed on destruction.
class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
    ~Pipe() {
        close_write();
        ::close(read_fd_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int read_fd() const { return read_fd_; }
    int write_fd() const { return write_fd_; }

    // Writes the whole burst in one write call.
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(write_fd_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close_write() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }
    // Whether bytes are waiting to be read right now.
    bool has_pending_bytes() const {
        pollfd entry{read_fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
    }

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

KeyEvent ev(Key key) {
    return KeyEvent{key, {}};
}
KeyEvent text(std::string bytes) {
    return KeyEvent{Key::Text, std::move(bytes)};
}

// One key from the pipe's read end, through the reader the terminal uses.
KeyEvent read_key_event(int fd) {
    input::FdReader reader(fd);
    return input::read_key(reader);
}

void expect_event(const KeyEvent& got, const KeyEvent& want, const std::string& context) {
    EXPECT_EQ(static_cast<int>(got.key), static_cast<int>(want.key)) << context;
    EXPECT_EQ(got.text, want.text) << context;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Reads the next event, which must already have its bytes waiting (so that a
// wrong decoding fails the test instead of blocking it).
void expect_next(const Pipe& pipe, const KeyEvent& want, const std::string& context) {
    ASSERT_TRUE(pipe.has_pending_bytes()) << context;
    expect_event(read_key_event(pipe.read_fd()), want, context);
}

// Writes `burst` in one go, reads one event per expected entry, and checks
// that nothing of the burst is left afterwards.
void expect_events(const std::string& burst, const std::vector<KeyEvent>& want) {
    Pipe pipe;
    pipe.write(burst);
    for (std::size_t i = 0; i < want.size(); ++i) {
        expect_next(pipe, want[i], "burst " + hex(burst) + "event " + std::to_string(i));
    }
    EXPECT_FALSE(pipe.has_pending_bytes()) << "burst " << hex(burst);
}

const std::string ESC = "\x1b";

TEST(KeyReader, FirstByteTable) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0x1B) continue;
        KeyEvent want = ev(Key::None);
        std::string burst(1, static_cast<char>(b));
        switch (b) {
            case 0x01:
                want = ev(Key::CtrlA);
                break;
            case 0x03:
                want = ev(Key::CtrlC);
                break;
            case 0x04:
                want = ev(Key::CtrlD);
                break;
            case 0x05:
                want = ev(Key::CtrlE);
                break;
            case 0x08:
                want = ev(Key::CtrlBackspace);
                break;
            case 0x0A:
                want = ev(Key::Enter);
                break;
            case 0x0B:
                want = ev(Key::CtrlK);
                break;
            case 0x0D:
                want = ev(Key::Enter);
                break;
            case 0x0E:
                want = ev(Key::CtrlN);
                break;
            case 0x15:
                want = ev(Key::CtrlU);
                break;
            case 0x16:
                want = ev(Key::CtrlV);
                break;
            case 0x17:
                want = ev(Key::CtrlW);
                break;
            case 0x19:
                want = ev(Key::CtrlY);
                break;
            case 0x1F:
                want = ev(Key::CtrlUnderscore);
                break;
            case 0x1A:
                want = ev(Key::CtrlZ);
                break;
            case 0x7F:
                want = ev(Key::Backspace);
                break;
            default:
                if (b >= 0x20 && b <= 0x7E) want = text(burst);
                if (b >= 0x80) {
                    // Leads announce 2, 3 or 4 bytes; stray bytes stand alone.
                    const int extra = b >= 0xF8   ? 0
                                      : b >= 0xF0 ? 3
                                      : b >= 0xE0 ? 2
                                      : b >= 0xC0 ? 1
                                                  : 0;
                    burst.append(static_cast<std::size_t>(extra), '\x80');
                    want = text(burst);
                }
        }
        expect_events(burst, {want});
    }
}

struct SequenceCase {
    std::string bytes;
    std::vector<KeyEvent> events;
};

TEST(KeyReader, EscapeSequencesInOneBurst) {
    const std::vector<SequenceCase> cases = {
        {ESC + "[A", {ev(Key::Up)}},
        {ESC + "OA", {ev(Key::Up)}},
        {ESC + "[B", {ev(Key::Down)}},
        {ESC + "OB", {ev(Key::Down)}},
        {ESC + "[C", {ev(Key::Right)}},
        {ESC + "OC", {ev(Key::Right)}},
        {ESC + "[D", {ev(Key::Left)}},
        {ESC + "OD", {ev(Key::Left)}},
        {ESC + "[1;5A", {ev(Key::CtrlUp)}},
        {ESC + "[5A", {ev(Key::CtrlUp)}},
        {ESC + "[1;5B", {ev(Key::CtrlDown)}},
        {ESC + "[1;5C", {ev(Key::CtrlRight)}},
        {ESC + "[1;5D", {ev(Key::CtrlLeft)}},
        {ESC + "[H", {ev(Key::Home)}},
        {ESC + "OH", {ev(Key::Home)}},
        {ESC + "[1~", {ev(Key::Home)}},
        {ESC + "[7~", {ev(Key::Home)}},
        {ESC + "[1;5H", {ev(Key::Home)}},
        {ESC + "[F", {ev(Key::End)}},
        {ESC + "OF", {ev(Key::End)}},
        {ESC + "[4~", {ev(Key::End)}},
        {ESC + "[8~", {ev(Key::End)}},
        {ESC + "[1;5F", {ev(Key::End)}},
        {ESC + "[3~", {ev(Key::Delete)}},
        {ESC + "[3;2~", {ev(Key::Delete)}},
        {ESC + "[3;5~", {ev(Key::CtrlDelete)}},
        {ESC + "[127;5u", {ev(Key::CtrlBackspace)}},
        {ESC + "[8;5u", {ev(Key::CtrlBackspace)}},
        {ESC + "\x7f", {ev(Key::AltBackspace)}},
        {ESC + "\x08", {ev(Key::AltBackspace)}},
        {ESC + "[118;5u", {ev(Key::CtrlV)}},
        {ESC + "[86;5u", {ev(Key::CtrlV)}},
        {ESC + "[118;6u", {ev(Key::CtrlShiftV)}},
        {ESC + "[86;6u", {ev(Key::CtrlShiftV)}},
        {ESC + "[47;5u", {ev(Key::CtrlSlash)}},
        {ESC + "[47;6u", {ev(Key::None)}},
        {ESC + "[2~", {ev(Key::None)}},
        {ESC + "[5~", {ev(Key::None)}},
        {ESC + "[6~", {ev(Key::None)}},
        {ESC + "[200~", {ev(Key::None)}},
        {ESC + "[Z", {ev(Key::None)}},
        {ESC + "OP", {ev(Key::None)}},
        // Modifier and ordering corner cases of the "u" reports.
        {ESC + "[118;3u", {ev(Key::CtrlV)}},
        {ESC + "[118u", {ev(Key::None)}},
        {ESC + "[98;5u", {ev(Key::CtrlBackspace)}},
        {ESC + "[1;3D", {ev(Key::Left)}},
        {ESC + "[1;2C", {ev(Key::Right)}},
        // A single byte after ESC: final-byte rules first, else Alt+key text.
        {ESC + "A", {ev(Key::Up)}},
        {ESC + "H", {ev(Key::Home)}},
        {ESC + "F", {ev(Key::End)}},
        {ESC + "u", {text("u")}},
        {ESC + ESC, {text(ESC)}},
        {ESC + "\r", {text("\r")}},
        {ESC + "x", {text("x")}},
        {ESC + "\xC3\xA9", {text("\xC3"), text("\xA9")}},
        // Collection stops after A/B/C/D/u/~; the rest starts the next event.
        {ESC + "[Ax", {ev(Key::Up), text("x")}},
        {ESC + "[3~\x7f", {ev(Key::Delete), ev(Key::Backspace)}},
        // H does not end the collection, so a following byte is swallowed.
        {ESC + "[Hx", {ev(Key::None)}},
        // Continuation bytes are not validated.
        {"\xC3"
         "A",
         {text("\xC3"
               "A")}},
        {"\xE2\x82\xAC", {text("\xE2\x82\xAC")}},
        {"\xF0\x9F\x98\x80", {text("\xF0\x9F\x98\x80")}},
    };
    for (const SequenceCase& c : cases) expect_events(c.bytes, c.events);
}

TEST(KeyReader, EscapeCollectionStopsAtTwentyFiveBytes) {
    std::vector<KeyEvent> want{ev(Key::None)};
    for (int i = 0; i < 6; ++i) want.push_back(text("1"));
    expect_events(ESC + "[" + std::string(30, '1'), want);
}

TEST(KeyReader, LoneEscapeIsNone) {
    expect_events(ESC, {ev(Key::None)});
}

TEST(KeyReader, EscapeBeforeHangUpIsNone) {
    Pipe pipe;
    pipe.write(ESC);
    pipe.close_write();
    expect_event(read_key_event(pipe.read_fd()), ev(Key::None), "ESC then hang-up");
}

TEST(KeyReader, SequenceArrivingAfterTheFirstWindowIsText) {
    Pipe pipe;
    pipe.write(ESC);
    std::thread writer([&] {
        std::this_thread::sleep_for(150ms);
        pipe.write("[A");
    });
    const KeyEvent first = read_key_event(pipe.read_fd());
    writer.join();
    expect_event(first, ev(Key::None), "lone ESC");
    expect_next(pipe, text("["), "late [");
    expect_next(pipe, text("A"), "late A");
}

TEST(KeyReader, PauseInsideSequenceEndsIt) {
    Pipe pipe;
    pipe.write(ESC + "[");
    std::thread writer([&] {
        std::this_thread::sleep_for(150ms);
        pipe.write("A");
    });
    const KeyEvent first = read_key_event(pipe.read_fd());
    writer.join();
    expect_event(first, ev(Key::None), "ESC [");
    expect_next(pipe, text("A"), "late A");
}

TEST(KeyReader, MultiByteCharacterWaitsForItsTail) {
    Pipe pipe;
    pipe.write("\xE2");
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        pipe.write("\x82");
        std::this_thread::sleep_for(100ms);
        pipe.write("\xAC");
    });
    const KeyEvent got = read_key_event(pipe.read_fd());
    writer.join();
    expect_event(got, text("\xE2\x82\xAC"), "euro sign in pieces");
}

TEST(KeyReader, EndOfInputThrowsReadError) {
    for (const std::string& burst : {std::string(), std::string("\xC3"), ESC + "["}) {
        Pipe pipe;
        pipe.write(burst);
        pipe.close_write();
        try {
            // ESC [ followed by a hang-up ends the collection; what remains
            // to be read is nothing, so the next call meets end of input.
            if (burst == ESC + "[") {
                expect_event(read_key_event(pipe.read_fd()), ev(Key::None), "ESC [ hang-up");
            }
            read_key_event(pipe.read_fd());
            ADD_FAILURE() << "no exception for burst " << hex(burst);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "read: " + std::string(std::strerror(EIO)));
        }
    }
}

extern "C" void ignore_signal(int) {}

// Installs a do-nothing SIGUSR1 handler without SA_RESTART, so that a signal
// makes a blocked read or poll fail with EINTR; restores the old one after.
class InterruptingSignal {
  public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(SIGUSR1, &action, &previous_) == 0;
    }
    ~InterruptingSignal() {
        if (installed_) ::sigaction(SIGUSR1, &previous_, nullptr);
    }
    bool installed() const { return installed_; }

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// Runs `body` on a helper thread while the test thread reads one event.
KeyEvent read_while(const Pipe& pipe, const std::function<void(pthread_t)>& body) {
    std::thread helper(body, ::pthread_self());
    try {
        KeyEvent got = read_key_event(pipe.read_fd());
        helper.join();
        return got;
    } catch (...) {
        helper.join();
        throw;
    }
}

TEST(KeyReader, InterruptedReadIsRetried) {
    InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    Pipe pipe;
    const KeyEvent got = read_while(pipe, [&](pthread_t reader) {
        std::this_thread::sleep_for(100ms);
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(100ms);
        pipe.write("x");
    });
    expect_event(got, text("x"), "byte after an interrupted read");
}

TEST(KeyReader, InterruptedEscapeWaitIsRetried) {
    InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    Pipe pipe;
    // The reader blocks for the first byte; once ESC arrives it waits for
    // more, and a stream of signals interrupts that wait again and again.
    const KeyEvent got = read_while(pipe, [&](pthread_t reader) {
        std::this_thread::sleep_for(100ms);
        pipe.write(ESC);
        for (int i = 0; i < 100; ++i) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(500us);
        }
    });
    expect_event(got, ev(Key::None), "lone ESC under signals");
}

// The write helper shares the pipe fixture: it must deliver every byte of a
// write larger than the pipe's buffer and report a failed write by name.
TEST(WriteAll, DeliversLargeWritesCompletely) {
    Pipe pipe;
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    std::string received;
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(pipe.read_fd(), buf, sizeof buf)) > 0) received.append(buf, n);
    });
    input::write_all(data, pipe.write_fd());
    input::write_all("", pipe.write_fd());
    pipe.close_write();
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST(WriteAll, FailureThrowsWriteError) {
    try {
        input::write_all("x", -1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("write: ") + std::strerror(EBADF));
    }
}

}  // namespace
