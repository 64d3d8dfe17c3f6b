// Decoding of raw terminal input bytes into key events.
#pragma once

#include <string>
#include <string_view>

namespace input {

enum class KeyKind {
    Text,
    Enter,
    Backspace,
    CtrlC,
    CtrlN,
    CtrlD,
    CtrlV,
    CtrlShiftV,
    CtrlW,
    Left,
    Right,
    Up,
    Down,
    CtrlLeft,
    CtrlRight,
    CtrlUp,
    CtrlDown,
    Home,
    End,
    CtrlA,
    CtrlE,
    CtrlU,
    CtrlK,
    CtrlDelete,
    Delete,
    None,
};

struct KeyEvent {
    KeyKind kind = KeyKind::None;
    std::string text;  // the bytes to insert, for Text only (1 to 4 bytes)
};

// Reads one key event from `fd`, which the caller has just seen readable.
// End of input or a read error throws "read: ..."; a poll error "poll: ...".
KeyEvent read_key_event(int fd = 0);

// Maps the bytes collected after an ESC (the ESC itself excluded) to a key.
KeyEvent decode_escape_sequence(std::string_view seq);

}  // namespace input
