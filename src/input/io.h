// Small system-call helpers shared by the editor's terminal code.
#pragma once

#include <string_view>

namespace input {

// Throws std::runtime_error("<operation>: <strerror(errno)>").
[[noreturn]] void throw_os_error(const char* operation);

// Writes all of `bytes` to `fd`, continuing after partial writes and
// repeating on EINTR; any other failure throws "write: ...".
void write_all(std::string_view bytes, int fd = 1);

}  // namespace input
