// Extended grapheme clusters (UAX #29) and their widths by the Unicode rules,
// over UTF-8 byte strings, from the tables of src/input/unicode_tables.h.
//
// Decoding is strict: a byte that does not begin a valid UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included) is a cluster
// of its own. Pure functions of the bytes; nothing here allocates.
//
// A cluster holds at most kMaxClusterCodePoints code points: past that the
// rules' cluster is cut, and the rest goes on as if a cluster began there
// (the bound of UAX #15's stream-safe text format: a character and at most
// 30 non-starters after it). No text of any language comes near it, but
// marks stacked on one letter have no other bound, and without one every
// step over such a cluster (a frame, a cursor move, each key typed onto it)
// would cost as much as all the marks typed so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace input {

// The version of the Unicode Character Database the tables came from.
const char* unicode_version();

inline constexpr int kMaxClusterCodePoints = 31;

// What kind of cluster it is, as far as terminals are concerned. The first
// three kinds are drawn at their table width by every terminal of note; on
// the others terminals disagree, and the width on screen has to be learned
// from the terminal at hand.
enum class ClusterKind : std::uint8_t {
    Plain,    // a character, with or without combining marks
    Control,  // a C0 or C1 control, DEL, or CR LF: drawn as a substitute
    Invalid,  // one byte that begins no valid UTF-8 sequence
    // Terminals disagree:
    ZwjSequence,        // code points joined by U+200D ZERO WIDTH JOINER
    Vs16Sequence,       // a character with U+FE0F, the emoji presentation selector
    Vs15Sequence,       // a character with U+FE0E, the text presentation selector
    Flag,               // a pair of regional indicators
    RegionalIndicator,  // a regional indicator without its pair
    ModifierSequence,   // a character with an emoji skin-tone modifier
    Keycap,             // a character with U+20E3 COMBINING ENCLOSING KEYCAP
    TagSequence,        // a character with tag characters (subdivision flags)
    Ambiguous,          // an East Asian Ambiguous character: 1 column, 2 in CJK set-ups
    HangulJamo,         // conjoining jamo not precomposed into one syllable
    Other,              // spacing marks, a prepended character, a lone mark or
                        // format character, or a cluster with invalid bytes in it
};
inline constexpr int kClusterKindCount = static_cast<int>(ClusterKind::Other) + 1;

constexpr bool is_uncertain(ClusterKind kind) {
    return kind >= ClusterKind::ZwjSequence;
}
// A short lower-case name of the kind, e.g. "zwj-sequence", for logs and tests.
const char* cluster_kind_name(ClusterKind kind);

struct Grapheme {
    std::size_t end = 0;  // offset just past the cluster
    int width = 0;        // columns by the Unicode rules
    ClusterKind kind = ClusterKind::Plain;
};

// The cluster that starts at `pos`, which must be a cluster boundary (0, or
// an end returned before), with its width and kind, in one pass. At or past
// the end of the text: {text.size(), 0, Plain}.
Grapheme next_grapheme(std::string_view text, std::size_t pos);

// The end of the cluster that starts at `pos` (a cluster boundary).
std::size_t grapheme_end(std::string_view text, std::size_t pos);

// Start of the cluster that ends at or after `pos` (pos > 0), as a walk of
// clusters from the start of the text finds it: the cluster that holds byte
// pos - 1. Past the end of the text the walk steps one byte at a time.
std::size_t grapheme_start_before(std::string_view text, std::size_t pos);

struct GraphemeInfo {
    int width = 0;
    ClusterKind kind = ClusterKind::Plain;
};

// Width and kind of `cluster`, read as one cluster whatever its boundaries.
// Widths: a control 0, an invalid byte 1; otherwise the widest of the code
// points, each East Asian Wide or Fullwidth or Emoji_Presentation 2, a mark,
// format character or unassigned default-ignorable 0, any other 1
// (Ambiguous included); raised to 2 by U+FE0F after a character that has an
// emoji presentation sequence, and by a pair of regional indicators. U+FE0E
// leaves the character's own width.
GraphemeInfo grapheme_info(std::string_view cluster);
inline int grapheme_width(std::string_view cluster) {
    return grapheme_info(cluster).width;
}

// The width of `cluster` on a terminal that draws each code point on its
// own, side by side: the widths of its code points (each as a cluster of
// its own) added up. How terminals without emoji sequences draw a family
// joined by ZWJ or a character with a skin-tone modifier.
int apart_width(std::string_view cluster);

// Whether the last code point of `cluster` is a prepended character (one
// that joins the character after it, as U+0600 ARABIC NUMBER SIGN does).
// Such a cluster was cut short by what follows it in the text (a control
// byte, an invalid byte, a line end or the end), and a terminal joins it to
// whatever comes next on the row, a "?" drawn for a control byte included.
bool ends_with_prepend(std::string_view cluster);

// The simple case mappings of the Unicode Character Database (one code
// point to one; U+00DF stays itself): the code point itself where it has
// none.
std::uint32_t to_upper(std::uint32_t cp);
std::uint32_t to_lower(std::uint32_t cp);

}  // namespace input
