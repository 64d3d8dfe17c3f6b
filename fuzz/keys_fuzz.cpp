// Arbitrary terminal input through the key reader, two ways.
//
// 1. Through a pipe and the descriptor reader the terminal uses: the input is
//    written into the pipe, whose write end is then closed, and read_key is
//    called until end of input raises "read: ...". With the write end closed,
//    poll reports POLLHUP at once, so no wait blocks. Each event is matched
//    against the exact bytes it consumed (what the pipe and the reader's
//    put-back bytes still hold tells how many): Text is one valid character,
//    or U+FFFD for bytes that are none; a control sequence ends at its final
//    byte and decodes by decode_escape_sequence, or is None when a byte that
//    cannot continue it (left for the next key) or the end of input stops it;
//    a paste holds the bytes up to its end marker.
// 2. On a simulated clock (tests/cpp/timed_bytes.h): the same input, once in
//    one burst and once split at points the input chooses, with gaps shorter
//    than any of the decoder's waits, gives the same events.
// 3. Pauses inside pastes: the same input, with gaps far longer than any wait
//    of the decoder at points inside each paste the burst found (but before a
//    Ctrl+C byte, which after a pause is the way out of a paste), read as the
//    editor reads, gives the same events: no byte of a paste becomes a key.
// 4. Pauses inside control sequences: the same input, with such a gap inside
//    each CSI the burst found (no paste), read as the editor reads, gives
//    the same events with each cut CSI as two: its first part and its rest,
//    which arrives at once and is not typed.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/cpp/timed_bytes.h"
#include "check.h"
#include "input/input.h"
#include "input/terminal/terminal.h"
#include "input/text/keys.h"
#include "input/text/text.h"

namespace {

using input::Key;
using input::KeyEvent;

// Longer than a paste waits for its next byte.
constexpr long long kLongGapMs = 5000;
// Far below the pipe buffer, so the whole input is written before reading.
constexpr std::size_t kMaxInput = 4096;
constexpr char kEsc = '\x1b';
constexpr std::size_t kMaxSequenceBytes = 64;  // parameters and intermediates
constexpr std::string_view kFffd = "\xEF\xBF\xBD";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Shorter than the shortest wait of the decoder (after a lone ESC).
constexpr int kShortGapMs = 150;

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

bool is_sequence_byte(unsigned char b) {  // a parameter or an intermediate
    return b >= 0x20 && b <= 0x3F;
}
bool is_final(unsigned char b) {
    return b >= 0x40 && b <= 0x7E;
}
unsigned char at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}
bool valid(std::string_view s) {
    return input::valid_utf8(std::string(s)) == s;
}
bool same(const KeyEvent& a, const KeyEvent& b) {
    return a.key == b.key && a.text == b.text;
}

// A character, or U+FFFD for bytes (cut short by what follows) that are none.
void check_character(const KeyEvent& event, std::string_view bytes) {
    FUZZ_CHECK(event.key == Key::Text);
    if (event.text == kFffd && bytes != kFffd) {
        FUZZ_CHECK(input::valid_utf8(std::string(bytes)) == kFffd);
    } else {
        FUZZ_CHECK(event.text == bytes);
        FUZZ_CHECK(valid(bytes));
    }
}

// `bytes` are the bytes the event consumed; `next` is what followed them.
void check_event(const KeyEvent& event, std::string_view bytes, std::string_view next) {
    FUZZ_CHECK(!bytes.empty());
    if (event.key == Key::Text) {
        FUZZ_CHECK(valid(event.text) && !event.text.empty() && event.text.size() <= 4);
    } else if (event.key == Key::TerminalPaste) {
        FUZZ_CHECK(valid(event.text));
    } else if (event.key == Key::TerminalReport) {
        // A report carries the control sequence the terminal sent, from its
        // "[" on: the bytes it consumed, less the ESC (or ESCs) before it.
        FUZZ_CHECK(!event.text.empty() && event.text.front() == '[');
        FUZZ_CHECK(bytes.size() > event.text.size() && bytes.ends_with(event.text));
    } else {
        FUZZ_CHECK(event.text.empty());
    }

    const unsigned char first = at(bytes, 0);
    if (first != kEsc) {
        if (first >= 0x80) return check_character(event, bytes);
        FUZZ_CHECK(bytes.size() == 1);
        FUZZ_CHECK((event.key == Key::Text) == (first >= 0x20 && first < 0x7F));
        FUZZ_CHECK(event.key != Key::Text || event.text == bytes);
        return;
    }

    // Repeated ESCs are dropped; what follows the last one decides.
    const std::size_t after = bytes.find_first_not_of(kEsc);
    const std::string_view rest =
        after == std::string_view::npos ? std::string_view() : bytes.substr(after);
    if (rest.empty()) {
        // ESCs and then nothing: the Esc key.
        FUZZ_CHECK(event.key == Key::Escape && next.empty());
        return;
    }
    const unsigned char lead = at(rest, 0);
    if (lead == '[') {
        std::size_t end = 1;
        while (end < rest.size() && is_sequence_byte(at(rest, end))) ++end;
        if (end == rest.size()) {
            // Stopped before a final byte: by the end of input or by a byte
            // that cannot continue the sequence.
            FUZZ_CHECK(event.key == Key::None);
            FUZZ_CHECK(next.empty() || (!is_sequence_byte(at(next, 0)) && !is_final(at(next, 0))));
            return;
        }
        FUZZ_CHECK(is_final(at(rest, end)));
        const std::string_view sequence = rest.substr(0, end + 1);
        if (end - 1 > kMaxSequenceBytes) {
            // Too long for a key: read to its final byte and dropped whole.
            FUZZ_CHECK(sequence.size() == rest.size() && event.key == Key::None);
            return;
        }
        const KeyEvent decoded = input::decode_escape_sequence(sequence);
        if (decoded.key != Key::TerminalPaste) {
            FUZZ_CHECK(sequence.size() == rest.size());
            FUZZ_CHECK(same(decoded, event));
            return;
        }
        FUZZ_CHECK(event.key == Key::TerminalPaste);
        std::string_view body = rest.substr(sequence.size());
        if (body.ends_with(kPasteEnd)) {
            body.remove_suffix(kPasteEnd.size());
        } else {
            FUZZ_CHECK(next.empty());  // the end marker never came
        }
        FUZZ_CHECK(body.find(kPasteEnd) == std::string_view::npos);
        FUZZ_CHECK(event.text == input::valid_utf8(std::string(body)));
        return;
    }
    if (lead == 'O') {
        if (rest.size() == 1) {
            FUZZ_CHECK(event.key == Key::None);
            FUZZ_CHECK(next.empty() || at(next, 0) < 0x20 || at(next, 0) > 0x7E);
        } else {
            FUZZ_CHECK(rest.size() == 2 && same(input::decode_escape_sequence(rest), event));
        }
        return;
    }
    if (lead >= 0x80) {
        // Alt+character: the character (or the bytes that stand for one
        // U+FFFD) is read whole and types nothing.
        FUZZ_CHECK(event.key == Key::None);
        FUZZ_CHECK(rest.size() <= 4 &&
                   (valid(rest) || input::valid_utf8(std::string(rest)) == kFffd));
        return;
    }
    FUZZ_CHECK(rest.size() == 1);
    FUZZ_CHECK(same(input::decode_escape_sequence(rest), event));
}

void read_through_a_pipe(std::string_view input) {
    Pipe pipe;
    pipe.write_all(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    pipe.close_write();
    input::FdReader reader(pipe.read_end());
    std::size_t consumed = 0;
    while (true) {
        KeyEvent event;
        try {
            event = input::read_key(reader);
        } catch (const input::TerminalGone&) {
            break;  // the end of the input
        } catch (const std::runtime_error& error) {
            FUZZ_CHECK(std::string_view(error.what()).starts_with("read: "));
            break;
        }
        const std::size_t now = input.size() - pipe.unread() - reader.buffered();
        FUZZ_CHECK(now > consumed && now <= input.size());
        check_event(event, input.substr(consumed, now - consumed), input.substr(now));
        consumed = now;
    }
    // End of input is reached only once every byte is read.
    FUZZ_CHECK(pipe.unread() == 0 && reader.buffered() == 0);
}

std::vector<KeyEvent> read_all(testing_support::TimedBytes& in) {
    std::vector<KeyEvent> events;
    while (in.left() > 0) events.push_back(input::read_key(in));
    return events;
}

// Splits after the bytes the input marks, by a rule of their values and
// places, with gaps that no wait of the decoder runs out in.
void split_below_the_waits(std::string_view input) {
    testing_support::TimedBytes whole;
    whole.then(0, input);
    testing_support::TimedBytes split;
    std::size_t from = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const unsigned value = at(input, i);
        if ((value * 31 + i) % 5 != 0) continue;
        split.then(static_cast<long long>((value * 7 + i) % (kShortGapMs + 1)),
                   input.substr(from, i + 1 - from));
        from = i + 1;
    }
    split.then(kShortGapMs, input.substr(from));

    const std::vector<KeyEvent> a = read_all(whole);
    const std::vector<KeyEvent> b = read_all(split);
    FUZZ_CHECK(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i) FUZZ_CHECK(same(a[i], b[i]));
}

// As the editor reads: a pause inside a paste (the paste left open) is no
// event; a paste still open at the end is given as it stands.
std::vector<KeyEvent> read_all_with_pauses(testing_support::TimedBytes& in) {
    std::vector<KeyEvent> events;
    input::OpenPaste paste;
    while (in.left() > 0) {
        KeyEvent event = input::read_key(in, paste);
        if (paste.open) {
            FUZZ_CHECK(event.key == Key::None);
            continue;
        }
        events.push_back(std::move(event));
    }
    if (paste.open) {
        events.push_back(KeyEvent{Key::TerminalPaste, input::valid_utf8(std::move(paste.bytes))});
    }
    return events;
}

void pauses_inside_pastes(std::string_view input) {
    // Where each paste's body lies, from a burst read.
    testing_support::TimedBytes whole;
    whole.then(0, input);
    std::vector<KeyEvent> expected;
    std::vector<bool> pause_before(input.size() + 1, false);
    bool any = false;
    while (whole.left() > 0) {
        const std::size_t from = input.size() - whole.left();
        expected.push_back(input::read_key(whole));
        const std::size_t to = input.size() - whole.left();
        if (expected.back().key != Key::TerminalPaste) continue;
        const std::string_view bytes = input.substr(from, to - from);
        const std::size_t body = from + bytes.find('~') + 1;
        for (std::size_t i = body; i < to; ++i) {
            const unsigned value = at(input, i);
            if (value != 0x03 && (value * 13 + i) % 4 == 0) pause_before[i] = any = true;
        }
    }
    if (!any) return;
    testing_support::TimedBytes paused;
    std::size_t from = 0;
    for (std::size_t i = 1; i <= input.size(); ++i) {
        if (i < input.size() && !pause_before[i]) continue;
        paused.then(kLongGapMs, input.substr(from, i - from));
        from = i;
    }
    const std::vector<KeyEvent> got = read_all_with_pauses(paused);
    FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(same(got[i], expected[i]));
}

// Of a burst read, the CSIs that are one event each (no paste, no ESC
// before the one that starts them), with a long gap inside each at a point
// the input chooses, with two bytes or more after it: after the ESC, after
// the "[" or after a parameter or intermediate byte. Each then reads as its
// first part (None, or Escape when cut right after its ESC) and its rest
// (None); every other event stays.
void pauses_inside_sequences(std::string_view input) {
    testing_support::TimedBytes whole;
    whole.then(0, input);
    std::vector<KeyEvent> expected;
    std::vector<std::size_t> cuts;
    while (whole.left() > 0) {
        const std::size_t from = input.size() - whole.left();
        KeyEvent event = input::read_key(whole);
        const std::size_t to = input.size() - whole.left();
        const std::string_view bytes = input.substr(from, to - from);
        const bool csi = bytes.size() >= 3 && bytes[0] == kEsc && bytes[1] == '[' &&
                         is_final(at(bytes, bytes.size() - 1)) && event.key != Key::TerminalPaste;
        bool plain = csi;
        for (std::size_t i = 2; plain && i + 1 < bytes.size(); ++i) {
            plain = is_sequence_byte(at(bytes, i));
        }
        if (!plain) {
            expected.push_back(std::move(event));
            continue;
        }
        // At least two bytes come after the cut.
        const std::size_t point = 1 + (at(bytes, bytes.size() - 1) * 7 + from) % (bytes.size() - 2);
        cuts.push_back(from + point);
        expected.push_back(KeyEvent{point == 1 ? Key::Escape : Key::None, {}});
        expected.push_back(KeyEvent{Key::None, {}});  // the rest, dropped
    }
    if (cuts.empty()) return;
    testing_support::TimedBytes paused;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        paused.then(kLongGapMs, input.substr(from, cut - from));
        from = cut;
    }
    paused.then(kLongGapMs, input.substr(from));
    const std::vector<KeyEvent> got = read_all_with_pauses(paused);
    FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(same(got[i], expected[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, kMaxInput);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read_through_a_pipe(input);
    split_below_the_waits(input);
    pauses_inside_pastes(input);
    pauses_inside_sequences(input);
    return 0;
}
