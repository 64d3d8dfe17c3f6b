// Arbitrary terminal input through the key reader. The input is written into
// a pipe whose write end is then closed, and read_key_event is called until
// end of input raises "read: ...". With the write end closed, poll reports
// POLLHUP at once, so the escape-sequence waits never block.
//
// Each event is matched against the exact bytes it consumed (the pipe's
// remaining byte count tells how many): Text carries 1 to 4 bytes equal to
// those bytes, other single bytes decode by the control-byte table, and an
// ESC event decodes its collected sequence and stops collecting where the
// reader's rules say.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "check.h"
#include "input/keys.h"
#include "input/terminal.h"

namespace {

using input::Key;
using input::KeyEvent;

// Far below the pipe buffer, so the whole input is written before reading.
constexpr std::size_t kMaxInput = 4096;
constexpr unsigned char kEsc = 0x1B;
constexpr std::size_t kMaxEscapeSequence = 25;  // bytes after the ESC

class Pipe {
  public:
    Pipe() { FUZZ_CHECK(::pipe(fds_) == 0); }
    ~Pipe() {
        close_write();
        ::close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int read_end() const { return fds_[0]; }
    void write_all(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fds_[1], data, size);
            FUZZ_CHECK(n > 0);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void close_write() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    std::size_t unread() const {
        int n = 0;
        FUZZ_CHECK(::ioctl(fds_[0], FIONREAD, &n) == 0);
        return static_cast<std::size_t>(n);
    }

  private:
    int fds_[2] = {-1, -1};
};

// The kind of a single control byte (below 0x20, or DEL), ESC excluded.
Key control_kind(unsigned char b) {
    switch (b) {
        case 0x01:
            return Key::CtrlA;
        case 0x03:
            return Key::CtrlC;
        case 0x04:
            return Key::CtrlD;
        case 0x05:
            return Key::CtrlE;
        case 0x08:
            return Key::CtrlBackspace;
        case 0x17:
            return Key::CtrlW;
        case 0x19:
            return Key::CtrlY;
        case 0x1A:
            return Key::CtrlZ;
        case 0x1F:
            return Key::CtrlUnderscore;
        case 0x0A:
        case 0x0D:
            return Key::Enter;
        case 0x0B:
            return Key::CtrlK;
        case 0x0E:
            return Key::CtrlN;
        case 0x15:
            return Key::CtrlU;
        case 0x16:
            return Key::CtrlV;
        case 0x7F:
            return Key::Backspace;
        default:
            return Key::None;
    }
}

// Bytes of the character a first byte announces (0 for control bytes).
std::size_t text_length(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    if (b >= 0x20 && b != 0x7F) return 1;
    return 0;
}

bool ends_collection(char b) {
    return b == 'A' || b == 'B' || b == 'C' || b == 'D' || b == 'u' || b == '~';
}

// `bytes` are the bytes the event consumed; `at_end` tells whether the input
// ran out right after them.
void check_event(const KeyEvent& event, std::string_view bytes, bool at_end) {
    FUZZ_CHECK(!bytes.empty());
    if (event.key == Key::Text) {
        FUZZ_CHECK(event.text.size() >= 1 && event.text.size() <= 4);
    } else {
        FUZZ_CHECK(event.text.empty());
    }

    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != kEsc) {
        const std::size_t length = text_length(first);
        if (length == 0) {
            FUZZ_CHECK(bytes.size() == 1);
            FUZZ_CHECK(event.key == control_kind(first));
        } else {
            FUZZ_CHECK(event.key == Key::Text);
            FUZZ_CHECK(bytes.size() == length);
            FUZZ_CHECK(event.text == bytes);
        }
        return;
    }

    const std::string_view seq = bytes.substr(1);
    FUZZ_CHECK(seq.size() <= kMaxEscapeSequence);
    const KeyEvent decoded = input::decode_escape_sequence(seq);
    FUZZ_CHECK(decoded.key == event.key);
    FUZZ_CHECK(decoded.text == event.text);
    if (seq.empty()) {
        FUZZ_CHECK(at_end);
        return;
    }
    if (seq[0] != '[' && seq[0] != 'O') {
        FUZZ_CHECK(seq.size() == 1);
        return;
    }
    // Collection stops only at a final byte, at the cap, or when input ends.
    for (std::size_t i = 1; i + 1 < seq.size(); ++i) FUZZ_CHECK(!ends_collection(seq[i]));
    const bool stopped = (seq.size() > 1 && ends_collection(seq.back())) ||
                         seq.size() == kMaxEscapeSequence || at_end;
    FUZZ_CHECK(stopped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, kMaxInput);
    Pipe pipe;
    pipe.write_all(data, size);
    pipe.close_write();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t consumed = 0;
    while (true) {
        KeyEvent event;
        try {
            input::FdReader reader(pipe.read_end());
            event = input::read_key(reader);
        } catch (const std::runtime_error& error) {
            FUZZ_CHECK(std::string_view(error.what()).starts_with("read: "));
            break;
        }
        const std::size_t now = size - pipe.unread();
        FUZZ_CHECK(now > consumed && now <= size);
        check_event(event, input.substr(consumed, now - consumed), now == size);
        consumed = now;
    }
    // End of input is reached only once every byte is read.
    FUZZ_CHECK(pipe.unread() == 0);
    return 0;
}
