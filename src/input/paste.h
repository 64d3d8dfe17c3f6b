// The background clipboard read of an editor run.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <string_view>

#include "clipboard/background_read.h"
#include "input/buffer.h"

namespace input {

inline constexpr std::string_view loading_label = "[loading clipboard...]";
inline constexpr std::string_view paste_placeholder = "[...]";
inline constexpr std::string_view clip_command = "/clip";
// Pastes longer than this are drawn as a one-line summary.
inline constexpr std::size_t paste_summary_threshold = 120;

struct PendingPaste {
    bool active = false;
    std::size_t start = 0;
    std::size_t length = 0;
    std::future<std::string> result;
    // Runs the read. Destroying it (the run ends) cancels a read still
    // running: the tool is stopped, not waited for.
    clipboard::BackgroundRead read;
    // The loading block has been put in place for this read.
    bool shown = false;
    // An edit removed the loading block while the read ran: the result is
    // discarded when it arrives and nothing in the text is replaced.
    bool cancelled = false;
};

struct BlockLookup {
    std::size_t index = 0;
    bool found = false;
};

BlockLookup find_loading_block(const Blocks& blocks);

void start_clipboard_fetch(PendingPaste& paste, std::size_t start, std::size_t length);

void poll_pending_paste(PendingPaste& paste, EditBuffer& buffer, Blocks& blocks,
                        std::chrono::steady_clock::time_point& last_activity);

}  // namespace input
