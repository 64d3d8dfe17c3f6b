// Decoding of the bytes a raw-mode terminal sends into key events.
//
// The accepted input, one key per read_key call (bytes in hex; ESC is 1B):
//
//   key      ::= printable | character | control | escape
//   printable::= 20..7E                          Text of the byte
//   character::= lead continuation*              Text of one UTF-8 character
//   control  ::= 00..1A | 1C..1F | 7F            by the control-byte table
//   escape   ::= ESC+ [ csi | ss3 | alt ]        nothing after: Escape
//   csi      ::= "[" param* inter* final         an ECMA-48 control sequence
//   param    ::= 30..3F     ("0".."9" ";" ":" "<" "=" ">" "?")
//   inter    ::= 20..2F
//   final    ::= 40..7E
//   ss3      ::= "O" 20..7E                      one byte after the SS3
//   alt      ::= one byte | one UTF-8 character  Alt+key
//   paste    ::= ESC "[200~" body ESC "[201~"    a terminal paste, see below
//
// - Where a CSI or SS3 ends is SequenceScanner's (text.h) to say, as for
//   every other reader of them. A sequence ends at its final byte: the byte
//   after it is the next key. A parameter byte after an intermediate one
//   makes no key but does not end the sequence.
// - A byte that cannot continue a sequence (a control byte, or a byte of 80
//   or more) ends it as None and is itself the next key; the end of the
//   timing window below ends it as None too, and its rest, when it comes,
//   is dropped (read_key in keys.h). A sequence of more than
//   kMaxSequenceBytes parameter and intermediate bytes is read to its final
//   byte and dropped whole as None.
// - Repeated ESCs: all but the last are dropped, so Esc Esc is one Escape and
//   ESC ESC "[A" (Alt+Up on some terminals) is Up.
// - The terminal's own answers and reports are TerminalReport, never a key
//   (see terminal_report): "[?" or "[>" with final "u", "c", "n" or "R";
//   "$y" after parameters with or without "?"; "R" and "n" after plain
//   parameters. A key never ends in these ("R" was F3 with a modifier on
//   some terminals, which the editor does not use).
// - CSI parameters are numbers separated by ";"; of a parameter with
//   ":"-separated parts only the first part counts. Any other parameter
//   string that starts with "<", "=", ">" or "?" (a private one) or any other
//   intermediate byte makes the sequence None: no key is sent that way; so
//   does a number above 10FFFF. A modifier parameter m holds 1 + a bit set:
//   1 Shift, 2 Alt, 4 Ctrl (the lock and other bits are ignored); missing or
//   0 means none.
// - The key is decided by the final byte, the key code and the modifier:
//     "A" "B" "C" "D"   Up Down Right Left; with Ctrl: CtrlUp ... CtrlLeft.
//                       The modifier is the second parameter, or the only
//                       one ("[5A").
//     "H" "F"           Home, End (any modifier)
//     "~"               by the first parameter: 1, 7 Home; 4, 8 End; 3
//                       Delete (CtrlDelete with Ctrl); 200 paste start;
//                       27 is xterm's "27;m;code~" (modifyOtherKeys), read
//                       as "code;m u".
//     "u"               "code;m u": a key code (Unicode) with a modifier, as
//                       the progressive keyboard protocol sends it:
//                       CR: AltEnter with Alt, else CtrlEnter with Ctrl,
//                       else ShiftEnter with Shift, else Enter;
//                       with Ctrl: v or V CtrlV (CtrlShiftV with Shift),
//                       DEL or BS CtrlBackspace, "/" CtrlSlash, "_", "7" or
//                       Shift+"-" CtrlUnderscore, another letter the key of
//                       its control byte (without Alt);
//                       with Alt: DEL or BS AltBackspace, b f d u l c
//                       (without Shift) AltB AltF AltD AltU AltL AltC,
//                       anything else None;
//                       with neither: DEL Backspace, BS CtrlBackspace, ESC
//                       (the Esc key) Escape, another control code, a
//                       surrogate, a private-use code (a key that types
//                       nothing) or a noncharacter None, any other code
//                       Text of it (Shift+letter under modifyOtherKeys:
//                       "27;2;65~" is "A").
//   Anything else is None.
// - SS3: "A" "B" "C" "D" "H" "F" as for CSI without modifier, else None.
// - Alt+key: BS or DEL AltBackspace; CR or LF AltEnter; "b" "f" "d" "u" "l"
//   "c" AltB AltF AltD AltU AltL AltC; "A" "B" "C" "D" "H" "F" (what
//   VT52-style terminals send for the cursor keys) as for CSI; any other
//   byte or UTF-8 character None: an Alt+key without a command types
//   nothing.
// - UTF-8 is checked as it arrives: a lead byte whose continuation bytes do
//   not come within kCharacterWaitMs, or are not continuation bytes that can
//   follow it, gives U+FFFD for the bytes so far, and the byte that did not
//   fit is the next key. A byte that cannot start a character (80..C1,
//   F5..FF) is U+FFFD too. The replacement keeps the text valid UTF-8, so the
//   caller can always decode it, and shows the user that something arrived.
// - A paste: everything up to the end marker is the pasted text, read in
//   large chunks; bytes read past the marker are put back for the next keys.
//   No byte inside a paste is a key, however long the pauses: when no byte
//   comes for kPasteQuietMs before the end marker, the paste stays open (see
//   read_key) and goes on with what comes next. Ill-formed UTF-8 in it
//   becomes U+FFFD as for typed keys.
#include "input/text/keys.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "input/text/text.h"

namespace input {
namespace {

// After an ESC: how long the next byte of a key may take. A terminal writes
// a key's sequence at once, but over SSH or a serial link its bytes can
// arrive in separate packets, up to hundreds of milliseconds apart; a
// sequence cut there would insert its tail as text. The cost falls on a lone
// Esc press (which does nothing) followed by a letter within the wait: that
// reads as Alt+letter. Under the keyboard protocol the Esc key is a sequence
// of its own ("CSI 27u") and takes no wait at all.
constexpr int kEscapeWaitMs = 500;
// Once "ESC [" or "ESC O" has come, a sequence is surely under way: wait
// through a slow link's jitter for each further byte (a sequence split by
// 100 ms gaps is still one key). The wait only runs out for a sequence that
// never completes.
constexpr int kSequenceWaitMs = 500;
// The continuation bytes of a UTF-8 character, like the rest of a sequence,
// come in one write but may be split by the link.
constexpr int kCharacterWaitMs = kSequenceWaitMs;
// Parameters and intermediates of a CSI; real keys use about 20.
constexpr std::size_t kMaxSequenceBytes = 64;

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kBs = 0x08;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr unsigned kPasteStartCode = 200;
constexpr unsigned kModifyOtherKeysCode = 27;
constexpr unsigned kLargestCode = 0x10FFFF;

constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;

KeyEvent key(Key k) {
    return KeyEvent{k, {}};
}

// Returns a byte that ends what was being read: it starts the next key.
void put_back(ByteSource& in, unsigned char byte) {
    in.unread(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

// The key of a single control byte (ESC excluded).
Key control_key(unsigned char b) {
    switch (b) {
        case 0x01:
            return Key::CtrlA;
        case 0x03:
            return Key::CtrlC;
        case 0x04:
            return Key::CtrlD;
        case 0x05:
            return Key::CtrlE;
        case 0x07:
            return Key::CtrlG;
        case kBs:
            return Key::CtrlBackspace;
        case kLf:
        case kCr:
            return Key::Enter;
        case 0x0B:
            return Key::CtrlK;
        case 0x0C:
            return Key::CtrlL;
        case 0x0E:
            return Key::CtrlN;
        case 0x12:
            return Key::CtrlR;
        case 0x15:
            return Key::CtrlU;
        case 0x16:
            return Key::CtrlV;
        case 0x17:
            return Key::CtrlW;
        case 0x18:
            return Key::CtrlX;
        case 0x19:
            return Key::CtrlY;
        case 0x1A:
            return Key::CtrlZ;
        case 0x1F:
            return Key::CtrlUnderscore;
        case kDel:
            return Key::Backspace;
        default:
            return Key::None;
    }
}

// A character whose first byte `lead` (80 or more) has been read.
KeyEvent read_character(unsigned char lead, ByteSource& in) {
    const std::size_t length = utf8_sequence_length(lead);
    if (length == 0) return KeyEvent{Key::Text, std::string(kReplacement)};
    std::string bytes(1, static_cast<char>(lead));
    while (bytes.size() < length) {
        const std::optional<unsigned char> byte = in.next(kCharacterWaitMs);
        if (!byte) return KeyEvent{Key::Text, std::string(kReplacement)};
        if (!utf8_continues(lead, bytes.size(), *byte)) {
            put_back(in, *byte);
            return KeyEvent{Key::Text, std::string(kReplacement)};
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return KeyEvent{Key::Text, std::move(bytes)};
}

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

Modifiers modifiers(unsigned m) {
    const unsigned bits = m > 0 ? m - 1 : 0;
    return {(bits & kShift) != 0, (bits & kAlt) != 0, (bits & kCtrl) != 0};
}

// The parameters of a CSI: numbers, only as many as keys use.
struct Parameters {
    static constexpr std::size_t kMax = 4;
    unsigned values[kMax] = {};
    std::size_t count = 0;

    unsigned operator[](std::size_t i) const { return i < count ? values[i] : 0; }
};

// Parses "n;n:n;..." (digits, ";" and ":" only); no value when the string
// holds another parameter byte or a number too large to name a key.
std::optional<Parameters> parse_parameters(std::string_view text) {
    Parameters params;
    if (text.empty()) return params;
    std::size_t index = 0;
    bool in_subparameter = false;
    unsigned value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (in_subparameter) continue;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > kLargestCode) return std::nullopt;
        } else if (c == ':') {
            in_subparameter = true;
        } else if (c == ';') {
            if (index < Parameters::kMax) params.values[index] = value;
            ++index;
            value = 0;
            in_subparameter = false;
        } else {
            return std::nullopt;
        }
    }
    if (index < Parameters::kMax) params.values[index] = value;
    params.count = std::min(index + 1, Parameters::kMax);
    return params;
}

Key cursor_key(char final, bool ctrl) {
    switch (final) {
        case 'A':
            return ctrl ? Key::CtrlUp : Key::Up;
        case 'B':
            return ctrl ? Key::CtrlDown : Key::Down;
        case 'C':
            return ctrl ? Key::CtrlRight : Key::Right;
        case 'D':
            return ctrl ? Key::CtrlLeft : Key::Left;
        case 'H':
            return Key::Home;
        case 'F':
            return Key::End;
        default:
            return Key::None;
    }
}

// A key reported as a Unicode key code with a modifier ("code;m u").
KeyEvent code_key(unsigned code, unsigned m) {
    const Modifiers mods = modifiers(m);
    const bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
    if (code == kCr) {
        if (mods.alt) return key(Key::AltEnter);
        if (mods.ctrl) return key(Key::CtrlEnter);
        return key(mods.shift ? Key::ShiftEnter : Key::Enter);
    }
    if (mods.ctrl) {
        if (code == 'v' || code == 'V') return key(mods.shift ? Key::CtrlShiftV : Key::CtrlV);
        if (code == kDel || code == kBs) return key(Key::CtrlBackspace);
        if (mods.alt) return key(Key::None);
        if (code == '/') return key(Key::CtrlSlash);
        if (code == '_' || code == '7' || (code == '-' && mods.shift)) {
            return key(Key::CtrlUnderscore);
        }
        if (letter) return key(control_key(static_cast<unsigned char>(code & 0x1F)));
        return key(Key::None);
    }
    if (mods.alt) {
        if (code == kDel || code == kBs) return key(Key::AltBackspace);
        if (mods.shift) return key(Key::None);
        if (code == 'b') return key(Key::AltB);
        if (code == 'f') return key(Key::AltF);
        if (code == 'd') return key(Key::AltD);
        if (code == 'u') return key(Key::AltU);
        if (code == 'l') return key(Key::AltL);
        if (code == 'c') return key(Key::AltC);
        return key(Key::None);
    }
    if (code == kDel) return key(Key::Backspace);
    if (code == kBs) return key(Key::CtrlBackspace);
    if (code == kEsc) return key(Key::Escape);
    // The rest of the control codes do nothing, as their bytes do.
    if (code < 0x20 || (code >= 0x80 && code < 0xA0)) return key(Key::None);
    // Surrogates name no character; the private use area holds the codes
    // of keys that type nothing (F13 and up, media keys, modifiers); the
    // noncharacters are none.
    if (code >= 0xD800 && code <= 0xF8FF) return key(Key::None);
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) return key(Key::None);
    std::string text;
    append_utf8(text, code);
    return KeyEvent{Key::Text, std::move(text)};
}

// The scan of `seq` (what followed an ESC) when it is one whole escape
// sequence, ending at its last byte.
std::optional<SequenceScanner> scan_sequence(std::string_view seq) {
    SequenceScanner scan;
    scan.feed(kEsc);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const SequenceScanner::Step step = scan.feed(static_cast<unsigned char>(seq[i]));
        if (step == SequenceScanner::Step::Complete && i + 1 == seq.size()) return scan;
        if (step != SequenceScanner::Step::More) break;
    }
    return std::nullopt;
}

// Whether a well-formed CSI body (without "[": parameters, intermediates,
// final byte) is an answer or report of the terminal.
bool is_report(std::string_view body, const SequenceScanner& scan) {
    const char final = body.back();
    const bool is_private = scan.parameters() > 0 && (body[0] == '?' || body[0] == '>');
    const std::string_view inter = body.substr(scan.parameters(), scan.intermediates());
    if (inter == "$") return final == 'y';
    if (!inter.empty()) return false;
    if (final == 'R' || final == 'n') return true;
    return is_private && (final == 'u' || final == 'c');
}

// `body` is a whole CSI without its "[", as `scan` read it.
KeyEvent csi_key(std::string_view body, const SequenceScanner& scan) {
    if (!scan.well_formed()) return key(Key::None);
    if (is_report(body, scan)) {
        KeyEvent report{Key::TerminalReport, std::string(1, '[')};
        report.text.append(body);
        return report;
    }
    // Intermediates belong to no key.
    if (scan.intermediates() > 0) return key(Key::None);
    const std::optional<Parameters> params = parse_parameters(body.substr(0, scan.parameters()));
    if (!params) return key(Key::None);

    const char final = body.back();
    switch (final) {
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'H':
        case 'F': {
            const unsigned m = params->count >= 2 ? (*params)[1] : (*params)[0];
            return key(cursor_key(final, modifiers(m).ctrl));
        }
        case '~':
            switch ((*params)[0]) {
                case 1:
                case 7:
                    return key(Key::Home);
                case 4:
                case 8:
                    return key(Key::End);
                case 3:
                    return key(modifiers((*params)[1]).ctrl ? Key::CtrlDelete : Key::Delete);
                case kPasteStartCode:
                    return key(Key::TerminalPaste);
                case kModifyOtherKeysCode:
                    return code_key((*params)[2], (*params)[1]);
                default:
                    return key(Key::None);
            }
        case 'u':
            return code_key((*params)[0], (*params)[1]);
        default:
            return key(Key::None);
    }
}

// The key of `seq`, a whole sequence after its ESC, as `scan` read it.
KeyEvent sequence_key(std::string_view seq, const SequenceScanner& scan) {
    if (scan.kind() == SequenceScanner::Kind::Ss3) return key(cursor_key(seq[1], false));
    return csi_key(seq.substr(1), scan);
}

// Where the end marker may start in `body`: it may straddle two chunks.
std::size_t marker_search_from(const std::string& body) {
    return body.size() >= kPasteEnd.size() ? body.size() - kPasteEnd.size() + 1 : 0;
}

// A paste that grows past this many bytes is given room at once for the
// most a paste holds and as much again as half of that for the text around
// it (addresses only: memory is taken as the bytes come), so that it is never
// copied to grow. Each copy would hold the paste twice for a moment; the
// room lets the document take the paste's string as its text (EditBuffer::
// insert_moved) instead of a copy of it.
constexpr std::size_t kPasteRoomFrom = std::size_t{1} << 20;

// Returns whether there is nothing more to do.
bool make_room(std::string& body, std::size_t limit) {
    if (body.size() < kPasteRoomFrom) return false;
    try {
        body.reserve(limit + limit / 2 + kPasteEnd.size());
    } catch (const std::bad_alloc&) {
        // Too little address space (a limit on it): the paste grows as it can.
    }
    return true;
}

// The rest of a paste, up to the end marker; `paste` holds what came of it
// before (after a pause, when `paused`).
KeyEvent read_paste(ByteSource& in, OpenPaste& paste, bool paused) {
    std::string body = std::move(paste.bytes);
    const std::size_t limit = paste.limit;
    bool cut = paste.cut;
    paste = {};
    paste.limit = limit;
    std::size_t searched = marker_search_from(body);
    bool roomy = false;
    while (true) {
        if (!roomy) roomy = make_room(body, limit);
        const std::size_t before = body.size();
        if (in.next_chunk(body, kPasteQuietMs) == 0) {
            paste.open = true;
            paste.cut = cut;
            paste.bytes = std::move(body);
            return key(Key::None);
        }
        if (paused && body.size() == before + 1 && body.back() == '\x03') return key(Key::CtrlC);
        paused = false;
        const std::size_t at = std::string_view(body).find(kPasteEnd, searched);
        if (at != std::string_view::npos) {
            in.unread(std::string_view(body).substr(at + kPasteEnd.size()));
            if (at > limit) cut = true;
            body.resize(cut ? std::min(at, limit) : at);
            KeyEvent event{Key::TerminalPaste, valid_utf8(std::move(body))};
            event.cut = cut;
            return event;
        }
        // Past the bound only what may start the end marker is kept.
        if (body.size() >= limit + kPasteEnd.size()) {
            body.erase(limit, body.size() - limit - (kPasteEnd.size() - 1));
            cut = true;
        }
        searched = marker_search_from(body);
    }
}

// Whether the sequence begun so far (`seq`, after the ESC) is none that a
// key sends: a private parameter string or intermediate bytes.
bool starts_as_no_key(std::string_view seq, const SequenceScanner& scan) {
    if (scan.kind() != SequenceScanner::Kind::Csi) return false;
    const bool is_private =
        seq.size() >= 2 && static_cast<unsigned char>(seq[1]) >= '<' && seq[1] <= '?';
    return is_private || scan.intermediates() > 0 || !scan.well_formed();
}

// Of the bytes from `first` on, when they are the rest of the sequence that
// a pause cut short (read_key in keys.h): None, the rest taken and dropped,
// or the paste that the whole sequence starts. Else nothing, and they are
// left in the source.
std::optional<KeyEvent> rest_of_cut(ByteSource& in, OpenPaste& paste, unsigned char first) {
    using Step = SequenceScanner::Step;
    SequenceScanner scan;
    scan.feed(kEsc);
    for (const char c : *paste.cut_sequence) scan.feed(static_cast<unsigned char>(c));
    std::string taken(1, static_cast<char>(first));
    Step step = scan.feed(first);
    while (step == Step::More) {
        const std::optional<unsigned char> byte = in.next(0);
        if (!byte) break;
        taken.push_back(static_cast<char>(*byte));
        step = scan.feed(*byte);
    }
    // A final byte alone: one that ends the terminal's answers.
    const bool answer_final =
        first == 'c' || first == 'u' || first == 'y' || first == 'n' || first == 'R';
    const bool rest =
        step == Step::Complete && (taken.size() >= 2 || (paste.cut_is_no_key && answer_final));
    std::string seq = std::move(*paste.cut_sequence);
    paste.cut_sequence.reset();
    if (!rest) {
        in.unread(std::string_view(taken).substr(1));
        return std::nullopt;
    }
    seq += taken;
    if (seq.size() <= kMaxSequenceBytes + 2 && sequence_key(seq, scan).key == Key::TerminalPaste) {
        return read_paste(in, paste, false);
    }
    return key(Key::None);
}

// The rest of an escape sequence that `scan` has begun, up to its end; `seq`
// holds its bytes so far after the ESC.
KeyEvent read_sequence(ByteSource& in, OpenPaste& paste, SequenceScanner& scan, std::string seq) {
    using Step = SequenceScanner::Step;
    bool too_long = false;
    while (true) {
        const std::optional<unsigned char> byte = in.next(kSequenceWaitMs);
        if (!byte) {
            // Cut short by a pause: its rest is looked for in what comes next.
            paste.cut_sequence = seq;
            paste.cut_is_no_key = starts_as_no_key(seq, scan);
            return key(Key::None);
        }
        const Step step = scan.feed(*byte);
        // A byte that cannot continue the sequence: the sequence is dropped
        // and the byte is the next key.
        if (step == Step::Malformed) {
            put_back(in, *byte);
            return key(Key::None);
        }
        // One too long is read to its end and dropped whole.
        too_long = too_long || (step == Step::More && seq.size() > kMaxSequenceBytes);
        if (!too_long) seq.push_back(static_cast<char>(*byte));
        if (step == Step::Complete) break;
    }
    if (too_long) return key(Key::None);
    KeyEvent event = sequence_key(seq, scan);
    if (event.key == Key::TerminalPaste) return read_paste(in, paste, false);
    return event;
}

KeyEvent read_escape(ByteSource& in, OpenPaste& paste) {
    std::optional<unsigned char> byte = in.next(kEscapeWaitMs);
    while (byte && *byte == kEsc) byte = in.next(kEscapeWaitMs);
    SequenceScanner scan;
    scan.feed(kEsc);
    if (!byte) {
        // The Esc key, or a sequence cut short right after its ESC.
        paste.cut_sequence.emplace();
        paste.cut_is_no_key = false;
        return key(Key::Escape);
    }
    if (scan.feed(*byte) == SequenceScanner::Step::More) {
        return read_sequence(in, paste, scan, std::string(1, static_cast<char>(*byte)));
    }
    if (*byte >= 0x80) {
        // Alt+character: the character is read whole, and types nothing.
        read_character(*byte, in);
        return key(Key::None);
    }
    const char alt = static_cast<char>(*byte);
    return decode_escape_sequence(std::string_view(&alt, 1));
}

}  // namespace

KeyEvent decode_escape_sequence(std::string_view seq) {
    if (seq.empty()) return key(Key::None);
    const auto first = static_cast<unsigned char>(seq[0]);
    if (first == '[' || first == 'O') {
        // A control sequence or SS3, whole; anything else (one that never
        // completed) is no key.
        const std::optional<SequenceScanner> scan = scan_sequence(seq);
        return scan ? sequence_key(seq, *scan) : key(Key::None);
    }
    if (seq.size() != 1) return key(Key::None);
    switch (first) {
        case kDel:
        case kBs:
            return key(Key::AltBackspace);
        case kCr:
        case kLf:
            return key(Key::AltEnter);
        case 'b':
            return key(Key::AltB);
        case 'f':
            return key(Key::AltF);
        case 'd':
            return key(Key::AltD);
        case 'u':
            return key(Key::AltU);
        case 'l':
            return key(Key::AltL);
        case 'c':
            return key(Key::AltC);
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'H':
        case 'F':
            return key(cursor_key(static_cast<char>(first), false));
        default:
            break;
    }
    return key(Key::None);
}

TerminalReport terminal_report(std::string_view seq) {
    TerminalReport report;
    if (seq.size() < 2 || seq[0] != '[') return report;
    std::string_view body = seq.substr(1, seq.size() - 2);
    const char final = seq.back();
    const bool is_private = !body.empty() && (body[0] == '?' || body[0] == '>');
    if (is_private) body.remove_prefix(1);
    const bool mode = !body.empty() && body.back() == '$';
    if (mode) body.remove_suffix(1);
    const std::optional<Parameters> params = parse_parameters(body);
    if (params) {
        report.first = (*params)[0];
        report.second = (*params)[1];
    }
    if (mode && final == 'y') {
        report.kind = ReportKind::ModeReport;
    } else if (final == 'R') {
        report.kind = ReportKind::CursorPosition;
    } else if (is_private && final == 'u') {
        report.kind = ReportKind::KeyboardFlags;
    } else if (seq[1] == '?' && final == 'c') {
        report.kind = ReportKind::DeviceAttributes;
    }
    return report;
}

KeyEvent read_key(ByteSource& in, OpenPaste& paste) {
    if (paste.open) return read_paste(in, paste, paste.quiet);
    const unsigned char first = *in.next(-1);
    if (paste.cut_sequence) {
        if (std::optional<KeyEvent> rest = rest_of_cut(in, paste, first)) return std::move(*rest);
    }
    if (first >= 0x20 && first <= 0x7E) return KeyEvent{Key::Text, std::string(1, first)};
    if (first >= 0x80) return read_character(first, in);
    if (first == kEsc) return read_escape(in, paste);
    return key(control_key(first));
}

KeyEvent read_key(ByteSource& in) {
    OpenPaste paste;
    KeyEvent event = read_key(in, paste);
    if (paste.open) {
        std::string& bytes = paste.bytes;
        const bool cut = paste.cut || bytes.size() > paste.limit;
        if (cut) bytes.resize(std::min(bytes.size(), paste.limit));
        KeyEvent open{Key::TerminalPaste, valid_utf8(std::move(bytes))};
        open.cut = cut;
        return open;
    }
    return event;
}

}  // namespace input
