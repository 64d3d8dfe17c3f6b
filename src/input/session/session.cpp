// One editing run as an object fed events. Each event applies what it
// brings, then the run takes its turns until it has to wait: keys that came
// together are all applied before the next frame, the clipboard read is
// attended to, the frame is drawn, and the run ends or asks its driver for a
// suspend or the user's editor once the frame shows every key before it.
#include "input/session/session.h"

#include <algorithm>
#include <utility>

#include "input/features/history_view.h"
#include "input/input.h"
#include "input/screen/escapes.h"
#include "input/text/text.h"

namespace input {
namespace {

// While a clipboard read is pending: how often its result is looked for.
constexpr auto kPastePoll = std::chrono::milliseconds(60);
// How long a reason shows in place of the prompt (a key ends it sooner).
constexpr auto kNoticeTime = std::chrono::seconds(4);
// How long after its questions a run that ends waits for the terminal's
// answers about widths; a local terminal answers within milliseconds.
constexpr auto kAnswerWait = std::chrono::milliseconds(200);
// What the frame shows when no history entry stands in for the document.
constexpr std::size_t kDocument = static_cast<std::size_t>(-1);

// What the prompt row shows in place of the prompt for a reason: its text
// on one line, nothing in it that would steer the terminal, in reverse video.
std::string notice_prompt(std::string_view reason) {
    return std::string(esc::kReverse) + one_line_safe(reason) + std::string(esc::kDefaultStyle) +
           " ";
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

Session::Session(SessionOptions options, EditBuffer& buffer, SessionTerminal& terminal,
                 TerminalSize size, Clock::time_point now, PrintAboveSlot* printed)
    : options_(std::move(options)),
      option_limit_(longest_option(options_.options)),
      buffer_(buffer),
      terminal_(terminal),
      size_(size),
      printed_(printed),
      widths_(process_terminal_widths()),
      layout_(widths_.function()),
      renderer_(options_.reflow),
      asked_(now),
      last_activity_(now),
      shown_entry_(kDocument) {
    // Room to type into: growing a long initial text on the first key would
    // copy all of it then.
    buffer_.reserve(buffer_.text().size() + buffer_.text().size() / 2 + 4096);
}

void Session::start(Clock::time_point now) {
    if (options_.history != nullptr && !options_.history->note().empty()) {
        show(options_.history->note(), now);
    }
    run(now);
}

void Session::feed(std::string_view bytes, Clock::time_point now) {
    input_.append(bytes, now);
    if (ended()) {
        settle(now);
        return;
    }
    run(now);
}

void Session::resize(TerminalSize size, Clock::time_point now) {
    size_ = size;
    if (!ended()) run(now);
}

void Session::tick(Clock::time_point now) {
    if (ended()) {
        settle(now);
        return;
    }
    run(now);
}

void Session::print(std::string_view text, Clock::time_point now) {
    if (ended()) return;
    printed_text_.append(text);
    run(now);
}

void Session::resumed(Clock::time_point now) {
    if (ended()) return;
    renderer_.invalidate();
    last_activity_ = now;
    run(now);
}

void Session::edited(const ExternalEdit& edit, Clock::time_point now) {
    if (ended()) return;
    // Drawn whole from the cursor, below what the editor left; the time in
    // the editor does not count as idle.
    renderer_.invalidate();
    last_activity_ = now;
    if (edit.text) {
        buffer_.replace_whole(*edit.text);
    } else {
        show(edit.failure, now);
    }
    run(now);
}

void Session::write_expired(Clock::time_point now) {
    if (ended()) return;
    EditorOutcome outcome;
    outcome.timed_out = true;
    finish(std::move(outcome), now);
}

void Session::cancel(Clock::time_point now) {
    if (ended()) return;
    EditorOutcome outcome;
    outcome.cancelled = true;
    finish(std::move(outcome), now);
}

std::string Session::take_output() {
    return std::exchange(output_, std::string());
}

std::string Session::take_final_output() {
    return std::exchange(final_output_, std::string());
}

SessionRequest Session::take_request() {
    return std::exchange(request_, SessionRequest::None);
}

Clock::time_point Session::idle_end() const {
    // A key whose bytes are still coming is typing under way.
    if (!timeout_enabled() || paste_.active() || input_.holding()) {
        return Clock::time_point::max();
    }
    return last_activity_ + std::chrono::milliseconds(options_.timeout_ms);
}

Clock::time_point Session::idle_deadline() const {
    return idle_end();
}

Clock::time_point Session::deadline() const {
    if (ended()) return settling() ? settle_until_ : Clock::time_point::max();
    Clock::time_point due = std::min(idle_end(), input_.deadline());
    if (paste_.active()) due = std::min(due, next_poll_);
    if (!notice_.empty()) due = std::min(due, notice_until_);
    // Printed text that waits to be gathered with what follows it.
    if (printed_ != nullptr) {
        if (const int ms = printed_->due_ms(); ms >= 0) {
            due = std::min(due, Clock::now() + std::chrono::milliseconds(ms));
        }
    }
    return due;
}

bool Session::settling() const {
    return ended() && widths_.awaiting() && Clock::now() < settle_until_;
}

EditorOutcome Session::take_outcome() {
    EditorOutcome outcome = std::move(*outcome_);
    outcome_taken_ = true;
    return outcome;
}

bool Session::matches_option() const {
    return options_.mode == EditorMode::AutoReturn && buffer_.text().size() <= option_limit_ &&
           options_.options.contains(buffer_.text());
}

void Session::show(std::string_view reason, Clock::time_point now) {
    notice_ = notice_prompt(reason);
    notice_until_ = now + kNoticeTime;
}

void Session::draw(Clock::time_point now) {
    HistoryRecall* history = options_.history;
    const std::size_t changed = buffer_.take_changed_from();
    if (changed != EditBuffer::kUnchanged) layout_.text_changed_from(changed);
    std::optional<SearchMatch> match;
    status_.clear();
    if (history != nullptr && history->searching()) {
        status_ = search_status(*history);
        match = history->search_match();
    }
    const std::size_t showing = match ? match->entry : kDocument;
    if (showing != shown_entry_) layout_.text_changed_from(0);
    shown_entry_ = showing;
    const std::string& prompt = notice_.empty() ? options_.prompt : notice_;
    const ScreenFrame* frame = nullptr;
    if (match) {
        const std::string& entry = history->entries()[match->entry];
        mark_.assign(1, found_mark(entry, *match));
        frame = &layout_.compose(prompt, entry, match->offset, mark_, size_, status_);
    } else {
        frame = &layout_.compose(prompt, buffer_.text(), buffer_.cursor(), buffer_.blocks(), size_,
                                 status_);
    }
    renderer_.set_synchronized(terminal_.synchronized_output());
    output_.append(renderer_.draw(*frame, size_));
    // Questions about widths go out beside the frame, in the same write.
    if (const std::string questions = widths_.queries(*frame, size_); !questions.empty()) {
        output_.append(questions);
        asked_ = now;
        // Probes over the cursor's row: that row is drawn again.
        if (widths_.took_a_row()) {
            renderer_.row_overwritten(frame->cursor_row);
            output_.append(renderer_.draw(*frame, size_));
        }
    }
    // Where the frame ends, for a signal that gives the terminal back.
    const std::size_t last_row = std::max<std::size_t>(renderer_.height(), 1) - 1;
    terminal_.set_rows_below_cursor(last_row - std::min(last_row, renderer_.cursor_row()));
}

void Session::finish(EditorOutcome outcome, Clock::time_point now) {
    // A run that ends during a search, or on the key that ended one, leaves
    // the document on screen rather than the search. The frame is left in
    // place below whatever was printed until the end.
    HistoryRecall* history = options_.history;
    if (shown_entry_ != kDocument || !status_.empty()) {
        if (history != nullptr && history->searching()) history->search_cancel();
        draw(now);
    }
    if (printed_ != nullptr) {
        std::string last;
        if (printed_->close(last)) printed_text_.append(last);
    }
    // The frame is drawn again below the last text printed: when the text
    // took its place, it is not lost.
    if (!printed_text_.empty()) {
        output_.append(renderer_.print_above(printed_text_, widths_.function()));
        printed_text_.clear();
        draw(now);
    }
    final_output_.append(renderer_.finish());
    outcome_ = std::move(outcome);
    settle_until_ = asked_ + kAnswerWait;
    // What came after the ending key may hold the answers, or tell that
    // none is coming first.
    settle(now);
}

// Answers about widths still on their way when a run ends are read until
// the wait for them is over, so that they do not reach whoever reads the
// terminal next: cursor position reports. Anything else that comes is left
// for the next run, with what follows it.
void Session::settle(Clock::time_point now) {
    while (settling() && input_.ready(now)) {
        OpenPaste none;
        const std::optional<KeyEvent> event = input_.read(none, now);
        if (!event) return;
        const bool position = event->key == Key::TerminalReport &&
                              terminal_report(event->text).kind == ReportKind::CursorPosition;
        if (!position || none.open) {
            input_.unread_last();
            settle_until_ = now;
            return;
        }
        widths_.take(terminal_report(event->text));
    }
}

void Session::apply_keys(Clock::time_point now) {
    HistoryRecall* history = options_.history;
    // Every key already read is applied before the next frame, up to one
    // that ends the run, suspends it, hands the text to the user's editor,
    // starts a clipboard read or makes an auto-return match; while a read is
    // pending, one key a turn, so that the read settles between keys.
    while (input_.ready(now)) {
        std::optional<KeyEvent> event = input_.read(terminal_paste_, now);
        if (!event) return;
        if (event->key == Key::None && terminal_paste_.open) {
            // A terminal paste under way: its bytes so far are held.
            last_activity_ = now;
            continue;
        }
        if (event->key == Key::TerminalReport) {
            // The terminal answering, not the user typing.
            terminal_.take_report(event->text);
            if (widths_.take(terminal_report(event->text))) {
                layout_.widths_changed();
                renderer_.widths_changed();
            }
            continue;
        }
        last_activity_ = now;
        notice_.clear();
        const bool searching = history != nullptr && history->searching();
        const EditorMode mode = options_.mode;
        const Command command =
            after_prefix_
                ? command_after_prefix(event->key, mode, options_.enter_newline, searching)
                : command_for(event->key, mode, options_.enter_newline, searching);
        after_prefix_ = command == Command::Prefix;
        const Applied applied = apply_command(command, std::move(*event), buffer_, paste_.active(),
                                              last_activity_, history);
        if (applied.read) start_clipboard_read(paste_, *applied.read);
        if (applied.clear_screen) output_.append(renderer_.clear_screen());
        suspend_ = applied.suspend;
        edit_externally_ = applied.edit_externally;
        ending_ = applied.ending;
        if (ending_ != Ending::None || suspend_ || edit_externally_ || paste_.active() ||
            matches_option()) {
            return;
        }
    }
}

void Session::run(Clock::time_point now) {
    HistoryRecall* history = options_.history;
    while (!ended() && request_ == SessionRequest::None) {
        if (paste_.active() && ending_ == Ending::None) {
            poll_pending_paste(paste_, buffer_, last_activity_);
            next_poll_ = now + kPastePoll;
        }
        // A run that ends in a search (Ctrl+C) shows the document last.
        if (ending_ != Ending::None && history != nullptr && history->searching()) {
            history->search_cancel();
        }
        if (printed_ != nullptr) {
            std::string taken;
            if (printed_->take(taken)) printed_text_.append(taken);
        }
        // Text printed meanwhile goes above the frame, which moves down below
        // it.
        if (!printed_text_.empty()) {
            output_.append(renderer_.print_above(printed_text_, widths_.function()));
            printed_text_.clear();
        }

        const bool keys_waiting = input_.ready(now);
        const bool act = ending_ != Ending::None || suspend_ || edit_externally_ ||
                         matches_option() || !keys_waiting;
        if (act) draw(now);

        if (ending_ != Ending::None) {
            switch (ending_) {
                case Ending::Abort:
                    finish(submitted(editing_aborted_sentinel), now);
                    break;
                case Ending::Interrupt: {
                    EditorOutcome outcome;
                    outcome.interrupted = true;
                    finish(std::move(outcome), now);
                    break;
                }
                case Ending::None:
                case Ending::Submit: {
                    std::string text;
                    std::size_t cursor = 0;
                    Blocks blocks;
                    finish(EditorOutcome{}, now);
                    // The outcome takes the text whole, not a copy.
                    buffer_.swap_document(text, cursor, blocks);
                    outcome_->text = std::move(text);
                    break;
                }
            }
            return;
        }
        if (matches_option()) {
            finish(submitted(buffer_.text()), now);
            return;
        }
        if (std::exchange(suspend_, false)) {
            request_ = SessionRequest::Suspend;
            return;
        }
        if (std::exchange(edit_externally_, false)) {
            const EditorWords editor = editor_from_environment();
            if (!editor.failure.empty()) {
                show(editor.failure, now);
            } else if (paste_.active()) {
                show("wait for the clipboard paste to finish", now);
            } else {
                editor_words_ = editor.words;
                // The frame goes before the terminal is lent: the user's
                // editor starts on a screen without a copy of it, and the
                // frame comes back where it was.
                lend_bytes_ = renderer_.erase();
                request_ = SessionRequest::EditExternally;
                return;
            }
            continue;
        }
        if (!notice_.empty() && now >= notice_until_) {
            notice_.clear();
            continue;
        }
        if (timeout_enabled() && now >= idle_end()) {
            EditorOutcome outcome;
            outcome.timed_out = true;
            finish(std::move(outcome), now);
            return;
        }
        if (!keys_waiting) return;
        apply_keys(now);
    }
}

}  // namespace input
