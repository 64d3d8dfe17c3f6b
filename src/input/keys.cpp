// Decoding of the bytes a raw-mode terminal sends into key events.
//
// The decoder takes one byte at a time from its source, so whatever follows a
// decoded event stays in the source for the next call; it keeps no state.
#include "input/keys.h"

#include <algorithm>
#include <string_view>

#include "input/text.h"

namespace input {
namespace {

// The wait for the first byte after an ESC; if nothing comes in time, the ESC stands alone and
// decodes to Key::None.
constexpr int kFirstEscapeWaitMs = 20;
constexpr int kNextEscapeWaitMs = 10;
// The collected sequence is therefore at most 25 bytes: the introducer plus this many.
constexpr std::size_t kMaxEscapeTail = 24;  // bytes after the first one

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kBs = 0x08;

// Final bytes that stop collection early: arrow keys, the 'u' of modifier-reporting keys, and '~'.
bool ends_collection(char byte) {
    return byte == 'A' || byte == 'B' || byte == 'C' || byte == 'D' || byte == 'u' || byte == '~';
}

// The bytes that follow an ESC, within the escape timing windows.
std::string collect_escape_sequence(ByteSource& in) {
    std::string seq;
    const std::optional<unsigned char> first = in.next(kFirstEscapeWaitMs);
    if (!first) return seq;
    seq.push_back(static_cast<char>(*first));
    // Only a '[' or 'O' introducer reads more bytes. Any other byte is returned alone, so ESC then
    // 'x' becomes "x", which decodes to Text "x".
    if (seq[0] != '[' && seq[0] != 'O') return seq;
    for (std::size_t k = 0; k < kMaxEscapeTail; ++k) {
        const std::optional<unsigned char> byte = in.next(kNextEscapeWaitMs);
        if (!byte) break;
        seq.push_back(static_cast<char>(*byte));
        if (ends_collection(static_cast<char>(*byte))) break;
    }
    return seq;
}

KeyEvent key(Key k) {
    return KeyEvent{k, {}};
}

}  // namespace

// Maps the bytes that followed an ESC to a key.
KeyEvent decode_escape_sequence(std::string_view seq) {
    // A lone ESC, with nothing following within the first wait.
    if (seq.empty()) return key(Key::None);
    const auto contains = [&](std::string_view part) {
        return seq.find(part) != std::string_view::npos;
    };
    const auto begins = [&](std::string_view part) { return seq.starts_with(part); };
    const char last = seq.back();

    // ESC followed by DEL or BS, one byte in all.
    if (seq.size() == 1 &&
        (static_cast<unsigned char>(seq[0]) == kDel || static_cast<unsigned char>(seq[0]) == kBs)) {
        return key(Key::AltBackspace);
    }
    if (last == 'u') {
        if (seq == "[47;5u") return key(Key::CtrlSlash);
        // The matches are substrings anywhere in the sequence. This check runs before the one
        // below, so "[118;5u" gives CtrlV even though it also contains "8;5". Any other 'u'
        // sequence falls through to the None at the end of the CSI checks.
        if (contains("86;") || contains("118;")) {
            return key(contains(";6u") ? Key::CtrlShiftV : Key::CtrlV);
        }
        if (contains("127;5") || contains("8;5")) return key(Key::CtrlBackspace);
    }
    if (last == 'A' || last == 'B' || last == 'C' || last == 'D') {
        // "[1;5C" contains ";5", so it gives CtrlRight; "[C" gives Right.
        const bool ctrl = contains(";5") || contains("[5");
        switch (last) {
            case 'A':
                return key(ctrl ? Key::CtrlUp : Key::Up);
            case 'B':
                return key(ctrl ? Key::CtrlDown : Key::Down);
            case 'C':
                return key(ctrl ? Key::CtrlRight : Key::Right);
            default:
                return key(ctrl ? Key::CtrlLeft : Key::Left);
        }
    }
    // A trailing 'H' wins over any modifiers, so "[1;5H" is plain Home.
    if (last == 'H') return key(Key::Home);
    if (begins("[1~") || begins("[7~")) return key(Key::Home);
    if (last == 'F') return key(Key::End);
    if (begins("[4~") || begins("[8~")) return key(Key::End);
    // Every other '~' key whose number begins with 3 is Delete, so "[3;2~" is Delete too. Numbers
    // such as "[5~" give None.
    if (begins("[") && last == '~') {
        if (begins("[3;5~")) return key(Key::CtrlDelete);
        if (begins("[3")) return key(Key::Delete);
        return key(Key::None);
    }
    // Unrecognised CSI and SS3 sequences are dropped. Anything else is the Alt-prefixed text
    // itself.
    if (begins("[") || begins("O")) return key(Key::None);
    return KeyEvent{Key::Text, std::string(seq)};
}

KeyEvent read_key(ByteSource& in) {
    // A negative wait blocks until a byte arrives or the source throws, so the optional always
    // holds a value here.
    const unsigned char first = *in.next(-1);

    if (first >= 0x20 && first <= 0x7E) return KeyEvent{Key::Text, std::string(1, first)};
    if (first >= 0x80) {
        // The max keeps at least the lead byte when the length comes back as 0. Each continuation
        // byte is waited for without a timeout.
        const std::size_t length = std::max<std::size_t>(utf8_sequence_length(first), 1);
        std::string bytes(1, static_cast<char>(first));
        while (bytes.size() < length) bytes.push_back(static_cast<char>(*in.next(-1)));
        return KeyEvent{Key::Text, std::move(bytes)};
    }

    switch (first) {
        case 0x01:
            return key(Key::CtrlA);
        case 0x03:
            return key(Key::CtrlC);
        case 0x04:
            return key(Key::CtrlD);
        case 0x05:
            return key(Key::CtrlE);
        // BS is Ctrl+Backspace, while DEL (0x7F) is the plain Backspace.
        case 0x08:
            return key(Key::CtrlBackspace);
        case 0x0A:
        case 0x0D:
            return key(Key::Enter);
        case 0x0B:
            return key(Key::CtrlK);
        case 0x0E:
            return key(Key::CtrlN);
        case 0x15:
            return key(Key::CtrlU);
        case 0x16:
            return key(Key::CtrlV);
        case 0x17:
            return key(Key::CtrlW);
        case 0x19:
            return key(Key::CtrlY);
        case 0x1F:
            return key(Key::CtrlUnderscore);
        case 0x1A:
            return key(Key::CtrlZ);
        case kEsc:
            return decode_escape_sequence(collect_escape_sequence(in));
        case kDel:
            return key(Key::Backspace);
        // Other control bytes, tab among them, map to no key.
        default:
            return key(Key::None);
    }
}

}  // namespace input
