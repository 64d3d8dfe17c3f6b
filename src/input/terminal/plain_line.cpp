// One line read in the terminal's own mode (see plain_line.h).
#include "input/terminal/plain_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "input/terminal/process_signals.h"
#include "input/terminal/terminal.h"
#include "input/text/keys.h"
#include "input/text/text.h"
#include "platform/unique_fd.h"

namespace input {

// An unset TERM (nullptr) never counts as dumb; only the exact value "dumb" does.
bool is_dumb_terminal(const char* term) {
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

std::string plain_prompt(std::string_view prompt) {
    std::string out;
    out.reserve(prompt.size());
    // A control sequence that csi_length measures at i is skipped whole, so i moves past all n of
    // its bytes; any other byte moves i on by one.
    for (std::size_t i = 0; i < prompt.size();) {
        std::size_t scanned = 0;
        if (const std::size_t n = csi_length(prompt, i, scanned); n > 0) {
            i += n;
            continue;
        }
        const auto byte = static_cast<unsigned char>(prompt[i]);
        // Bytes from 0x80 up pass through, so multibyte UTF-8 survives here and valid_utf8 then
        // replaces ill-formed sequences; a lone ESC that starts no sequence shows as "?".
        const bool control = (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F;
        out.push_back(control ? '?' : prompt[i]);
        ++i;
    }
    return valid_utf8(std::move(out));
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a byte on `in` until `deadline` (none: as long as it takes).
// False when the deadline passed first.
bool wait_readable(int in, const std::optional<Clock::time_point>& deadline,
                   const SignalCheck& check) {
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            // Rounding up matters: with 0.4 ms left, ceil gives 1 and poll waits, whereas
            // truncation would give 0 and report expiry early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            wait_ms = static_cast<int>(left);
        }
        pollfd fd{in, POLLIN, 0};
        const int ready = ::poll(&fd, 1, wait_ms);
        if (ready > 0) return true;
        // Only a deadline can make poll return 0, since -1 waits without limit.
        if (ready == 0) continue;  // the deadline is checked above
        if (errno != EINTR) throw_os_error("poll");
        if (check && !check()) throw RunStopped();
    }
}

}  // namespace

EditorOutcome read_plain_line(const std::string& prompt, int timeout_ms, const SignalCheck& check,
                              int in, int out) {
    // The call holds the process's one run claim, so it cannot overlap an editing run.
    const RunClaim claim;
    platform::UniqueFd own;
    write_all(plain_prompt(prompt), drawing_fd(in, out, own));

    const std::string name = ::isatty(in) != 0 ? terminal_name(in) : "standard input";
    std::string line;
    bool any = false;
    for (;;) {
        std::optional<Clock::time_point> deadline;
        // The deadline starts again for each byte, so it limits the gap between bytes: with 5000
        // ms, a key every 4 s never times out.
        if (timeout_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        if (!wait_readable(in, deadline, check)) return EditorOutcome{{}, false, true};
        char byte = 0;
        const ssize_t n = ::read(in, &byte, 1);
        if (n < 0) {
            // A non-blocking descriptor with nothing to read after all goes back to the wait.
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == EINTR) {
                if (check && !check()) throw RunStopped();
                continue;
            }
            if (errno == EIO) throw_terminal_gone(name);
            throw_os_error("read");
        }
        if (n == 0) {
            // `any` spans the whole call: end of input after "abc" returns "abc", and only an
            // input with no byte at all throws.
            if (!any) throw TerminalGone(name + ": end of input");
            break;
        }
        any = true;
        if (byte == '\n') break;
        line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return EditorOutcome{valid_utf8(std::move(line)), false, false};
}

}  // namespace input
