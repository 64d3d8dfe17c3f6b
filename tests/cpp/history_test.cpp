// The history store: its line format, reading a damaged file, the file
// discipline of appending (the marker, a torn line, the rewrite to the
// limit, files that are no history, the lock), and the in-memory store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "input/features/history.h"
#include "scoped_env.h"

namespace {

using namespace input;
using Entries = std::vector<std::string>;
using test_support::TempDir;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kMarker(history_file::kMarker);

TEST(HistoryFormat, LinesAndTheirEntries) {
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"plain words", "plain words\n"},
        {"tab\there", "tab\there\n"},
        {"two\nlines\n", "two\\nlines\\n\n"},
        {"crlf\r\n", "crlf\\r\\n\n"},
        {"back\\slash \\n", "back\\\\slash \\\\n\n"},
        {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f\n"},
        {"\xf0\x9f\x98\x80 \xc3\xa9", "\xf0\x9f\x98\x80 \xc3\xa9\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(history_file::encode(c.text), c.line) << c.text;
        const std::string line = c.line.substr(0, c.line.size() - 1);
        EXPECT_EQ(history_file::decode(line), std::optional<std::string>(c.text)) << c.line;
    }
}

TEST(HistoryFormat, LinesThatAreNoEntry) {
    const std::string bad[] = {
        "ends in a lone \\",  // a torn escape
        "unknown \\t escape",      "short \\x4",        "not hex \\xg0",
        "bad utf-8 \xff",          "overlong \xc0\xaf", "surrogate \xed\xa0\x80",
        "escaped bad utf-8 \\xc3",
    };
    for (const std::string& line : bad) EXPECT_EQ(history_file::decode(line), std::nullopt) << line;
}

TEST(HistoryFormat, ParseKeepsTheReadableLinesUpToTheLimit) {
    // Garbage lines, an empty line and a torn last line around good ones.
    const std::string file = "one\n\xfe\xfe\n\ntwo\\nlines\nbad \\q\nthree\nfour\\";
    EXPECT_EQ(history_file::parse(file, 100), (Entries{"one", "two\nlines", "three"}));
    EXPECT_EQ(history_file::parse(file, 2), (Entries{"two\nlines", "three"}));
    EXPECT_EQ(history_file::parse("no line break", 10), Entries{});
    EXPECT_EQ(history_file::parse("", 10), Entries{});
    EXPECT_EQ(history_file::parse("\n\n", 10), Entries{});
}

TEST(HistoryFile, TornLastLineIsSkippedAndTheNextAppendOnAFreshLine) {
    TempDir dir;
    // Torn in plain text, in an escape, and in a \xHH escape: each would read
    // as an entry if the next line were only glued on after a line break.
    for (const std::string torn : {"half of a li", "half \\", "half \\x4"}) {
        const std::string before = kMarker + "first\n" + torn;
        const std::string path = dir.write("h", before);
        History history(path);
        EXPECT_EQ(history.entries(), (Entries{"first"})) << torn;
        EXPECT_TRUE(history.append("third"));
        EXPECT_TRUE(history.append("fourth"));
        EXPECT_EQ(history.entries(), (Entries{"first", "third", "fourth"})) << torn;
        // Nothing was cut: the torn line is kept, ended so that it never reads.
        EXPECT_EQ(read_file(path), before + "\xff\nthird\nfourth\n") << torn;
    }
}

TEST(HistoryFile, TheMarkerStartsANewFileAndACutShortOneIsFinished) {
    TempDir dir;
    const std::string fresh = dir.file("fresh");
    History(fresh).append("one");
    EXPECT_EQ(read_file(fresh), kMarker + "one\n");
    const std::string cut = dir.write("cut", kMarker.substr(0, 7));
    History(cut).append("two");
    EXPECT_EQ(read_file(cut), kMarker + "two\n");
    History(cut).clear();
    EXPECT_EQ(read_file(cut), kMarker);
}

TEST(HistoryFile, AFileThatIsNoHistoryIsRefusedAndNeverChanged) {
    TempDir dir;
    std::string passwd;
    for (int i = 0; i < 2100; ++i) {
        passwd +=
            "user" + std::to_string(i) + ":x:" + std::to_string(1000 + i) + ":100::/home:/bin/sh\n";
    }
    const std::string cases[] = {
        std::string(1 << 20, 'a'),      // no line feed at all
        passwd,                         // lines that all read as entries
        "x",                            // shorter than the marker
        "first\nsecond\n",              // a history without the marker
        kMarker.substr(1) + "entry\n",  // the marker, not at the start
    };
    for (const std::string& contents : cases) {
        const std::string real = dir.write("real", contents);
        const std::string link = dir.file("link");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(real, link);
        for (const std::string& path : {real, link}) {
            EXPECT_THROW(History(path, 1), HistoryFileRefused) << contents.substr(0, 20);
        }
        // Made while it was empty: refused when used, too.
        const std::string late = dir.write("late", "");
        History history(late, 1);
        dir.write("late", contents);
        EXPECT_THROW(history.entries(), HistoryFileRefused);
        EXPECT_THROW(history.append("new"), HistoryFileRefused);
        EXPECT_THROW(history.clear(), HistoryFileRefused);
        EXPECT_EQ(read_file(real), contents);
        EXPECT_EQ(read_file(late), contents);
    }
}

TEST(HistoryFile, AppendSkipsBlankInvalidAndRepeatedTexts) {
    TempDir dir;
    History history(dir.file("h"));
    EXPECT_TRUE(history.append("a"));
    EXPECT_FALSE(history.append("a"));
    EXPECT_FALSE(history.append(""));
    EXPECT_FALSE(history.append(" \t\r\n "));
    EXPECT_FALSE(history.append("bad \xff"));
    EXPECT_TRUE(history.append("b"));
    EXPECT_TRUE(history.append("a"));  // equal to an older entry only
    EXPECT_EQ(history.entries(), (Entries{"a", "b", "a"}));
}

TEST(HistoryFile, RewriteKeepsTheNewestThroughASymlinkWithTheFileMode) {
    TempDir dir;
    const std::string real = dir.file("real");
    const std::string link = dir.file("link");
    History history(real, 3);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, link);
    History through_link(link, 3);
    for (int i = 1; i <= 6; ++i) through_link.append("e" + std::to_string(i));
    EXPECT_EQ(read_file(real), kMarker + "e1\ne2\ne3\ne4\ne5\ne6\n");  // twice the limit: not yet
    through_link.append("e7");
    EXPECT_EQ(read_file(real), kMarker + "e5\ne6\ne7\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(history.entries(), (Entries{"e5", "e6", "e7"}));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(HistoryFile, EntriesOfALargeFileComeFromItsTail) {
    TempDir dir;
    std::string contents = kMarker;
    for (int i = 0; i < 40000; ++i) contents += "entry number " + std::to_string(i) + "\n";
    // An entry longer than the first tail read, among the newest.
    const std::string big(300000, 'x');
    contents += big + "\nlast\n";
    History history(dir.write("h", contents), 3);
    EXPECT_EQ(history.entries(), (Entries{"entry number 39999", big, "last"}));
}

// The lock held by another process, in each way a process may lock a file:
// a wait with a limit gives up after it, one that is told to stop at once,
// and the file is usable as soon as the lock goes.
TEST(HistoryFile, ALockHeldElsewhereIsWaitedForWithinALimit) {
    enum class Way { Flock, Posix, OpenFileDescription };
    for (const Way way : {Way::Flock, Way::Posix, Way::OpenFileDescription}) {
        TempDir dir;
        const std::string path = dir.file("h");
        History history(path);
        history.append("kept");
        int held[2], release[2];
        ASSERT_EQ(::pipe(held), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            const bool locked = way == Way::Flock   ? ::flock(fd, LOCK_EX) == 0
                                : way == Way::Posix ? ::fcntl(fd, F_SETLK, &range) == 0
                                                    : ::fcntl(fd, F_OFD_SETLK, &range) == 0;
            char byte = locked ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = ::write(held[1], &byte, 1);
            n = ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(held[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'y');

        const LockWait limited{std::chrono::milliseconds(150), {}};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(history.entries(limited), HistoryBusy);
        EXPECT_THROW(history.append("lost", limited), HistoryBusy);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(280));
        EXPECT_LT(waited, std::chrono::milliseconds(1500));
        int asked = 0;
        const LockWait stopped{std::nullopt, [&asked] { return ++asked < 3; }};
        EXPECT_THROW(history.append("lost", stopped), HistoryInterrupted);
        EXPECT_EQ(asked, 3);

        ASSERT_EQ(::write(release[1], "x", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(history.append("after", limited));
        EXPECT_EQ(history.entries(limited), (Entries{"kept", "after"}));
        for (const int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
    }
}

// Bytes this process has read so far, through any call.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

TEST(HistoryFile, AnAppendReadsInProportionToTheEntryNotTheFile) {
    TempDir dir;
    const std::string path = dir.write("h", kMarker + "first\n");
    // A quarter of a GiB, most of it a hole: no disk, but every byte reads.
    ASSERT_EQ(::truncate(path.c_str(), 256 << 20), 0);
    { std::ofstream(path, std::ios::binary | std::ios::app) << "\nnewest\n"; }
    History history(path, 2);
    const long long before = bytes_read();
    ASSERT_GE(before, 0);
    EXPECT_FALSE(history.append("newest"));  // equal to the newest: a look at the end only
    EXPECT_TRUE(history.append("one more"));
    EXPECT_LT(bytes_read() - before, 4096);
    EXPECT_EQ(history.entries(), (Entries{"newest", "one more"}));
}

TEST(HistoryFile, RewriteRemovesCopiesAKilledWriterLeftAndKeepsTheOwner) {
    TempDir dir;
    const std::string path = dir.file("h");
    const std::string stale = dir.write("h.vesk-copy.123-0", "a whole copy");
    const std::string other = dir.write("h.other", "not ours");
    History history(path, 2);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    }
    for (int i = 0; i < 5; ++i) history.append("e" + std::to_string(i));
    EXPECT_EQ(read_file(path), kMarker + "e3\ne4\n");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(read_file(other), "not ours");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

TEST(HistoryFile, BadPathsAreErrorsWhenMade) {
    TempDir dir;
    const std::string paths[] = {dir.path().string(), dir.file("missing/h")};
    for (const std::string& path : paths) EXPECT_THROW(History{path}, std::system_error) << path;
    // A FIFO is refused when made, and one put at the path later does not
    // hold a call that opens it.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(History{fifo}, std::system_error);
    const std::string swapped = dir.file("swapped");
    History history(swapped);
    std::filesystem::remove(swapped);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    EXPECT_THROW(history.entries(), std::system_error);
    EXPECT_THROW(history.append("x"), std::system_error);
    EXPECT_THROW(History(dir.file("h"), 0), std::invalid_argument);
    EXPECT_THROW(History(std::size_t{0}), std::invalid_argument);
}

TEST(HistoryMemory, KeepsTheNewestUpToTheLimit) {
    History history(2);
    for (const char* text : {"a", "b", "b", "  ", "c"}) history.append(text);
    EXPECT_EQ(history.entries(), (Entries{"b", "c"}));
    history.clear();
    EXPECT_EQ(history.entries(), Entries{});
    EXPECT_EQ(history.path(), std::nullopt);
}

}  // namespace
