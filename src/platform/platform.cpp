// Platform detection: uname, the os-release file and the Termux / Android
// environment.
#include "platform/platform.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/os_release.h"

namespace platform {
namespace detail {

namespace {

bool is_trim_char(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A variable counts as set only when it exists and is not empty, so an empty TERMUX_VERSION or
// ANDROID_ROOT does not count as a sign of Termux or Android.
bool is_set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

// True when the path can be opened for reading as a stream (a readable
// directory counts on Linux). Nothing is read.
bool can_open(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// A missing key gives an empty string, so when no os-release file has any entry, every distro
// field of the record stays empty.
std::string value_of(const OsReleaseTable& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_trim_char(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trim_char(text.back())) text.remove_suffix(1);
    return text;
}

// Example: the line `  NAME="Foo Linux" ` trims to NAME="Foo Linux" and stores NAME -> Foo Linux.
// The key is never empty, because after trimming the line starts with a byte other than a blank,
// and eq is above 0. A later line with the same key replaces the earlier value.
void parse_os_release_line(std::string_view line, OsReleaseTable& table) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // Only one pair of enclosing double quotes is removed: `""` gives an empty value, a lone `"`
    // is kept as it is, and single quotes or backslashes are left untouched.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    table.insert_or_assign(std::string(key), std::string(value));
}

// The table is still empty whenever the loop moves to the next path. So a file that is missing, or
// that opens but gives no entry, passes the search on, and the first file with any entry ends it.
OsReleaseTable read_os_release(std::span<const char* const> candidates) {
    OsReleaseTable table;
    for (const char* path : candidates) {
        std::ifstream file(path);
        if (!file.is_open()) continue;
        std::string line;
        while (std::getline(file, line)) parse_os_release_line(line, table);
        if (!table.empty()) break;
    }
    return table;
}

// The cheap environment checks come first, and the file system is touched only when neither
// TERMUX_VERSION is set nor PREFIX contains "com.termux". A PREFIX that is null or empty never
// matches.
bool detect_termux(const EnvLookup& env, std::span<const char* const> paths) {
    if (is_set(env("TERMUX_VERSION"))) return true;
    const char* prefix = env("PREFIX");
    if (prefix != nullptr &&
        std::string_view(prefix).find("com.termux") != std::string_view::npos) {
        return true;
    }
    for (const char* path : paths) {
        if (can_open(path)) return true;
    }
    return false;
}

PlatformInfo detect_with(std::span<const char* const> os_release_candidates,
                         std::span<const char* const> termux_candidates, const EnvLookup& env) {
    PlatformInfo info;
    info.os = OSType::Linux;
    info.is_posix = true;

    // When uname fails, the kernel name, release and architecture stay empty strings and the rest
    // of the detection goes on.
    struct utsname names {};
    if (uname(&names) == 0) {
        info.kernel_name = names.sysname;
        info.kernel_release = names.release;
        info.arch = names.machine;
    }

    const OsReleaseTable table = read_os_release(os_release_candidates);
    info.distro_id = value_of(table, "ID");
    info.distro_name = value_of(table, "NAME");
    info.distro_version = value_of(table, "VERSION_ID");
    info.distro_codename = value_of(table, "VERSION_CODENAME");
    info.distro_id_like = value_of(table, "ID_LIKE");

    info.is_termux = detect_termux(env, termux_candidates);
    // When neither Android variable is set, is_android follows is_termux, so a Termux environment
    // always counts as Android.
    if (is_set(env("ANDROID_ROOT")) || is_set(env("ANDROID_DATA"))) {
        info.is_android = true;
    } else {
        info.is_android = info.is_termux;
    }
    // os was set to Linux above, so here every Android environment reports OSType::Android.
    if (info.is_android && info.os == OSType::Linux) info.os = OSType::Android;
    return info;
}

}  // namespace detail

PlatformInfo detect() {
    return detail::detect_with(detail::os_release_paths, detail::termux_paths,
                               [](const char* name) -> const char* { return std::getenv(name); });
}

// call_once fills the static record once, even when several threads make the first call together.
// Every later call returns a reference to that same record without detecting again.
const PlatformInfo& detect_once() {
    static PlatformInfo info;
    static std::once_flag filled;
    std::call_once(filled, [] { info = detect(); });
    return info;
}

// The default branch covers OSType::Unknown and any value cast from outside the enum.
const char* to_string(OSType os) {
    switch (os) {
        case OSType::Linux:
            return "linux";
        case OSType::MacOS:
            return "macos";
        case OSType::Windows:
            return "windows";
        case OSType::Android:
            return "android";
        default:
            return "unknown";
    }
}

}  // namespace platform
