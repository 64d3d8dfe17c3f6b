/*
 * Runs one clipboard read at a time on its own thread and delivers the text or the exception
 * through a promise; start cancels any earlier read, and cancel signals, joins and then frees the
 * Cancellation.
 */
#include "clipboard/background_read.h"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "clipboard/clipboard.h"

namespace clipboard {

std::future<std::string> BackgroundRead::start() {
    return start([](const Cancellation& cancel) { return get_text(false, false, cancel); });
}

std::future<std::string> BackgroundRead::start(Reader reader) {
    // Joins the earlier thread first, since assigning over a joinable std::thread calls
    // std::terminate.
    cancel();
    auto cancellation = std::make_unique<Cancellation>();
    std::promise<std::string> promise;
    std::future<std::string> result = promise.get_future();
    // The lambda keeps a reference to the Cancellation on the heap, whose address does not change
    // when it moves into cancellation_, so it outlives the thread until the join.
    thread_ = std::thread([reader = std::move(reader), promise = std::move(promise),
                           &cancel = *cancellation]() mutable {
        try {
            promise.set_value(reader(cancel));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    cancellation_ = std::move(cancellation);
    return result;
}

void BackgroundRead::cancel() noexcept {
    if (!thread_.joinable()) return;
    cancellation_->cancel();
    thread_.join();
    cancellation_.reset();
}

}  // namespace clipboard
