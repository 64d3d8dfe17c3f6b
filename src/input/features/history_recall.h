// Moving through the history during one editing run, and searching it: a
// model of which text the editor shows, with no keys and no terminal in it.
// The key commands call it; the tests drive it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input/document/buffer.h"

namespace input {

// The document at one place of the history, as the editor shows it.
struct RecallText {
    std::string text;
    std::size_t cursor = 0;  // byte offset into text
    Blocks blocks;           // sorted by start, as EditBuffer keeps them
};

// The found part of a search match: bytes [offset, offset + length) of
// entries()[entry].
struct SearchMatch {
    std::size_t entry = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The places of one run are the entries as they were when the run started,
// oldest first, and after the newest, the draft: the text being written,
// where the run starts. Moving away from a place keeps what the editor
// showed there (edits to a recalled entry, the draft with its cursor and
// blocks) until the run ends; the entries themselves never change.
//
// Moving costs the size of the texts involved, whatever the number of
// entries. A search costs at most one pass over the entries it passes.
class HistoryRecall {
  public:
    explicit HistoryRecall(std::vector<std::string> entries);

    const std::vector<std::string>& entries() const { return entries_; }
    // The index of the entry shown, or entries().size() for the draft.
    std::size_t position() const { return position_; }
    bool at_draft() const { return position_ == entries_.size(); }

    // Up on the first row. `shown` is what the editor shows now: it is kept
    // for the current place, and replaced by the next older place, with the
    // cursor at the end of its text. Returns false, leaving `shown` alone,
    // at the oldest entry (also with no entries) and while searching.
    bool older(RecallText& shown);
    // Down on the last row: the same towards the newer places, with the
    // cursor at the end of the first line of an entry. Past the newest entry
    // the draft comes back exactly as it was left. Returns false at the
    // draft and while searching.
    bool newer(RecallText& shown);

    // Reverse incremental search. It starts from `shown`, what the editor
    // shows then, with an empty query and no match. While it runs, the
    // editor shows search_shown(), the found part marked by search_match().
    void search_start(RecallText shown);
    bool searching() const { return searching_; }
    const std::string& search_query() const { return query_; }
    // Typing narrows: the query grows by `text`, and the match becomes the
    // newest entry at or older than the current match that contains it.
    // With none, there is no match and the search has failed.
    void search_type(std::string_view text);
    // Backspace widens: the query loses its last character, and the search
    // goes back to where it was when the query was that long. Does nothing
    // with an empty query.
    void search_backspace();
    // Ctrl+R again: the next older entry that contains the query. With none,
    // the match stays and the search has failed. With an empty query, the
    // query of the run's previous search is taken up again, if there was one.
    void search_older();
    // The current match; none while the query is empty or matches nothing.
    std::optional<SearchMatch> search_match() const;
    // True when the last step found nothing: the query matches no entry, or
    // no older one.
    bool search_failed() const;
    // The text shown while searching: the entry matched, else the text the
    // search started from.
    std::string_view search_shown() const;
    // Enter: ends the search. With a match, the matched entry becomes the
    // current place and its text (cursor at the end) is returned; the text
    // the search started from is kept for its own place. Without one, the
    // text the search started from comes back.
    RecallText search_accept();
    // Ctrl+G or Esc: ends the search; the text it started from comes back.
    RecallText search_cancel();

    // Why the entries are missing, for the run to show when it starts (the
    // history file was locked by another process past the wait); empty
    // when they are not.
    const std::string& note() const { return note_; }
    void set_note(std::string note) { note_ = std::move(note); }

  private:
    struct SearchStep {
        std::size_t query_length = 0;
        std::optional<std::size_t> match;  // entry index
        bool failed = false;
    };

    void keep(RecallText shown);
    RecallText take(std::size_t position, bool cursor_at_first_line);
    // The newest entry before index `from` that contains the query.
    std::optional<std::size_t> find_before(std::size_t from) const;
    std::size_t search_from_index() const;

    std::vector<std::string> entries_;
    std::size_t position_;
    RecallText draft_;
    std::unordered_map<std::size_t, RecallText> edited_;

    bool searching_ = false;
    std::string query_;
    std::string previous_query_;
    std::vector<SearchStep> steps_;
    RecallText search_start_text_;
    std::string note_;
};

}  // namespace input
