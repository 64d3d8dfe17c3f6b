// The terminal of an editing run (see terminal.h).
//
// Window-size changes arrive as SIGWINCH. While a run holds the terminal a
// handler writes a byte into a pipe that the wait polls next to the input, so
// a resize wakes the run at once; the handler of the program (if any) still
// runs, and the previous disposition is back when the run ends.
#include "input/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace input {
namespace {

using Clock = std::chrono::steady_clock;

// The write end of the running terminal's wake-up pipe, for the handler.
volatile std::sig_atomic_t g_wake_fd = -1;
struct sigaction g_previous_winch {};

void on_winch(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const int fd = g_wake_fd;
    if (fd >= 0) {
        const char byte = 'W';
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    const struct sigaction& previous = g_previous_winch;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
               previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
    }
    errno = saved_errno;
}

// Milliseconds left until `deadline`, rounded up, at least 0.
int left_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void drain(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

void throw_os_error(const char* operation) {
    // Read errno before building any string, which could change it.
    const int error = errno;
    throw std::runtime_error(std::string(operation) + ": " + std::strerror(error));
}

void write_all(std::string_view bytes, int fd) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_os_error("write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::optional<unsigned char> FdReader::next(int wait_ms) {
    if (wait_ms >= 0) {
        // An error flag without POLLIN counts as nothing to read; a signal
        // resumes the wait with the time that is left.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        while (true) {
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, left_until(deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw_os_error("poll");
            }
            if (ready == 0) return std::nullopt;
            if ((entry.revents & POLLIN) != 0) break;
            return std::nullopt;
        }
    }
    unsigned char byte = 0;
    while (true) {
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        // End of input sets no errno of its own: report it as EIO ("read:
        // Input/output error") rather than with whatever errno happened to
        // hold.
        if (n == 0) errno = EIO;
        throw_os_error("read");
    }
}

Terminal::Terminal(int in, int out) : in_(in), out_(out), reader_(in) {
    if (::isatty(in_) == 0) {
        errno = ENOTTY;
        throw_os_error("stdin is not a TTY");
    }
    if (::tcgetattr(in_, &saved_) != 0) throw_os_error("tcgetattr");
    termios raw = saved_;
    raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_os_error("pipe");
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    if (::tcsetattr(in_, TCSADRAIN, &raw) != 0) {
        ::close(wake_read_);
        ::close(wake_write_);
        throw_os_error("tcsetattr(raw)");
    }

    g_wake_fd = wake_write_;
    struct sigaction action {};
    action.sa_sigaction = on_winch;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, &g_previous_winch);
}

Terminal::~Terminal() {
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
    g_wake_fd = -1;
    ::close(wake_read_);
    ::close(wake_write_);
    // Nothing is left to do when the terminal refuses: it may be gone.
    ::tcsetattr(in_, TCSADRAIN, &saved_);
}

WaitResult Terminal::wait(int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int left = timeout_ms;
    while (true) {
        pollfd entries[2] = {{in_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        const int n = ::poll(entries, 2, left);
        if (n < 0 && errno != EINTR) throw_os_error("poll");
        if (n == 0) return WaitResult::Expired;
        if (n > 0) {
            if ((entries[1].revents & POLLIN) != 0) {
                drain(wake_read_);
                return WaitResult::Resized;
            }
            if ((entries[0].revents & POLLIN) != 0) return WaitResult::Input;
            if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return WaitResult::Hangup;
            }
        }
        left = left_until(deadline);
        if (left == 0) return WaitResult::Expired;
    }
}

TerminalSize Terminal::size() const {
    winsize ws{};
    if (::ioctl(out_, TIOCGWINSZ, &ws) != 0) return TerminalSize{24, 80};
    TerminalSize size;
    size.rows = ws.ws_row == 0 ? 24 : ws.ws_row;
    size.columns = ws.ws_col == 0 ? 80 : ws.ws_col;
    return size;
}

}  // namespace input
