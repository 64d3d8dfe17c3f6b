// One interactive editing run: the terminal in raw mode, then a loop that
// draws the frame, waits for a key, a resize or the idle timeout, and applies
// the key's command to the document; keys that arrived together are all
// applied before the next frame.
#include "input/editor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "input/commands.h"
#include "input/input.h"
#include "input/keys.h"
#include "input/layout.h"
#include "input/paste.h"
#include "input/render.h"
#include "input/terminal.h"
#include "input/terminal_widths.h"

namespace input {
namespace {

using Clock = std::chrono::steady_clock;

// Wait while a clipboard read is pending: often enough to pick its result up
// promptly.
constexpr int kPasteWaitMs = 60;
// Wait with no timeout and no pending read: the loop only redraws then.
constexpr int kIdleWaitMs = 60000;
// Consecutive error-only reports (an error or hang-up without anything to
// read) after which the terminal is taken to be gone.
constexpr int kMaxErrorReports = 3;

// The process takes the user's character-type locale once, before the
// first terminal check.
void set_up_locale_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::setlocale(LC_CTYPE, ""); });
}

// How long after its questions a run that ends waits for the terminal's
// answers about widths; a local terminal answers within milliseconds.
constexpr int kAnswerWaitMs = 200;

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The length of the longest auto-return option: a longer text matches none,
// which spares hashing a long text on every turn.
std::size_t longest_option(const std::unordered_set<std::string>& options) {
    std::size_t longest = 0;
    for (const std::string& option : options) longest = std::max(longest, option.size());
    return longest;
}

// Whether `bytes` can begin a cursor position report: ESC "[" digits ";"
// digits "R".
bool could_be_report(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool fits =
            i == 0   ? c == '\x1b'
            : i == 1 ? c == '['
                     : (c >= '0' && c <= '9') || c == ';' || (c == 'R' && i + 1 == bytes.size());
        if (!fits) return false;
    }
    return true;
}

// Answers about widths still on their way when a run ends are read until
// `deadline`, so that they do not reach whoever reads the terminal next;
// anything else that comes is put back for the next run.
void settle_reports(Terminal& terminal, TerminalWidths& widths, Clock::time_point deadline) {
    std::string bytes;
    try {
        while (widths.awaiting()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            const std::optional<unsigned char> byte = terminal.next(static_cast<int>(left.count()));
            if (!byte) break;
            bytes += static_cast<char>(*byte);
            if (!could_be_report(bytes)) break;
            if (bytes.back() == 'R') {
                widths.take(terminal_report(std::string_view(bytes).substr(1)));
                bytes.clear();
            }
        }
    } catch (const std::exception&) {
        // The terminal is gone: no answer is coming.
    }
    if (!bytes.empty()) terminal.unread(bytes);
}

EditorOutcome submitted(std::string text) {
    EditorOutcome outcome;
    outcome.text = std::move(text);
    return outcome;
}

EditorOutcome ended(Ending ending, const EditBuffer& buffer) {
    switch (ending) {
        case Ending::Abort:
            return submitted(editing_aborted_sentinel);
        case Ending::Interrupt: {
            EditorOutcome outcome;
            outcome.interrupted = true;
            return outcome;
        }
        case Ending::None:
        case Ending::Submit:
            break;
    }
    return submitted(buffer.text());
}

}  // namespace

EditorOutcome run_editor(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                         const std::unordered_set<std::string>& options, bool enter_newline,
                         int timeout_ms, const SignalCheck& check) {
    set_up_locale_once();

    // Declaration order is release order, reversed: the laid-out frames go
    // first, then the pending paste (stopping a read still running), then
    // the renderer, and the terminal is given back last.
    Terminal terminal(check);
    FrameRenderer renderer(line_reflow_from_environment());
    PendingPaste paste;
    TerminalWidths& widths = process_terminal_widths();
    LayoutCache layout(widths.function());   // the frames laid out so far
    Clock::time_point asked = Clock::now();  // when widths were last asked about
    Clock::time_point last_activity = Clock::now();
    const bool timeout_enabled = timeout_ms > 0;
    int error_reports = 0;
    const std::size_t option_limit = longest_option(options);
    auto matches_option = [&] {
        return mode == EditorMode::AutoReturn && buffer.text().size() <= option_limit &&
               options.contains(buffer.text());
    };
    // What a key asked for that waits until the frame shows every key before
    // it: the end of the run, or a suspend (the terminal is given back with
    // that frame on it).
    Ending ending = Ending::None;
    bool suspend = false;
    // Room to type into: growing a long initial text on the first key would
    // copy all of it then.
    buffer.reserve(buffer.text().size() + buffer.text().size() / 2 + 4096);

    auto finish = [&](EditorOutcome outcome) {
        terminal.write(renderer.finish());
        if (widths.awaiting()) {
            settle_reports(terminal, widths, asked + std::chrono::milliseconds(kAnswerWaitMs));
        }
        return outcome;
    };
    auto timed_out = [&] {
        EditorOutcome outcome;
        outcome.timed_out = true;
        return finish(outcome);
    };

    for (;;) {
        if (paste.active() && ending == Ending::None) {
            poll_pending_paste(paste, buffer, last_activity);
        }

        const std::size_t changed = buffer.take_changed_from();
        if (changed != EditBuffer::kUnchanged) layout.text_changed_from(changed);
        const TerminalSize size = terminal.size();
        const ScreenFrame& frame =
            layout.compose(prompt, buffer.text(), buffer.cursor(), buffer.blocks(), size);
        renderer.set_synchronized(terminal.synchronized_output());
        terminal.write(renderer.draw(frame, size));
        if (const std::string questions = widths.queries(frame, size); !questions.empty()) {
            terminal.write(questions);
            asked = Clock::now();
        }
        // Where the frame ends, for a signal that gives the terminal back.
        const std::size_t last_row = std::max<std::size_t>(renderer.height(), 1) - 1;
        terminal.set_rows_below_cursor(last_row - std::min(last_row, renderer.cursor_row()));

        if (ending != Ending::None) return finish(ended(ending, buffer));
        if (matches_option()) return finish(submitted(buffer.text()));
        if (std::exchange(suspend, false) && terminal.suspend()) {
            renderer.invalidate();
            last_activity = Clock::now();
            continue;
        }

        int wait_ms = kIdleWaitMs;
        if (paste.active()) {
            wait_ms = kPasteWaitMs;
        } else if (timeout_enabled) {
            const long long remaining = timeout_ms - elapsed_ms(last_activity);
            if (remaining <= 0) return timed_out();
            wait_ms = static_cast<int>(remaining);
        }

        const WaitResult waited = terminal.wait(wait_ms);
        if (waited == WaitResult::Resized) continue;
        if (waited == WaitResult::Resumed) {
            // Back from a stop: the frame is drawn whole from the cursor, and
            // the time stopped does not count as idle.
            renderer.invalidate();
            last_activity = Clock::now();
            continue;
        }
        if (waited == WaitResult::Stopped) {
            terminal.write(renderer.finish());
            throw RunStopped();
        }
        if (waited != WaitResult::Input) {
            if (waited == WaitResult::Hangup) {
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
            if (!paste.active() && timeout_enabled && elapsed_ms(last_activity) >= timeout_ms) {
                return timed_out();
            }
            continue;
        }
        error_reports = 0;

        // Every key already read is applied before the next frame, up to one
        // that ends the run, suspends it, starts a clipboard read or makes
        // an auto-return match; while a read is pending, one key a turn, so
        // that the read settles between keys as they come.
        do {
            const KeyEvent event = read_key(terminal);
            if (event.key == Key::TerminalReport) {
                // The terminal answering, not the user typing.
                terminal.take_report(event.text);
                if (widths.take(terminal_report(event.text))) {
                    layout.widths_changed();
                    renderer.widths_changed();
                }
                continue;
            }
            last_activity = Clock::now();
            const Command command = command_for(event.key, mode, enter_newline);
            const Applied applied =
                apply_command(command, event.text, buffer, paste.active(), last_activity);
            if (applied.read) start_clipboard_read(paste, *applied.read);
            suspend = applied.suspend;
            ending = applied.ending;
        } while (ending == Ending::None && !suspend && !paste.active() && !matches_option() &&
                 terminal.has_read_ahead());
    }
}

}  // namespace input
