// Key decoder tests: tables of byte streams over a source on a simulated
// clock (so split sequences are exact and nothing sleeps), then the
// descriptor reader over real pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input/terminal/terminal.h"
#include "input/text/keys.h"
#include "input/text/text.h"
#include "timed_bytes.h"

namespace {

using input::Key;
using input::KeyEvent;
using testing_support::TimedBytes;
using namespace std::chrono_literals;

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kPasteStart = "\x1b[200~";
const std::string kPasteEnd = "\x1b[201~";

KeyEvent ev(Key key) {
    return KeyEvent{key, {}};
}
KeyEvent text(std::string bytes) {
    return KeyEvent{Key::Text, std::move(bytes)};
}
KeyEvent paste(std::string bytes) {
    return KeyEvent{Key::TerminalPaste, std::move(bytes)};
}
KeyEvent report(std::string seq) {
    return KeyEvent{Key::TerminalReport, std::move(seq)};
}

std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

std::string describe(const std::vector<KeyEvent>& events) {
    std::string out;
    for (const KeyEvent& e : events) {
        out += '[';
        out += std::to_string(static_cast<int>(e.key));
        if (e.key == Key::Text || e.key == Key::TerminalPaste || e.key == Key::TerminalReport) {
            out += ' ';
            out += hex(e.text.substr(0, 40));
        }
        out += "] ";
    }
    return out;
}

// Bytes arriving `gap_ms` after the previous part.
struct Part {
    long long gap_ms;
    std::string bytes;
};

struct Case {
    std::vector<Part> parts;
    std::vector<KeyEvent> events;
};

// A case whose bytes all arrive at once.
Case burst(std::string bytes, std::vector<KeyEvent> events) {
    return Case{{{0, std::move(bytes)}}, std::move(events)};
}

// Decodes every byte of the case; the events must be exactly those listed.
void expect_keys(const Case& c) {
    TimedBytes in;
    std::string all;
    for (const Part& part : c.parts) {
        in.then(part.gap_ms, part.bytes);
        all += part.bytes;
    }
    std::vector<KeyEvent> got;
    try {
        while (in.left() > 0 && got.size() <= c.events.size()) got.push_back(read_key(in));
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << hex(all) << ": " << e.what() << " after " << describe(got);
        return;
    }
    bool same = got.size() == c.events.size();
    for (std::size_t i = 0; same && i < got.size(); ++i) {
        same = got[i].key == c.events[i].key && got[i].text == c.events[i].text;
    }
    EXPECT_TRUE(same) << hex(all) << "\n  got  " << describe(got) << "\n  want "
                      << describe(c.events);
}

void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) expect_keys(c);
}

TEST(KeyDecoder, SingleBytes) {
    const std::vector<std::pair<int, Key>> controls = {
        {0x01, Key::CtrlA},          {0x03, Key::CtrlC},     {0x04, Key::CtrlD},
        {0x05, Key::CtrlE},          {0x07, Key::CtrlG},     {0x08, Key::CtrlBackspace},
        {0x0A, Key::Enter},          {0x0B, Key::CtrlK},     {0x0C, Key::CtrlL},
        {0x0D, Key::Enter},          {0x0E, Key::CtrlN},     {0x12, Key::CtrlR},
        {0x15, Key::CtrlU},          {0x16, Key::CtrlV},     {0x17, Key::CtrlW},
        {0x18, Key::CtrlX},          {0x19, Key::CtrlY},     {0x1A, Key::CtrlZ},
        {0x1F, Key::CtrlUnderscore}, {0x7F, Key::Backspace},
    };
    for (int b = 0; b < 256; ++b) {
        if (b == 0x1B) continue;
        const std::string byte(1, static_cast<char>(b));
        KeyEvent want = ev(Key::None);
        if (b >= 0x20 && b < 0x7F) want = text(byte);
        // Alone, no byte of 80 or more is a character.
        if (b >= 0x80) want = text(kFffd);
        for (const auto& [code, key] : controls) {
            if (code == b) want = ev(key);
        }
        expect_keys(burst(byte, {want}));
    }
}

// What the common terminals send for the editor's keys; these results stay.
TEST(KeyDecoder, CommonSequences) {
    expect_all({
        burst(CSI + "A", {ev(Key::Up)}),
        burst(ESC + "OA", {ev(Key::Up)}),
        burst(CSI + "B", {ev(Key::Down)}),
        burst(ESC + "OB", {ev(Key::Down)}),
        burst(CSI + "C", {ev(Key::Right)}),
        burst(ESC + "OC", {ev(Key::Right)}),
        burst(CSI + "D", {ev(Key::Left)}),
        burst(ESC + "OD", {ev(Key::Left)}),
        burst(CSI + "1;5A", {ev(Key::CtrlUp)}),
        burst(CSI + "5A", {ev(Key::CtrlUp)}),
        burst(CSI + "1;5B", {ev(Key::CtrlDown)}),
        burst(CSI + "1;5C", {ev(Key::CtrlRight)}),
        burst(CSI + "1;5D", {ev(Key::CtrlLeft)}),
        burst(CSI + "H", {ev(Key::Home)}),
        burst(ESC + "OH", {ev(Key::Home)}),
        burst(CSI + "1~", {ev(Key::Home)}),
        burst(CSI + "7~", {ev(Key::Home)}),
        burst(CSI + "1;5H", {ev(Key::Home)}),
        burst(CSI + "F", {ev(Key::End)}),
        burst(ESC + "OF", {ev(Key::End)}),
        burst(CSI + "4~", {ev(Key::End)}),
        burst(CSI + "8~", {ev(Key::End)}),
        burst(CSI + "1;5F", {ev(Key::End)}),
        burst(CSI + "3~", {ev(Key::Delete)}),
        burst(CSI + "3;2~", {ev(Key::Delete)}),
        burst(CSI + "3;5~", {ev(Key::CtrlDelete)}),
        // The word deletions before the cursor (one command, commands.cpp).
        burst(CSI + "127;5u", {ev(Key::CtrlBackspace)}),
        burst(CSI + "8;5u", {ev(Key::CtrlBackspace)}),
        burst(ESC + "\x7f", {ev(Key::AltBackspace)}),
        burst(ESC + "\x08", {ev(Key::AltBackspace)}),
        burst(CSI + "118;5u", {ev(Key::CtrlV)}),
        burst(CSI + "86;5u", {ev(Key::CtrlV)}),
        burst(CSI + "118;6u", {ev(Key::CtrlShiftV)}),
        burst(CSI + "86;6u", {ev(Key::CtrlShiftV)}),
        burst(CSI + "2~", {ev(Key::None)}),
        burst(CSI + "5~", {ev(Key::None)}),
        burst(CSI + "6~", {ev(Key::None)}),
        burst(CSI + "Z", {ev(Key::None)}),
        burst(ESC + "OP", {ev(Key::None)}),
    });
}

TEST(KeyDecoder, ControlSequenceGrammar) {
    expect_all({
        // A sequence ends at its final byte; the byte after it is a key.
        burst(CSI + "Hx", {ev(Key::Home), text("x")}),
        burst(ESC + "OHx", {ev(Key::Home), text("x")}),
        burst(CSI + "Zx", {ev(Key::None), text("x")}),
        burst(CSI + "Ax", {ev(Key::Up), text("x")}),
        burst(CSI + "3~\x7f", {ev(Key::Delete), ev(Key::Backspace)}),
        burst(CSI + "1;5Dab", {ev(Key::CtrlLeft), text("a"), text("b")}),
        burst(CSI + "@" + CSI + "`" + CSI + "~", {ev(Key::None), ev(Key::None), ev(Key::None)}),
        // Intermediate bytes belong to no key; the sequence goes whole.
        burst(CSI + "2 qx", {ev(Key::None), text("x")}),
        burst(CSI + "!px", {ev(Key::None), text("x")}),
        burst(CSI + "3$~", {ev(Key::None)}),
        // A parameter after an intermediate makes no key nor report, but
        // the sequence still runs to its final byte.
        burst(CSI + "1$2yx", {ev(Key::None), text("x")}),
        // Private parameters (mouse reports, replies) name no key.
        burst(CSI + "<0;10;5M", {ev(Key::None)}),
        burst(CSI + "?1h", {ev(Key::None)}),
        burst(CSI + ">1;2m", {ev(Key::None)}),
        // Parameters are numbers, and the modifier is a bit set.
        burst(CSI + "01;05D", {ev(Key::CtrlLeft)}),
        burst(CSI + "1:1;5:1A", {ev(Key::CtrlUp)}),
        burst(CSI + "1;6A", {ev(Key::CtrlUp)}),    // Ctrl+Shift
        burst(CSI + "1;7B", {ev(Key::CtrlDown)}),  // Ctrl+Alt
        burst(CSI + "1;3D", {ev(Key::Left)}),      // Alt
        burst(CSI + "1;2C", {ev(Key::Right)}),     // Shift
        burst(CSI + "1;1A", {ev(Key::Up)}),
        burst(CSI + "1;0A", {ev(Key::Up)}),
        burst(CSI + "0000000000000000000001;5A", {ev(Key::CtrlUp)}),
        burst(CSI + "99999999999999999999;5A", {ev(Key::None)}),
        burst(CSI + "1;99999999999999999999A", {ev(Key::None)}),
        burst(CSI + "1114111u", {ev(Key::None)}),  // U+10FFFF
        burst(CSI + "1114112u", {ev(Key::None)}),
        burst(CSI + "1;5~", {ev(Key::Home)}),
        burst(CSI + "3;6~", {ev(Key::CtrlDelete)}),
        burst(CSI + "31~", {ev(Key::None)}),  // F17, not Delete
        burst(CSI + "30~", {ev(Key::None)}),
        burst(CSI + "~", {ev(Key::None)}),
        burst(CSI + "201~", {ev(Key::None)}),  // an end marker with no paste
        // Key codes with modifiers ("code;m u", and xterm's "27;m;code~").
        burst(CSI + "118;3u", {ev(Key::None)}),  // Alt+V
        burst(CSI + "118u", {text("v")}),
        burst(CSI + "118;7u", {ev(Key::CtrlV)}),
        burst(CSI + "98;5u", {ev(Key::None)}),  // Ctrl+B, no word deletion
        burst(CSI + "99;5u", {ev(Key::CtrlC)}),
        burst(CSI + "119;5u", {ev(Key::CtrlW)}),
        burst(CSI + "120;5u", {ev(Key::CtrlX)}),
        burst(CSI + "101;5u", {ev(Key::CtrlE)}),     // Ctrl+X Ctrl+E under the keyboard protocol
        burst(CSI + "47;5u", {ev(Key::CtrlSlash)}),  // Ctrl+/: undo
        burst(CSI + "121;5u", {ev(Key::CtrlY)}),
        burst(CSI + "114;5u", {ev(Key::CtrlR)}),
        burst(CSI + "103;5u", {ev(Key::CtrlG)}),
        burst(CSI + "27;3u", {ev(Key::None)}),  // Alt+Esc
        burst(CSI + "97;5u", {ev(Key::CtrlA)}),
        burst(CSI + "65;6u", {ev(Key::CtrlA)}),
        burst(CSI + "97;7u", {ev(Key::None)}),  // Ctrl+Alt+A
        burst(CSI + "32;5u", {ev(Key::None)}),
        burst(CSI + "127u", {ev(Key::Backspace)}),
        burst(CSI + "127;3u", {ev(Key::AltBackspace)}),
        burst(CSI + "13u", {ev(Key::Enter)}),
        burst(CSI + "13;3u", {ev(Key::AltEnter)}),
        burst(CSI + "98;3u", {ev(Key::AltB)}),
        burst(CSI + "102;3u", {ev(Key::AltF)}),
        burst(CSI + "100;3u", {ev(Key::AltD)}),
        burst(CSI + "117;3u", {ev(Key::AltU)}),
        burst(CSI + "108;3u", {ev(Key::AltL)}),
        burst(CSI + "99;3u", {ev(Key::AltC)}),
        burst(CSI + "117;4u", {ev(Key::None)}),  // Alt+Shift+U
        burst(CSI + "113;3u", {ev(Key::None)}),  // Alt+Q
        burst(CSI + "98;4u", {ev(Key::None)}),   // Alt+Shift+B
        burst(CSI + "27;5;118~", {ev(Key::CtrlV)}),
        burst(CSI + "27;3;98~", {ev(Key::AltB)}),
        burst(CSI + "27;5;13~", {ev(Key::CtrlEnter)}),
        // A byte that cannot continue a sequence ends it and is a key.
        burst(CSI + "1;\r", {ev(Key::None), ev(Key::Enter)}),
        burst(CSI + "\xC3\xA9", {ev(Key::None), text("\xC3\xA9")}),
        burst(ESC + "O\x03", {ev(Key::None), ev(Key::CtrlC)}),
    });
}

// Keys with modifiers as the keyboard protocol (disambiguate flag) and
// modifyOtherKeys 2 send them, and as tmux forwards them.
TEST(KeyDecoder, ModifiedKeys) {
    expect_all({
        // The newline keys; Enter and Alt+Enter keep their keys.
        burst(CSI + "13;2u", {ev(Key::ShiftEnter)}),
        burst(CSI + "27;2;13~", {ev(Key::ShiftEnter)}),
        burst(CSI + "13;5u", {ev(Key::CtrlEnter)}),
        burst(CSI + "27;5;13~", {ev(Key::CtrlEnter)}),
        burst(CSI + "13;6u", {ev(Key::CtrlEnter)}),  // Ctrl+Shift
        burst(CSI + "13;3u", {ev(Key::AltEnter)}),
        burst(CSI + "13;4u", {ev(Key::AltEnter)}),  // Alt+Shift
        burst(CSI + "13;7u", {ev(Key::AltEnter)}),
        burst(CSI + "27;3;13~", {ev(Key::AltEnter)}),
        burst(CSI + "13u", {ev(Key::Enter)}),
        burst(CSI + "13;1u", {ev(Key::Enter)}),
        burst(CSI + "13;65u", {ev(Key::Enter)}),        // Caps Lock
        burst(CSI + "13;130u", {ev(Key::ShiftEnter)}),  // Num Lock + Shift
        // Ctrl+letters act as their control bytes.
        burst(CSI + "99;5u", {ev(Key::CtrlC)}),
        burst(CSI + "27;5;99~", {ev(Key::CtrlC)}),
        burst(CSI + "119;5u", {ev(Key::CtrlW)}),
        burst(CSI + "27;5;119~", {ev(Key::CtrlW)}),
        burst(CSI + "100;5u", {ev(Key::CtrlD)}),
        burst(CSI + "27;5;97~", {ev(Key::CtrlA)}),
        burst(CSI + "122;5u", {ev(Key::CtrlZ)}),
        burst(CSI + "110;5u", {ev(Key::CtrlN)}),
        burst(CSI + "99;69u", {ev(Key::CtrlC)}),  // with Caps Lock
        // Ctrl+_ and the keys that send its byte undo.
        burst(CSI + "95;5u", {ev(Key::CtrlUnderscore)}),
        burst(CSI + "45;6u", {ev(Key::CtrlUnderscore)}),
        burst(CSI + "27;6;95~", {ev(Key::CtrlUnderscore)}),
        burst(CSI + "55;5u", {ev(Key::CtrlUnderscore)}),
        burst(CSI + "45;5u", {ev(Key::None)}),  // Ctrl+- alone
        // Alt keys.
        burst(CSI + "98;3u", {ev(Key::AltB)}),
        burst(CSI + "27;3;98~", {ev(Key::AltB)}),
        burst(CSI + "127;3u", {ev(Key::AltBackspace)}),
        // Shift+letters and other characters are typed.
        burst(CSI + "27;2;65~", {text("A")}),
        burst(CSI + "27;2;33~", {text("!")}),
        burst(CSI + "27;2;32~", {text(" ")}),
        burst(CSI + "65;2u", {text("A")}),
        burst(CSI + "233u", {text("\xC3\xA9")}),
        burst(CSI + "8364;2u", {text("\xE2\x82\xAC")}),
        burst(CSI + "128512u", {text("\xF0\x9F\x98\x80")}),
        burst(CSI + "27;2;65~bc", {text("A"), text("b"), text("c")}),
        // The Esc key is Escape (with Shift too); other control codes,
        // surrogates, C1: nothing.
        burst(CSI + "27u", {ev(Key::Escape)}),
        burst(CSI + "27;2u", {ev(Key::Escape)}),
        burst(CSI + "9u", {ev(Key::None)}),
        burst(CSI + "27;2;9~", {ev(Key::None)}),
        burst(CSI + "55296u", {ev(Key::None)}),
        burst(CSI + "57441;2u", {ev(Key::None)}),  // kitty's Left Shift
        burst(CSI + "57376u", {ev(Key::None)}),    // kitty's F13
        burst(CSI + "65535u", {ev(Key::None)}),
        burst(CSI + "63744u", {text("\xEF\xA4\x80")}),  // U+F900, after the private use area
        burst(CSI + "133u", {ev(Key::None)}),
        burst(CSI + "127;2u", {ev(Key::Backspace)}),
        burst(CSI + "27u" + "x", {ev(Key::Escape), text("x")}),
    });
}

// Answers and reports of the terminal: one TerminalReport each, whatever
// comes around them; never text.
TEST(KeyDecoder, TerminalReports) {
    expect_all({
        burst(CSI + "?0u", {report("[?0u")}),
        burst(CSI + "?1u", {report("[?1u")}),
        burst(CSI + "?62;22c", {report("[?62;22c")}),
        burst(CSI + "?1;2c", {report("[?1;2c")}),
        burst(CSI + ">1;4000;29c", {report("[>1;4000;29c")}),
        burst(CSI + "?2026;2$y", {report("[?2026;2$y")}),
        burst(CSI + "?2026;0$y", {report("[?2026;0$y")}),
        burst(CSI + "4;1$y", {report("[4;1$y")}),
        burst(CSI + "12;40R", {report("[12;40R")}),
        burst(CSI + "?12;40;1R", {report("[?12;40;1R")}),
        burst(CSI + "0n", {report("[0n")}),
        // In between keys, all in one read.
        burst("a" + CSI + "?1u" + CSI + "?64;1c" + "b",
              {text("a"), report("[?1u"), report("[?64;1c"), text("b")}),
        burst(CSI + "?62c" + CSI + "13;2u", {report("[?62c"), ev(Key::ShiftEnter)}),
        // Split by a slow link.
        {{{0, ESC}, {200, "[?"}, {200, "62;"}, {200, "22c"}, {0, "x"}},
         {report("[?62;22c"), text("x")}},
        {{{0, CSI + "5;1"}, {300, "0R"}}, {report("[5;10R")}},
        // Not reports: other private sequences, other intermediates.
        burst(CSI + "?25h", {ev(Key::None)}),
        burst(CSI + "?1$p", {ev(Key::None)}),
        burst(CSI + "<0;3;4M", {ev(Key::None)}),
    });
}

TEST(TerminalReport, Parsed) {
    using input::ReportKind;
    struct Row {
        std::string seq;
        ReportKind kind;
        unsigned first, second;
    };
    for (const Row& row : std::vector<Row>{
             {"[?1u", ReportKind::KeyboardFlags, 1, 0},
             {"[?0u", ReportKind::KeyboardFlags, 0, 0},
             {"[?62;22c", ReportKind::DeviceAttributes, 62, 22},
             {"[?64;1;2;6;9;15;16;17;18;21;22;28c", ReportKind::DeviceAttributes, 64, 1},
             {"[>1;4000;29c", ReportKind::Status, 1, 4000},
             {"[?2026;2$y", ReportKind::ModeReport, 2026, 2},
             {"[2004;1$y", ReportKind::ModeReport, 2004, 1},
             {"[12;40R", ReportKind::CursorPosition, 12, 40},
             {"[?12;40;1R", ReportKind::CursorPosition, 12, 40},
             {"[0n", ReportKind::Status, 0, 0},
         }) {
        const input::TerminalReport got = input::terminal_report(row.seq);
        EXPECT_EQ(got.kind, row.kind) << row.seq;
        EXPECT_EQ(got.first, row.first) << row.seq;
        EXPECT_EQ(got.second, row.second) << row.seq;
    }
}

// A sequence too long for a key (an answer of the terminal) is read to its
// final byte and dropped whole; none of its bytes is typed.
TEST(KeyDecoder, OverlongSequenceIsDroppedWhole) {
    expect_all({
        burst(CSI + std::string(70, '1') + "c" + "x", {ev(Key::None), text("x")}),
        burst(CSI + "?" + std::string(200, ';') + "$y", {ev(Key::None)}),
        burst(CSI + std::string(61, '0') + "1;5A", {ev(Key::CtrlUp)}),
        burst(CSI + std::string(62, '0') + "1;5A" + "b", {ev(Key::None), text("b")}),
        // A byte that cannot go on ends it as before: it is the next key.
        burst(CSI + std::string(70, '1') + "\r", {ev(Key::None), ev(Key::Enter)}),
    });
}

// Reads every key of `in` as the editor does, with the state carried from
// one key to the next.
std::vector<KeyEvent> read_all(TimedBytes& in) {
    input::OpenPaste state;
    std::vector<KeyEvent> got;
    while (in.left() > 0) got.push_back(read_key(in, state));
    return got;
}

// A sequence cut by a pause longer than the wait: its rest, when it comes
// at once and carries it on to its final byte, is dropped; what a user types
// one key at a time stays typed.
TEST(KeyDecoder, RestOfASequenceCutByAPauseIsNotTyped) {
    struct Row {
        std::vector<Part> parts;
        std::vector<KeyEvent> events;
    };
    const std::vector<Row> rows{
        // Answers split by a slow link.
        {{{0, CSI + "?62;"}, {2000, "22c"}}, {ev(Key::None), ev(Key::None)}},
        {{{0, CSI + "?1"}, {2000, "u"}}, {ev(Key::None), ev(Key::None)}},
        {{{0, CSI + "?2026;2$"}, {2000, "y"}}, {ev(Key::None), ev(Key::None)}},
        {{{0, CSI + "12"}, {2000, ";40R"}, {0, "a"}}, {ev(Key::None), ev(Key::None), text("a")}},
        {{{0, ESC}, {2000, "[?1u"}}, {ev(Key::Escape), ev(Key::None)}},
        {{{0, CSI + std::string(80, '1')}, {2000, "1c"}}, {ev(Key::None), ev(Key::None)}},
        // A paste's start marker cut so still starts it.
        {{{0, ESC}, {2000, "[200~ab" + ESC + "[201~x"}},
         {ev(Key::Escape), KeyEvent{Key::TerminalPaste, "ab"}, text("x")}},
        // A key's sequence: a final byte alone may be typed.
        {{{0, CSI + "1;5"}, {2000, "D"}}, {ev(Key::None), text("D")}},
        {{{0, CSI}, {2000, "A"}}, {ev(Key::None), text("A")}},
        {{{0, ESC}, {2000, "b"}}, {ev(Key::Escape), text("b")}},
        // Typed one key at a time, or not a sequence's rest: keys.
        {{{0, CSI + "?62;"}, {2000, "2"}, {100, "2"}, {100, "c"}},
         {ev(Key::None), text("2"), text("2"), text("c")}},
        {{{0, CSI + "?62;"}, {2000, "x"}}, {ev(Key::None), text("x")}},
        {{{0, CSI + "?62;"}, {2000, "22\r"}},
         {ev(Key::None), text("2"), text("2"), ev(Key::Enter)}},
        // Only the first key after the cut is looked at.
        {{{0, CSI + "?62;"}, {2000, "x"}, {100, "22c"}},
         {ev(Key::None), text("x"), text("2"), text("2"), text("c")}},
    };
    for (const Row& row : rows) {
        TimedBytes in;
        std::string all;
        for (const Part& part : row.parts) {
            in.then(part.gap_ms, part.bytes);
            all += part.bytes;
        }
        const std::vector<KeyEvent> got = read_all(in);
        bool same = got.size() == row.events.size();
        for (std::size_t i = 0; same && i < got.size(); ++i) {
            same = got[i].key == row.events[i].key && got[i].text == row.events[i].text;
        }
        EXPECT_TRUE(same) << hex(all) << "\n  got  " << describe(got) << "\n  want "
                          << describe(row.events);
    }
}

TEST(KeyDecoder, EscapeAndAltKeys) {
    expect_all({
        // Esc alone; repeated, it is still one key.
        burst(ESC, {ev(Key::Escape)}),
        burst(ESC + ESC, {ev(Key::Escape)}),
        burst(ESC + ESC + ESC, {ev(Key::Escape)}),
        burst(ESC + ESC + "[A", {ev(Key::Up)}),
        burst(ESC + ESC + "b", {ev(Key::AltB)}),
        burst(ESC + "b", {ev(Key::AltB)}),
        burst(ESC + "f", {ev(Key::AltF)}),
        burst(ESC + "d", {ev(Key::AltD)}),
        burst(ESC + "\r", {ev(Key::AltEnter)}),
        burst(ESC + "\n", {ev(Key::AltEnter)}),
        burst(ESC + "u", {ev(Key::AltU)}),
        burst(ESC + "l", {ev(Key::AltL)}),
        burst(ESC + "c", {ev(Key::AltC)}),
        // An Alt+key without a command types nothing.
        burst(ESC + "x", {ev(Key::None)}),
        burst(ESC + "q", {ev(Key::None)}),
        burst(ESC + "U", {ev(Key::None)}),
        burst(ESC + "1", {ev(Key::None)}),
        burst(ESC + "B", {ev(Key::Down)}),
        burst(ESC + "H", {ev(Key::Home)}),
        burst(ESC + "F", {ev(Key::End)}),
        burst(ESC + "\t", {ev(Key::None)}),
        burst(ESC + "\x01", {ev(Key::None)}),
        burst(ESC + "\xC3\xA9", {ev(Key::None)}),
        burst(ESC + "\xE2\x82\xAC!", {ev(Key::None), text("!")}),
        burst(ESC + "\xA9", {ev(Key::None)}),
        burst(ESC + "[", {ev(Key::None)}),
        burst(ESC + "O", {ev(Key::None)}),
    });
}

TEST(KeyDecoder, Utf8) {
    expect_all({
        burst("\xC3\xA9", {text("\xC3\xA9")}),
        burst("\xE2\x82\xAC", {text("\xE2\x82\xAC")}),
        burst("\xF0\x9F\x98\x80", {text("\xF0\x9F\x98\x80")}),
        burst("\xED\x9F\xBF", {text("\xED\x9F\xBF")}),          // U+D7FF
        burst("\xF4\x8F\xBF\xBF", {text("\xF4\x8F\xBF\xBF")}),  // U+10FFFF
        // Not continuation bytes: U+FFFD, then the byte as a key of its own.
        burst("\xC3"
              "A",
              {text(kFffd), text("A")}),
        burst("\xC3\r", {text(kFffd), ev(Key::Enter)}),
        burst("\xF0\x9F\x98!", {text(kFffd), text("!")}),
        burst("\xE9t\xE9", {text(kFffd), text("t"), text(kFffd)}),  // Latin-1 "été"
        // Overlong forms, surrogates, beyond U+10FFFF, bytes that never lead.
        burst("\xC0\xAF", {text(kFffd), text(kFffd)}),
        burst("\xE0\x80\x80", {text(kFffd), text(kFffd), text(kFffd)}),
        burst("\xED\xA0\x80", {text(kFffd), text(kFffd), text(kFffd)}),
        burst("\xF4\x90\x80\x80", {text(kFffd), text(kFffd), text(kFffd), text(kFffd)}),
        burst("\xF5\x80", {text(kFffd), text(kFffd)}),
        burst("\xFF" + ESC + "b", {text(kFffd), ev(Key::AltB)}),
    });
}

// Sequences and characters split by a slow link: one key while the gaps stay
// within the waits, separate keys after a long pause.
TEST(KeyDecoder, SplitTimings) {
    expect_all({
        {{{0, ESC}, {30, "[A"}}, {ev(Key::Up)}},
        {{{0, ESC}, {150, "[A"}}, {ev(Key::Up)}},
        {{{0, ESC}, {450, "[A"}}, {ev(Key::Up)}},
        {{{0, ESC}, {450, "[?1u"}}, {report("[?1u")}},
        {{{0, ESC}, {1000, "[A"}}, {ev(Key::Escape), text("["), text("A")}},
        {{{0, CSI}, {100, "A"}}, {ev(Key::Up)}},
        {{{0, CSI}, {300, "A"}}, {ev(Key::Up)}},
        {{{0, CSI}, {2000, "A"}}, {ev(Key::None), text("A")}},
        {{{0, CSI + "1;5"}, {30, "D"}}, {ev(Key::CtrlLeft)}},
        {{{0, ESC}, {100, "["}, {100, "1"}, {100, ";"}, {100, "5"}, {100, "D"}},
         {ev(Key::CtrlLeft)}},
        {{{0, ESC}, {100, "O"}, {100, "H"}, {100, "x"}}, {ev(Key::Home), text("x")}},
        {{{0, ESC}, {100, "b"}}, {ev(Key::AltB)}},
        {{{0, ESC}, {1000, "b"}}, {ev(Key::Escape), text("b")}},
        {{{0, ESC}, {100, ESC}, {1000, "b"}}, {ev(Key::Escape), text("b")}},
        {{{0, "\xE2"}, {100, "\x82"}, {100, "\xAC"}}, {text("\xE2\x82\xAC")}},
        {{{0, "\xE2\x82"}, {2000, "\xAC"}}, {text(kFffd), text(kFffd)}},
        {{{0, "\xE9"}, {2000, "\r"}}, {text(kFffd), ev(Key::Enter)}},
    });
}

// No wait is unbounded: a lone ESC, an unfinished sequence, a lead byte or a
// paste without its end give their key within a bounded time, so the idle
// timeout keeps working.
TEST(KeyDecoder, WaitsAreBounded) {
    struct Bound {
        std::string bytes;
        KeyEvent want;
        long long most_ms;
    };
    for (const Bound& b : std::vector<Bound>{
             {ESC, ev(Key::Escape), 600},
             {ESC + ESC, ev(Key::Escape), 1100},
             {CSI + "1;5", ev(Key::None), 1000},
             {ESC + "O", ev(Key::None), 1000},
             {"\xF0\x9F", text(kFffd), 1000},
             {kPasteStart + "abc", paste("abc"), 5000},
         }) {
        TimedBytes in;
        in.then(0, b.bytes);
        const KeyEvent got = input::read_key(in);
        EXPECT_EQ(got.key, b.want.key) << hex(b.bytes);
        EXPECT_EQ(got.text, b.want.text) << hex(b.bytes);
        EXPECT_LE(in.now(), b.most_ms) << hex(b.bytes);
    }
}

TEST(KeyDecoder, TerminalPaste) {
    const std::string big(100000, 'x');
    expect_all({
        burst(kPasteStart + "hello" + kPasteEnd, {paste("hello")}),
        burst(kPasteStart + kPasteEnd, {paste("")}),
        // Line ends come as sent (they are normalised where the paste is
        // inserted); keys inside a paste are only text.
        burst(kPasteStart + "a\r\nb\rc\n" + kPasteEnd, {paste("a\r\nb\rc\n")}),
        burst(kPasteStart + "\t\x03\r/clip" + CSI + "A" + kPasteEnd,
              {paste("\t\x03\r/clip" + CSI + "A")}),
        burst(kPasteStart + "a" + CSI + "201x" + kPasteEnd, {paste("a" + CSI + "201x")}),
        burst(kPasteStart + kPasteStart + "a" + kPasteEnd, {paste(kPasteStart + "a")}),
        // What follows the end marker is keys again.
        burst(kPasteStart + "ab" + kPasteEnd + "x\r" + CSI + "D",
              {paste("ab"), text("x"), ev(Key::Enter), ev(Key::Left)}),
        burst(kPasteStart + "1" + kPasteEnd + kPasteStart + "2" + kPasteEnd,
              {paste("1"), paste("2")}),
        // Ill-formed UTF-8 becomes U+FFFD, as for typed keys.
        burst(kPasteStart + "caf\xE9!" + kPasteEnd, {paste("caf" + kFffd + "!")}),
        burst(kPasteStart + big + kPasteEnd + "y", {paste(big), text("y")}),
        // Split anywhere, the end marker included.
        {{{0, kPasteStart + "ab"}, {100, "cd" + ESC}, {100, "[20"}, {100, "1~x"}},
         {paste("abcd"), text("x")}},
        {{{0, kPasteStart.substr(0, 3)}, {100, kPasteStart.substr(3) + "z"}, {50, kPasteEnd}},
         {paste("z")}},
        // Read without going on (a source that ends): a paste left open
        // after a quiet time is given as it stands.
        {{{0, kPasteStart + "abc"}, {10000, "x"}}, {paste("abc"), text("x")}},
    });
}

// Read as the editor reads, going on with an open paste: `pauses` counts the
// calls that left the paste open.
std::vector<KeyEvent> read_going_on(TimedBytes& in, input::OpenPaste& paste, int& pauses) {
    std::vector<KeyEvent> events;
    while (in.left() > 0) {
        KeyEvent event = input::read_key(in, paste);
        if (paste.open) {
            EXPECT_EQ(event.key, Key::None);
            ++pauses;
            continue;
        }
        events.push_back(std::move(event));
    }
    return events;
}

TEST(KeyDecoder, PasteEndsOnlyAtItsEndMarker) {
    // Pauses far longer than any wait, Ctrl+C and Enter inside: one paste.
    TimedBytes in;
    in.then(0, kPasteStart + "one\r").then(10000, "two\x03").then(10000, "\r" + kPasteEnd + "x");
    input::OpenPaste open;
    int pauses = 0;
    std::vector<KeyEvent> got = read_going_on(in, open, pauses);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].key, Key::TerminalPaste);
    EXPECT_EQ(got[0].text, "one\rtwo\x03\r");
    EXPECT_EQ(got[1].text, "x");
    EXPECT_GE(pauses, 2);

    // After a pause, a read of nothing but Ctrl+C is the way out: the paste
    // is dropped and what follows is keys.
    TimedBytes stalled;
    stalled.then(0, kPasteStart + "abc").then(5000, "\x03").then(100, "d\r");
    input::OpenPaste left_open;
    pauses = 0;
    got = read_going_on(stalled, left_open, pauses);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].key, Key::CtrlC);
    EXPECT_EQ(got[1].text, "d");
    EXPECT_EQ(got[2].key, Key::Enter);
    EXPECT_FALSE(left_open.open);
}

// Past its bound a paste is cut: the bytes after the bound are read up to
// the end marker and dropped, and the event says so.
TEST(KeyDecoder, PasteIsCutAtItsBound) {
    for (const std::size_t limit : {std::size_t{10}, std::size_t{150}, std::size_t{200}}) {
        TimedBytes in;
        in.then(0, kPasteStart + std::string(100, 'a'))
            .then(10, std::string(100, 'b') + kPasteEnd + "z");
        input::OpenPaste paste;
        paste.limit = limit;
        const KeyEvent event = input::read_key(in, paste);
        const std::string whole = std::string(100, 'a') + std::string(100, 'b');
        EXPECT_EQ(event.key, Key::TerminalPaste);
        EXPECT_EQ(event.text, whole.substr(0, limit)) << limit;
        EXPECT_EQ(event.cut, limit < whole.size()) << limit;
        EXPECT_EQ(in.rest(), "z");
    }
}

TEST(ValidUtf8, ReplacesIllFormedSubsequences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain \t\x01\x1b[A", "plain \t\x01\x1b[A"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xC3", "a" + kFffd},
        {"\xF0\x9F\x98x", kFffd + "x"},
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"\xC0\xAF", kFffd + kFffd},
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + kFffd},
        {"ok\x9b"
         "2J",
         "ok" + kFffd + "2J"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(input::valid_utf8(in), want) << hex(in);
}

// The decoder reads only what it needs, except inside a paste: the tail of
// the chunk after the end marker is put back, in order.
TEST(KeyDecoder, PasteLeavesWhatFollowsInTheSource) {
    TimedBytes in;
    in.then(0, kPasteStart + "body" + kPasteEnd + "rest of it");
    EXPECT_EQ(input::read_key(in).text, "body");
    EXPECT_EQ(in.rest(), "rest of it");
    in.then(0, "x");
    EXPECT_EQ(input::read_key(in).text, "r");
    EXPECT_EQ(in.rest(), "est of itx");
}

// A pipe whose two ends are closed on destruction.
class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
    ~Pipe() {
        close_write();
        ::close(read_fd_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int read_fd() const { return read_fd_; }
    int write_fd() const { return write_fd_; }

    // Writes the whole burst in one write call.
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(write_fd_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close_write() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }
    // Whether bytes are waiting to be read right now.
    bool has_pending_bytes() const {
        pollfd entry{read_fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
    }

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

void expect_event(const KeyEvent& got, const KeyEvent& want, const std::string& context) {
    EXPECT_EQ(static_cast<int>(got.key), static_cast<int>(want.key)) << context;
    EXPECT_EQ(got.text, want.text) << context;
}

// One key from the pipe's read end, through the reader the terminal uses.
KeyEvent read_key_event(int fd) {
    input::FdReader reader(fd);
    return input::read_key(reader);
}

// One read takes every byte that has come: the bytes after a key wait in the
// reader for the next key, none lost.
TEST(FdReader, KeysThatCameTogetherAreReadInOneCall) {
    Pipe pipe;
    pipe.write(CSI + "Ax" + CSI + "B");
    input::FdReader reader(pipe.read_fd());
    expect_event(input::read_key(reader), ev(Key::Up), "ESC [ A");
    EXPECT_FALSE(pipe.has_pending_bytes());
    EXPECT_EQ(reader.buffered(), 4u);
    expect_event(input::read_key(reader), text("x"), "x");
    expect_event(input::read_key(reader), ev(Key::Down), "ESC [ B");
    EXPECT_EQ(reader.buffered(), 0u);
}

// A paste larger than the pipe's buffer, written while it is read: read in
// chunks, whole, with the bytes after the end marker kept for the next keys.
TEST(FdReader, LongPasteInChunks) {
    Pipe pipe;
    std::string body(3 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::string stream = kPasteStart + body + kPasteEnd + "z" + CSI + "B";
    std::thread writer([&] { input::write_all(stream, pipe.write_fd()); });
    input::FdReader reader(pipe.read_fd());
    const KeyEvent got = input::read_key(reader);
    writer.join();
    EXPECT_EQ(got.key, Key::TerminalPaste);
    EXPECT_EQ(got.text.size(), body.size());
    EXPECT_TRUE(got.text == body);
    expect_event(input::read_key(reader), text("z"), "after the paste");
    expect_event(input::read_key(reader), ev(Key::Down), "after the paste");
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_FALSE(pipe.has_pending_bytes());
}

TEST(FdReader, UnreadBytesComeFirst) {
    Pipe pipe;
    pipe.write("c");
    input::FdReader reader(pipe.read_fd());
    EXPECT_EQ(reader.next(0), 'c');
    pipe.write("d");
    reader.unread("ab");
    reader.unread("");
    EXPECT_EQ(reader.buffered(), 2u);
    std::string chunk;
    EXPECT_EQ(reader.next_chunk(chunk, 0), 2u);
    EXPECT_EQ(chunk, "ab");
    EXPECT_EQ(reader.next(0), 'd');
    EXPECT_EQ(reader.next(0), std::nullopt);
    EXPECT_EQ(reader.next_chunk(chunk, 0), 0u);
}

TEST(FdReader, EscapeBeforeHangUpIsEscape) {
    Pipe pipe;
    pipe.write(ESC);
    pipe.close_write();
    expect_event(read_key_event(pipe.read_fd()), ev(Key::Escape), "ESC then hang-up");
}

TEST(FdReader, EndOfInputThrowsTerminalGoneNamingIt) {
    const std::string message =
        "/dev/pts/7: the terminal is gone (hung up or closed): end of input";
    for (const std::string& burst : {std::string(), std::string("\xC3"), CSI}) {
        Pipe pipe;
        pipe.write(burst);
        pipe.close_write();
        input::FdReader reader(pipe.read_fd(), "/dev/pts/7");
        try {
            // What a hang-up cuts short is a key of its own; the next read
            // meets end of input.
            if (!burst.empty()) input::read_key(reader);
            input::read_key(reader);
            ADD_FAILURE() << "no exception for burst " << hex(burst);
        } catch (const input::TerminalGone& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

extern "C" void ignore_signal(int) {}

// Installs a do-nothing SIGUSR1 handler without SA_RESTART, so that a signal
// makes a blocked read or poll fail with EINTR; restores the old one after.
class InterruptingSignal {
  public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(SIGUSR1, &action, &previous_) == 0;
    }
    ~InterruptingSignal() {
        if (installed_) ::sigaction(SIGUSR1, &previous_, nullptr);
    }
    bool installed() const { return installed_; }

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// Runs `body` on a helper thread while the test thread reads one event.
KeyEvent read_while(const Pipe& pipe, const std::function<void(pthread_t)>& body) {
    std::thread helper(body, ::pthread_self());
    try {
        KeyEvent got = read_key_event(pipe.read_fd());
        helper.join();
        return got;
    } catch (...) {
        helper.join();
        throw;
    }
}

TEST(FdReader, InterruptedReadIsRetried) {
    InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    Pipe pipe;
    const KeyEvent got = read_while(pipe, [&](pthread_t reader) {
        std::this_thread::sleep_for(100ms);
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(100ms);
        pipe.write("x");
    });
    expect_event(got, text("x"), "byte after an interrupted read");
}

TEST(FdReader, InterruptedEscapeWaitIsRetried) {
    InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    Pipe pipe;
    // The reader blocks for the first byte; once ESC arrives it waits for
    // more, and a stream of signals interrupts that wait again and again
    // before "[A" completes the key.
    const KeyEvent got = read_while(pipe, [&](pthread_t reader) {
        std::this_thread::sleep_for(100ms);
        pipe.write(ESC);
        for (int i = 0; i < 50; ++i) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(500us);
        }
        pipe.write("[A");
    });
    expect_event(got, ev(Key::Up), "ESC [ A under signals");
}

// The write helper shares the pipe fixture: it must deliver every byte of a
// write larger than the pipe's buffer and report a failed write by name.
TEST(WriteAll, DeliversLargeWritesCompletely) {
    Pipe pipe;
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    std::string received;
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(pipe.read_fd(), buf, sizeof buf)) > 0) received.append(buf, n);
    });
    input::write_all(data, pipe.write_fd());
    input::write_all("", pipe.write_fd());
    pipe.close_write();
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST(WriteAll, FailureThrowsWriteError) {
    try {
        input::write_all("x", -1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("write: ") + std::strerror(EBADF));
    }
}

}  // namespace
