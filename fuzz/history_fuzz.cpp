// Arbitrary history file contents through the parser, compared with a plain
// restatement of the format: the file split at line feeds, the part after
// the last one dropped (a torn write), each line decoded escape by escape,
// lines with a bad escape, invalid UTF-8 or nothing in them dropped, the
// newest `limit` kept. Every entry found must also survive encoding: one
// entry through encode and decode, and all of them as a file of their lines.
//
// The file rules too: what kind of file the input is (empty or a marker cut
// short, a history, anything else), and an append to it (and to the input
// behind the marker) whatever its last line: the file is a history after
// it, its entries are the ones before with the new one last, and nothing
// before was changed, so a torn last line never reads as an entry.
//
// The first byte of the input is the limit (1 to 256); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "input/features/history.h"
#include "input/text/text.h"

namespace {

using input::history_file::append_bytes;
using input::history_file::decode;
using input::history_file::encode;
using input::history_file::Kind;
using input::history_file::kind_of;
using input::history_file::kMarker;
using input::history_file::parse;

// Strict UTF-8, one code point at a time.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            n = 1, cp = b;
        } else if ((b & 0xe0) == 0xc0) {
            n = 2, cp = b & 0x1f;
        } else if ((b & 0xf0) == 0xe0) {
            n = 3, cp = b & 0x0f;
        } else if ((b & 0xf8) == 0xf0) {
            n = 4, cp = b & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3f);
        }
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n;
    }
    return true;
}

int hex(char c) {
    const std::string_view digits = "0123456789abcdef";
    const std::string_view upper = "0123456789ABCDEF";
    if (digits.find(c) != std::string_view::npos) return static_cast<int>(digits.find(c));
    if (upper.find(c) != std::string_view::npos) return static_cast<int>(upper.find(c));
    return -1;
}

std::optional<std::string> reference_decode(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        if (i + 1 >= line.size()) return std::nullopt;
        const char kind = line[++i];
        if (kind == '\\') {
            out += '\\';
        } else if (kind == 'n') {
            out += '\n';
        } else if (kind == 'r') {
            out += '\r';
        } else if (kind == 'x' && i + 2 < line.size() && hex(line[i + 1]) >= 0 &&
                   hex(line[i + 2]) >= 0) {
            out += static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

std::vector<std::string> reference_parse(std::string_view file, std::size_t limit) {
    std::vector<std::string> all;
    std::size_t start = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '\n') continue;
        if (auto text = reference_decode(file.substr(start, i - start)); text && !text->empty()) {
            all.push_back(*text);
        }
        start = i + 1;
    }
    if (all.size() > limit) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(limit));
    return all;
}

Kind reference_kind(std::string_view file) {
    if (file.empty()) return Kind::Empty;
    if (file.size() < kMarker.size()) {
        return kMarker.substr(0, file.size()) == file ? Kind::Empty : Kind::Foreign;
    }
    return file.substr(0, kMarker.size()) == kMarker ? Kind::History : Kind::Foreign;
}

// An append to `file` (not Foreign) as History::append makes it.
void check_append(std::string_view file, std::size_t limit) {
    const std::string text = "appended \\x41 \x01 \n";
    const std::string_view head = file.substr(0, kMarker.size());
    FUZZ_CHECK(kind_of(head, file.size()) == reference_kind(file));
    if (reference_kind(file) == Kind::Foreign) return;
    const std::string after =
        std::string(file) +
        append_bytes(head, file.size(), file.empty() ? '\n' : file.back(), text);
    FUZZ_CHECK(after.substr(0, file.size()) == file);
    FUZZ_CHECK(reference_kind(after) == Kind::History);
    std::vector<std::string> expected = reference_kind(file) == Kind::History
                                            ? reference_parse(file, SIZE_MAX)
                                            : std::vector<std::string>{};
    expected.push_back(text);
    if (expected.size() > limit) {
        expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(limit));
    }
    FUZZ_CHECK(parse(after, limit) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = std::size_t{data[0]} + 1;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<std::string> entries = parse(file, limit);
    FUZZ_CHECK(entries == reference_parse(file, limit));

    std::string rewritten;
    for (const std::string& entry : entries) {
        FUZZ_CHECK(!entry.empty() && input::is_valid_utf8(entry));
        const std::string line = encode(entry);
        FUZZ_CHECK(line.find('\n') == line.size() - 1);
        FUZZ_CHECK(decode(std::string_view(line).substr(0, line.size() - 1)) == entry);
        rewritten += line;
    }
    FUZZ_CHECK(parse(rewritten, limit) == entries);

    // The whole input as one entry, whatever its bytes.
    const std::string line = encode(file);
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
    const std::optional<std::string> back =
        decode(std::string_view(line).substr(0, line.size() - 1));
    FUZZ_CHECK(back.has_value() == valid_utf8(file));
    FUZZ_CHECK(!back || *back == file);
    FUZZ_CHECK(input::is_valid_utf8(file) == valid_utf8(file));

    check_append(file, limit);
    const std::string marked = std::string(kMarker) + std::string(file);
    FUZZ_CHECK(parse(marked, limit) == entries);  // the marker is no entry
    check_append(marked, limit);
    return 0;
}
