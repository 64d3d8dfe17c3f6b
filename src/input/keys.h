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
    CtrlK,
    CtrlN,
    CtrlU,
    CtrlV,
    CtrlW,
    CtrlY,
    CtrlSlash,       // as keys reported with their modifiers send it
    CtrlUnderscore,  // byte 0x1F, also sent by Ctrl+/ and Ctrl+7 in most terminals
    CtrlZ,
    CtrlShiftV,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::CtrlShiftV) + 1;

struct KeyEvent {
    Key key = Key::None;
    std::string text;  // the bytes to insert, for Text only (1 to 4 bytes)
};

// Where the decoder gets its bytes from.
class ByteSource {
  public:
    // The next byte, waiting up to `wait_ms` for it (a negative wait: as long
    // as it takes); no value when none came in time. End of input and read
    // errors throw.
    virtual std::optional<unsigned char> next(int wait_ms) = 0;

  protected:
    ~ByteSource() = default;
};

// Reads one key event. The first byte is waited for as long as it takes; the
// bytes after an ESC only within the escape timing windows. Bytes after the
// event stay in the source.
KeyEvent read_key(ByteSource& in);

// Maps the bytes collected after an ESC (the ESC itself excluded) to a key.
KeyEvent decode_escape_sequence(std::string_view seq);

}  // namespace input
