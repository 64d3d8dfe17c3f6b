// The history store: its line format, reading a damaged file, the file
// discipline of appending (a torn line, the rewrite to the limit), and the
// in-memory store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "input/history.h"
#include "scoped_env.h"

namespace {

using namespace input;
using Entries = std::vector<std::string>;
using test_support::TempDir;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

TEST(HistoryFile, TornLastLineIsDroppedAndTheNextAppendReadable) {
    TempDir dir;
    const std::string path = dir.write("h", "first\nsecond\\nhalf of a li");
    History history(path);
    EXPECT_EQ(history.entries(), (Entries{"first"}));
    EXPECT_TRUE(history.append("third"));
    EXPECT_EQ(history.entries(), (Entries{"first", "third"}));
    EXPECT_EQ(read_file(path), "first\nthird\n");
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
    EXPECT_EQ(read_file(real), "e1\ne2\ne3\ne4\ne5\ne6\n");  // twice the limit: not yet
    through_link.append("e7");
    EXPECT_EQ(read_file(real), "e5\ne6\ne7\n");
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
    std::string contents;
    for (int i = 0; i < 40000; ++i) contents += "entry number " + std::to_string(i) + "\n";
    // An entry longer than the first tail read, among the newest.
    const std::string big(300000, 'x');
    contents += big + "\nlast\n";
    History history(dir.write("h", contents), 3);
    EXPECT_EQ(history.entries(), (Entries{"entry number 39999", big, "last"}));
}

TEST(HistoryFile, BadPathsAreErrorsWhenMade) {
    TempDir dir;
    const std::string paths[] = {dir.path().string(), dir.file("missing/h")};
    for (const std::string& path : paths) EXPECT_THROW(History{path}, std::system_error) << path;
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

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("ascii only, longer than eight bytes"));
    EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf"));  // é € U+10FFFF
    for (const char* bad : {"\x80", "\xc3", "\xe2\x82", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                            "\xe0\x80\xaf", "\xed\xbf\xbf", "abcdefgh\xc3("}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
