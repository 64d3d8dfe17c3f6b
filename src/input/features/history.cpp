// The history store: its line format, and the file discipline that lets
// several processes append to one file at once.
#include "input/features/history.h"
#include "input/text/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace input {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A byte that its line carries as \xHH: a C0 control other than the tab,
// and DEL. Line feed, carriage return and backslash have short escapes.
bool needs_hex_escape(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_blank_entry(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

namespace history_file {

std::string encode(std::string_view text) {
    std::string line;
    line.reserve(text.size() + text.size() / 16 + 1);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (needs_hex_escape(c)) {
            line += "\\x";
            line += kHexDigits[c >> 4];
            line += kHexDigits[c & 0xf];
        } else {
            line += ch;
        }
    }
    line += '\n';
    return line;
}

std::optional<std::string> decode(std::string_view line) {
    // Unescaping only shortens: the entry fits in the line's size.
    std::string text(line.size(), '\0');
    char* out = text.data();
    const char* in = line.data();
    const char* const end = in + line.size();
    while (in < end) {
        const auto* escape = static_cast<const char*>(std::memchr(in, '\\', end - in));
        const char* const plain_end = escape != nullptr ? escape : end;
        std::memcpy(out, in, plain_end - in);
        out += plain_end - in;
        if (escape == nullptr) break;
        if (end - escape < 2) return std::nullopt;
        const char kind = escape[1];
        in = escape + 2;
        if (kind == '\\') {
            *out++ = '\\';
        } else if (kind == 'n') {
            *out++ = '\n';
        } else if (kind == 'r') {
            *out++ = '\r';
        } else if (kind == 'x' && end - in >= 2 && hex_value(in[0]) >= 0 && hex_value(in[1]) >= 0) {
            *out++ = static_cast<char>(hex_value(in[0]) * 16 + hex_value(in[1]));
            in += 2;
        } else {
            return std::nullopt;
        }
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

namespace {

// The offset of the last line feed in the first `size` bytes of `data`, or
// npos.
std::size_t last_line_feed(const char* data, std::size_t size) {
    const void* found = size == 0 ? nullptr : ::memrchr(data, '\n', size);
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - data);
}

}  // namespace

std::vector<std::string> parse(std::string_view contents, std::size_t limit) {
    std::vector<std::string> newest_first;
    // Whatever follows the last line break is a torn write.
    std::size_t end = last_line_feed(contents.data(), contents.size());
    while (end != std::string_view::npos && newest_first.size() < limit) {
        const std::size_t start = last_line_feed(contents.data(), end);
        const std::size_t begin = start == std::string_view::npos ? 0 : start + 1;
        if (end > begin) {
            std::optional<std::string> text = decode(contents.substr(begin, end - begin));
            if (text && !text->empty()) newest_first.push_back(std::move(*text));
        }
        end = start;
    }
    std::reverse(newest_first.begin(), newest_first.end());
    return newest_first;
}

Kind kind_of(std::string_view head, std::size_t size) {
    if (size == 0) return Kind::Empty;
    if (size < kMarker.size()) {
        return kMarker.substr(0, head.size()) == head && head.size() == size ? Kind::Empty
                                                                             : Kind::Foreign;
    }
    return head.substr(0, kMarker.size()) == kMarker ? Kind::History : Kind::Foreign;
}

std::string append_bytes(std::string_view head, std::size_t size, char last_byte,
                         std::string_view text) {
    std::string bytes;
    if (size < kMarker.size()) {
        // Empty, or a marker cut short: written whole after what is there.
        bytes = kMarker.substr(std::min(size, head.size()));
    } else if (last_byte != '\n') {
        // A torn line stays one that never decodes, on a line of its own:
        // 0xff is not UTF-8, whether it follows text, a backslash or part
        // of a \xHH escape.
        bytes = "\xff\n";
    }
    bytes += encode(text);
    return bytes;
}

}  // namespace history_file

HistoryFileRefused::HistoryFileRefused(std::string reason)
    : std::system_error(EINVAL, std::generic_category(), reason), reason_(std::move(reason)) {}

HistoryBusy::HistoryBusy(const std::string& path)
    : std::runtime_error("the history file is locked by another process: " + path) {}

HistoryInterrupted::HistoryInterrupted() : std::runtime_error("interrupted") {}

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_file_error(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

[[noreturn]] void refuse() {
    throw HistoryFileRefused(
        "not a history file: it is not empty and its first line is not \"" +
        std::string(history_file::kMarker.substr(0, history_file::kMarker.size() - 1)) +
        "\"; nothing was written to it");
}

// The descriptors of history files this process has open. A child forked
// while another thread holds one would keep its lock for the child's whole
// life (a flock and an open file description lock belong to the description,
// which the child shares): the child closes its copies right after the fork.
// The parent's copies keep the lock until the parent is done.
constexpr std::size_t kOpenSlots = 64;
std::atomic<int> g_open[kOpenSlots];

void close_open_in_child() {
    for (std::atomic<int>& slot : g_open) {
        const int fd = slot.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
}

void watch_forks_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::atomic<int>& slot : g_open) slot.store(-1);
        ::pthread_atfork(nullptr, nullptr, close_open_in_child);
    });
}

// An open history file: its descriptor is known to the fork handler while
// it is open, and its locks go before it is forgotten there.
class OpenFile {
  public:
    OpenFile(const std::string& path, int flags) {
        watch_forks_once();
        for (;;) {
            // Non-blocking: a FIFO put at the path must not hold the open.
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600);
            if (fd >= 0) {
                fd_.reset(fd);
                break;
            }
            if (errno != EINTR) throw_file_error(errno, "cannot open the history file", path);
        }
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) {
            throw_file_error(errno, "cannot stat the history file", path);
        }
        if (!S_ISREG(st.st_mode)) throw_file_error(EINVAL, "not a regular file:", path);
        // Known to the fork handler before it is locked, and for as long as
        // it is open (nothing below throws).
        for (std::atomic<int>& slot : g_open) {
            int free = -1;
            if (slot.compare_exchange_strong(free, fd_.get())) {
                slot_ = &slot;
                break;
            }
        }
    }
    ~OpenFile() {
        if (locked_) {
            struct flock unlock {};
            unlock.l_type = F_UNLCK;
            unlock.l_whence = SEEK_SET;
            ::fcntl(fd_.get(), F_OFD_SETLK, &unlock);
            ::flock(fd_.get(), LOCK_UN);
        }
        if (slot_ != nullptr) slot_->store(-1);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int get() const { return fd_.get(); }

    // One try at both locks, shared or exclusive; false when another holds
    // one that conflicts.
    bool try_lock(bool exclusive, const std::string& path) {
        if (::flock(fd_.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) return false;
            throw_file_error(errno, "cannot lock the history file", path);
        }
        struct flock range {};
        range.l_type = exclusive ? F_WRLCK : F_RDLCK;
        range.l_whence = SEEK_SET;  // the whole file, however long
        if (::fcntl(fd_.get(), F_OFD_SETLK, &range) != 0) {
            const int error = errno;
            ::flock(fd_.get(), LOCK_UN);
            if (error == EAGAIN || error == EACCES || error == EINTR) return false;
            // A file system without record locks: the flock alone.
            if (error != EINVAL && error != ENOLCK) {
                throw_file_error(error, "cannot lock the history file", path);
            }
        }
        locked_ = true;
        return true;
    }

  private:
    platform::UniqueFd fd_;
    std::atomic<int>* slot_ = nullptr;
    bool locked_ = false;
};

struct stat stat_of(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_file_error(errno, "cannot stat the history file", path);
    return st;
}

// Waits until `file` is locked, as `wait` says.
void lock(OpenFile& file, bool exclusive, const LockWait& wait, Clock::time_point deadline,
          const std::string& path) {
    int pause_ms = 1;
    for (;;) {
        if (file.try_lock(exclusive, path)) return;
        if (wait.go_on && !wait.go_on()) throw HistoryInterrupted();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw HistoryBusy(path);
        // A signal ends the pause early; go_on then sees it.
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(pause_ms, left.count())));
        pause_ms = std::min(pause_ms * 2, 16);
    }
}

// Opens the file at `path` and locks it. A writer that rewrote the file
// renamed a new one into place while this one waited for the lock of the old
// one: then the new one is opened and locked instead.
std::unique_ptr<OpenFile> open_locked(const std::string& path, int flags, bool exclusive,
                                      const LockWait& wait) {
    const Clock::time_point deadline =
        wait.limit ? Clock::now() + *wait.limit : Clock::time_point::max();
    for (;;) {
        auto file = std::make_unique<OpenFile>(path, flags);
        lock(*file, exclusive, wait, deadline, path);
        const struct stat held = stat_of(file->get(), path);
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            return file;
        }
    }
}

// Reads [offset, offset + size) of the file, or less where it ends.
std::string read_range(int fd, off_t offset, std::size_t size, const std::string& path) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, bytes.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_file_error(errno, "cannot read the history file", path);
        }
        if (n == 0) break;  // shorter than it was: a foreign truncation
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The first bytes of the file, as far as kind_of looks.
std::string head_of(int fd, const std::string& path) {
    return read_range(fd, 0, history_file::kMarker.size(), path);
}

// The kind of the file on `fd` of `size` bytes; a Foreign one is refused.
history_file::Kind checked_kind(int fd, std::size_t size, const std::string& path) {
    const history_file::Kind kind = history_file::kind_of(head_of(fd, path), size);
    if (kind == history_file::Kind::Foreign) refuse();
    return kind;
}

// The newest `limit` entries of the file. Reads a tail of the file, so that
// a large file with short entries costs only its end; when the tail holds
// too few entries, reads again a tail long enough by the entries' sizes so
// far (at least twice as long).
std::vector<std::string> read_newest(int fd, std::size_t limit, const std::string& path) {
    const auto size = static_cast<std::size_t>(stat_of(fd, path).st_size);
    std::size_t tail = std::size_t{1} << 18;
    for (;;) {
        const std::size_t offset = size > tail ? size - tail : 0;
        const std::string bytes = read_range(fd, static_cast<off_t>(offset), size - offset, path);
        std::string_view lines = bytes;
        if (offset > 0) {
            // The tail starts inside a line, unless the byte before it ends one.
            const std::size_t first = lines.find('\n');
            lines = first == std::string_view::npos ? std::string_view() : lines.substr(first + 1);
        }
        std::vector<std::string> entries = history_file::parse(lines, limit);
        if (entries.size() >= limit || offset == 0) return entries;
        const double per_entry = static_cast<double>(bytes.size()) /
                                 static_cast<double>(std::max<std::size_t>(entries.size(), 1));
        const double wanted = per_entry * (static_cast<double>(limit) * 1.25 + 1);
        tail = wanted >= static_cast<double>(size)
                   ? size
                   : std::max(tail * 2, static_cast<std::size_t>(wanted));
    }
}

// Whether the file's lines after the marker are more than `most`, counted
// from its end, and no further back than needed to tell.
bool more_lines_than(int fd, std::size_t size, std::size_t most, const std::string& path) {
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::size_t start = history_file::kMarker.size();
    std::size_t end = size;
    std::size_t lines = 0;
    while (end > start) {
        const std::size_t from = end - std::min(kChunk, end - start);
        const std::string bytes = read_range(fd, static_cast<off_t>(from), end - from, path);
        lines += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        if (lines > most) return true;
        end = from;
    }
    return false;
}

// Whether an append that took the file from `before` to `after` bytes
// counts its lines: always while it is small, and else when it passes one
// of the sizes 1.125^k, so that counting costs a few times what was
// appended in between.
bool counts_lines(std::size_t before, std::size_t after) {
    constexpr std::size_t kSmall = std::size_t{1} << 16;
    if (after <= kSmall) return true;
    const double step = std::log(1.125);
    return std::floor(std::log(static_cast<double>(before)) / step) !=
           std::floor(std::log(static_cast<double>(after)) / step);
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_file_error(errno, "cannot write the history file", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The name of a copy of `target` made beside it: the name the copy has
// between being linked in and renamed into place, or while it is written
// where the file system has no unnamed files.
constexpr std::string_view kCopyInfix = ".vesk-copy.";

std::string directory_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return target.substr(0, slash);
}

// Removes the copies of `target` a process killed while rewriting it left.
// The caller holds the lock of the file at `target`, which every writer of
// a copy holds until it is renamed in: none of them is being written.
void remove_stale_copies(const std::string& target) {
    const std::string dir = directory_of(target);
    const std::string prefix = target.substr(target.rfind('/') + 1) + std::string(kCopyInfix);
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

// A file for the new contents of `target`, unnamed where the file system
// allows; `named` gets its name otherwise.
platform::UniqueFd new_copy(const std::string& target, std::string& named) {
    const std::string dir = directory_of(target);
    // Named in by its /proc path (link_copy): without /proc, named at once.
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) return platform::UniqueFd(fd);
    }
    named = target + std::string(kCopyInfix) + "XXXXXX";
    platform::UniqueFd copy(::mkostemp(named.data(), O_CLOEXEC));
    if (!copy.valid()) {
        const int error = errno;
        named.clear();
        throw_file_error(error, "cannot create a file beside", target);
    }
    return copy;
}

// Gives the unnamed `copy` a name beside `target`; returns it.
std::string link_copy(int copy, const std::string& target) {
    const std::string proc = "/proc/self/fd/" + std::to_string(copy);
    for (unsigned attempt = 0;; ++attempt) {
        const std::string name = target + std::string(kCopyInfix) + std::to_string(::getpid()) +
                                 "-" + std::to_string(attempt);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return name;
        }
        if (errno != EEXIST || attempt > 100) throw_file_error(errno, "cannot link", name);
    }
}

// Replaces the file at `path` by one holding the marker and `entries`,
// written beside it and renamed into place: the file is whole before and
// after, whenever the process stops. Keeps the owner, group and permission
// bits of `old` (the file being replaced, whose lock the caller holds), or
// leaves the file as it is when they cannot be kept.
void rewrite(const std::string& path, const std::vector<std::string>& entries,
             const struct stat& old) {
    // Beside the file itself when the path is a symbolic link, which stays.
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string target = resolved != nullptr ? std::string(resolved) : path;
    std::free(resolved);
    remove_stale_copies(target);
    std::string named;
    const platform::UniqueFd copy = new_copy(target, named);
    try {
        std::string contents(history_file::kMarker);
        for (const std::string& entry : entries) contents += history_file::encode(entry);
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(copy.get(), old.st_uid, old.st_gid) != 0) {
            throw_file_error(errno, "cannot keep the owner of", target);
        }
        if (::fchmod(copy.get(), old.st_mode & 07777) != 0) {
            throw_file_error(errno, "cannot keep the mode of", target);
        }
        write_all(copy.get(), contents, target);
        if (::fsync(copy.get()) != 0) throw_file_error(errno, "cannot sync a copy of", target);
        if (named.empty()) named = link_copy(copy.get(), target);
        if (::rename(named.c_str(), target.c_str()) != 0) {
            throw_file_error(errno, "cannot rename into place", named);
        }
    } catch (...) {
        if (!named.empty()) ::unlink(named.c_str());
        throw;
    }
}

}  // namespace

History::History(std::size_t max_entries) : max_entries_(max_entries) {
    if (max_entries == 0) throw std::invalid_argument("max_entries must be at least 1");
}

History::History(std::string path, std::size_t max_entries) : History(max_entries) {
    // Without the lock: reading the first bytes is harmless, and only an
    // append makes a file a history.
    const OpenFile file(path, O_RDWR | O_APPEND | O_CREAT);
    checked_kind(file.get(), static_cast<std::size_t>(stat_of(file.get(), path).st_size), path);
    path_ = std::move(path);
}

std::vector<std::string> History::entries(const LockWait& wait) const {
    if (!path_) {
        const std::lock_guard<std::mutex> guard(mutex_);
        return {memory_.begin(), memory_.end()};
    }
    const std::unique_ptr<OpenFile> file = open_locked(*path_, O_RDONLY, false, wait);
    const auto size = static_cast<std::size_t>(stat_of(file->get(), *path_).st_size);
    if (checked_kind(file->get(), size, *path_) == history_file::Kind::Empty) return {};
    return read_newest(file->get(), max_entries_, *path_);
}

bool History::append(std::string_view text, const LockWait& wait) {
    if (is_blank_entry(text) || !is_valid_utf8(text)) return false;
    if (!path_) {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (!memory_.empty() && memory_.back() == text) return false;
        memory_.emplace_back(text);
        while (memory_.size() > max_entries_) memory_.pop_front();
        return true;
    }
    const std::string& path = *path_;
    const std::unique_ptr<OpenFile> file =
        open_locked(path, O_RDWR | O_APPEND | O_CREAT, true, wait);
    const int fd = file->get();
    const struct stat st = stat_of(fd, path);
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::string head = head_of(fd, path);
    if (history_file::kind_of(head, size) == history_file::Kind::Foreign) refuse();

    // The newest entry is the last line when it is the same line: only the
    // file's last line.size() + 1 bytes are read, whatever its size.
    const std::string line = history_file::encode(text);
    if (size >= history_file::kMarker.size() + line.size()) {
        const std::string last =
            read_range(fd, static_cast<off_t>(size - line.size() - 1), line.size() + 1, path);
        if (last.size() == line.size() + 1 && last.front() == '\n' &&
            std::string_view(last).substr(1) == line) {
            return false;
        }
    }
    const std::string last_byte =
        size == 0 ? std::string("\n") : read_range(fd, static_cast<off_t>(size - 1), 1, path);
    const std::string bytes =
        history_file::append_bytes(head, size, last_byte.empty() ? '\n' : last_byte[0], text);
    write_all(fd, bytes, path);

    const std::size_t after = size + bytes.size();
    // More than twice the limit (written so as not to overflow).
    const std::size_t most =
        max_entries_ > (static_cast<std::size_t>(-1) >> 1) ? max_entries_ : 2 * max_entries_;
    if (counts_lines(size, after) && more_lines_than(fd, after, most, path)) {
        try {
            rewrite(path, read_newest(fd, max_entries_, path), st);
        } catch (const std::system_error&) {
            // The entry is in; the file stays longer than it needs to be,
            // and reading it still keeps to the newest entries.
        }
    }
    return true;
}

void History::clear(const LockWait& wait) {
    if (!path_) {
        const std::lock_guard<std::mutex> guard(mutex_);
        memory_.clear();
        return;
    }
    const std::unique_ptr<OpenFile> file = open_locked(*path_, O_RDWR | O_CREAT, true, wait);
    const auto size = static_cast<std::size_t>(stat_of(file->get(), *path_).st_size);
    // The marker stays; a foreign file is refused before anything is cut.
    if (checked_kind(file->get(), size, *path_) == history_file::Kind::History &&
        ::ftruncate(file->get(), static_cast<off_t>(history_file::kMarker.size())) != 0) {
        throw_file_error(errno, "cannot truncate the history file", *path_);
    }
}

}  // namespace input
