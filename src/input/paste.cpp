// The background clipboard read of an editor run: started by Ctrl+V or a
// typed "/clip", settled once per loop turn on the editor thread.
#include "input/paste.h"

#include <string>
#include <utility>

#include "input/label.h"

namespace input {
namespace {

// CR LF pairs and lone CRs become LF.
std::string normalise_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

void remove_loading_block(Blocks& blocks) {
    const BlockLookup loading = find_loading_block(blocks);
    if (loading.found) remove_block(blocks, loading.index);
}

// Keeps the loading block over the placeholder range while the read runs.
void show_loading_block(PendingPaste& paste, Blocks& blocks) {
    if (paste.length == 0) return;
    paste.shown = true;
    for (PasteBlock& block : blocks) {
        if (block.start == paste.start && block.length == paste.length) {
            block.label = loading_label;
            return;
        }
    }
    add_block(blocks, paste.start, paste.length, std::string(loading_label));
}

// Replaces the placeholder range with the clipboard text `pasted`.
void insert_paste(const PendingPaste& paste, EditBuffer& buffer, Blocks& blocks,
                  const std::string& pasted) {
    const std::string text = normalise_line_ends(pasted);
    const std::size_t size = buffer.text.size();
    std::size_t start = paste.start;
    std::size_t length = paste.length;
    if (start > size) {
        start = size;
        length = 0;
    } else if (start + length > size) {
        length = size - start;
    }

    remove_loading_block(blocks);
    if (length != 0) {
        for (PasteBlock& block : blocks) {
            if (block.start >= start + length) block.start -= length;
        }
    }
    buffer.text.replace(start, length, text);

    if (buffer.cursor >= start && buffer.cursor <= start + length) {
        buffer.cursor = start + text.size();
    } else if (buffer.cursor > start + length) {
        buffer.cursor = buffer.cursor - length + text.size();
    }

    for (PasteBlock& block : blocks) {
        if (block.start >= start) {
            block.start += text.size();
        } else if (start < block.start + block.length) {
            block.length += text.size();
        }
    }
    if (text.size() > paste_summary_threshold) {
        add_block(blocks, start, text.size(), make_paste_label(text));
    }
}

void make_inactive(PendingPaste& paste) {
    paste.active = false;
    paste.start = 0;
    paste.length = 0;
    paste.shown = false;
    paste.cancelled = false;
}

}  // namespace

BlockLookup find_loading_block(const Blocks& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].label == loading_label) return {i, true};
    }
    return {};
}

void start_clipboard_fetch(PendingPaste& paste, std::size_t start, std::size_t length) {
    paste.active = true;
    paste.start = start;
    paste.length = length;
    paste.shown = false;
    paste.cancelled = false;
    // Always a new thread; ending the run cancels it, so a run never leaves a
    // read behind and never waits for one.
    paste.result = paste.read.start();
}

void poll_pending_paste(PendingPaste& paste, EditBuffer& buffer, Blocks& blocks,
                        std::chrono::steady_clock::time_point& last_activity) {
    const BlockLookup loading = find_loading_block(blocks);
    if (loading.found) {
        paste.start = blocks[loading.index].start;
        paste.length = blocks[loading.index].length;
    } else if (paste.shown) {
        // The user deleted the loading block (a word deletion removes it
        // whole): the paste is no longer wanted.
        paste.cancelled = true;
    }

    if (paste.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!paste.cancelled) show_loading_block(paste, blocks);
        return;
    }

    std::string pasted;
    bool failed = false;
    try {
        pasted = paste.result.get();
    } catch (...) {
        failed = true;
    }
    if (paste.cancelled) {
        make_inactive(paste);
        return;
    }
    if (failed) {
        // The placeholder bytes stay as ordinary text.
        remove_loading_block(blocks);
        make_inactive(paste);
        return;
    }
    insert_paste(paste, buffer, blocks, pasted);
    make_inactive(paste);
    last_activity = std::chrono::steady_clock::now();
}

}  // namespace input
