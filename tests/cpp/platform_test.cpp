/*
 * Tests of the platform detection: reading os-release files, and working out the distribution,
 * kernel, Termux and Android facts of the running system. Most tests call `platform::detail` entry
 * points with their own candidate file paths, Termux paths and environment lookup, so the results
 * do not depend on the machine that runs them. `env_of` stands in for the environment and
 * `parse_file` for a single os-release file. Only `ReadsTheProcessEnvironment` and
 * `DetectOnceHandsEveryThreadTheSameFilledRecord` read the real process and system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_release.h"
#include "platform/platform.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using platform::OSType;
using platform::PlatformInfo;
using platform::detail::EnvLookup;
using platform::detail::OsReleaseTable;

using test_support::EnvOverride;
using test_support::TempDir;

namespace {

// An environment lookup over a fixed map: a name not in the map gives nullptr, while a name mapped
// to "" gives an empty string, so tests can tell an unset variable from an empty one.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is moved into the lambda, so the returned pointers point into the lambda's own copy
    // and stay valid as long as the lookup is kept.
    return [vars = std::move(vars)](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// Parses `content` as the only candidate file, so the table holds exactly what that text yields.
OsReleaseTable parse_file(const TempDir& dir, const std::string& content) {
    const std::string path = dir.write("os-release", content);
    const char* candidates[] = {path.c_str()};
    return platform::detail::read_os_release(candidates);
}

}  // namespace

TEST(OsRelease, ParsesValuesQuotesAndWhiteSpace) {
    struct Case {
        const char* content;
        const char* key;
        const char* expected;
    };
    // Double quotes are removed only when they enclose the value. Single quotes, backslashes, a
    // lone quote, and \v and \f are kept as they are, while spaces, tabs and a final \r are
    // trimmed. Only the first '=' splits a line, and a later line with the same key overrides an
    // earlier one.
    const Case cases[] = {
        {"NAME=\"Debian GNU\"\n", "NAME", "Debian GNU"},
        {"ID='debian'\n", "ID", "'debian'"},
        {"  ID \t=  debian  \t\n", "ID", "debian"},
        {"VERSION_ID=\n", "VERSION_ID", ""},
        {"ID=\"\n", "ID", "\""},
        {"NAME=\"a\"b\"\n", "NAME", "a\"b"},
        {"NAME=\" padded \"\n", "NAME", " padded "},
        {"ID=\"x\"  \r\n", "ID", "x"},
        {"ID=a\\ b\n", "ID", "a\\ b"},
        {"ID=\vx\f\n", "ID", "\vx\f"},
        {"ID=debian\nID=ubuntu\n", "ID", "ubuntu"},
        {"ID=last-line-without-newline", "ID", "last-line-without-newline"},
        {"URL=http://x/?a=b\n", "URL", "http://x/?a=b"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const OsReleaseTable table = parse_file(dir, c.content);
        // A count of one shows that a key repeated in the file still has a single entry.
        ASSERT_EQ(table.count(c.key), 1u) << c.content;
        EXPECT_EQ(table.at(c.key), c.expected) << c.content;
    }
}

TEST(OsRelease, IgnoresCommentsBlankLinesAndLinesWithoutKey) {
    TempDir dir;
    const OsReleaseTable table =
        parse_file(dir, "# ID=commented\n\n   \n=nokey\n  =also-nokey\nno equals sign\nID=x\n");
    // Lines starting with '#', blank or whitespace-only lines, lines with an empty key, and lines
    // with no '=' add nothing.
    EXPECT_EQ(table, (OsReleaseTable{{"ID", "x"}}));
}

TEST(OsRelease, WindowsLineEndingsParseLikePlainNewlines) {
    TempDir dir;
    const std::string body = "NAME=\"Some OS\"\nID=some\nVERSION_ID=\"1.2\"\n";
    std::string crlf;
    // Builds the same text with every "\n" replaced by "\r\n".
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse_file(dir, crlf), parse_file(dir, body));
}

TEST(OsRelease, FirstCandidateWithAnEntryWins) {
    TempDir dir;
    const std::string first_ok = dir.write("first", "ID=first\n");
    const std::string comments = dir.write("comments", "# nothing here\n\n");
    const std::string second = dir.write("second", "ID=second\nVERSION_CODENAME=code\n");
    const std::string missing = (dir.path() / "missing").string();
    const std::string directory = dir.path().string();

    auto read = [](std::vector<const char*> candidates) {
        return platform::detail::read_os_release(candidates);
    };
    // The second file is not read once the first gave an entry, even for keys
    // the first lacks.
    EXPECT_EQ(read({first_ok.c_str(), second.c_str()}), (OsReleaseTable{{"ID", "first"}}));
    // A file that gives no entry counts as missing, as do a path that does not exist and a
    // directory, so the search goes on to the next candidate.
    EXPECT_EQ(read({comments.c_str(), second.c_str()}).at("ID"), "second");
    EXPECT_EQ(read({missing.c_str(), second.c_str()}).at("ID"), "second");
    EXPECT_EQ(read({directory.c_str(), second.c_str()}).at("ID"), "second");
    // When no candidate gives an entry, the result is an empty table and not an error.
    EXPECT_TRUE(read({missing.c_str(), comments.c_str()}).empty());
}

TEST(Detect, DistroFieldsComeFromTheirKeys) {
    TempDir dir;
    const std::string os_release = dir.write(
        "os-release",
        "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n"
        "ID_LIKE=\"ubuntu debian\"\nid=lower\n");
    const char* candidates[] = {os_release.c_str()};
    const PlatformInfo info = platform::detail::detect_with(candidates, {}, env_of({}));
    EXPECT_EQ(info.distro_id, "debian");
    EXPECT_EQ(info.distro_name, "Debian GNU/Linux");
    EXPECT_EQ(info.distro_version, "12");
    EXPECT_EQ(info.distro_codename, "bookworm");
    EXPECT_EQ(info.distro_id_like, "ubuntu debian");

    // With no candidate files, every distro field is empty, but the kernel fields still come from
    // uname.
    const PlatformInfo none = platform::detail::detect_with({}, {}, env_of({}));
    EXPECT_EQ(none.distro_id + none.distro_name + none.distro_version + none.distro_codename +
                  none.distro_id_like,
              "");
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(none.kernel_name, names.sysname);
    EXPECT_EQ(none.kernel_release, names.release);
    EXPECT_EQ(none.arch, names.machine);
    EXPECT_TRUE(none.is_posix);
}

TEST(Detect, TermuxAndAndroidRules) {
    TempDir dir;
    const std::string present = dir.path().string();  // a readable directory
    const std::string absent = (dir.path() / "absent").string();
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> termux_paths;
        bool termux;
        bool android;
    };
    // Termux is detected by a non-empty TERMUX_VERSION, by PREFIX equal to the Termux path, or by
    // any existing Termux path (a directory counts). Termux implies Android. A non-empty
    // ANDROID_ROOT or ANDROID_DATA marks Android without marking Termux.
    const Case cases[] = {
        {"plain linux", {}, {absent, absent}, false, false},
        {"empty TERMUX_VERSION", {{"TERMUX_VERSION", ""}}, {absent, absent}, false, false},
        {"TERMUX_VERSION", {{"TERMUX_VERSION", "0.118"}}, {absent, absent}, true, true},
        {"termux PREFIX",
         {{"PREFIX", "/data/data/com.termux/files/usr"}},
         {absent, absent},
         true,
         true},
        {"other PREFIX", {{"PREFIX", "/usr/local"}}, {absent, absent}, false, false},
        {"first path", {}, {present, absent}, true, true},
        {"second path", {}, {absent, present}, true, true},
        {"ANDROID_ROOT", {{"ANDROID_ROOT", "/system"}}, {absent, absent}, false, true},
        {"empty ANDROID_ROOT, ANDROID_DATA",
         {{"ANDROID_ROOT", ""}, {"ANDROID_DATA", "/data"}},
         {absent, absent},
         false,
         true},
        {"empty android variables", {{"ANDROID_ROOT", ""}, {"ANDROID_DATA", ""}}, {}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> paths;
        for (const std::string& p : c.termux_paths) paths.push_back(p.c_str());
        const PlatformInfo info = platform::detail::detect_with({}, paths, env_of(c.env));
        EXPECT_EQ(info.is_termux, c.termux) << c.what;
        EXPECT_EQ(info.is_android, c.android) << c.what;
        // The os field is Android exactly when is_android is set, and Linux otherwise.
        EXPECT_EQ(info.os, c.android ? OSType::Android : OSType::Linux) << c.what;
        EXPECT_TRUE(info.is_posix) << c.what;
    }
}

TEST(Detect, ReadsTheProcessEnvironment) {
    // These outer overrides set the Android and PREFIX variables to nullptr for the whole test, so
    // in each block below only the variable that block sets decides the result.
    EnvOverride root("ANDROID_ROOT", nullptr);
    EnvOverride data("ANDROID_DATA", nullptr);
    EnvOverride prefix("PREFIX", nullptr);
    {
        EnvOverride termux("TERMUX_VERSION", "0.118");
        const PlatformInfo info = platform::detect();
        EXPECT_TRUE(info.is_termux);
        EXPECT_EQ(info.os, OSType::Android);
    }
    {
        EnvOverride termux("TERMUX_VERSION", nullptr);
        EnvOverride android("ANDROID_ROOT", "/system");
        const PlatformInfo info = platform::detect();
        EXPECT_TRUE(info.is_android);
        EXPECT_EQ(info.os, OSType::Android);
    }
}

// Two threads ask at the same time; getting the same address back shows that one shared record is
// filled once and handed to every caller.
TEST(Detect, DetectOnceHandsEveryThreadTheSameFilledRecord) {
    const PlatformInfo* seen[2] = {};
    std::thread a([&] { seen[0] = &platform::detect_once(); });
    std::thread b([&] { seen[1] = &platform::detect_once(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &platform::detect_once());
    EXPECT_NE(seen[0]->os, OSType::Unknown);
    EXPECT_TRUE(seen[0]->is_posix);
    EXPECT_FALSE(seen[0]->kernel_name.empty());
}

TEST(Detect, ToStringNamesEachTypeAndUnknownOutsideTheRange) {
    EXPECT_STREQ(platform::to_string(OSType::Linux), "linux");
    EXPECT_STREQ(platform::to_string(OSType::MacOS), "macos");
    EXPECT_STREQ(platform::to_string(OSType::Windows), "windows");
    EXPECT_STREQ(platform::to_string(OSType::Android), "android");
    EXPECT_STREQ(platform::to_string(OSType::Unknown), "unknown");
    // Values outside the enumerators, above or below them, are named "unknown" instead of failing.
    EXPECT_STREQ(platform::to_string(static_cast<OSType>(7)), "unknown");
    EXPECT_STREQ(platform::to_string(static_cast<OSType>(-1)), "unknown");
}
