// The one-line summary drawn in place of a long paste.
#pragma once

#include <string>
#include <string_view>

namespace input {

// `cut`: the paste was longer than its bound and `text` is its start.
std::string make_paste_label(std::string_view text, bool cut = false);

}  // namespace input
