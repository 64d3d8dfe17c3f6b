// The editing session driven from tables of events, on a model terminal and
// a clock of the test's own: every ending, keys split across reads, timers,
// prints during a paste, resizes and the driver's requests.
#include "input/session/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input/input.h"
#include "terminal_model.h"

namespace {

using input::Clock;
using input::EditorMode;
using std::chrono::milliseconds;

// Stands in for the real terminal: it keeps every report the session hands over, in order, and the
// last row count set below the cursor, and says synchronized output is off.
struct FakeTerminal final : input::SessionTerminal {
    bool synchronized_output() const override { return false; }
    void take_report(std::string_view seq) override { reports.emplace_back(seq); }
    void set_rows_below_cursor(std::size_t rows) override { below = rows; }
    std::vector<std::string> reports;
    std::size_t below = 0;
};

// Each kind maps to exactly one Session call in Driven::apply; Resize also resizes the model
// screen.
enum class Kind { Feed, Tick, Print, Resize, Cancel, Resume };

// bytes is read only by Feed and Print, columns only by Resize; the other fields keep their
// defaults.
struct Event {
    Kind kind;
    int at_ms;  // since the start
    std::string bytes = {};
    int columns = 0;
};

// Shorthand for table entries, as are tick below and the braced {Kind::..., ms} events.
Event feed(int at, std::string bytes) {
    return {Kind::Feed, at, std::move(bytes)};
}
Event tick(int at) {
    return {Kind::Tick, at};
}

// One session on a 10x40 model terminal, fed events at the test's times.
class Driven {
  public:
    // Members are built in declaration order, so t0_, buffer_ and terminal_ exist before session_
    // is handed them; moving t0_ below session_ would pass an unset time.
    explicit Driven(input::SessionOptions options = {}, std::string initial = {})
        : buffer_(initial, initial.size()),
          screen_(10, 40),
          session_(std::move(options), buffer_, terminal_, {10, 40}, t0_) {
        // The start output (the prompt) is moved onto the model screen before any event, so later
        // frames draw over it.
        session_.start(t0_);
        take();
    }

    void apply(const Event& e) {
        // Event times are offsets from t0_, so a table's timings do not depend on when the test
        // runs.
        const Clock::time_point at = t0_ + milliseconds(e.at_ms);
        switch (e.kind) {
            case Kind::Feed:
                session_.feed(e.bytes, at);
                break;
            case Kind::Tick:
                session_.tick(at);
                break;
            case Kind::Print:
                session_.print(e.bytes, at);
                break;
            case Kind::Resize:
                // The model screen is resized before the session hears of it, so the redraw lands
                // on a grid already 10 by e.columns.
                screen_.resize(10, e.columns);
                session_.resize({10, e.columns}, at);
                break;
            case Kind::Cancel:
                session_.cancel(at);
                break;
            case Kind::Resume:
                session_.resumed(at);
                break;
        }
        // Output is taken after each event, so the screen follows the session step by step, as a
        // real terminal would.
        take();
    }
    void apply(const std::vector<Event>& events) {
        for (const Event& e : events) apply(e);
    }

    input::Session& session() { return session_; }
    const model::Terminal& screen() const { return screen_; }
    Clock::time_point at(int ms) const { return t0_ + milliseconds(ms); }
    // The rows of the screen with text on them.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int y = 0; y < screen_.rows(); ++y) {
            if (!screen_.text(y).empty()) out.push_back(screen_.text(y));
        }
        return out;
    }

  private:
    // Ordinary output is fed before the final output, matching the order the session produces
    // them.
    void take() {
        screen_.feed(session_.take_output());
        screen_.feed(session_.take_final_output());
    }

    Clock::time_point t0_ = Clock::now();
    input::EditBuffer buffer_;
    FakeTerminal terminal_;
    model::Terminal screen_;
    input::Session session_;
};

// The "> " prompt here is what the rows() expectations in the tests below begin with.
input::SessionOptions with(EditorMode mode, int timeout_ms = 0,
                           std::unordered_set<std::string> options = {}) {
    input::SessionOptions o;
    o.prompt = "> ";
    o.mode = mode;
    o.timeout_ms = timeout_ms;
    o.options = std::move(options);
    return o;
}

// text is nullopt when the run ends without text (interrupt, timeout, cancel); unused holds the
// bytes the session left for the next run.
struct EndingCase {
    const char* name;
    input::SessionOptions options;
    std::string initial;
    std::vector<Event> events;
    std::optional<std::string> text;
    bool interrupted = false;
    bool timed_out = false;
    bool cancelled = false;
    std::string unused = {};
};

TEST(Session, EndsAsItsEventsSay) {
    // Each case is a whole run on a fresh Driven; the flags default to false and unused to empty,
    // so most cases list only their events and text.
    const EndingCase cases[] = {
        {"enter submits", with(EditorMode::Input), "", {feed(0, "hello\r")}, "hello"},
        {"keys after the ending key are left for the next run",
         with(EditorMode::Input),
         "",
         {feed(0, "a\rzz")},
         "a",
         false,
         false,
         false,
         "zz"},
        {"ctrl+d submits an edit", with(EditorMode::Edit), "abc", {feed(0, "d\x04")}, "abcd"},
        {"ctrl+a aborts an edit",
         with(EditorMode::Edit),
         "abc",
         {feed(0, "\x01")},
         input::editing_aborted_sentinel},
        {"ctrl+c interrupts", with(EditorMode::Input), "", {feed(0, "ab\x03")}, std::nullopt, true},
        {"the idle timeout",
         with(EditorMode::Input, 100),
         "",
         {feed(0, "a"), tick(99), tick(100)},
         std::nullopt,
         false,
         true},
        {"a key restarts the idle timeout",
         with(EditorMode::Input, 100),
         "",
         {feed(0, "a"), feed(90, "b"), tick(150), feed(160, "\r")},
         "ab"},
        {"a key still coming holds the idle timeout",
         with(EditorMode::Input, 100),
         "",
         {feed(0, "\xc3"), tick(200), feed(300, "\xa9\r")},
         "\xc3\xa9"},
        {"an auto-return option ends the run at once",
         with(EditorMode::AutoReturn, 0, {"yes"}),
         "",
         {feed(0, "ye"), feed(10, "sno")},
         "yes",
         false,
         false,
         false,
         "no"},
        {"cancel",
         with(EditorMode::Input),
         "",
         {feed(0, "ab"), {Kind::Cancel, 5}},
         std::nullopt,
         false,
         false,
         true},
        // A sequence split by the link is one key: Left, not Esc then "[D".
        {"an escape sequence across reads",
         with(EditorMode::Input),
         "",
         {feed(0, "ab\x1b"), feed(10, "[D"), feed(20, "X\r")},
         "aXb"},
        {"esc then a letter within the wait is alt+letter",
         with(EditorMode::Input),
         "",
         {feed(0, "ab cd\x1b"), feed(100, "b"), feed(110, "X\r")},
         "ab Xcd"},
        {"esc alone once the wait is over",
         with(EditorMode::Input),
         "",
         {feed(0, "ab\x1b"), tick(499), tick(500), feed(510, "b\r")},
         "abb"},
        // The terminal's answers are never typed: one cut by a pause, one
        // too long for a key.
        {"the rest of an answer cut by a pause",
         with(EditorMode::Input),
         "",
         {feed(0, "ab\x1b[?62;"), tick(500), feed(2000, "22c"), feed(2010, "X\r")},
         "abX"},
        {"an answer too long for a key",
         with(EditorMode::Input),
         "",
         {feed(0, "a\x1b[?" + std::string(100, '1') + "c"), feed(10, "b\r")},
         "ab"},
        {"a paste across reads",
         with(EditorMode::Input),
         "",
         {feed(0, "\x1b[200~one\r"), feed(10, "two\x1b[2"), feed(20, "01~\r")},
         "one\ntwo"},
        {"a ctrl+c byte inside a paste is text",
         with(EditorMode::Input),
         "",
         {feed(0, "\x1b[200~a"), feed(10, "\x03"), feed(20, "b\x1b[201~\r")},
         "a\x03"
         "b"},
        {"a lone ctrl+c after a paste went quiet ends it",
         with(EditorMode::Input),
         "",
         {feed(0, "\x1b[200~a"), feed(2500, "\x03")},
         std::nullopt,
         true},
    };
    for (const EndingCase& c : cases) {
        // Names the failing case in gtest's message, as every case shares one loop.
        SCOPED_TRACE(c.name);
        Driven run(c.options, c.initial);
        run.apply(c.events);
        input::Session& s = run.session();
        // ASSERT stops this case here, so the outcome is never taken from a session still running.
        ASSERT_TRUE(s.ended());
        const input::EditorOutcome outcome = s.take_outcome();
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.interrupted, c.interrupted);
        EXPECT_EQ(outcome.timed_out, c.timed_out);
        EXPECT_EQ(outcome.cancelled, c.cancelled);
        EXPECT_EQ(s.take_unused(), c.unused);
    }
}

// A session asks for a deadline only while something is timed: no timeout and no pending bytes
// gives the time_point maximum.
TEST(Session, AsksForTimersAsItNeedsThem) {
    Driven idle(with(EditorMode::Input));
    EXPECT_EQ(idle.session().deadline(), Clock::time_point::max());

    Driven timed(with(EditorMode::Input, 300));
    timed.apply(feed(50, "a"));
    // The idle timeout runs from the last key: 50 ms + 300 ms = 350 ms.
    EXPECT_EQ(timed.session().deadline(), timed.at(350));
    // The rest of an escape sequence is waited for, the idle timeout held.
    timed.apply(feed(100, "\x1b["));
    // 100 ms + 500 ms = 600: the same 500 ms escape wait as in the "esc alone" case, not the 400
    // ms the idle timeout alone would give.
    EXPECT_EQ(timed.session().deadline(), timed.at(600));
    EXPECT_FALSE(timed.session().ended());
}

// A print arriving mid-paste goes above the frame, and the frame is drawn again below it with the
// draft and the pasted text joined.
TEST(Session, PrintsAboveTheFrameDuringAPaste) {
    Driven run(with(EditorMode::Input));
    run.apply({feed(0, "draft \x1b[200~pasted"),
               {Kind::Print, 5, "first line\nsecond\n"},
               feed(10, " text\x1b[201~")});
    // The two printed lines sit above the single frame row; the trailing newline of the print adds
    // no blank row, since rows() drops blank rows.
    EXPECT_EQ(run.rows(),
              (std::vector<std::string>{"first line", "second", "> draft pasted text"}));
    run.apply(feed(20, "\r"));
    EXPECT_EQ(run.session().take_outcome().text, "draft pasted text");
}

// "> abcdefghij" is 12 cells; at 6 columns "> abcdefghijk" takes 13, so rows of 6, 6 and 1, the
// last holding only "k".
TEST(Session, RedrawsForANewWidth) {
    Driven run(with(EditorMode::Input));
    run.apply(feed(0, "abcdefghij"));
    EXPECT_EQ(run.rows(), (std::vector<std::string>{"> abcdefghij"}));
    // Resize event at 10 ms to 6 columns; rows stay 10.
    run.apply({Kind::Resize, 10, {}, 6});
    run.apply(feed(20, "k"));
    const std::vector<std::string> rows = run.rows();
    ASSERT_FALSE(rows.empty());
    // A size of 1 checks that nothing else shares the last row with the "k".
    EXPECT_EQ(rows.back().size(), 1u);  // "k" wraps alone onto the last row
    EXPECT_EQ(rows.back(), "k");
}

// Ctrl+Z (0x1A) is not a key for the buffer: the session raises one Suspend request, then holds
// the bytes after it until resumed.
TEST(Session, HandsSuspendToItsDriverAndGoesOn) {
    Driven run(with(EditorMode::Input));
    run.apply(feed(0,
                   "ab\x1a"
                   "cd"));
    input::Session& s = run.session();
    // A request is taken once; the second take finds None.
    EXPECT_EQ(s.take_request(), input::SessionRequest::Suspend);
    EXPECT_EQ(s.take_request(), input::SessionRequest::None);
    // The key after Ctrl+Z waits until the driver is back.
    EXPECT_EQ(s.text(), "ab");
    // After Resume the held "cd" is applied, so the Enter at 1010 ms submits "abcd".
    run.apply({Kind::Resume, 1000});
    run.apply(feed(1010, "\r"));
    EXPECT_EQ(s.take_outcome().text, "abcd");
}

}  // namespace
