// One interactive editing run: the terminal in raw mode, then a loop that
// draws the frame, waits for a key, a resize or the idle timeout, and applies
// the key's command to the document; keys that arrived together are all
// applied before the next frame.
#include "input/editor.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/commands.h"
#include "input/external_editor.h"
#include "input/history_view.h"
#include "input/input.h"
#include "input/keys.h"
#include "input/layout.h"
#include "input/paste.h"
#include "input/print_above.h"
#include "input/render.h"
#include "input/terminal.h"
#include "input/terminal_widths.h"
#include "input/text.h"
#include "platform/deadline.h"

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

// How long a reason shows in place of the prompt (a key ends it sooner).
constexpr auto kNoticeTime = std::chrono::seconds(4);

// What the prompt row shows in place of the prompt for a reason: its text
// on one line, nothing in it that would steer the terminal, in reverse video.
std::string notice_prompt(std::string_view reason) {
    std::string shown = valid_utf8(std::string(reason));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return "\x1b[7m" + shown + "\x1b[m ";
}

// The text edited in the user's editor, the terminal lent to it meanwhile.
ExternalEdit edit_with_terminal_lent(Terminal& terminal, const std::vector<std::string>& words,
                                     std::string_view text) {
    struct Lent {
        Terminal& terminal;
        explicit Lent(Terminal& t) : terminal(t) { terminal.lend(); }
        ~Lent() { terminal.reclaim(); }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
    } lent(terminal);
    return edit_in_external_editor(words, text, [&](pid_t) { terminal.lent_program_stopped(); });
}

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

// Answers about widths still on their way when a run ends are read until
// `deadline`, so that they do not reach whoever reads the terminal next:
// cursor position reports, as the key decoder reads them. Anything else
// that comes (a byte that begins no sequence, a sequence that is another
// one) is put back for the next run, with the bytes before it.
void settle_reports(Terminal& terminal, TerminalWidths& widths, Clock::time_point deadline) {
    std::string bytes;
    SequenceScanner scan;
    try {
        while (widths.awaiting()) {
            const int left = platform::millis_left(deadline);
            if (left == 0) break;
            const std::optional<unsigned char> byte = terminal.next(left);
            if (!byte) break;
            bytes += static_cast<char>(*byte);
            const SequenceScanner::Step step = scan.feed(*byte);
            if (step == SequenceScanner::Step::Malformed) break;
            if (step == SequenceScanner::Step::More) continue;
            const KeyEvent event = decode_escape_sequence(std::string_view(bytes).substr(1));
            if (event.key != Key::TerminalReport) break;
            const TerminalReport report = terminal_report(event.text);
            if (report.kind != ReportKind::CursorPosition) break;
            widths.take(report);
            bytes.clear();
            scan = {};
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

// The outcome of a run that ends by `ending`; a submitted text is taken out
// of the buffer, which is left empty.
EditorOutcome ended(Ending ending, EditBuffer& buffer) {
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
    std::string text;
    std::size_t cursor = 0;
    Blocks blocks;
    buffer.swap_document(text, cursor, blocks);
    return submitted(std::move(text));
}

}  // namespace

EditorOutcome run_editor(const std::string& prompt, EditBuffer& buffer, EditorMode mode,
                         const std::unordered_set<std::string>& options, bool enter_newline,
                         int timeout_ms, const SignalCheck& check, HistoryRecall* history) {
    set_up_locale_once();

    // Declaration order is release order, reversed: the laid-out frames go
    // first, then the pending paste (stopping a read still running), then
    // the renderer, then the slot for printed text, and the terminal is given
    // back last.
    Terminal terminal(check);
    PrintAboveSlot printed;
    std::string printed_text;
    FrameRenderer renderer(line_reflow_from_environment());
    PendingPaste paste;
    OpenPaste terminal_paste;  // a terminal paste whose end has not come yet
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
    // Ctrl+X Ctrl+E, which also waits for that frame: the editor's output
    // goes below it.
    bool edit_externally = false;
    bool after_prefix = false;  // the last key was Ctrl+X
    // Shown in place of the prompt while not empty, until `notice_until` or
    // the next key.
    std::string notice;
    Clock::time_point notice_until;
    // Room to type into: growing a long initial text on the first key would
    // copy all of it then.
    buffer.reserve(buffer.text().size() + buffer.text().size() / 2 + 4096);

    // A terminal that takes no output holds the run up to the idle timeout.
    auto idle_deadline = [&] {
        if (!timeout_enabled || paste.active()) return Clock::time_point::max();
        return last_activity + std::chrono::milliseconds(timeout_ms);
    };
    // While a history search runs, a frame shows the entry it matched (or
    // the document, with no match) and the search's row under it.
    constexpr std::size_t kDocument = static_cast<std::size_t>(-1);
    std::size_t shown_entry = kDocument;  // what the last frame showed
    Blocks mark;
    std::string status;
    // What goes out ahead of the next frame, in the same write: text printed
    // above the frame meanwhile, a screen cleared.
    std::string before_frame;
    auto shown_prompt = [&]() -> const std::string& { return notice.empty() ? prompt : notice; };
    auto draw = [&]() {
        const std::size_t changed = buffer.take_changed_from();
        if (changed != EditBuffer::kUnchanged) layout.text_changed_from(changed);
        const TerminalSize size = terminal.size();
        std::optional<SearchMatch> match;
        status.clear();
        if (history != nullptr && history->searching()) {
            status = search_status(*history);
            match = history->search_match();
        }
        const std::size_t showing = match ? match->entry : kDocument;
        if (showing != shown_entry) layout.text_changed_from(0);
        shown_entry = showing;
        const ScreenFrame* frame = nullptr;
        if (match) {
            const std::string& entry = history->entries()[match->entry];
            mark.assign(1, found_mark(entry, *match));
            frame = &layout.compose(shown_prompt(), entry, match->offset, mark, size, status);
        } else {
            frame = &layout.compose(shown_prompt(), buffer.text(), buffer.cursor(), buffer.blocks(),
                                    size, status);
        }
        renderer.set_synchronized(terminal.synchronized_output());
        before_frame.append(renderer.draw(*frame, size));
        // Questions about widths go out beside the frame, in the same write.
        if (const std::string questions = widths.queries(*frame, size); !questions.empty()) {
            before_frame.append(questions);
            asked = Clock::now();
        }
        const WriteResult drawn =
            terminal.write(std::exchange(before_frame, std::string()), idle_deadline());
        // Where the frame ends, for a signal that gives the terminal back.
        const std::size_t last_row = std::max<std::size_t>(renderer.height(), 1) - 1;
        terminal.set_rows_below_cursor(last_row - std::min(last_row, renderer.cursor_row()));
        return drawn;
    };
    // A run that ends during a search, or on the key that ended one, leaves
    // the document on screen rather than the search. The frame is left in
    // place below whatever was printed until the end, drawn again when the
    // text took its place.
    auto leave = [&]() {
        if (shown_entry != kDocument || !status.empty()) {
            if (history != nullptr && history->searching()) history->search_cancel();
            draw();
        }
        if (printed.close(printed_text)) {
            before_frame.append(renderer.print_above(printed_text, widths.function()));
            draw();
        }
        // What the terminal does not take by the deadline goes with the last
        // bytes.
        if (!before_frame.empty()) {
            terminal.write(std::exchange(before_frame, std::string()), idle_deadline());
        }
        terminal.write_final(renderer.finish());
    };
    // The outcome is made once the frame is left: the text goes into it
    // whole, not as a copy.
    auto finish = [&](auto make_outcome) {
        leave();
        if (widths.awaiting()) {
            settle_reports(terminal, widths, asked + std::chrono::milliseconds(kAnswerWaitMs));
        }
        return make_outcome();
    };
    auto timed_out = [&] {
        return finish([] {
            EditorOutcome outcome;
            outcome.timed_out = true;
            return outcome;
        });
    };
    auto show = [&](std::string_view reason) {
        notice = notice_prompt(reason);
        notice_until = Clock::now() + kNoticeTime;
    };
    // The text through the user's editor; a reason shows when it fails.
    auto edit_in_users_editor = [&] {
        const EditorWords editor = editor_from_environment();
        if (!editor.failure.empty()) {
            show(editor.failure);
            return;
        }
        if (paste.active()) {
            show("wait for the clipboard paste to finish");
            return;
        }
        const ExternalEdit edit = edit_with_terminal_lent(terminal, editor.words, buffer.text());
        // Drawn whole from the cursor, below what the editor left; the time
        // in the editor does not count as idle.
        renderer.invalidate();
        last_activity = Clock::now();
        if (edit.text) {
            buffer.replace_whole(*edit.text);
        } else {
            show(edit.failure);
        }
    };

    for (;;) {
        if (paste.active() && ending == Ending::None) {
            poll_pending_paste(paste, buffer, last_activity);
        }
        // A run that ends in a search (Ctrl+C) shows the document last.
        if (ending != Ending::None && history != nullptr && history->searching()) {
            history->search_cancel();
        }
        // Text printed meanwhile goes above the frame, which moves down
        // below it.
        if (printed.take(printed_text)) {
            before_frame.append(renderer.print_above(printed_text, widths.function()));
        }

        const WriteResult drawn = draw();
        if (drawn == WriteResult::Expired) return timed_out();
        if (drawn == WriteResult::Stopped) {
            terminal.write_final(renderer.finish());
            throw RunStopped();
        }

        if (ending != Ending::None) return finish([&] { return ended(ending, buffer); });
        if (matches_option()) return finish([&] { return submitted(buffer.text()); });
        if (std::exchange(suspend, false) && terminal.suspend()) {
            renderer.invalidate();
            last_activity = Clock::now();
            continue;
        }
        if (std::exchange(edit_externally, false)) {
            edit_in_users_editor();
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
        if (!notice.empty()) {
            const long long shown_left = -elapsed_ms(notice_until);
            if (shown_left <= 0) {
                notice.clear();
                continue;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, shown_left));
        }
        // Printed text that waits to be gathered with what follows it.
        if (const int due = printed.due_ms(); due >= 0) wait_ms = std::min(wait_ms, due);

        const WaitResult waited = terminal.wait(wait_ms);
        if (waited == WaitResult::Resized || waited == WaitResult::Woken) continue;
        if (waited == WaitResult::Resumed) {
            // Back from a stop: the frame is drawn whole from the cursor, and
            // the time stopped does not count as idle.
            renderer.invalidate();
            last_activity = Clock::now();
            continue;
        }
        if (waited == WaitResult::Stopped) {
            leave();
            throw RunStopped();
        }
        if (waited != WaitResult::Input) {
            if (waited == WaitResult::Hangup) {
                // The terminal keeps reporting an error or hang-up without
                // anything to read: it is gone. End as at end of input rather
                // than spinning through turns.
                if (++error_reports >= kMaxErrorReports) terminal.throw_gone();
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
        // that ends the run, suspends it, hands the text to the user's
        // editor, starts a clipboard read or makes an auto-return match;
        // while a read is pending, one key a turn, so that the read settles
        // between keys as they come.
        do {
            KeyEvent event = read_key(terminal, terminal_paste);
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
            notice.clear();
            const bool searching = history != nullptr && history->searching();
            const Command command =
                after_prefix ? command_after_prefix(event.key, mode, enter_newline, searching)
                             : command_for(event.key, mode, enter_newline, searching);
            after_prefix = command == Command::Prefix;
            const Applied applied = apply_command(command, std::move(event), buffer, paste.active(),
                                                  last_activity, history);
            if (applied.read) start_clipboard_read(paste, *applied.read);
            if (applied.clear_screen) before_frame.append(renderer.clear_screen());
            suspend = applied.suspend;
            edit_externally = applied.edit_externally;
            ending = applied.ending;
        } while (ending == Ending::None && !suspend && !edit_externally && !paste.active() &&
                 !matches_option() && terminal.has_read_ahead());
    }
}

}  // namespace input
