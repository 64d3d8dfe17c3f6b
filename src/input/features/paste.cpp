// The background clipboard read of an editor run: started by the paste key or
// a typed "/clip", settled once per loop turn on the editor thread.
#include "input/features/paste.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "input/screen/label.h"
#include "input/text/keys.h"
#include "input/text/text.h"

namespace input {
namespace {

void remove_loading_block(EditBuffer& buffer) {
    if (const auto index = buffer.loading_block()) buffer.remove_block(*index);
}

// A summary block over the paste [start, start + size) when it is long.
void summarise_paste(EditBuffer& buffer, std::size_t start, std::size_t size, bool cut = false) {
    if (size > paste_summary_threshold) {
        const std::string label =
            make_paste_label(std::string_view(buffer.text()).substr(start, size), cut);
        buffer.add_block(start, size, label);
    }
}

// Replaces the placeholder range with the clipboard text `pasted`.
void insert_paste(PasteRange range, EditBuffer& buffer, std::string pasted) {
    const std::size_t size = buffer.text().size();
    std::size_t start = range.start;
    std::size_t length = range.length;
    if (start > size) {
        start = size;
        length = 0;
    } else if (start + length > size) {
        length = size - start;
    }

    remove_loading_block(buffer);
    // The clipboard holds whatever bytes another program put there: checked
    // like a terminal paste, so the text stays valid UTF-8.
    const std::string text = normalise_line_ends(valid_utf8(std::move(pasted)));
    buffer.replace_placeholder(start, length, text);
    summarise_paste(buffer, start, text.size());
}

void finish(PendingPaste& paste) {
    paste.stage = PendingPaste::Stage::Idle;
    paste.range = {};
}

}  // namespace

void terminal_paste(EditBuffer& buffer, std::string text, bool cut) {
    // One edit and one undo step, the summary block included.
    text = normalise_line_ends(std::move(text));
    const std::size_t at = buffer.cursor();
    const std::size_t size = text.size();
    buffer.begin_edit(EditKind::Paste);
    buffer.insert_moved(std::move(text));
    summarise_paste(buffer, at, size, cut);
}

std::optional<PasteRange> paste_key_trigger(EditBuffer& buffer, bool read_pending) {
    if (read_pending) return std::nullopt;
    const std::size_t at = buffer.cursor();
    buffer.begin_edit(EditKind::Paste);
    buffer.insert(paste_placeholder);
    return PasteRange{at, paste_placeholder.size()};
}

namespace {

// "/clip" as a word of its own ending at `end`.
std::optional<PasteRange> clip_word_ending_at(const EditBuffer& buffer, std::size_t end) {
    const std::size_t n = clip_command.size();
    if (end < n) return std::nullopt;
    const std::size_t start = end - n;
    const std::string_view text = buffer.text();
    if (text.substr(start, n) != clip_command) return std::nullopt;
    // Only a word of its own: "/clip" inside a URL or a path stays text.
    if (start > 0 && !is_blank(text[start - 1])) return std::nullopt;
    // Only typed key by key: pasted text is never a command, so a paste
    // that ends in "/clip" (or in "/cli" before a typed "p") stays text when
    // a blank or Enter is typed after it; so does recalled or initial text.
    if (!buffer.typed(start, end)) return std::nullopt;
    return PasteRange{start, n};
}

}  // namespace

std::optional<PasteRange> clip_command_trigger(const EditBuffer& buffer, std::size_t from,
                                               bool read_pending) {
    if (read_pending) return std::nullopt;
    const std::string_view text = buffer.text();
    const std::size_t to = std::min(buffer.cursor(), text.size());
    for (std::size_t p = from; p < to; ++p) {
        if (!is_blank(text[p])) continue;
        if (const auto range = clip_word_ending_at(buffer, p)) return range;
    }
    return std::nullopt;
}

std::optional<PasteRange> clip_command_at_cursor(const EditBuffer& buffer, bool read_pending) {
    if (read_pending) return std::nullopt;
    return clip_word_ending_at(buffer, buffer.cursor());
}

void start_paste(PendingPaste& paste, PasteRange range, std::future<std::string> result) {
    paste.stage = PendingPaste::Stage::Waiting;
    paste.range = range;
    paste.result = std::move(result);
}

void start_clipboard_read(PendingPaste& paste, PasteRange range) {
    start_paste(paste, range, paste.read.start());
}

void poll_pending_paste(PendingPaste& paste, EditBuffer& buffer,
                        std::chrono::steady_clock::time_point& last_activity) {
    using Stage = PendingPaste::Stage;
    if (const auto index = buffer.loading_block()) {
        const PasteBlock& loading = buffer.blocks()[*index];
        paste.range = {loading.start, loading.length};
    } else if (paste.stage == Stage::Shown) {
        // The user deleted the loading block (a word deletion removes it
        // whole): the paste is no longer wanted, and its tool is stopped.
        paste.stage = Stage::Dropped;
        paste.read.cancel();
    }

    if (paste.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (paste.stage == Stage::Waiting && paste.range.length != 0) {
            buffer.show_loading(paste.range.start, paste.range.length, loading_label);
            paste.stage = Stage::Shown;
        }
        return;
    }

    std::string pasted;
    bool failed = false;
    try {
        pasted = paste.result.get();
    } catch (...) {
        failed = true;
    }
    if (paste.stage == Stage::Dropped) {
        finish(paste);
        return;
    }
    if (failed) {
        // The placeholder bytes stay as ordinary text.
        remove_loading_block(buffer);
        finish(paste);
        return;
    }
    insert_paste(paste.range, buffer, std::move(pasted));
    finish(paste);
    last_activity = std::chrono::steady_clock::now();
}

}  // namespace input
