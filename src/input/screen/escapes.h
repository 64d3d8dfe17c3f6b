// The escape sequences the editor writes, named once: the modes it asks of
// the terminal and gives back, the cursor moves and erases of its frames,
// the questions it asks, and the styles of its own decorations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace input::esc {

// ---- modes -------------------------------------------------------------------
// Bracketed paste: the terminal marks pasted text with ESC [200~ and
// ESC [201~, so that a paste is one edit and its line breaks are no Enter keys.
inline constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
inline constexpr std::string_view kBracketedPasteOff = "\x1b[?2004l";
// Synchronized output: the terminal shows what comes between the two at once.
inline constexpr std::string_view kSynchronizedBegin = "\x1b[?2026h";
inline constexpr std::string_view kSynchronizedEnd = "\x1b[?2026l";
// The progressive keyboard protocol with its disambiguate flag, and back.
inline constexpr std::string_view kKeyboardProtocolOn = "\x1b[>1u";
inline constexpr std::string_view kKeyboardProtocolOff = "\x1b[<u";
// modifyOtherKeys level 2, and back.
inline constexpr std::string_view kModifyOtherKeysOn = "\x1b[>4;2m";
inline constexpr std::string_view kModifyOtherKeysOff = "\x1b[>4m";

// ---- questions ---------------------------------------------------------------
// The keyboard flags, mode 2026, then the device attributes, which every
// terminal answers and so close the batch.
inline constexpr std::string_view kFeatureQueries = "\x1b[?u\x1b[?2026$p\x1b[c";
// Where the cursor is (answered "ESC [ row ; column R").
inline constexpr std::string_view kCursorPositionQuery = "\x1b[6n";

// ---- the cursor and erasing --------------------------------------------------
inline constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
inline constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";
inline constexpr std::string_view kEraseToRowEnd = "\x1b[K";
inline constexpr std::string_view kEraseBelow = "\x1b[J";
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// "ESC [ n final": a cursor move (A up, B down, G to column n) or an
// insert (L rows); a count of 1 is left out where `omit_one`.
inline void append_csi(std::string& out, std::size_t n, char final_byte, bool omit_one = false) {
    out += "\x1b[";
    if (!omit_one || n != 1) out += std::to_string(n);
    out += final_byte;
}

// ---- styles of the editor's own decorations ----------------------------------
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kDefaultStyle = "\x1b[m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kBoldOff = "\x1b[22m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kReverse = "\x1b[7m";
inline constexpr std::string_view kReverseOff = "\x1b[27m";
inline constexpr std::string_view kBoldGreen = "\x1b[1;32m";
inline constexpr std::string_view kBoldYellow = "\x1b[1;33m";

}  // namespace input::esc
