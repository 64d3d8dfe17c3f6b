// The lexical layer: what the bytes of a text are, for every part of the
// editor that looks at them. One UTF-8 well-formedness rule and decoder, one
// control-sequence scanner and one class of blank bytes; grapheme clusters
// and their widths are built on them in grapheme.h. Pure functions of the
// bytes; nothing here allocates, and nothing here knows about the editor
// above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace input {

struct DecodedCodePoint {
    std::uint32_t code_point = 0;  // 0 when not valid
    std::size_t length = 1;        // bytes consumed, 1..4
    bool valid = false;
};

// ---- UTF-8 -------------------------------------------------------------------
// Well-formed UTF-8 and nothing more, as a terminal decodes it: no overlong
// form, no surrogate, nothing above U+10FFFF. A byte that no well-formed
// sequence takes is invalid on its own.

// The length of the UTF-8 sequence that `lead` starts: 1 for ASCII, 2 for
// C2-DF, 3 for E0-EF, 4 for F0-F4; 0 for a continuation byte or a byte that
// never leads a well-formed sequence (C0, C1, F5-FF).
std::size_t utf8_sequence_length(unsigned char lead);

// Whether `byte` can be byte `k` (1 or more) of a sequence led by `lead`: the
// second byte's range depends on the lead (which rules out the overlong
// forms, the surrogates and what lies above U+10FFFF), later bytes are
// 80-BF.
bool utf8_continues(unsigned char lead, std::size_t k, unsigned char byte);

// The length of the well-formed sequence at `pos`, or 0 (also at the end).
std::size_t utf8_length(std::string_view text, std::size_t pos);

// The number of bytes at the end of `text` (0 to 3) that begin a
// well-formed sequence which the end cuts short: the bytes a terminal's
// decoder still holds, to be completed by whatever is written next.
std::size_t utf8_incomplete_tail(std::string_view text);

// The code point at `pos`: its value and length when well-formed, else
// invalid with length 1.
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos);

// The code point `cp` (a character: no surrogate) as UTF-8, appended to
// `out`: the one encoder.
void append_utf8(std::string& out, std::uint32_t cp);

// ---- control sequences -----------------------------------------------------
// ECMA-48 control sequences (CSI): ESC "[", parameter bytes 30-3F,
// intermediate bytes 20-2F, one final byte 40-7E.
constexpr bool is_csi_parameter(unsigned char b) {
    return b >= 0x30 && b <= 0x3F;
}
constexpr bool is_csi_intermediate(unsigned char b) {
    return b >= 0x20 && b <= 0x2F;
}
constexpr bool is_csi_final(unsigned char b) {
    return b >= 0x40 && b <= 0x7E;
}

// Reads one escape sequence as its bytes arrive, from the ESC on: a control
// sequence (CSI, above) or a single shift three (SS3: ESC "O" and one byte
// 20-7E). Every reader of such sequences goes through it, so that they all
// agree on where one ends:
// - a CSI ends at its final byte, an SS3 at its one byte;
// - a byte that no sequence takes where it comes (an ESC, any other control
//   byte, a byte from 7F; after the ESC anything but "[" or "O") is not part
//   of the sequence: the sequence is malformed, and the byte is whatever it
//   is after it;
// - a parameter byte after an intermediate one makes no well-formed CSI, but
//   the sequence still runs on to its final byte, as a terminal reads it.
// A scanner is fed until it reports Complete or Malformed; a fresh one
// (`= {}`) reads the next sequence.
class SequenceScanner {
  public:
    enum class Step : std::uint8_t {
        More,       // the byte is taken; the sequence goes on
        Complete,   // the byte is taken and ends the sequence
        Malformed,  // the byte is not taken: it cannot continue the sequence
    };
    enum class Kind : std::uint8_t { None, Csi, Ss3 };

    Step feed(unsigned char byte);

    // What the sequence is, once the byte after the ESC has come.
    Kind kind() const { return kind_; }
    // Whether the CSI so far is well-formed (parameters, then intermediates).
    bool well_formed() const { return well_formed_; }
    // The bytes taken so far, the ESC included.
    std::size_t size() const { return size_; }
    // Of a CSI, its parameter bytes (after ESC "[") and the intermediate
    // bytes after them, while it is well-formed.
    std::size_t parameters() const { return parameters_; }
    std::size_t intermediates() const { return intermediates_; }

  private:
    enum class State : std::uint8_t { Start, Escape, Parameters, Intermediates, Mixed, Ss3, Done };
    State state_ = State::Start;
    Kind kind_ = Kind::None;
    bool well_formed_ = true;
    std::size_t size_ = 0;
    std::size_t parameters_ = 0;
    std::size_t intermediates_ = 0;
};

// Inline: the key decoder feeds it each byte of a key.
inline SequenceScanner::Step SequenceScanner::feed(unsigned char byte) {
    const State state = state_;
    state_ = State::Done;  // unless the sequence goes on
    Step step = Step::More;
    switch (state) {
        case State::Start:
            if (byte != 0x1B) return Step::Malformed;
            state_ = State::Escape;
            break;
        case State::Escape:
            if (byte == '[') {
                kind_ = Kind::Csi;
                state_ = State::Parameters;
            } else if (byte == 'O') {
                kind_ = Kind::Ss3;
                state_ = State::Ss3;
            } else {
                return Step::Malformed;
            }
            break;
        case State::Parameters:
        case State::Intermediates:
        case State::Mixed:
            if (is_csi_final(byte)) {
                step = Step::Complete;
            } else if (is_csi_parameter(byte) && state == State::Parameters) {
                ++parameters_;
                state_ = State::Parameters;
            } else if (is_csi_intermediate(byte) && state != State::Mixed) {
                ++intermediates_;
                state_ = State::Intermediates;
            } else if (is_csi_parameter(byte) || is_csi_intermediate(byte)) {
                state_ = State::Mixed;
                well_formed_ = false;
            } else {
                return Step::Malformed;
            }
            break;
        case State::Ss3:
            if (byte < 0x20 || byte > 0x7E) return Step::Malformed;
            step = Step::Complete;
            break;
        case State::Done:
            return Step::Malformed;
    }
    ++size_;
    return step;
}

// The length of the well-formed control sequence at `pos`: ESC "[",
// parameter bytes, then intermediate bytes, then the final byte. Zero when
// there is none at `pos`: anything else inside (ESC, BEL, a C1 or other
// control byte, a byte from 7F, a parameter byte after an intermediate one)
// or the end of the text before the final byte. `scanned` is set to the end
// of the bytes looked at.
std::size_t csi_length(std::string_view text, std::size_t pos, std::size_t& scanned);

// True when `text` is strict UTF-8: no overlong forms, surrogates or code
// points beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed UTF-8 subsequence replaced by U+FFFD, so the
// result is valid UTF-8; valid input comes back unchanged, not copied.
std::string valid_utf8(std::string bytes);

// CR LF pairs and lone CRs become LF, as in every paste and every text read
// back from the user's editor; in the string itself.
std::string normalise_line_ends(std::string text);

// `text` made safe to show on one line of the editor's own decorations (the
// paste summary, the search row, a notice): line breaks and tabs become
// spaces, other control bytes and any byte that is not part of a
// well-formed UTF-8 sequence become "?", so that nothing in it can steer
// the terminal.
std::string one_line_safe(std::string_view text);

// ---- blanks ------------------------------------------------------------------
// Space, tab and line feed: what separates words, for word motion and
// deletion, undo steps and the "/clip" command. Carriage return and bytes
// from 80 are not blank.
constexpr bool is_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n';
}

}  // namespace input
