// The history store: its line format, and the file discipline that lets
// several processes append to one file at once.
#include "input/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace input {

using platform::UniqueFd;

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

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time: most history is ASCII.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t cp;
        std::uint32_t min;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2, cp = lead & 0x1f, min = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3, cp = lead & 0x0f, min = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4, cp = lead & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        p += length;
    }
    return true;
}

bool is_blank(std::string_view text) {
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

}  // namespace history_file

namespace {

[[noreturn]] void throw_file_error(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

UniqueFd open_file(const std::string& path, int flags) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) throw_file_error(errno, "cannot open the history file", path);
    }
}

void lock_file(const UniqueFd& fd, int operation, const std::string& path) {
    while (::flock(fd.get(), operation) != 0) {
        if (errno != EINTR) throw_file_error(errno, "cannot lock the history file", path);
    }
}

struct stat stat_of(const UniqueFd& fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_file_error(errno, "cannot stat the history file", path);
    return st;
}

// Opens the file at `path` and locks it with `operation`. A writer that
// rewrote the file renamed a new one into place while this one waited for
// the lock of the old one: then the new one is opened and locked instead.
UniqueFd open_locked(const std::string& path, int flags, int operation) {
    for (;;) {
        UniqueFd fd = open_file(path, flags);
        lock_file(fd, operation, path);
        const struct stat held = stat_of(fd, path);
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            return fd;
        }
    }
}

// Reads [offset, offset + size) of the file.
std::string read_range(const UniqueFd& fd, off_t offset, std::size_t size,
                       const std::string& path) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd.get(), bytes.data() + done, size - done, offset + static_cast<off_t>(done));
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

std::string read_all(const UniqueFd& fd, const std::string& path) {
    return read_range(fd, 0, static_cast<std::size_t>(stat_of(fd, path).st_size), path);
}

// The newest `limit` entries of the file. Reads a tail of the file, so that
// a large file with short entries costs only its end; when the tail holds
// too few entries, reads again a tail long enough by the entries' sizes so
// far (at least twice as long).
std::vector<std::string> read_newest(const UniqueFd& fd, std::size_t limit,
                                     const std::string& path) {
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

void write_all(const UniqueFd& fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_file_error(errno, "cannot write the history file", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Replaces the file at `path` by one holding `entries`, written beside it
// and renamed into place: the file is whole before and after, whenever the
// process stops. Keeps the permission bits `mode`. The caller holds the lock
// of the file being replaced.
void rewrite(const std::string& path, const std::vector<std::string>& entries, mode_t mode) {
    // Beside the file itself when the path is a symbolic link, which stays.
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string target = resolved != nullptr ? std::string(resolved) : path;
    std::free(resolved);
    std::string temp = target + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) throw_file_error(errno, "cannot create a file beside", target);
    try {
        std::string contents;
        for (const std::string& entry : entries) contents += history_file::encode(entry);
        if (::fchmod(fd.get(), mode & 07777) != 0) throw_file_error(errno, "cannot chmod", temp);
        write_all(fd, contents, temp);
        if (::fsync(fd.get()) != 0) throw_file_error(errno, "cannot sync", temp);
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            throw_file_error(errno, "cannot rename into place", temp);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace

History::History(std::size_t max_entries) : max_entries_(max_entries) {
    if (max_entries == 0) throw std::invalid_argument("max_entries must be at least 1");
}

History::History(std::string path, std::size_t max_entries) : History(max_entries) {
    const UniqueFd fd = open_file(path, O_RDWR | O_APPEND | O_CREAT);
    if (!S_ISREG(stat_of(fd, path).st_mode)) {
        throw_file_error(EINVAL, "not a regular file:", path);
    }
    path_ = std::move(path);
}

std::vector<std::string> History::entries() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!path_) return {memory_.begin(), memory_.end()};
    const UniqueFd fd = open_locked(*path_, O_RDONLY, LOCK_SH);
    return read_newest(fd, max_entries_, *path_);
}

bool History::append(std::string_view text) {
    if (is_blank(text) || !is_valid_utf8(text)) return false;
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!path_) {
        if (!memory_.empty() && memory_.back() == text) return false;
        memory_.emplace_back(text);
        while (memory_.size() > max_entries_) memory_.pop_front();
        return true;
    }
    const std::string& path = *path_;
    const UniqueFd fd = open_locked(path, O_RDWR | O_APPEND | O_CREAT, LOCK_EX);
    const std::string contents = read_all(fd, path);
    const std::vector<std::string> newest = history_file::parse(contents, 1);
    if (!newest.empty() && newest.back() == text) return false;

    // A writer stopped halfway through its line leaves it without its line
    // break: the torn line goes, or the next line would be glued to it.
    const std::size_t complete = contents.rfind('\n') + 1;  // 0 when there is none
    if (complete < contents.size() && ::ftruncate(fd.get(), static_cast<off_t>(complete)) != 0) {
        throw_file_error(errno, "cannot truncate the history file", path);
    }
    const std::string line = history_file::encode(text);
    write_all(fd, line, path);

    const auto lines =
        static_cast<std::size_t>(std::count(contents.begin(), contents.begin() + complete, '\n'));
    // More than twice the limit with the new line (written so as not to overflow).
    if (lines >= max_entries_ && lines + 1 - max_entries_ > max_entries_) {
        std::vector<std::string> kept =
            history_file::parse(std::string_view(contents).substr(0, complete), max_entries_);
        kept.emplace_back(text);
        if (kept.size() > max_entries_) kept.erase(kept.begin());
        try {
            rewrite(path, kept, stat_of(fd, path).st_mode);
        } catch (const std::system_error&) {
            // The entry is in; the file stays longer than it needs to be,
            // and reading it still keeps to the newest entries.
        }
    }
    return true;
}

void History::clear() {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!path_) {
        memory_.clear();
        return;
    }
    const UniqueFd fd = open_locked(*path_, O_WRONLY | O_CREAT, LOCK_EX);
    if (::ftruncate(fd.get(), 0) != 0) {
        throw_file_error(errno, "cannot truncate the history file", *path_);
    }
}

}  // namespace input
