/*
 * Builds the status row of a history search and the reverse-video mark over the found part of the
 * matched entry, both read from a HistoryRecall.
 */
#include "input/features/history_view.h"

#include "input/screen/escapes.h"
#include "input/screen/layout_rows.h"
#include "input/text/text.h"

namespace input {

std::string search_status(const HistoryRecall& history) {
    const std::string& query = history.search_query();
    std::string status = std::string(esc::kBold) + "search:" + std::string(esc::kBoldOff) + " ";
    status += one_line_safe(query);
    if (history.search_failed()) {
        // A failed step that still has a match means search_older ran out of older entries; no
        // match means the query matches nothing.
        status += history.search_match() ? "  (no older match)" : "  (no match)";
    }
    return status;
}

PasteBlock found_mark(std::string_view entry, const SearchMatch& match) {
    PasteBlock block;
    block.start = match.offset;
    block.length = match.length;
    block.label.assign(esc::kReverse);
    // The found bytes go through append_text_bytes between the reverse-video on and off escapes.
    detail::append_text_bytes(block.label, entry.substr(match.offset, match.length), 0);
    block.label.append(esc::kReverseOff);
    return block;
}

}  // namespace input
