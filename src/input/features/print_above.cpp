// The queue of text printed above the frame (see print_above.h).
#include "input/features/print_above.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "input/terminal/process_signals.h"
#include "input/terminal/terminal.h"
#include "platform/deadline.h"

namespace input {
namespace {

enum class SlotState {
    Closed,  // no run takes text
    Open,    // the run takes text
    Held,    // the run is ending: text waits for the slot's end
};

// The slot's state. The wake-up happens under the lock, so the run cannot
// close its slot, and then its self-pipe, in between. Never destroyed: a
// thread may still print while the process exits.
struct Queue {
    std::mutex mutex;
    std::condition_variable room;  // the queue was taken, or the slot's state changed
    SlotState state = SlotState::Closed;
    std::string queued;
    bool line_open = false;  // the text queued last left its line open
    std::size_t dropped = 0;
};
Queue& g_queue = *new Queue;

// How often a caller waiting for room asks whether to go on.
constexpr auto kRoomCheck = std::chrono::milliseconds(50);

// Appends to the queue, after the note about text dropped, if any.
void append_locked(std::string_view text) {
    if (g_queue.dropped > 0) {
        if (g_queue.line_open) g_queue.queued += '\n';
        g_queue.queued += '[';
        g_queue.queued += std::to_string(g_queue.dropped);
        g_queue.queued += " bytes of printed text dropped: the terminal took no output]\n";
        g_queue.dropped = 0;
        g_queue.line_open = false;
    }
    g_queue.queued.append(text);
    if (!text.empty()) g_queue.line_open = text.back() != '\n';
}

}  // namespace

Queued queue_print_above(std::string_view text, const std::function<bool()>* keep_waiting) {
    std::unique_lock lock(g_queue.mutex);
    for (;;) {
        if (g_queue.state == SlotState::Closed) return Queued::NoRun;
        // A text longer than the bound goes in alone.
        if (g_queue.queued.empty() || g_queue.queued.size() + text.size() <= kPrintQueueLimit)
            break;
        if (keep_waiting == nullptr) return Queued::Full;
        g_queue.room.wait_for(lock, kRoomCheck);
        lock.unlock();
        const bool go_on = (*keep_waiting)();
        lock.lock();
        if (!go_on) return Queued::Interrupted;
    }
    const bool was_empty = g_queue.queued.empty();
    append_locked(text);
    // One wake-up until the run takes the queue: the run takes all of it.
    if (was_empty && g_queue.state == SlotState::Open) wake_run();
    return Queued::Taken;
}

void count_dropped_print(std::size_t bytes) {
    const std::lock_guard lock(g_queue.mutex);
    g_queue.dropped += bytes;
}

PrintAboveSlot::PrintAboveSlot() {
    const std::lock_guard lock(g_queue.mutex);
    g_queue.state = SlotState::Open;
    g_queue.queued.clear();
    g_queue.line_open = false;
}

PrintAboveSlot::~PrintAboveSlot() {
    // Handed over under the lock: a caller told that no run takes text
    // finds it waiting for the terminal, and writes after it.
    const std::lock_guard lock(g_queue.mutex);
    if (g_queue.dropped > 0) append_locked({});
    const std::string left = std::exchange(g_queue.queued, std::string());
    const bool open_line = g_queue.line_open;
    g_queue.line_open = false;
    g_queue.state = SlotState::Closed;
    g_queue.room.notify_all();
    if (left.empty()) return;
    // After the run the terminal is back in the program's hands: the line
    // is closed, each line from the left edge whatever the output
    // processing.
    std::string bytes;
    bytes.reserve(left.size() + left.size() / 16 + 2);
    for (const char c : left) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    if (open_line) bytes += "\r\n";
    hand_over_output(bytes);
}

bool PrintAboveSlot::take(std::string& out) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_take_) return false;
    if (!take_all(out)) return false;
    next_take_ = now + kGatherTime;
    return true;
}

int PrintAboveSlot::due_ms() const {
    {
        const std::lock_guard lock(g_queue.mutex);
        if (g_queue.queued.empty() && g_queue.dropped == 0) return -1;
    }
    return platform::millis_left(next_take_);
}

bool PrintAboveSlot::take_all(std::string& out) {
    const std::lock_guard lock(g_queue.mutex);
    if (g_queue.dropped > 0) append_locked({});
    if (g_queue.queued.empty()) return false;
    out.clear();
    std::swap(out, g_queue.queued);
    g_queue.room.notify_all();
    return true;
}

bool PrintAboveSlot::close(std::string& out) {
    if (!open_) return false;
    open_ = false;
    const bool taken = take_all(out);
    const std::lock_guard lock(g_queue.mutex);
    g_queue.state = SlotState::Held;
    return taken;
}

}  // namespace input
