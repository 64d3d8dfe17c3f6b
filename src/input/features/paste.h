// The background clipboard read of an editor run: what starts it (the paste
// key, a typed "/clip"), and how its result settles into the document.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/background_read.h"
#include "input/document/buffer.h"
#include "input/document/paste_range.h"

namespace input {

inline constexpr std::string_view loading_label = "[loading clipboard...]";
inline constexpr std::string_view paste_placeholder = "[...]";
inline constexpr std::string_view clip_command = "/clip";
// Pastes longer than this are drawn as a one-line summary.
inline constexpr std::size_t paste_summary_threshold = 120;

struct PendingPaste {
    enum class Stage {
        Idle,     // no read
        Waiting,  // a read runs; its loading block is not in place yet
        Shown,    // a read runs under its loading block
        Dropped,  // an edit removed the loading block: the result is discarded
    };
    Stage stage = Stage::Idle;
    PasteRange range;
    std::future<std::string> result;
    // Runs a clipboard read. Destroying it (the run ends) cancels a read
    // still running: the tool is stopped, not waited for.
    clipboard::BackgroundRead read;

    bool active() const { return stage != Stage::Idle; }
};

// A terminal paste: `text` at the cursor as one edit, line ends normalised,
// drawn as a summary block when it is longer than the threshold, like a
// clipboard paste of the same text. `cut`: the paste was longer than its
// bound and `text` is its start; the summary says so. The string itself
// goes into the document when it is the larger (EditBuffer::insert_moved).
void terminal_paste(EditBuffer& buffer, std::string text, bool cut = false);

// The paste key: puts the placeholder at the cursor and gives the range for
// the read to replace. Nothing happens while a read is pending.
std::optional<PasteRange> paste_key_trigger(EditBuffer& buffer, bool read_pending);

// "/clip" typed as a word of its own, key by key (EditBuffer::typed): at the
// start of the text or after a blank, and complete. A word is complete when a
// blank is typed after it, so a word that merely begins with "/clip"
// ("/clipboard") stays text and the clipboard never goes into it. `from` is
// where the text just typed starts (it ends at the cursor): the first "/clip"
// word that a blank in it completes gives the range of the command, for the
// read to replace; the blank stays after it. Nothing while a read is pending.
std::optional<PasteRange> clip_command_trigger(const EditBuffer& buffer, std::size_t from,
                                               bool read_pending);

// The submit keys complete the word too: "/clip" as a word right before the
// cursor gives its range, and the run reads the clipboard instead of
// submitting. Nothing while a read is pending.
std::optional<PasteRange> clip_command_at_cursor(const EditBuffer& buffer, bool read_pending);

// Starts waiting for `result` to replace `range`.
void start_paste(PendingPaste& paste, PasteRange range, std::future<std::string> result);

// Starts a read of the clipboard, on a thread of its own, to replace `range`.
void start_clipboard_read(PendingPaste& paste, PasteRange range);

// Once per editor turn: keeps the loading block in place while the read
// runs, and replaces it with the result when the read is done.
void poll_pending_paste(PendingPaste& paste, EditBuffer& buffer,
                        std::chrono::steady_clock::time_point& last_activity);

}  // namespace input
