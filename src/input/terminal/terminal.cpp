// The terminal of an editing run (see terminal.h).
#include "input/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "input/screen/escapes.h"
#include "platform/deadline.h"

namespace input {
namespace {

using Clock = std::chrono::steady_clock;

// The mode whose report tells whether frames may be wrapped in
// synchronized output (esc::kFeatureQueries asks it).
constexpr unsigned kSynchronizedOutputMode = 2026;

// What the process learnt of the last terminal that answered: a later run
// on it asks nothing and turns the modes on at once.
std::mutex g_features_mutex;
std::pair<TerminalIdentity, TerminalFeatures> g_features;

TerminalFeatures recall_features(int fd) {
    const TerminalIdentity terminal = terminal_identity(fd);
    const std::lock_guard lock(g_features_mutex);
    return g_features.first == terminal ? g_features.second : TerminalFeatures{};
}

void remember_features(int fd, const TerminalFeatures& features) {
    const TerminalIdentity terminal = terminal_identity(fd);
    const std::lock_guard lock(g_features_mutex);
    g_features = {terminal, features};
}

// Whether the process is in the foreground process group of the terminal
// on `fd`, its controlling terminal: then a size change sends it SIGWINCH.
bool in_foreground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group >= 0 && group == ::getpgrp();
}

TerminalSize window_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return TerminalSize{24, 80};
    TerminalSize size;
    size.rows = ws.ws_row == 0 ? 24 : ws.ws_row;
    size.columns = ws.ws_col == 0 ? 80 : ws.ws_col;
    return size;
}

// How long the last bytes of a run wait for a terminal that takes nothing.
constexpr int kFinalWriteGraceMs = 150;

// Waits until `fd` reports `events` (or an error), for as long as it takes;
// repeats on EINTR.
void wait_for(int fd, short events) {
    pollfd entry{fd, events, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) throw_os_error("poll");
    }
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Whether the terminal on `fd` reports a hang-up or an error.
bool hung_up(int fd) {
    const int error = errno;
    pollfd entry{fd, 0, 0};
    const bool gone =
        ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    errno = error;
    return gone;
}

// Reads up to `size` bytes into `into`, at least one; repeats on EINTR, and
// waits on a descriptor that is not blocking (someone else may have made the
// terminal's shared description so). End of input and EIO (what a terminal
// gives once hung up) mean the terminal `name` is gone.
std::size_t read_some(int fd, char* into, std::size_t size, const std::string& name) {
    while (true) {
        const ssize_t n = ::read(fd, into, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && would_block(errno)) {
            wait_for(fd, POLLIN);
            continue;
        }
        if (n == 0 || errno == EIO) throw_terminal_gone(name);
        throw_os_error("read");
    }
}

bool same_terminal(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace

int drawing_fd(int in, int out, platform::UniqueFd& own) {
    if (::isatty(in) == 0 || same_terminal(in, out)) return out;
    const int flags = ::fcntl(in, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return in;
    char name[256];
    if (::ttyname_r(in, name, sizeof name) == 0) {
        own.reset(::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (own.valid()) return own.get();
    }
    return out;
}

std::string terminal_name(int fd) {
    char name[256];
    if (fd >= 0 && ::ttyname_r(fd, name, sizeof name) == 0) return name;
    return "the terminal";
}

void throw_terminal_gone(const std::string& name) {
    throw TerminalGone(name + ": the terminal is gone (hung up or closed): end of input");
}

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
            if (would_block(errno)) {
                wait_for(fd, POLLOUT);
                continue;
            }
            throw_os_error("write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

namespace {

// The terminal on `out` opened again, as a description of the run's own
// that does not block: a write that the terminal cannot take at once then
// returns, and the run waits for it together with signals and deadlines. The
// shared description (and its flags) stays as the program set it. None when
// `out` is no terminal or cannot be opened again.
platform::UniqueFd open_own_description(int out) {
    if (::isatty(out) == 0) return platform::UniqueFd();
    char path[32] = "/proc/self/fd/";
    char* at = path + std::strlen(path);
    char digits[12];
    int count = 0;
    for (int n = out; count == 0 || n > 0; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
    platform::UniqueFd fd(::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat ours {};
    struct stat theirs {};
    // The same terminal, or none.
    if (fd.valid() && (::fstat(fd.get(), &ours) != 0 || ::fstat(out, &theirs) != 0 ||
                       ours.st_rdev != theirs.st_rdev || !S_ISCHR(ours.st_mode))) {
        fd.reset();
    }
    return fd;
}

}  // namespace

// ---- Output after a run (see hand_over_output).

namespace {

// Bytes written at a time by the writer of the output after a run.
constexpr std::size_t kLateChunk = 64 * 1024;
// How long the writer waits for room before it looks again whether a new
// run took the bytes over.
constexpr int kLatePollMs = 50;
// How long a new run waits for a write of the writer under way.
constexpr auto kLateTakeWait = std::chrono::milliseconds(200);
constexpr auto kLateCheck = std::chrono::milliseconds(50);

struct LateOutput {
    std::mutex mutex;
    std::condition_variable changed;
    std::string bytes;      // not written yet, in order
    platform::UniqueFd fd;  // the terminal, for the writer thread
    dev_t device = 0;       // which terminal the bytes are for, 0 unknown
    bool writer = false;    // a writer (the thread, or a run's last write) has them
    bool writing = false;   // a write is under way, outside the lock
    // A run took them over and has not written them yet.
    bool held_by_run = false;
};

// Never destroyed: the writer thread may outlive the module's statics.
LateOutput& late() {
    static auto* output = new LateOutput;
    return *output;
}

dev_t device_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

// Writes out the bytes of `output` on its descriptor, whenever the terminal
// takes them, until none are left, a run took them over, or the terminal is
// gone.
void write_late_output(LateOutput& output) {
    std::unique_lock lock(output.mutex);
    while (!output.bytes.empty() && output.fd.valid()) {
        const std::size_t size = std::min(output.bytes.size(), kLateChunk);
        const std::string chunk = output.bytes.substr(0, size);
        const int fd = output.fd.get();
        output.writing = true;
        lock.unlock();
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        const int error = errno;
        lock.lock();
        output.writing = false;
        if (n > 0) {
            output.bytes.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && error != EINTR && !would_block(error)) {
            output.bytes.clear();  // gone
        } else {
            output.changed.notify_all();
            lock.unlock();
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, kLatePollMs);
            lock.lock();
        }
        output.changed.notify_all();
    }
    output.fd.reset();
    output.writer = false;
    output.changed.notify_all();
}

// The bytes left for the terminal on `fd`, taken over by a run that starts
// there.
std::string take_late_output(int fd) {
    LateOutput& output = late();
    std::unique_lock lock(output.mutex);
    output.changed.wait_for(lock, kLateTakeWait, [&] { return !output.writing; });
    if (output.writing || output.bytes.empty()) return {};
    if (output.device != 0 && output.device != device_of(fd)) return {};
    std::string bytes = std::exchange(output.bytes, std::string());
    output.held_by_run = true;
    output.changed.notify_all();
    return bytes;
}

// The run that took the bytes over has written them (or handed what is left
// over again).
void release_late_output() {
    LateOutput& output = late();
    const std::lock_guard lock(output.mutex);
    output.held_by_run = false;
    output.changed.notify_all();
}

}  // namespace

void hand_over_output(std::string_view bytes) {
    LateOutput& output = late();
    const std::lock_guard lock(output.mutex);
    output.bytes.append(bytes);
}

bool run_output_pending() {
    LateOutput& output = late();
    const std::lock_guard lock(output.mutex);
    return !output.bytes.empty() || output.writing || output.held_by_run;
}

bool wait_run_output(const std::function<bool()>& keep_waiting) {
    LateOutput& output = late();
    std::unique_lock lock(output.mutex);
    while (!output.bytes.empty() || output.writing || output.held_by_run) {
        output.changed.wait_for(lock, kLateCheck);
        lock.unlock();
        if (!keep_waiting()) return false;
        lock.lock();
    }
    return true;
}

std::string ModeRequests::start() const {
    return features_.answered ? on() : std::string(esc::kFeatureQueries);
}

std::string ModeRequests::take(const TerminalReport& report) {
    if (features_.answered) return {};
    switch (report.kind) {
        case ReportKind::KeyboardFlags:
            flags_answered_ = true;
            break;
        case ReportKind::ModeReport:
            // 1 set, 2 reset: the terminal has the mode and can switch it.
            if (report.first == kSynchronizedOutputMode &&
                (report.second == 1 || report.second == 2)) {
                synchronized_answered_ = true;
            }
            break;
        case ReportKind::DeviceAttributes:
            features_.answered = true;
            features_.keyboard_protocol = flags_answered_;
            features_.synchronized_output = synchronized_answered_;
            return on();
        case ReportKind::CursorPosition:
        case ReportKind::Status:
            break;
    }
    return {};
}

std::string ModeRequests::on() const {
    if (!features_.answered) return {};
    return std::string(features_.keyboard_protocol ? esc::kKeyboardProtocolOn
                                                   : esc::kModifyOtherKeysOn);
}

std::string ModeRequests::off() const {
    if (!features_.answered) return {};
    std::string bytes(features_.keyboard_protocol ? esc::kKeyboardProtocolOff
                                                  : esc::kModifyOtherKeysOff);
    if (features_.synchronized_output) bytes += esc::kSynchronizedEnd;
    return bytes;
}

bool FdReader::readable(int wait_ms) const {
    if (wait_ms < 0) return true;  // the read itself waits
    // An error flag without POLLIN counts as nothing to read; a signal
    // resumes the wait with the time that is left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, platform::millis_left(deadline));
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
    // What came with the first byte: the rest of its key, or keys sent
    // together (typed ahead, a key repeat), decoded before the next frame.
    char bytes[4096];
    const std::size_t n = read_some(fd_, bytes, sizeof bytes, name_);
    if (n > 1) kept_.assign(bytes + 1, n - 1);
    return static_cast<unsigned char>(bytes[0]);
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
    const std::size_t n = read_some(fd_, chunk, sizeof chunk, name_);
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

Terminal::Terminal(SignalCheck check, int in, int out)
    : in_(in),
      name_(terminal_name(in)),
      out_(drawing_fd(in, out, opened_out_)),
      own_out_(open_own_description(out_)),
      write_fd_(own_out_.valid() ? own_out_.get() : out_),
      reader_(in, name_),
      raw_(in),
      check_(std::move(check)),
      signals_(in, write_fd_),
      modes_(recall_features(in)) {
    signals_.start();
    signals_.set_modes_off(modes_.off());
    notified_ = in_foreground(out_);
    // Sent with the first frame, after what an earlier run left unwritten.
    unsent_ = take_late_output(write_fd_);
    holds_late_ = !unsent_.empty();
    unsent_.append(esc::kBracketedPasteOn);
    unsent_.append(modes_.start());
    reader_.unread(take_carried_over(in_));
}

Terminal::~Terminal() {
    carry_over(in_, reader_.take_buffered());
    // The frame is finished (or abandoned on an error): a signal from here on
    // has no frame to leave. Bracketed paste goes off before the attributes
    // come back, and the attributes before the signal dispositions.
    signals_.frame_finished();
    // Text printed too late for the run goes out with the last bytes.
    try {
        write_final(raw_.applied() ? std::string(esc::kBracketedPasteOff) + modes_.off()
                                   : std::string());
    } catch (const std::exception&) {
        // A terminal that cannot be written to is gone.
    }
    if (modes_.features().answered) remember_features(in_, modes_.features());
    // Nothing is left to do when the terminal refuses: it may be gone. What
    // was written went through output processing already: the attributes
    // need not wait for a terminal that may not be reading.
    raw_.release();
}

WriteResult Terminal::write(std::string_view bytes, Clock::time_point deadline) {
    if (unsent_.empty()) return send(bytes, deadline, true);
    std::string all = std::exchange(unsent_, std::string());
    all.append(bytes);
    const WriteResult result = send(all, deadline, true);
    if (holds_late_ && result == WriteResult::Written) {
        holds_late_ = false;
        release_late_output();
    }
    return result;
}

void Terminal::write_final(std::string_view bytes) {
    LateOutput& output = late();
    std::unique_lock lock(output.mutex);
    output.bytes.append(std::exchange(unsent_, std::string()));
    output.bytes.append(bytes);
    if (holds_late_) {
        holds_late_ = false;
        output.held_by_run = false;
    }
    if (output.writer || output.bytes.empty()) return;
    output.writer = true;
    output.device = device_of(write_fd_);
    // This run writes them now, within the grace period; a signal ends the
    // wait at once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kFinalWriteGraceMs);
    signals_.drain();
    while (!output.bytes.empty()) {
        const std::size_t size = std::min(output.bytes.size(), kLateChunk);
        const std::string chunk = output.bytes.substr(0, size);
        output.writing = true;
        lock.unlock();
        ssize_t n = ::write(write_fd_, chunk.data(), chunk.size());
        const int error = errno;
        bool stop = false;
        if (n < 0 && (error == EINTR || would_block(error))) {
            n = 0;
            if (error == EINTR) stop = true;
            pollfd entries[2] = {{write_fd_, POLLOUT, 0}, {signals_.wake_fd(), POLLIN, 0}};
            const int left = platform::millis_left(deadline);
            const int ready = left == 0 ? 0 : ::poll(entries, 2, left);
            if (ready <= 0 || (entries[1].revents & POLLIN) != 0) stop = true;
        }
        lock.lock();
        output.writing = false;
        if (n < 0) {
            output.bytes.clear();  // the terminal is gone
            break;
        }
        output.bytes.erase(0, static_cast<std::size_t>(n));
        output.changed.notify_all();
        if (stop) break;
    }
    if (!output.bytes.empty()) {
        // The rest goes when the terminal takes it, by a thread of its own
        // (a descriptor of its own too: this one goes with the run).
        output.fd.reset(::fcntl(write_fd_, F_DUPFD_CLOEXEC, 3));
        if (output.fd.valid()) {
            try {
                std::thread([&output] { write_late_output(output); }).detach();
                output.changed.notify_all();
                return;
            } catch (const std::system_error&) {
                output.fd.reset();
            }
        }
        output.bytes.clear();
    }
    output.writer = false;
    output.changed.notify_all();
}

WriteResult Terminal::send(std::string_view bytes, Clock::time_point deadline, bool checks) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            signals_.note_signalled();
        } else if (n < 0 && !would_block(errno)) {
            // A terminal that was hung up refuses writes with EIO, and so
            // does one whose other side is closed; either way it is gone.
            if (errno == EIO || hung_up(in_)) throw_terminal_gone(name_);
            throw_os_error("write");
        }
        // The terminal takes nothing now: wait for room, a signal or the
        // deadline.
        WriteResult result = WriteResult::Written;
        while (result == WriteResult::Written) {
            if (checks && signals_.take_signalled() && check_ && !check_()) {
                result = WriteResult::Stopped;
                break;
            }
            pollfd entries[2] = {{write_fd_, POLLOUT, 0}, {signals_.wake_fd(), POLLIN, 0}};
            const int ready = ::poll(entries, 2, platform::millis_left(deadline));
            if (ready < 0) {
                if (errno != EINTR) throw_os_error("poll");
                signals_.note_signalled();
                continue;
            }
            if (ready == 0) {
                result = WriteResult::Expired;
                break;
            }
            if ((entries[1].revents & POLLIN) != 0) signals_.drain();
            // Room, or an error the next write reports.
            if (entries[0].revents != 0) break;
        }
        if (result != WriteResult::Written) {
            unsent_.assign(bytes);
            return result;
        }
    }
    return WriteResult::Written;
}

void Terminal::set_rows_below_cursor(std::size_t rows) {
    signals_.set_rows_below_cursor(rows);
}

bool Terminal::take_back() {
    bool redraw = signals_.take_back_frame();
    // A shell that took the terminal while the process was stopped has
    // written to it and set its own modes.
    if (raw_.reapply()) redraw = true;
    // The window may have changed while stopped, and the process may have
    // come back in another process group.
    notified_ = in_foreground(out_);
    size_known_ = false;
    // Giving the terminal away turned bracketed paste and the modes off: on
    // again with the next frame.
    unsent_.append(esc::kBracketedPasteOn);
    unsent_.append(modes_.on());
    return redraw;
}

void Terminal::take_report(std::string_view seq) {
    const std::string bytes = modes_.take(terminal_report(seq));
    if (bytes.empty()) return;
    // A signal from here on turns them off again.
    signals_.set_modes_off(modes_.off());
    // Sent with the next frame.
    unsent_.append(bytes);
}

bool Terminal::suspend() {
    if (!signals_.stop_process()) return false;
    take_back();
    return true;
}

void Terminal::lend(std::string_view erase_frame) {
    if (!erase_frame.empty()) {
        write(erase_frame, Clock::now() + std::chrono::milliseconds(kFinalWriteGraceMs));
    }
    signals_.lend_terminal(!erase_frame.empty() && unsent_.empty());
}

LentTerminal Terminal::lent_terminal() {
    LentTerminal lent;
    lent.in = in_;
    lent.out = out_;
    lent.wake_fd = signals_.wake_fd();
    lent.woken = [this] {
        signals_.drain();
        if (signals_.take_signalled() && check_ && !check_()) throw RunStopped();
    };
    return lent;
}

void Terminal::reclaim() {
    take_back();
}

void Terminal::lent_program_stopped() {
    signals_.lent_program_stopped();
}

WaitResult Terminal::wait(int timeout_ms) {
    if (reader_.buffered() > 0) return WaitResult::Input;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (signals_.continued() && take_back()) return WaitResult::Resumed;
        if (signals_.take_resized()) return WaitResult::Resized;
        if (signals_.take_signalled() && check_ && !check_()) return WaitResult::Stopped;
        if (signals_.take_woken()) return WaitResult::Woken;

        pollfd entries[2] = {{in_, POLLIN, 0}, {signals_.wake_fd(), POLLIN, 0}};
        const int n = ::poll(entries, 2, platform::millis_left(deadline));
        if (n < 0) {
            if (errno != EINTR) throw_os_error("poll");
            // A handler that is not the run's own (one the program set
            // during the run) interrupted the wait.
            signals_.note_signalled();
            continue;
        }
        if (n == 0) return WaitResult::Expired;
        if ((entries[1].revents & POLLIN) != 0) {
            signals_.drain();
            continue;  // the flags tell what happened
        }
        if ((entries[0].revents & POLLIN) != 0) return WaitResult::Input;
        if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return WaitResult::Hangup;
        }
        if (platform::millis_left(deadline) == 0) return WaitResult::Expired;
    }
}

TerminalSize Terminal::size() {
    if (signals_.take_size_notice() || !size_known_ || !notified_) {
        size_ = window_size(out_);
        size_known_ = true;
    }
    return size_;
}

}  // namespace input
