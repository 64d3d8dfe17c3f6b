// Text that the program prints above the frame of the running editor, from
// any thread: queued here, and written by the run itself between two frames,
// so that the text and the frame never interleave. A text need not end its
// line: the line stays open above the frame and the next text continues it.
//
// The queue holds at most kPrintQueueLimit bytes (or one text, when it is
// longer); a caller past the bound waits until the run has taken the queue,
// or, where it cannot wait (a signal handler on the run's own thread), its
// text is dropped and counted, and a note in the queue says how much.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace input {

inline constexpr std::size_t kPrintQueueLimit = std::size_t{4} << 20;

enum class Queued {
    Taken,        // queued for the run
    NoRun,        // no run takes text: the caller writes it itself
    Full,         // the queue is full and the caller may not wait: not queued
    Interrupted,  // the caller's check said to stop waiting: not queued
};

// Queues `text` for the run that is taking printed text and wakes that run.
// When the queue is full: with `keep_waiting` null, returns Full at once;
// otherwise waits for room, calling `keep_waiting` (without any lock held)
// every few tens of milliseconds, and returns Interrupted when it says
// false. Safe from any thread.
Queued queue_print_above(std::string_view text, const std::function<bool()>* keep_waiting);

// Counts `bytes` of printed text that were dropped (Full where the caller
// could not wait): a note saying how many goes into the queue with the next
// text, or when the run next takes the queue.
void count_dropped_print(std::size_t bytes);

// The run's side. While a PrintAboveSlot lives, queue_print_above goes to
// it; one run at a time holds one. It must be opened after the run's
// terminal (whose wake-up it uses) and destroyed before it.
class PrintAboveSlot {
  public:
    PrintAboveSlot();
    // Text still queued (queued after close(), or after a failure of the
    // run) is handed to the run's terminal as output after the run
    // (hand_over_output): the terminal's last write takes it.
    ~PrintAboveSlot();
    PrintAboveSlot(const PrintAboveSlot&) = delete;
    PrintAboveSlot& operator=(const PrintAboveSlot&) = delete;

    // Moves the text queued so far into `out` (replacing what it held);
    // false when there is none. Text that comes within kGatherTime of the
    // last take waits until that time is over, and goes with whatever else
    // comes meanwhile: a fast stream costs a frame per few milliseconds,
    // not one per call.
    bool take(std::string& out);
    // How long until queued text is to be taken (the run's wait ends by
    // then): 0 now, -1 when none is queued.
    int due_ms() const;
    // The last take before the frame is left: like take(). Text queued from
    // here on waits until the slot is destroyed, which hands it on after
    // the run's last bytes; only then do callers write text themselves, so
    // that nothing printed overtakes what the run still writes.
    bool close(std::string& out);

    static constexpr std::chrono::milliseconds kGatherTime{4};

  private:
    bool take_all(std::string& out);

    bool open_ = true;
    std::chrono::steady_clock::time_point next_take_{};
};

}  // namespace input
