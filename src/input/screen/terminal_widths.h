// The widths the terminal at hand gives the clusters on which terminals
// disagree (grapheme.h: is_uncertain), learned by asking it.
//
// What is learned: for each kind but Other, a rule that holds for every
// cluster of the kind, from one cluster of it measured on screen: the
// cluster is drawn joined (its Unicode width), apart (each code point at its
// own width, side by side: what a terminal without emoji sequences does), or
// at a fixed width (an East Asian Ambiguous character in a CJK set-up). For
// Other, each cluster on its own. Until a kind is learned, its clusters take
// their Unicode width, and so they do for good on a terminal that never
// answers.
//
// How it is asked: after a frame is drawn, each cluster wanted is written
// where the frame's row leaves the line blank (past the most its characters
// can take on any terminal, since their widths may not be known yet), or,
// when no row leaves room (a long line fills every row), over the cursor's
// row from its first column, which is then drawn again; between two cursor
// position requests (CSI 6 n), and erased; the cursor and its style are saved and
// restored around it (ESC 7, ESC 8). The answers come in among the keys as
// reports; the difference of columns is the width. Nothing waits for them:
// the frames go on with the Unicode widths, and once every answer of a batch
// is in, the layout is told if a width changed (one redraw). Each kind is
// asked once per process; a batch still unanswered holds back the next one,
// so a terminal that never answers is asked once.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "input/screen/screen.h"
#include "input/text/cluster_width.h"
#include "input/text/grapheme.h"
#include "input/text/keys.h"

namespace input {

class TerminalWidths {
  public:
    // How wide the terminal draws `cluster` as far as known; a cluster of a
    // kind not learned yet is noted as wanted.
    int width(std::string_view cluster, GraphemeInfo unicode);
    // The width function for the layout; it refers to this object.
    ClusterWidth function() {
        return [this](std::string_view cluster, GraphemeInfo unicode) {
            return width(cluster, unicode);
        };
    }

    // The bytes that ask the terminal about the clusters wanted, after
    // `frame` was drawn on a terminal of `size` with the cursor where the
    // frame puts it; empty when there is nothing to ask, answers are still
    // awaited, or no row of the frame has room.
    std::string queries(const ScreenFrame& frame, TerminalSize size);

    // Whether the last queries() wrote its probes over the cursor's row of
    // the frame and erased it: the caller is to draw that row again (after
    // the queries, in the same write).
    bool took_a_row() const { return took_row_; }

    // Takes a report. True when it completed a batch that changed a width:
    // the frame is to be laid out again.
    bool take(const TerminalReport& report);

    // Answers still awaited.
    bool awaiting() const { return !pending_.empty(); }

  private:
    enum class Rule : std::uint8_t { Unknown, Asked, Joined, Apart, Fixed };
    struct Learned {
        Rule rule = Rule::Unknown;
        int fixed = 0;
    };
    struct Probe {
        std::string cluster;
        GraphemeInfo unicode;
    };

    int learned_width(std::string_view cluster, GraphemeInfo unicode) const;
    void learn(const Probe& probe, int measured);

    Learned kinds_[kClusterKindCount];
    // Other clusters: their measured width, or -1 while asked.
    std::map<std::string, int, std::less<>> others_;
    std::vector<Probe> wanted_;
    // The batch on its way: the probes in the order of their answers, after
    // the reference answer; where the probes start.
    std::vector<Probe> pending_;
    bool reference_pending_ = false;
    unsigned reference_row_ = 0;
    unsigned start_column_ = 0;
    bool changed_ = false;
    bool took_row_ = false;
};

// The widths of this process's terminal, learned once for every run.
TerminalWidths& process_terminal_widths();

}  // namespace input
