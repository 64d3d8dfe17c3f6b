// A clipboard read on a thread of its own that can be cancelled: the editor
// keeps running while the tool works, and ending the editor run stops the tool
// at once instead of waiting for it.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "clipboard/runner.h"

namespace clipboard {

class BackgroundRead {
  public:
    // What runs on the thread; it hands `cancel` on to the runner.
    using Reader = std::function<std::string(const Cancellation& cancel)>;

    BackgroundRead() = default;
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;
    // Cancels a read that is still running.
    ~BackgroundRead() { cancel(); }

    // Starts the clipboard read (get_text without notices) on a new thread.
    // Its future gives the text, or the exception the read ended with; poll
    // it with a zero wait. A read still running from an earlier start is
    // cancelled first. Throws std::system_error when no thread can be made.
    std::future<std::string> start();
    // The same with another reader (tests).
    std::future<std::string> start(Reader reader);

    // Stops a running read: its tool's process group is killed, the tool
    // reaped and the thread joined, so this returns promptly. The future gets
    // what the reader returned (a cancelled clipboard read gives ""). Does
    // nothing when no read runs.
    void cancel() noexcept;

  private:
    std::unique_ptr<Cancellation> cancellation_;
    std::thread thread_;
};

}  // namespace clipboard
