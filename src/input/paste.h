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
#include "input/buffer.h"
#include "input/paste_range.h"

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

// CR LF pairs and lone CRs become LF, as in every paste.
std::string normalise_line_ends(std::string_view text);

// A terminal paste: `text` at the cursor as one edit, line ends normalised,
// drawn as a summary block when it is longer than the threshold, like a
// clipboard paste of the same text. `cut`: the paste was longer than its
// bound and `text` is its start; the summary says so.
void terminal_paste(EditBuffer& buffer, std::string_view text, bool cut = false);

// The paste key: puts the placeholder at the cursor and gives the range for
// the read to replace. Nothing happens while a read is pending.
std::optional<PasteRange> paste_key_trigger(EditBuffer& buffer, bool read_pending);

// After typed text: "/clip" right before the cursor, at the start of the
// text or after a blank, gives the range of the typed command, for the read
// to replace. Nothing while a read is pending.
std::optional<PasteRange> clip_command_trigger(const EditBuffer& buffer, bool read_pending);

// Starts waiting for `result` to replace `range`.
void start_paste(PendingPaste& paste, PasteRange range, std::future<std::string> result);

// Starts a read of the clipboard, on a thread of its own, to replace `range`.
void start_clipboard_read(PendingPaste& paste, PasteRange range);

// Once per editor turn: keeps the loading block in place while the read
// runs, and replaces it with the result when the read is done.
void poll_pending_paste(PendingPaste& paste, EditBuffer& buffer,
                        std::chrono::steady_clock::time_point& last_activity);

}  // namespace input
