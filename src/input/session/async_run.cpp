#include "input/session/async_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "input/screen/render.h"
#include "input/session/blocking_run.h"

namespace input {
namespace {

// Consecutive error-only reports after which the terminal is taken to be
// gone, as in the blocking driver.
constexpr int kMaxErrorReports = 3;

SessionOptions environment_options(SessionOptions options) {
    set_up_locale_once();
    options.reflow = line_reflow_from_environment();
    return options;
}

}  // namespace

AsyncRun::AsyncRun(EditorCall& call)
    : terminal_(SignalCheck{}),
      session_(environment_options(call.options()), call.buffer(), terminal_, terminal_.size(),
               Clock::now(), &printed_) {}

void AsyncRun::start() {
    session_.start(Clock::now());
    step();
}

void AsyncRun::on_input() {
    // What is there now: the signals' news first, then one read, as the
    // terminal hands it over (keys that came together are applied before
    // the next frame). The loop calls again for what comes after.
    while (!done_) {
        const WaitResult waited = terminal_.wait(0);
        if (waited != WaitResult::Hangup) error_reports_ = 0;
        const Clock::time_point now = Clock::now();
        switch (waited) {
            case WaitResult::Expired:
                return;
            case WaitResult::Input:
                feed_one_read(terminal_, session_, now);
                step();
                return;
            case WaitResult::Resized:
                session_.resize(terminal_.size(), now);
                break;
            case WaitResult::Resumed:
                session_.resumed(now);
                break;
            case WaitResult::Hangup:
                if (++error_reports_ >= kMaxErrorReports) terminal_.throw_gone();
                session_.tick(now);
                step();
                return;
            case WaitResult::Woken:
            case WaitResult::Stopped:
                session_.tick(now);
                break;
        }
        step();
    }
}

void AsyncRun::on_timer() {
    if (done_) return;
    const Clock::time_point now = Clock::now();
    // A terminal that takes no output holds the run up to the idle timeout.
    if (terminal_.has_unsent() && now >= session_.idle_deadline()) session_.write_expired(now);
    session_.tick(now);
    step();
}

void AsyncRun::on_writable() {
    flush();
    step();
}

void AsyncRun::flush() {
    terminal_.write(session_.take_output(), Clock::now());
}

void AsyncRun::step() {
    while (!done_) {
        flush();
        if (session_.ended()) {
            if (!final_written_) {
                final_written_ = true;
                terminal_.write_final(session_.take_final_output());
            }
            done_ = !session_.settling();
            return;
        }
        switch (session_.take_request()) {
            case SessionRequest::Suspend:
                // The process stops here, as it would in the blocking call.
                if (terminal_.suspend()) {
                    session_.resumed(Clock::now());
                } else {
                    session_.tick(Clock::now());
                }
                continue;
            case SessionRequest::EditExternally: {
                const ExternalEdit edit = edit_with_terminal_lent(terminal_, session_);
                session_.edited(edit, Clock::now());
                continue;
            }
            case SessionRequest::None:
                return;
        }
    }
}

void AsyncRun::cancel() noexcept {
    if (done_) return;
    done_ = true;
    try {
        session_.cancel(Clock::now());
        std::string last = session_.take_output();
        if (!final_written_) last += session_.take_final_output();
        terminal_.write_final(last);
    } catch (const std::exception&) {
        // A terminal that cannot be written to is gone.
    }
}

long long AsyncRun::delay_ms() const {
    if (done_) return -1;
    Clock::time_point due = session_.deadline();
    // A write the terminal holds up is given up at the idle timeout.
    if (terminal_.has_unsent()) due = std::min(due, session_.idle_deadline());
    if (due == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return std::max<long long>(left, 0);
}

EditorOutcome AsyncRun::outcome() {
    terminal_.unread(session_.take_unused());
    return session_.take_outcome();
}

}  // namespace input
