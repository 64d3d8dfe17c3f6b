// One interactive editing run: raw mode on standard input, then a loop that
// draws the frame, waits for a key (or the idle timeout) and applies it.
#include "input/editor.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "input/input.h"
#include "input/io.h"
#include "input/keys.h"
#include "input/layout.h"
#include "input/paste.h"
#include "input/render.h"
#include "input/text.h"

namespace input {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTerminalFd = 0;
// Wait while a clipboard read is pending: often enough to pick its result up
// promptly.
constexpr int kPasteWaitMs = 60;
// Wait with no timeout and no pending read: the loop only redraws then.
constexpr int kIdleWaitMs = 60000;
// Consecutive error-only poll reports (POLLERR, POLLHUP, POLLNVAL without
// POLLIN) after which the terminal is taken to be gone.
constexpr int kMaxErrorReports = 3;

// The width tables of the text functions follow the user's locale; the
// locale is set up once per process, before the first terminal check.
void set_up_locale_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::setlocale(LC_CTYPE, ""); });
}

// Holds the terminal in raw mode for one run. Destroying it writes the saved
// attributes back, on every exit path; its result is ignored because there
// is nothing left to do when the terminal refuses (it may be gone).
class RawMode {
  public:
    explicit RawMode(int fd) : fd_(fd) {
        if (::isatty(fd_) == 0) {
            errno = ENOTTY;
            throw_os_error("stdin is not a TTY");
        }
        if (::tcgetattr(fd_, &saved_) != 0) throw_os_error("tcgetattr");
        termios raw = saved_;
        raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_oflag &= ~OPOST;
        raw.c_cflag |= CS8;
        raw.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_, TCSADRAIN, &raw) != 0) throw_os_error("tcsetattr(raw)");
    }
    ~RawMode() { ::tcsetattr(fd_, TCSADRAIN, &saved_); }

    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

  private:
    int fd_;
    termios saved_{};
};

enum class WaitResult { Readable, Expired, ErrorOnly };

// Waits up to `wait_ms` for input on `fd`. After EINTR or an empty report
// the wait goes on with the time that is left, so that signals arriving more
// often than the wait lasts cannot keep it from expiring; any other poll
// failure throws "poll: ...".
WaitResult wait_for_input(int fd, int wait_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    int left = wait_ms;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, left);
        if (n < 0 && errno != EINTR) throw_os_error("poll");
        if (n == 0) return WaitResult::Expired;
        if (n > 0 && (p.revents & POLLIN) != 0) return WaitResult::Readable;
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return WaitResult::ErrorOnly;
        }
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) return WaitResult::Expired;
        left = static_cast<int>(remaining.count());
    }
}

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

enum class Ending { None, Submit, Interrupt, Abort };

// Ctrl+V: puts the placeholder at the cursor and starts the read that will
// replace it. Ignored while a read is pending.
void paste_trigger(PendingPaste& paste, EditBuffer& buffer, Blocks& blocks) {
    if (paste.active) return;
    const std::size_t at = buffer.cursor;
    insert_text(buffer, blocks, paste_placeholder);
    start_clipboard_fetch(paste, at, paste_placeholder.size());
}

// After typed text: "/clip" right before the cursor starts a read, with the
// typed command as the placeholder. Ignored while a read is pending.
void clip_command_trigger(PendingPaste& paste, const EditBuffer& buffer, const Blocks& blocks) {
    const std::size_t n = clip_command.size();
    if (paste.active || buffer.cursor < n) return;
    const std::size_t start = buffer.cursor - n;
    if (std::string_view(buffer.text).substr(start, n) != clip_command) return;
    // The command becomes the placeholder that the clipboard text replaces,
    // so it must not take in bytes of a paste block (a long paste may end in
    // "/cli" before the typed "p").
    for (const PasteBlock& block : blocks) {
        if (block.start < buffer.cursor && start < block.start + block.length) return;
    }
    start_clipboard_fetch(paste, start, n);
}

// Applies one key event; returns how the run ends, or Ending::None.
Ending apply_key(const KeyEvent& event, EditorMode mode, bool enter_newline, EditBuffer& buffer,
                 Blocks& blocks, PendingPaste& paste) {
    // Only the pure cursor moves read `text`; the edits below go through
    // `buffer` itself.
    const std::string_view text = buffer.text;
    std::size_t& cursor = buffer.cursor;
    switch (event.kind) {
        case KeyKind::Text:
            if (!event.text.empty()) insert_text(buffer, blocks, event.text);
            clip_command_trigger(paste, buffer, blocks);
            break;
        case KeyKind::Enter:
            if (mode != EditorMode::Edit || !enter_newline) return Ending::Submit;
            insert_text(buffer, blocks, "\n");
            break;
        case KeyKind::CtrlN:
            insert_text(buffer, blocks, "\n");
            break;
        case KeyKind::CtrlD:
            return Ending::Submit;
        case KeyKind::CtrlC:
            return Ending::Interrupt;
        case KeyKind::CtrlA:
            if (mode == EditorMode::Edit) return Ending::Abort;
            cursor = line_start(blocks, text, cursor);
            break;
        case KeyKind::CtrlV:
        case KeyKind::CtrlShiftV:
            paste_trigger(paste, buffer, blocks);
            break;
        case KeyKind::Backspace:
            delete_cluster_before(buffer, blocks);
            break;
        case KeyKind::Delete:
            delete_cluster_after(buffer, blocks);
            break;
        case KeyKind::CtrlW:
            delete_word_before(buffer, blocks);
            break;
        case KeyKind::CtrlDelete:
            delete_word_after(buffer, blocks);
            break;
        case KeyKind::CtrlU:
            kill_to_line_start(buffer, blocks);
            break;
        case KeyKind::CtrlK:
            kill_to_line_end(buffer, blocks);
            break;
        case KeyKind::Left:
            cursor = prev_cursor_stop(blocks, text, cursor);
            break;
        case KeyKind::Right:
            cursor = next_cursor_stop(blocks, text, cursor, text.size());
            break;
        case KeyKind::CtrlLeft:
            move_word_left(buffer, blocks);
            break;
        case KeyKind::CtrlRight:
            move_word_right(buffer, blocks);
            break;
        case KeyKind::Up:
            move_line_up(buffer, blocks);
            break;
        case KeyKind::Down:
            move_line_down(buffer, blocks);
            break;
        case KeyKind::Home:
            cursor = line_start(blocks, text, cursor);
            break;
        case KeyKind::End:
        case KeyKind::CtrlE:
            cursor = line_end(blocks, text, cursor);
            break;
        case KeyKind::CtrlUp:
            cursor = 0;
            break;
        case KeyKind::CtrlDown:
            cursor = text.size();
            break;
        case KeyKind::None:
            break;
    }
    return Ending::None;
}

// Whether the action of a key can change the buffer text. The text changes
// of these actions all lie at or after the smaller of the cursor positions
// before and after them: insertions are at the old cursor, and deletions
// erase a range that reaches from one of the two to the other or from the
// cursor onwards.
bool edits_text(KeyKind kind) {
    switch (kind) {
        case KeyKind::Text:
        case KeyKind::Enter:
        case KeyKind::CtrlN:
        case KeyKind::CtrlV:
        case KeyKind::CtrlShiftV:
        case KeyKind::Backspace:
        case KeyKind::Delete:
        case KeyKind::CtrlW:
        case KeyKind::CtrlDelete:
        case KeyKind::CtrlU:
        case KeyKind::CtrlK:
            return true;
        default:
            return false;
    }
}

// The length of the longest auto-return option: a longer text matches none,
// which spares hashing a long text on every turn.
std::size_t longest_option(const std::unordered_set<std::string>& options) {
    std::size_t longest = 0;
    for (const std::string& option : options) longest = std::max(longest, option.size());
    return longest;
}

EditorOutcome submitted(std::string text) {
    EditorOutcome outcome;
    outcome.text = std::move(text);
    return outcome;
}

}  // namespace

EditorOutcome run_editor(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                         const std::unordered_set<std::string>& options, bool enter_newline,
                         int timeout_ms) {
    set_up_locale_once();

    // Declaration order is release order, reversed: the laid-out frames go
    // first, then the blocks, then the pending paste (waiting for a running
    // read), then the renderer, and the terminal attributes are written back
    // last.
    RawMode raw_mode(kTerminalFd);
    FrameRenderer renderer;
    PendingPaste paste;
    Blocks blocks;
    LayoutCache layout;  // the frames laid out so far
    Clock::time_point last_activity = Clock::now();
    const bool timeout_enabled = timeout_ms > 0;
    int error_reports = 0;
    const std::size_t option_limit = longest_option(options);
    // Room to type into: growing a long initial text on the first key would
    // copy all of it then.
    buffer.text.reserve(buffer.text.size() + buffer.text.size() / 2 + 4096);

    auto finish = [&](EditorOutcome outcome) {
        renderer.finish();
        return outcome;
    };
    auto timed_out = [&] {
        EditorOutcome outcome;
        outcome.timed_out = true;
        return finish(outcome);
    };

    for (;;) {
        if (paste.active) {
            poll_pending_paste(paste, buffer, blocks, last_activity);
            // A finished read may have replaced the placeholder anywhere.
            if (!paste.active) layout.text_changed_from(0);
        }

        winsize ws{};
        const bool sized = ioctl(1, TIOCGWINSZ, &ws) == 0;
        const TerminalSize size{sized && ws.ws_row > 0 ? ws.ws_row : 24,
                                sized && ws.ws_col > 0 ? ws.ws_col : 80};
        renderer.draw(layout.compose(prompt, buffer.text, buffer.cursor, blocks, size));

        if (mode == EditorMode::AutoReturn && buffer.text.size() <= option_limit &&
            options.contains(buffer.text)) {
            return finish(submitted(buffer.text));
        }

        int wait_ms = kIdleWaitMs;
        if (paste.active) {
            wait_ms = kPasteWaitMs;
        } else if (timeout_enabled) {
            const long long remaining = timeout_ms - elapsed_ms(last_activity);
            if (remaining <= 0) return timed_out();
            wait_ms = static_cast<int>(remaining);
        }

        const WaitResult waited = wait_for_input(kTerminalFd, wait_ms);
        if (waited != WaitResult::Readable) {
            if (waited == WaitResult::ErrorOnly) {
                // The terminal keeps reporting an error or hang-up without
                // anything to read: it is gone. End as at end of input rather
                // than spinning through turns.
                if (++error_reports >= kMaxErrorReports) {
                    errno = EIO;
                    throw_os_error("read");
                }
            } else {
                error_reports = 0;
            }
            if (!paste.active && timeout_enabled && elapsed_ms(last_activity) >= timeout_ms) {
                return timed_out();
            }
            continue;
        }
        error_reports = 0;

        const KeyEvent event = read_key_event(kTerminalFd);
        last_activity = Clock::now();
        const std::size_t cursor_before = buffer.cursor;
        const Ending ending = apply_key(event, mode, enter_newline, buffer, blocks, paste);
        if (edits_text(event.kind)) {
            layout.text_changed_from(std::min(cursor_before, buffer.cursor));
        }
        switch (ending) {
            case Ending::None:
                break;
            case Ending::Submit:
                return finish(submitted(buffer.text));
            case Ending::Abort:
                return finish(submitted(editing_aborted_sentinel));
            case Ending::Interrupt: {
                EditorOutcome outcome;
                outcome.interrupted = true;
                return finish(outcome);
            }
        }
    }
}

}  // namespace input
