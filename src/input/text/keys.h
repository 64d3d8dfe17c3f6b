// Decoding of the bytes a raw-mode terminal sends into key events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace input {

// The keys the decoder tells apart, each named after the chord that sends it.
// What a key does is decided by the command table (commands.h), so several
// chords may share a command.
enum class Key : std::uint8_t {
    None,  // bytes that are no key the editor knows
    Text,
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    CtrlLeft,
    CtrlRight,
    CtrlUp,
    CtrlDown,
    CtrlBackspace,
    CtrlDelete,
    AltBackspace,
    CtrlA,
    CtrlC,
    CtrlD,
    CtrlE,
    CtrlG,
    CtrlK,
    CtrlL,
    CtrlN,
    CtrlR,
    CtrlU,
    CtrlV,
    CtrlW,
    CtrlX,  // a prefix: Ctrl+X Ctrl+E edits in the user's editor
    CtrlY,
    CtrlSlash,       // as keys reported with their modifiers send it
    CtrlUnderscore,  // byte 0x1F, also sent by Ctrl+/ and Ctrl+7 in most terminals
    CtrlZ,
    CtrlShiftV,
    // A terminal paste: the text between the bracketed-paste markers.
    TerminalPaste,
    AltB,
    AltF,
    AltD,
    AltU,
    AltL,
    AltC,
    AltEnter,
    ShiftEnter,
    CtrlEnter,
    Escape,  // a lone ESC: no byte of a sequence came after it in time
    // Not a key: an answer or report of the terminal itself (device
    // attributes, a mode report, keyboard flags, a cursor position); the
    // text is the sequence after the ESC, for terminal_report().
    TerminalReport,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::TerminalReport) + 1;

struct KeyEvent {
    Key key = Key::None;
    // The bytes to insert: for Text one character (valid UTF-8, 1 to 4
    // bytes), for TerminalPaste the pasted text (valid UTF-8, line ends as sent),
    // for TerminalReport the sequence after the ESC; empty for every other key.
    std::string text;
    // A TerminalPaste longer than its bound: `text` is its start.
    bool cut = false;
};

// The most a terminal paste holds, as for a clipboard read: the bytes past it
// are read (up to the end marker) and dropped.
inline constexpr std::size_t kPasteSizeLimit = std::size_t{256} << 20;

// Where the decoder gets its bytes from.
class ByteSource {
  public:
    // The next byte, waiting up to `wait_ms` for it (a negative wait: as long
    // as it takes); no value when none came in time. End of input and read
    // errors throw.
    virtual std::optional<unsigned char> next(int wait_ms) = 0;
    // Appends to `out` the bytes that are there, in one large read, waiting
    // up to `wait_ms` (at least 0) for the first of them; returns how many
    // were appended, 0 when none came in time. Errors as for next().
    virtual std::size_t next_chunk(std::string& out, int wait_ms) = 0;
    // Puts `bytes` back in front of the source: they are read next.
    virtual void unread(std::string_view bytes) = 0;

  protected:
    ~ByteSource() = default;
};

// A terminal paste whose end marker has not come yet: its bytes so far, as
// sent.
struct OpenPaste {
    bool open = false;
    std::string bytes;
    bool cut = false;                     // bytes past `limit` were dropped
    std::size_t limit = kPasteSizeLimit;  // the caller's bound on a paste
    // Whether its bytes have paused for kPasteQuietMs: a read that then
    // brings nothing but a Ctrl+C byte ends it. A source that gives what it
    // has without waiting (a session's) says so itself.
    bool quiet = true;
    // Not of a paste: an escape sequence that a pause cut short before its
    // final byte, so that its rest is not read as typed keys when it comes
    // (see read_key). Its bytes after the ESC as far as they came (empty:
    // just the ESC); no value when there is none.
    std::optional<std::string> cut_sequence;
    bool cut_is_no_key = false;  // it began as no key does ("[?", "[>" ...)
};

// How long the bytes of a terminal paste may pause before the paste is left
// open for the caller to attend to other things.
inline constexpr int kPasteQuietMs = 2000;

// Reads one key event. The first byte is waited for as long as it takes; the
// bytes after it only within the timing windows of keys.cpp. Bytes after the
// event stay in the source.
//
// A paste ends only at its end marker. When its bytes stop coming before the
// marker (a slow link, or a marker lost), the call gives Key::None and leaves
// the paste in `paste`, open, so that the caller can attend to other things
// (signals, timeouts) meanwhile; the next call goes on with it. Once the paste
// has paused so, a read that brings nothing but a Ctrl+C byte is the user's
// way out of a paste that does not end: the paste is dropped and the key is
// CtrlC.
//
// The rest of an escape sequence cut short by a pause (a slow link) is
// dropped with it, not typed: the bytes that come next, when they all come
// at once and carry the sequence on to its final byte. A user types one key
// at a time, so a burst of two or more such bytes is the terminal's; a
// final byte alone only when what came before it began as no key does and
// the byte is one that ends the terminal's answers ("c", "u", "y", "n", "R").
// A paste's start marker cut so still starts the paste.
KeyEvent read_key(ByteSource& in, OpenPaste& paste);

// For sources that end (tests): as above, with a paste left open given as it
// stands, as a TerminalPaste.
KeyEvent read_key(ByteSource& in);

// The key of a complete escape sequence; `seq` is what followed the ESC: a
// CSI ("[", parameters, intermediates, final byte), an SS3 ("O" and one
// byte) or one character (Alt+key). For the start marker of a terminal paste
// the result is TerminalPaste with no text: the reader then collects the paste.
KeyEvent decode_escape_sequence(std::string_view seq);

// What a terminal says about itself, as the editor asks for it: the answers
// to its queries and the reports some terminals send unasked. Each arrives
// as one TerminalReport event, in order with the keys around it; whoever
// asked takes it from there (Terminal::take_report).
enum class ReportKind : std::uint8_t {
    KeyboardFlags,     // "CSI ? flags u": the keyboard protocol is there
    DeviceAttributes,  // "CSI ? ... c": the primary device attributes
    ModeReport,        // "CSI ? mode ; state $ y" (DECRPM), also without "?"
    CursorPosition,    // "CSI row ; column R", also with "?"
    Status,            // "CSI ... n", "CSI > ... c" and the rest
};
struct TerminalReport {
    ReportKind kind = ReportKind::Status;
    // Flags; the mode; the row. Then the mode's state; the column. 0 when
    // missing.
    unsigned first = 0;
    unsigned second = 0;
};
// The report of a TerminalReport event's text.
TerminalReport terminal_report(std::string_view seq);

}  // namespace input
