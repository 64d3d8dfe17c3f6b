// The one-line summary drawn in place of a long paste.
#pragma once

#include <string>
#include <string_view>

namespace input {

std::string make_paste_label(std::string_view text);

}  // namespace input
