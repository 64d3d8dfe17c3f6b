/*
 * Tracks which text the editor shows while it steps through a fixed list of entries and a draft
 * place after them, and runs a reverse incremental search over those entries. Stepping with older
 * or newer first stores what was shown through keep, then loads the neighbouring place through
 * take, so edits to any place survive later moves. The search keeps a stack of steps whose top
 * holds the current match and whether the last step failed; typing and search_older push steps and
 * backspace pops them. Accept or cancel ends the search and returns the text to show; accept also
 * moves the current place to the match.
 */
#include "input/features/history_recall.h"

#include <utility>

namespace input {

// position_ starts at entries_.size(), the draft place, and relies on entries_ being declared
// before position_ so the moved vector is already in place.
HistoryRecall::HistoryRecall(std::vector<std::string> entries)
    : entries_(std::move(entries)), position_(entries_.size()) {}

void HistoryRecall::keep(RecallText shown) {
    if (at_draft()) {
        draft_ = std::move(shown);
    } else if (shown.blocks.empty() && shown.text == entries_[position_]) {
        edited_.erase(position_);
    } else {
        edited_[position_] = std::move(shown);
    }
}

// Stored texts are moved out, not copied, and a stored edit is erased once taken; keep stores it
// again when the editor leaves that place.
RecallText HistoryRecall::take(std::size_t position, bool cursor_at_first_line) {
    if (position == entries_.size()) return std::move(draft_);
    RecallText shown;
    if (const auto it = edited_.find(position); it != edited_.end()) {
        shown = std::move(it->second);
        edited_.erase(it);
    } else {
        shown.text = entries_[position];
    }
    // Moving newer puts the cursor at the end of the first line through line_end, moving older at
    // the end of the whole text; the draft returns earlier with its own cursor untouched.
    shown.cursor = cursor_at_first_line ? line_end(shown.blocks, shown.text, 0) : shown.text.size();
    return shown;
}

bool HistoryRecall::older(RecallText& shown) {
    if (searching_ || position_ == 0) return false;
    keep(std::move(shown));
    --position_;
    shown = take(position_, false);
    return true;
}

bool HistoryRecall::newer(RecallText& shown) {
    if (searching_ || at_draft()) return false;
    keep(std::move(shown));
    ++position_;
    shown = take(position_, true);
    return true;
}

std::optional<std::size_t> HistoryRecall::find_before(std::size_t from) const {
    if (query_.empty()) return std::nullopt;
    // Counts down from from - 1 to 0 without unsigned wraparound: from 3 checks entries 2, 1 and
    // 0, and from 0 checks none.
    for (std::size_t i = from; i-- > 0;) {
        if (entries_[i].find(query_) != std::string::npos) return i;
    }
    return std::nullopt;
}

std::size_t HistoryRecall::search_from_index() const {
    // steps_ is never empty while searching, because search_start puts one step in and backspace
    // keeps it. A match at 4 gives 5, so find_before checks entry 4 first and a longer query can
    // stay on the same entry.
    const std::optional<std::size_t>& match = steps_.back().match;
    return match ? *match + 1 : entries_.size();
}

void HistoryRecall::search_start(RecallText shown) {
    searching_ = true;
    query_.clear();
    // The bottom step has length 0, no match and no failure.
    steps_.assign(1, SearchStep{});
    search_start_text_ = std::move(shown);
}

void HistoryRecall::search_type(std::string_view text) {
    if (!searching_ || text.empty()) return;
    const std::size_t from = search_from_index();
    query_ += text;
    const std::optional<std::size_t> match = find_before(from);
    steps_.push_back({query_.size(), match, !match});
}

void HistoryRecall::search_backspace() {
    if (!searching_ || query_.empty()) return;
    // The start of the last character: back over UTF-8 continuation bytes.
    std::size_t length = query_.size() - 1;
    while (length > 0 && (static_cast<unsigned char>(query_[length]) & 0xc0) == 0x80) --length;
    while (steps_.size() > 1 && steps_.back().query_length > length) steps_.pop_back();
    query_.resize(length);
    // Example: "ab" typed in one piece leaves steps of length 0 and 2. Backspace to length 1 pops
    // the 2 step, and "a" is then searched from where the length-0 step stood.
    if (steps_.back().query_length < length) {
        // The shorter query was never searched for on its own (it came in
        // one piece with the removed character): search it from where the
        // search stood then.
        const std::optional<std::size_t> match = find_before(search_from_index());
        steps_.push_back({length, match, !match});
    }
}

void HistoryRecall::search_older() {
    if (!searching_) return;
    if (query_.empty()) {
        if (previous_query_.empty()) return;
        query_ = previous_query_;
        const std::optional<std::size_t> match = find_before(entries_.size());
        steps_.push_back({query_.size(), match, !match});
        return;
    }
    const std::optional<std::size_t> current = steps_.back().match;
    const std::optional<std::size_t> match =
        current ? find_before(*current) : std::optional<std::size_t>();
    if (match) {
        steps_.push_back({query_.size(), match, false});
    } else {
        // The failed step keeps the old match, so search_shown still shows it and the status reads
        // "no older match".
        steps_.push_back({query_.size(), current, true});
    }
}

std::optional<SearchMatch> HistoryRecall::search_match() const {
    if (!searching_ || !steps_.back().match) return std::nullopt;
    const std::size_t entry = *steps_.back().match;
    return SearchMatch{entry, entries_[entry].find(query_), query_.size()};
}

bool HistoryRecall::search_failed() const {
    return searching_ && steps_.back().failed;
}

std::string_view HistoryRecall::search_shown() const {
    if (searching_ && steps_.back().match) return entries_[*steps_.back().match];
    return search_start_text_.text;
}

RecallText HistoryRecall::search_accept() {
    if (!searching_) return {};
    const std::optional<std::size_t> match = steps_.back().match;
    searching_ = false;
    if (!query_.empty()) previous_query_ = query_;
    // Without a match position_ is unchanged and the start text comes back as it was.
    if (!match) return std::move(search_start_text_);
    // The start text is stored under the old place before position_ moves, and any stored edit of
    // the matched entry is dropped so it shows as recorded.
    keep(std::move(search_start_text_));
    position_ = *match;
    edited_.erase(position_);
    RecallText shown;
    shown.text = entries_[position_];
    shown.cursor = shown.text.size();
    return shown;
}

RecallText HistoryRecall::search_cancel() {
    if (!searching_) return {};
    searching_ = false;
    // Cancelling also records the query, for a later search_older with an empty query.
    if (!query_.empty()) previous_query_ = query_;
    return std::move(search_start_text_);
}

}  // namespace input
