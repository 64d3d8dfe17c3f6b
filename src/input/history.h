// The history of submitted texts: kept in memory for the life of the object,
// or in a file that several processes share.
//
// The file holds one entry a line, oldest first. A line is the entry's UTF-8
// text with four kinds of byte escaped, so that every line break in the file
// ends an entry and nothing else does:
//
//   \\      a backslash          \n      a line feed
//   \r      a carriage return    \xHH    any other C0 control or DEL
//                                        (two hex digits)
//
// Tabs and every other character stay as they are, so the file reads (and
// greps) like a shell's history. A line that does not decode (a bad escape,
// invalid UTF-8) is skipped on reading, and so is an empty line; a last line
// without its line break is a torn write and is skipped too. Writers append
// one whole line with one write() under an exclusive flock, so entries of
// processes appending at once never interleave. Once the file holds more than
// twice `max_entries` lines, the writer that notices rewrites it to the
// newest `max_entries` through a temporary file renamed into place.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input {

namespace history_file {

// The line of one entry, with its line break.
std::string encode(std::string_view text);
// The entry of one line (without its line break); no value when the line is
// not one: a bad escape, or invalid UTF-8 once decoded.
std::optional<std::string> decode(std::string_view line);
// The newest `limit` entries of a file's contents, oldest first: the
// complete lines that decode to a non-empty entry.
std::vector<std::string> parse(std::string_view contents, std::size_t limit);

}  // namespace history_file

// True when `text` is strict UTF-8: no overlong forms, surrogates or code
// points beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);

// What append() keeps out: the empty text, and a text of only spaces, tabs
// and line breaks.
bool is_blank(std::string_view text);

class History {
  public:
    static constexpr std::size_t kDefaultMaxEntries = 1000;

    // In memory. Throws std::invalid_argument when max_entries is 0.
    explicit History(std::size_t max_entries = kDefaultMaxEntries);
    // In the file at `path`, created with mode 0600 when missing. Throws
    // std::invalid_argument when max_entries is 0, and std::system_error
    // when the path cannot hold a history: a directory, a missing parent
    // directory, no permission to read and write it.
    explicit History(std::string path, std::size_t max_entries = kDefaultMaxEntries);

    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // The newest max_entries entries, oldest first; a file is read afresh,
    // so entries other processes appended show. A file that cannot be read
    // any more throws std::system_error; its damaged lines are left out.
    std::vector<std::string> entries() const;
    // Adds `text` as the newest entry, unless it is blank (see is_blank),
    // not valid UTF-8, or equal to the newest entry. Returns whether it was
    // added. A failing write throws std::system_error.
    bool append(std::string_view text);
    // Removes every entry.
    void clear();

    const std::optional<std::string>& path() const { return path_; }
    std::size_t max_entries() const { return max_entries_; }

  private:
    std::optional<std::string> path_;
    std::size_t max_entries_;
    mutable std::mutex mutex_;
    std::deque<std::string> memory_;  // without a path
};

}  // namespace input
