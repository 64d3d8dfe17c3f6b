// How a history search shows on screen: the row under the text that holds
// the query, and the mark over the found part of the entry matched. Pure
// functions of the search; the editor loop hands them to the layout.
#pragma once

#include <string>
#include <string_view>

#include "input/document/buffer.h"
#include "input/features/history_recall.h"

namespace input {

// The row under the text while `history` searches: "search: " and the
// query, and when the last step found nothing, whether nothing matches at
// all or nothing older does. What would steer the terminal in the query
// shows as "?", a line break or tab as a space. The word "search:" is bold.
std::string search_status(const HistoryRecall& history);

// A block over the found part `match` of `entry` (the text of entry
// match.entry), labelled with the found bytes in reverse video, so that
// the layout shows the entry with its found part marked.
PasteBlock found_mark(std::string_view entry, const SearchMatch& match);

}  // namespace input
