// The history of submitted texts: kept in memory for the life of the object,
// or in a file that several processes share.
//
// The file starts with a marker line, kMarker, and then holds one entry a
// line, oldest first. A line is the entry's UTF-8 text with four kinds of
// byte escaped, so that every line break in the file ends an entry and
// nothing else does:
//
//   \\      a backslash          \n      a line feed
//   \r      a carriage return    \xHH    any other C0 control or DEL
//                                        (two hex digits)
//
// Tabs and every other character stay as they are, so the file reads (and
// greps) like a shell's history. A line that does not decode (a bad escape,
// invalid UTF-8) is skipped on reading, and so is an empty line; the marker
// is such a line. A last line without its line break is a torn write: it is
// skipped, and the next append first ends it with a byte that is never UTF-8
// (0xff) and a line break, so that it stays unreadable on a line of its own.
//
// Nothing is written to a file that is not empty and does not start with the
// marker: it is not a history, and is refused (HistoryFileRefused) however
// its lines read. Writers
// append one whole line with one write() under an exclusive lock, taken both
// as a flock and as an open file description lock (fcntl), so that entries of
// processes appending at once never interleave and a process holding either
// kind keeps writers out. Appending costs the size of the entry, not of the
// file. Once the file holds more than twice `max_entries` lines, the writer
// that notices (it counts them while the file is small, and once each time
// it grows by an eighth) rewrites it to the newest `max_entries` through a
// new file renamed into place, with the old file's owner and mode; the new
// file has no name until it is renamed in, so a kill leaves no copy behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace input {

namespace history_file {

// The first line of every history file, line break included. As a line it
// does not decode (`\#` is no escape), so it is never taken for an entry.
inline constexpr std::string_view kMarker = "\\#vesk-prompt history 1\n";

// The line of one entry, with its line break.
std::string encode(std::string_view text);
// The entry of one line (without its line break); no value when the line is
// not one: a bad escape, or invalid UTF-8 once decoded.
std::optional<std::string> decode(std::string_view line);
// The newest `limit` entries of a file's contents, oldest first: the
// complete lines that decode to a non-empty entry.
std::vector<std::string> parse(std::string_view contents, std::size_t limit);

// What a file is, from its size and its first bytes (`head`: up to
// kMarker.size() of them).
enum class Kind {
    Empty,    // nothing, or the start of the marker (a writer stopped in it)
    History,  // starts with the marker
    Foreign,  // anything else: never written to
};
Kind kind_of(std::string_view head, std::size_t size);

// The bytes an append writes to a file of `size` bytes that is not Foreign,
// given its first bytes (as for kind_of) and its last byte: the rest of the
// marker when the file has no whole marker; the end of a torn last line
// (0xff and a line break) when the file does not end in one; then the line
// of `text`.
std::string append_bytes(std::string_view head, std::size_t size, char last_byte,
                         std::string_view text);

}  // namespace history_file

// What append() keeps out: the empty text, and a text of only spaces, tabs
// and line breaks.
bool is_blank_entry(std::string_view text);

// A file at the path that is not a history (see the format above). Its code
// is EINVAL.
class HistoryFileRefused : public std::system_error {
  public:
    explicit HistoryFileRefused(std::string reason);
    // Why, in one sentence, without the path.
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};
// The file's lock was not had within the wait's limit.
class HistoryBusy : public std::runtime_error {
  public:
    explicit HistoryBusy(const std::string& path);
};
// The wait's go_on said no: a signal handler asked the call to end.
class HistoryInterrupted : public std::runtime_error {
  public:
    HistoryInterrupted();
};

// How a call on a file waits for the file's lock, held by another process or
// another History of the same file. It tries again every few milliseconds.
struct LockWait {
    // No value: as long as it takes. Else HistoryBusy once it has passed.
    std::optional<std::chrono::milliseconds> limit;
    // Asked between tries (empty: go on); false ends the wait with
    // HistoryInterrupted.
    std::function<bool()> go_on;
};

class History {
  public:
    static constexpr std::size_t kDefaultMaxEntries = 1000;

    // In memory. Throws std::invalid_argument when max_entries is 0.
    explicit History(std::size_t max_entries = kDefaultMaxEntries);
    // In the file at `path`, created with mode 0600 when missing. Throws
    // std::invalid_argument when max_entries is 0, and std::system_error
    // when the path cannot hold a history: a directory, a FIFO or device, a
    // missing parent directory, no permission to read and write it, a file
    // that is not a history (HistoryFileRefused).
    explicit History(std::string path, std::size_t max_entries = kDefaultMaxEntries);

    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // The newest max_entries entries, oldest first; a file is read afresh,
    // so entries other processes appended show. A file that cannot be read
    // any more, or is no history now, throws std::system_error; its damaged
    // lines are left out. Waiting for the lock as `wait` says.
    std::vector<std::string> entries(const LockWait& wait = {}) const;
    // Adds `text` as the newest entry, unless it is blank (see is_blank_entry),
    // not valid UTF-8, or equal to the newest entry. Returns whether it was
    // added. A failing write throws std::system_error.
    bool append(std::string_view text, const LockWait& wait = {});
    // Removes every entry.
    void clear(const LockWait& wait = {});

    const std::optional<std::string>& path() const { return path_; }
    std::size_t max_entries() const { return max_entries_; }

  private:
    std::optional<std::string> path_;
    std::size_t max_entries_;
    // Guards the entries in memory. A file needs none: each call opens the
    // file afresh and locks its own open file description.
    mutable std::mutex mutex_;
    std::deque<std::string> memory_;  // without a path
};

}  // namespace input
