// The queue of text printed above the frame (see print_above.h).
#include "input/print_above.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "input/process_signals.h"

namespace input {
namespace {

// The slot's state. The wake-up happens under the lock, so the run cannot
// close its slot, and then its self-pipe, in between.
std::mutex g_mutex;
bool g_open = false;
std::string g_queued;

}  // namespace

bool queue_print_above(std::string_view text) {
    const std::lock_guard lock(g_mutex);
    if (!g_open) return false;
    g_queued.append(text);
    wake_run();
    return true;
}

PrintAboveSlot::PrintAboveSlot() {
    const std::lock_guard lock(g_mutex);
    g_open = true;
    g_queued.clear();
}

PrintAboveSlot::~PrintAboveSlot() {
    std::string left;
    if (!close(left)) return;
    const char* at = left.data();
    std::size_t size = left.size();
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool PrintAboveSlot::take(std::string& out) {
    const std::lock_guard lock(g_mutex);
    if (g_queued.empty()) return false;
    out.clear();
    std::swap(out, g_queued);
    return true;
}

bool PrintAboveSlot::close(std::string& out) {
    if (!open_) return false;
    open_ = false;
    const std::lock_guard lock(g_mutex);
    g_open = false;
    out.clear();
    std::swap(out, g_queued);
    return !out.empty();
}

}  // namespace input
