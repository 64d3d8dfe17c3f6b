// Pieces of platform detection that read files and the environment, split out
// so they can be driven with other paths and a made-up environment.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace platform::detail {

using OsReleaseTable = std::unordered_map<std::string, std::string>;

// Looks up an environment variable; returns null when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

inline constexpr const char* os_release_paths[] = {"/etc/os-release", "/usr/lib/os-release"};
inline constexpr const char* termux_paths[] = {"/data/data/com.termux",
                                               "/data/data/com.termux/files/usr"};

// Removes leading and trailing spaces, tabs, line feeds and carriage returns.
std::string_view trim(std::string_view text);

// Adds the key and value of one os-release line to `table`; comments, blank
// lines and lines without a key are ignored.
void parse_os_release_line(std::string_view line, OsReleaseTable& table);

// The table of the first candidate file that gives at least one entry.
OsReleaseTable read_os_release(std::span<const char* const> candidates);

// The Termux test: the environment first, then the paths in order.
bool detect_termux(const EnvLookup& env, std::span<const char* const> paths);

// The whole detection with the os-release candidates, the Termux paths and the
// environment given by the caller.
PlatformInfo detect_with(std::span<const char* const> os_release_candidates,
                         std::span<const char* const> termux_candidates, const EnvLookup& env);

}  // namespace platform::detail
