// The widths learned from the terminal (terminal_widths.h).
#include "input/screen/terminal_widths.h"

#include <algorithm>

#include "input/screen/escapes.h"
#include "input/text/text.h"

namespace input {
namespace {

// Other clusters asked about in a process at most: text in a script full of
// spacing marks has many distinct clusters, and each costs a probe.
constexpr std::size_t kMaxOthers = 256;

using esc::append_csi;

// Columns a probe of `cluster` may take at most on any terminal: two for
// each code point, and one to spare.
std::size_t probe_room(std::string_view cluster) {
    std::size_t code_points = 0;
    for (std::size_t i = 0; i < cluster.size(); i += decode_utf8_at(cluster, i).length) {
        ++code_points;
    }
    return 2 * code_points + 1;
}

// The first column after `row` that nothing on screen can reach: the row's
// width, with every character that is not ASCII counted at the most any
// terminal may give it, since a width not learned yet may be wrong.
std::size_t free_column(const ScreenRow& row) {
    std::size_t extra = 0;
    for (const Cell& cell : row.cells) {
        if (cell.end - cell.glyph <= 1) continue;
        const std::string_view glyph(row.bytes.data() + cell.glyph, cell.end - cell.glyph);
        const std::size_t most = probe_room(glyph) - 1;
        if (most > cell.width) extra += most - cell.width;
    }
    return row.width + extra + 1;
}

}  // namespace

int TerminalWidths::learned_width(std::string_view cluster, GraphemeInfo unicode) const {
    if (unicode.kind == ClusterKind::Other) {
        const auto it = others_.find(cluster);
        return it != others_.end() && it->second >= 0 ? it->second : unicode.width;
    }
    const Learned& learned = kinds_[static_cast<int>(unicode.kind)];
    switch (learned.rule) {
        case Rule::Apart:
            return apart_width(cluster);
        case Rule::Fixed:
            return learned.fixed;
        default:
            return unicode.width;
    }
}

int TerminalWidths::width(std::string_view cluster, GraphemeInfo unicode) {
    if (unicode.kind == ClusterKind::Other) {
        if (others_.size() < kMaxOthers && others_.find(cluster) == others_.end()) {
            others_.emplace(std::string(cluster), -1);
            wanted_.push_back({std::string(cluster), unicode});
        }
    } else {
        Learned& learned = kinds_[static_cast<int>(unicode.kind)];
        if (learned.rule == Rule::Unknown) {
            learned.rule = Rule::Asked;
            wanted_.push_back({std::string(cluster), unicode});
        }
    }
    return learned_width(cluster, unicode);
}

std::string TerminalWidths::queries(const ScreenFrame& frame, TerminalSize size) {
    took_row_ = false;
    if (wanted_.empty() || awaiting() || frame.rows.empty()) return {};
    const auto columns = static_cast<std::size_t>(std::max(size.columns, 1));
    // In the pending-wrap state a saved and restored cursor may not wrap
    // as it would have.
    if (frame.cursor_col > columns) return {};
    // The row with the most columns that nothing can reach.
    std::size_t best = 0;
    std::size_t start = free_column(*frame.rows[0]);
    for (std::size_t r = 1; r < frame.rows.size(); ++r) {
        const std::size_t column = free_column(*frame.rows[r]);
        if (column < start) {
            best = r;
            start = column;
        }
    }
    // When nothing wanted fits beside any row (a long line fills them all),
    // the probes take the cursor's row from its first column, and the
    // caller draws that row again (took_a_row).
    took_row_ = std::none_of(wanted_.begin(), wanted_.end(), [&](const Probe& probe) {
        return start + probe_room(probe.cluster) <= columns;
    });
    if (took_row_) {
        best = std::min(frame.cursor_row, frame.rows.size() - 1);
        start = 1;
    }
    const ScreenRow& row = *frame.rows[best];
    // The probes that fit there; the others wait for another frame.
    std::vector<Probe> batch;
    std::vector<Probe> later;
    for (Probe& probe : wanted_) {
        (start + probe_room(probe.cluster) <= columns ? batch : later).push_back(std::move(probe));
    }
    wanted_ = std::move(later);
    if (batch.empty()) {
        took_row_ = false;
        return {};
    }

    std::string out(esc::kSaveCursor);
    out += style_sequence(row.end);  // what the erase below fills with
    if (best < frame.cursor_row)
        append_csi(out, static_cast<unsigned>(frame.cursor_row - best), 'A');
    if (best > frame.cursor_row)
        append_csi(out, static_cast<unsigned>(best - frame.cursor_row), 'B');
    const auto column = static_cast<unsigned>(start);
    append_csi(out, column, 'G');
    out += esc::kCursorPositionQuery;
    for (const Probe& probe : batch) {
        append_csi(out, column, 'G');
        out += probe.cluster;
        out += esc::kCursorPositionQuery;
    }
    append_csi(out, column, 'G');
    out += esc::kEraseToRowEnd;
    out += esc::kRestoreCursor;
    pending_ = std::move(batch);
    reference_pending_ = true;
    start_column_ = column;
    return out;
}

void TerminalWidths::learn(const Probe& probe, int measured) {
    if (probe.unicode.kind == ClusterKind::Other) {
        const int width = measured >= 0 ? measured : probe.unicode.width;
        others_[probe.cluster] = width;
        if (width != probe.unicode.width) changed_ = true;
        return;
    }
    Learned& learned = kinds_[static_cast<int>(probe.unicode.kind)];
    if (measured < 0 || measured == probe.unicode.width) {
        learned.rule = Rule::Joined;
        return;
    }
    learned.rule = measured == apart_width(probe.cluster) ? Rule::Apart : Rule::Fixed;
    learned.fixed = measured;
    changed_ = true;
}

bool TerminalWidths::take(const TerminalReport& report) {
    if (report.kind != ReportKind::CursorPosition) return false;
    const unsigned row = report.first;
    const unsigned column = report.second;
    if (reference_pending_) {
        reference_pending_ = false;
        reference_row_ = row;
        start_column_ = column;
        return false;
    }
    if (pending_.empty()) return false;
    const Probe probe = std::move(pending_.front());
    pending_.erase(pending_.begin());
    // On another row the cluster wrapped: its width is not known.
    const bool same_row = row == reference_row_ && column >= start_column_;
    learn(probe, same_row ? static_cast<int>(column - start_column_) : -1);
    if (!pending_.empty()) return false;
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

TerminalWidths& process_terminal_widths() {
    // Only the run that holds the terminal uses it (RunClaim).
    static TerminalWidths widths;
    return widths;
}

}  // namespace input
