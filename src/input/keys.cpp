// Decoding of the bytes a raw-mode terminal sends into key events.
//
// Every read takes exactly one byte, so whatever follows a decoded event stays
// queued in the terminal for the next call; the reader keeps no state.
#include "input/keys.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "input/io.h"

namespace input {
namespace {

constexpr int kFirstEscapeWaitMs = 20;
constexpr int kNextEscapeWaitMs = 10;
constexpr std::size_t kMaxEscapeTail = 24;  // bytes after the first one

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kBs = 0x08;

// One blocking one-byte read; EINTR is retried, end of input is a failure.
// End of input sets no errno of its own, so it is reported as EIO ("read:
// Input/output error") rather than with whatever errno happened to hold.
unsigned char read_byte(int fd) {
    unsigned char byte = 0;
    while (true) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        throw_os_error("read");
    }
}

// Waits up to `timeout_ms` for a byte to read. EINTR restarts the wait with
// the full timeout; an error flag without POLLIN counts as nothing to read.
bool wait_for_byte(int fd, int timeout_ms) {
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_os_error("poll");
        }
        if (ready == 0) return false;
        if (entry.revents & POLLIN) return true;
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
}

bool ends_collection(char byte) {
    return byte == 'A' || byte == 'B' || byte == 'C' || byte == 'D' || byte == 'u' || byte == '~';
}

// The bytes that follow an ESC, within the escape timing windows.
std::string collect_escape_sequence(int fd) {
    std::string seq;
    if (!wait_for_byte(fd, kFirstEscapeWaitMs)) return seq;
    seq.push_back(static_cast<char>(read_byte(fd)));
    if (seq[0] != '[' && seq[0] != 'O') return seq;
    for (std::size_t k = 0; k < kMaxEscapeTail; ++k) {
        if (!wait_for_byte(fd, kNextEscapeWaitMs)) break;
        const char byte = static_cast<char>(read_byte(fd));
        seq.push_back(byte);
        if (ends_collection(byte)) break;
    }
    return seq;
}

KeyEvent key(KeyKind kind) {
    return KeyEvent{kind, {}};
}

}  // namespace

// Maps the bytes that followed an ESC to a key.
KeyEvent decode_escape_sequence(std::string_view seq) {
    if (seq.empty()) return key(KeyKind::None);
    const auto contains = [&](std::string_view part) {
        return seq.find(part) != std::string_view::npos;
    };
    const auto begins = [&](std::string_view part) { return seq.starts_with(part); };
    const char last = seq.back();

    if (seq.size() == 1 &&
        (static_cast<unsigned char>(seq[0]) == kDel || static_cast<unsigned char>(seq[0]) == kBs)) {
        return key(KeyKind::CtrlW);
    }
    if (last == 'u') {
        if (contains("86;") || contains("118;")) {
            return key(contains(";6u") ? KeyKind::CtrlShiftV : KeyKind::CtrlV);
        }
        if (contains("127;5") || contains("8;5")) return key(KeyKind::CtrlW);
    }
    if (last == 'A' || last == 'B' || last == 'C' || last == 'D') {
        const bool ctrl = contains(";5") || contains("[5");
        switch (last) {
            case 'A':
                return key(ctrl ? KeyKind::CtrlUp : KeyKind::Up);
            case 'B':
                return key(ctrl ? KeyKind::CtrlDown : KeyKind::Down);
            case 'C':
                return key(ctrl ? KeyKind::CtrlRight : KeyKind::Right);
            default:
                return key(ctrl ? KeyKind::CtrlLeft : KeyKind::Left);
        }
    }
    if (last == 'H') return key(KeyKind::Home);
    if (begins("[1~") || begins("[7~")) return key(KeyKind::Home);
    if (last == 'F') return key(KeyKind::End);
    if (begins("[4~") || begins("[8~")) return key(KeyKind::End);
    if (begins("[") && last == '~') {
        if (begins("[3;5~")) return key(KeyKind::CtrlDelete);
        if (begins("[3")) return key(KeyKind::Delete);
        return key(KeyKind::None);
    }
    if (begins("[") || begins("O")) return key(KeyKind::None);
    return KeyEvent{KeyKind::Text, std::string(seq)};
}

KeyEvent read_key_event(int fd) {
    const unsigned char first = read_byte(fd);

    if (first >= 0x20 && first <= 0x7E) return KeyEvent{KeyKind::Text, std::string(1, first)};
    if (first >= 0x80) {
        std::size_t length = 1;
        if (first >= 0xC0 && first <= 0xDF) {
            length = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            length = 3;
        } else if (first >= 0xF0 && first <= 0xF7) {
            length = 4;
        }
        std::string bytes(1, static_cast<char>(first));
        while (bytes.size() < length) bytes.push_back(static_cast<char>(read_byte(fd)));
        return KeyEvent{KeyKind::Text, std::move(bytes)};
    }

    switch (first) {
        case 0x01:
            return key(KeyKind::CtrlA);
        case 0x03:
            return key(KeyKind::CtrlC);
        case 0x04:
            return key(KeyKind::CtrlD);
        case 0x05:
            return key(KeyKind::CtrlE);
        case 0x08:
            return key(KeyKind::CtrlW);
        case 0x0A:
        case 0x0D:
            return key(KeyKind::Enter);
        case 0x0B:
            return key(KeyKind::CtrlK);
        case 0x0E:
            return key(KeyKind::CtrlN);
        case 0x15:
            return key(KeyKind::CtrlU);
        case 0x16:
            return key(KeyKind::CtrlV);
        case 0x17:
            return key(KeyKind::CtrlW);
        case kEsc:
            return decode_escape_sequence(collect_escape_sequence(fd));
        case kDel:
            return key(KeyKind::Backspace);
        default:
            return key(KeyKind::None);
    }
}

}  // namespace input
