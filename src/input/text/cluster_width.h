// The seam between the layout and what is known of the terminal's widths.
#pragma once

#include <functional>
#include <string_view>

#include "input/text/grapheme.h"

namespace input {

// How many columns the terminal gives `cluster`, a cluster of a kind on
// which terminals disagree (is_uncertain(unicode.kind)), given its width and
// kind by the Unicode rules. The layout asks only about those clusters, and
// not about those of Unicode width 0 (marks with nothing before them in the
// text, format characters): a terminal draws them onto the character before
// them, whatever it is. All others take their Unicode width. An empty
// function: the Unicode widths.
using ClusterWidth = std::function<int(std::string_view cluster, GraphemeInfo unicode)>;

// Whether the layout asks a width function about a cluster of `unicode`.
constexpr bool asks_width(GraphemeInfo unicode) {
    return is_uncertain(unicode.kind) && unicode.width > 0;
}

}  // namespace input
