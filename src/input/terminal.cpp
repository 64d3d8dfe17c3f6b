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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// Bracketed paste: the terminal marks pasted text with ESC [200~ and ESC
// [201~, so that a paste is one edit and its line breaks are no Enter keys.
constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
constexpr std::string_view kBracketedPasteOff = "\x1b[?2004l";

// For mode switches: a terminal that cannot be written to is gone, and the
// next frame reports that.
void write_quietly(std::string_view bytes, int fd) {
    try {
        write_all(bytes, fd);
    } catch (const std::runtime_error&) {
    }
}

// Bytes that came after a paste's end marker in the same read and that the
// run did not use when it ended: keys typed ahead. They cannot be given back
// to the terminal, so the next run on the same terminal reads them first.
struct Leftover {
    std::pair<dev_t, ino_t> terminal{};
    std::string bytes;
};
std::mutex g_leftover_mutex;
Leftover g_leftover;

std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_rdev, st.st_ino};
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

namespace {

// Reads up to `size` bytes into `into`, at least one; repeats on EINTR.
std::size_t read_some(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, into, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // End of input sets no errno of its own: report it as EIO ("read:
        // Input/output error") rather than with whatever errno happened to
        // hold.
        if (n == 0) errno = EIO;
        throw_os_error("read");
    }
}

}  // namespace

bool FdReader::readable(int wait_ms) const {
    if (wait_ms < 0) return true;  // the read itself waits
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
        return ready > 0 && (entry.revents & POLLIN) != 0;
    }
}

std::optional<unsigned char> FdReader::next(int wait_ms) {
    if (head_ < kept_.size()) {
        const auto byte = static_cast<unsigned char>(kept_[head_++]);
        if (head_ == kept_.size()) {
            kept_.clear();
            head_ = 0;
        }
        return byte;
    }
    if (!readable(wait_ms)) return std::nullopt;
    char byte = 0;
    read_some(fd_, &byte, 1);
    return static_cast<unsigned char>(byte);
}

std::size_t FdReader::next_chunk(std::string& out, int wait_ms) {
    if (head_ < kept_.size()) {
        const std::size_t n = kept_.size() - head_;
        out.append(kept_, head_, n);
        kept_.clear();
        head_ = 0;
        return n;
    }
    if (!readable(wait_ms)) return 0;
    // A terminal hands over a few kilobytes per read; `out` grows
    // geometrically, so a long paste costs time in proportion to its size.
    char chunk[32 * 1024];
    const std::size_t n = read_some(fd_, chunk, sizeof chunk);
    out.append(chunk, n);
    return n;
}

std::string FdReader::take_buffered() {
    std::string bytes = kept_.substr(head_);
    kept_.clear();
    head_ = 0;
    return bytes;
}

void FdReader::unread(std::string_view bytes) {
    kept_.erase(0, head_);
    kept_.insert(0, bytes);
    head_ = 0;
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
    write_quietly(kBracketedPasteOn, out_);

    const std::lock_guard lock(g_leftover_mutex);
    if (!g_leftover.bytes.empty() && g_leftover.terminal == identity(in_)) {
        reader_.unread(g_leftover.bytes);
    }
    g_leftover = {};
}

Terminal::~Terminal() {
    {
        const std::lock_guard lock(g_leftover_mutex);
        g_leftover = {identity(in_), reader_.take_buffered()};
    }
    write_quietly(kBracketedPasteOff, out_);
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
    g_wake_fd = -1;
    ::close(wake_read_);
    ::close(wake_write_);
    // Nothing is left to do when the terminal refuses: it may be gone.
    ::tcsetattr(in_, TCSADRAIN, &saved_);
}

WaitResult Terminal::wait(int timeout_ms) {
    if (reader_.buffered() > 0) return WaitResult::Input;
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
    size.columns = std::max(size.columns, 10);
    return size;
}

}  // namespace input
