#include "input/session/blocking_run.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "input/features/print_above.h"
#include "input/terminal/terminal.h"

namespace input {
namespace {

// The longest single wait: with nothing due, the loop only looks again.
constexpr int kIdleWaitMs = 60000;
// Consecutive error-only reports (an error or hang-up without anything to
// read) after which the terminal is taken to be gone.
constexpr int kMaxErrorReports = 3;

int millis_until(Clock::time_point due) {
    if (due == Clock::time_point::max()) return kIdleWaitMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kIdleWaitMs));
}

bool operator!=(const TerminalSize& a, const TerminalSize& b) {
    return a.rows != b.rows || a.columns != b.columns;
}

// Answers about widths still on their way when the run ends are read until
// the session has them all or its wait for them is over.
void settle(Terminal& terminal, Session& session) {
    try {
        while (session.settling()) {
            const WaitResult waited = terminal.wait(millis_until(session.deadline()));
            if (waited == WaitResult::Input) {
                std::string bytes;
                terminal.next_chunk(bytes, 0);
                session.feed(bytes, Clock::now());
            } else if (waited == WaitResult::Expired || waited == WaitResult::Hangup ||
                       waited == WaitResult::Stopped) {
                break;
            }
        }
    } catch (const std::exception&) {
        // The terminal is gone: no answer is coming.
    }
}

}  // namespace

void feed_one_read(Terminal& terminal, Session& session, Clock::time_point now) {
    std::string bytes;
    std::exception_ptr gone;
    try {
        terminal.next_chunk(bytes, 0);
    } catch (const TerminalGone&) {
        if (bytes.empty()) throw;
        gone = std::current_exception();
    }
    session.feed(bytes, now);
    if (gone && !session.ended()) std::rethrow_exception(gone);
}

void set_up_locale_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::setlocale(LC_CTYPE, ""); });
}

ExternalEdit edit_with_terminal_lent(Terminal& terminal, Session& session) {
    struct Lent {
        Terminal& terminal;
        Lent(Terminal& t, std::string_view erase) : terminal(t) { terminal.lend(erase); }
        ~Lent() { terminal.reclaim(); }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
    } lent(terminal, session.take_lend_bytes());
    return edit_in_external_editor(
        session.editor_words(), session.text(), [&](pid_t) { terminal.lent_program_stopped(); },
        terminal.lent_terminal());
}

EditorOutcome run_blocking(SessionOptions options, EditBuffer& buffer, const SignalCheck& check) {
    set_up_locale_once();
    options.reflow = line_reflow_from_environment();
    // Declaration order is release order, reversed: the session goes first
    // (stopping a clipboard read still running), then the slot for printed
    // text, and the terminal is given back last.
    Terminal terminal(check);
    PrintAboveSlot printed;
    TerminalSize size = terminal.size();
    Session session(std::move(options), buffer, terminal, size, Clock::now(), &printed);
    // The session ends and the terminal's last bytes go out; what the
    // terminal does not take in its grace period is dropped.
    auto stop = [&] {
        session.cancel(Clock::now());
        terminal.write_final(session.take_output() + session.take_final_output());
        throw RunStopped();
    };
    int error_reports = 0;
    session.start(Clock::now());
    for (;;) {
        const WriteResult written = terminal.write(session.take_output(), session.idle_deadline());
        if (written == WriteResult::Stopped) stop();
        if (written == WriteResult::Expired) {
            // A terminal that takes no output holds the run up to the idle
            // timeout.
            session.write_expired(Clock::now());
            terminal.write(session.take_output(), session.idle_deadline());
        }
        if (session.ended()) break;

        switch (session.take_request()) {
            case SessionRequest::Suspend:
                if (terminal.suspend()) {
                    session.resumed(Clock::now());
                } else {
                    session.tick(Clock::now());
                }
                continue;
            case SessionRequest::EditExternally: {
                const ExternalEdit edit = edit_with_terminal_lent(terminal, session);
                session.edited(edit, Clock::now());
                continue;
            }
            case SessionRequest::None:
                break;
        }

        const WaitResult waited = terminal.wait(millis_until(session.deadline()));
        if (waited != WaitResult::Hangup) error_reports = 0;
        const Clock::time_point now = Clock::now();
        if (const TerminalSize now_size = terminal.size(); now_size != size) {
            size = now_size;
            session.resize(size, now);
        }
        switch (waited) {
            case WaitResult::Input:
                feed_one_read(terminal, session, now);
                break;
            case WaitResult::Resumed:
                // Back from a stop: the frame is drawn whole from the cursor,
                // and the time stopped does not count as idle.
                session.resumed(now);
                break;
            case WaitResult::Stopped:
                stop();
                break;
            case WaitResult::Hangup:
                // The terminal keeps reporting an error or hang-up without
                // anything to read: it is gone. End as at end of input
                // rather than spinning through turns.
                if (++error_reports >= kMaxErrorReports) terminal.throw_gone();
                session.tick(now);
                break;
            case WaitResult::Resized:
            case WaitResult::Woken:
            case WaitResult::Expired:
                session.tick(now);
                break;
        }
    }
    terminal.write_final(session.take_final_output());
    settle(terminal, session);
    terminal.unread(session.take_unused());
    return session.take_outcome();
}

}  // namespace input
