// Text that the program prints above the frame of the running editor, from
// any thread: queued here, and written by the run itself between two frames,
// so that the text and the frame never interleave. A text need not end its
// line: the line stays open above the frame and the next text continues it.
#pragma once

#include <string>
#include <string_view>

namespace input {

// Queues `text` for the run that is taking printed text and wakes that run;
// false when no run is (the caller writes the text itself). Safe from any
// thread.
bool queue_print_above(std::string_view text);

// The run's side. While a PrintAboveSlot is open, queue_print_above goes to
// it; one run at a time holds one. It must be opened after the run's
// terminal (whose wake-up it uses) and closed before it.
class PrintAboveSlot {
  public:
    PrintAboveSlot();
    // Text still queued (after a failure of the run) goes to standard output.
    ~PrintAboveSlot();
    PrintAboveSlot(const PrintAboveSlot&) = delete;
    PrintAboveSlot& operator=(const PrintAboveSlot&) = delete;

    // Moves the text queued so far into `out` (replacing what it held);
    // false when there is none.
    bool take(std::string& out);
    // Closes the slot: text queued from here on is written by its caller.
    // What was queued before is taken into `out`, as by take().
    bool close(std::string& out);

  private:
    bool open_ = true;
};

}  // namespace input
