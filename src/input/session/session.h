// One editing run as an object fed events: bytes read from the terminal, a
// new window size, a timer that fell due, text to print above the frame, a
// cancel. It answers each with the bytes to write and, at the end, the
// outcome. It owns what a run owns (the document's view, the laid-out
// frames, the renderer, the key decoder's state, the clipboard read, the
// history recall) and does no I/O of its own: the drivers around it (the
// blocking one in blocking_run.h, the one an event loop drives in
// async_run.h) read, wait, write and handle the process's signals.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "input/document/buffer.h"
#include "input/document/commands.h"
#include "input/features/external_editor.h"
#include "input/features/history_recall.h"
#include "input/features/paste.h"
#include "input/features/print_above.h"
#include "input/screen/layout.h"
#include "input/screen/render.h"
#include "input/screen/screen.h"
#include "input/screen/terminal_widths.h"
#include "input/session/session_input.h"
#include "input/session/session_terminal.h"
#include "input/text/keys.h"

namespace input {

using Clock = std::chrono::steady_clock;

struct EditorOutcome {
    std::optional<std::string> text;
    bool interrupted = false;
    bool timed_out = false;
    bool cancelled = false;  // the driver's caller gave the run up
};

struct SessionOptions {
    std::string prompt;
    EditorMode mode = EditorMode::Input;
    // The texts that end an auto-return run as soon as the whole text is one.
    std::unordered_set<std::string> options;
    bool enter_newline = true;
    int timeout_ms = 0;  // the idle timeout; none when not positive
    // With a history, the history keys move through it and search it; a
    // search shows its matched entry in place of the text and its query on a
    // row under it.
    HistoryRecall* history = nullptr;
    LineReflow reflow = LineReflow::Rewraps;
};

// What the session needs the driver to do before it can go on.
enum class SessionRequest {
    None,
    // Ctrl+Z: stop the process as the terminal's suspend key would, then
    // call resumed() (or nothing when it did not stop).
    Suspend,
    // Ctrl+X Ctrl+E: lend the terminal to the user's editor (editor_words())
    // with text(), the frame erased first (take_lend_bytes()), then call
    // edited().
    EditExternally,
};

class Session {
  public:
    // `buffer` is the document, edited in place; `printed`, when given, is
    // the process's slot for text printed above the frame, taken on every
    // event and closed at the end. Nothing is drawn until the first event
    // (start()).
    Session(SessionOptions options, EditBuffer& buffer, SessionTerminal& terminal,
            TerminalSize size, Clock::time_point now, PrintAboveSlot* printed = nullptr);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Events. Each may leave bytes to write (take_output()), a request, or
    // the end of the run.
    void start(Clock::time_point now);
    // Bytes read from the terminal.
    void feed(std::string_view bytes, Clock::time_point now);
    // The window size changed.
    void resize(TerminalSize size, Clock::time_point now);
    // A timer fell due, or something woke the driver (printed text): the
    // session sees for itself what is due.
    void tick(Clock::time_point now);
    // Text to print above the frame (as the slot brings it).
    void print(std::string_view text, Clock::time_point now);
    // The screen around the frame is unknown (back from a stop, raw mode
    // taken back): the frame is drawn whole from the cursor; the time away
    // does not count as idle.
    void resumed(Clock::time_point now);
    // The answer to SessionRequest::EditExternally.
    void edited(const ExternalEdit& edit, Clock::time_point now);
    // The terminal did not take the frame by the idle deadline: the run
    // ends as on its idle timeout.
    void write_expired(Clock::time_point now);
    // The run's caller gives it up: it ends as on Ctrl+C, with a cancelled
    // outcome and no signal.
    void cancel(Clock::time_point now);

    // Answers.
    // The bytes to write now, through the terminal's write with
    // idle_deadline() as its deadline.
    std::string take_output();
    // The run's last bytes, for the terminal's final write; they follow
    // take_output()'s once the run has ended.
    std::string take_final_output();
    SessionRequest take_request();
    // When the session wants tick() next; max() for never.
    Clock::time_point deadline() const;
    // What ends a wait for the terminal to take output: the idle timeout.
    Clock::time_point idle_deadline() const;
    // The run has ended and the outcome is ready. Once ended, the session
    // may still be settling: reading the terminal's last answers about
    // widths (feed() and tick() take them) until they come or the wait for
    // them is over.
    bool ended() const { return outcome_.has_value(); }
    bool settling() const;
    EditorOutcome take_outcome();
    // The bytes read and not used (keys typed ahead of the ending key, or
    // after the answers): the next run reads them first.
    std::string take_unused() { return input_.take_unused(); }

    // For the requests.
    const std::string& text() const { return buffer_.text(); }
    // What erases the frame before the terminal is lent to the user's editor.
    std::string take_lend_bytes() { return std::exchange(lend_bytes_, std::string()); }
    const std::vector<std::string>& editor_words() const { return editor_words_; }

  private:
    // The turns the run takes until it waits: keys applied, the clipboard
    // read attended to, the frame drawn, the end or a request made.
    void run(Clock::time_point now);
    void draw(Clock::time_point now);
    void apply_keys(Clock::time_point now);
    void finish(EditorOutcome outcome, Clock::time_point now);
    void show(std::string_view reason, Clock::time_point now);
    void settle(Clock::time_point now);
    bool matches_option() const;
    bool timeout_enabled() const { return options_.timeout_ms > 0; }
    Clock::time_point idle_end() const;

    SessionOptions options_;
    std::size_t option_limit_ = 0;
    EditBuffer& buffer_;
    SessionTerminal& terminal_;
    TerminalSize size_;
    PrintAboveSlot* printed_;

    SessionInput input_;
    OpenPaste terminal_paste_;  // a terminal paste whose end has not come yet
    TerminalWidths& widths_;
    LayoutCache layout_;
    FrameRenderer renderer_;
    PendingPaste paste_;
    Clock::time_point next_poll_;  // when the clipboard read is looked at next
    Clock::time_point asked_;      // when widths were last asked about
    Clock::time_point last_activity_;
    // What a key asked for that waits until the frame shows every key
    // before it.
    Ending ending_ = Ending::None;
    bool suspend_ = false;
    bool edit_externally_ = false;
    bool after_prefix_ = false;  // the last key was Ctrl+X
    SessionRequest request_ = SessionRequest::None;
    std::vector<std::string> editor_words_;
    std::string lend_bytes_;
    // Shown in place of the prompt while not empty, until `notice_until_`
    // or the next key.
    std::string notice_;
    Clock::time_point notice_until_;
    // While a history search runs, a frame shows the entry it matched (or
    // the document) and the search's row under it.
    std::size_t shown_entry_;
    Blocks mark_;
    std::string status_;
    std::string printed_text_;
    std::string output_;
    std::string final_output_;
    std::optional<EditorOutcome> outcome_;
    bool outcome_taken_ = false;
    Clock::time_point settle_until_;
};

}  // namespace input
