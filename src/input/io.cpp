// System-call helpers shared by the editor's terminal code.
#include "input/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace input {

void throw_os_error(const char* operation) {
    // Read errno before building any string, which could change it.
    const int error = errno;
    throw std::runtime_error(std::string(operation) + ": " + std::strerror(error));
}

void write_all(std::string_view bytes, int fd) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_os_error("write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace input
