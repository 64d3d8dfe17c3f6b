// Arbitrary os-release file contents through the file reader, compared with a
// plain restatement of the format: lines split at newlines, trimmed of
// spaces, tabs, CR and LF; comments, blank lines and lines without a key
// ignored; the value trimmed and stripped of one pair of enclosing double
// quotes; the last occurrence of a key wins. The distribution fields of a
// whole detection must come from the same table.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/os_release.h"

namespace {

using platform::detail::OsReleaseTable;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_blank(s[begin])) ++begin;
    while (end > begin && is_blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

OsReleaseTable expected_table(std::string_view file) {
    OsReleaseTable table;
    while (!file.empty()) {
        const std::size_t newline = file.find('\n');
        std::string_view line = file.substr(0, newline);
        file = newline == std::string_view::npos ? std::string_view() : file.substr(newline + 1);
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        table[std::string(trimmed(line.substr(0, eq)))] = std::string(value);
    }
    return table;
}

// One in-memory file per fuzzing process, rewritten for every input and
// opened by the reader through its /proc path (no disk writes).
class ScratchFile {
  public:
    ScratchFile() : fd_(::memfd_create("os-release", 0)) {
        FUZZ_CHECK(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~ScratchFile() { ::close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

    void write(const std::uint8_t* data, std::size_t size) {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0);
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_;
    std::string path_;
};

std::string field(const OsReleaseTable& table, const char* key) {
    const auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch;
    scratch.write(data, size);
    const std::string& path = scratch.path();
    const char* const candidates[] = {path.c_str()};

    const OsReleaseTable table = platform::detail::read_os_release(candidates);
    const OsReleaseTable expected =
        expected_table(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(table == expected);
    for (const auto& [key, value] : table) {
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(key.find('=') == std::string::npos);
        FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    }

    const char* const no_paths[] = {"/nonexistent/vesk-fuzz"};
    const platform::PlatformInfo info = platform::detail::detect_with(
        candidates, no_paths, [](const char*) -> const char* { return nullptr; });
    FUZZ_CHECK(info.distro_id == field(table, "ID"));
    FUZZ_CHECK(info.distro_name == field(table, "NAME"));
    FUZZ_CHECK(info.distro_version == field(table, "VERSION_ID"));
    FUZZ_CHECK(info.distro_codename == field(table, "VERSION_CODENAME"));
    FUZZ_CHECK(info.distro_id_like == field(table, "ID_LIKE"));
    FUZZ_CHECK(info.os == platform::OSType::Linux && !info.is_termux && !info.is_android);
    return 0;
}
