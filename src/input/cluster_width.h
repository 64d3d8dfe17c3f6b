// The seam between the layout and what is known of the terminal's widths.
#pragma once

#include <functional>
#include <string_view>

#include "input/grapheme.h"

namespace input {

// How many columns the terminal gives `cluster`, a cluster of a kind on
// which terminals disagree (is_uncertain(unicode.kind)), given its width and
// kind by the Unicode rules. The layout asks only about those clusters; all
// others take their Unicode width. An empty function: the Unicode widths.
using ClusterWidth = std::function<int(std::string_view cluster, GraphemeInfo unicode)>;

}  // namespace input
