// Extended grapheme clusters by the rules of UAX #29 (GB3 to GB13, the
// version of the tables), and their widths and kinds.
//
// Every rule but two is a rule about the pair of code points either side of
// a position. GB11 (emoji joined by ZWJ) also looks back over Extend
// characters to an Extended_Pictographic one, and GB12/GB13 (regional
// indicator pairs) count the indicators before the position; the forward walk
// carries both as state, and counts the cluster's code points for its bound
// (kMaxClusterCodePoints). The backward search for a cluster start uses the
// pair rules alone to find a position where the walk certainly stops; the
// bound only adds stops, and the count starts afresh at each, so the walk
// from any stop finds the same clusters as the walk from the start.
#include "input/text/grapheme.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "input/text/text.h"
#include "input/text/unicode_tables.h"

namespace input {
namespace {

namespace ut = unicode_tables;

constexpr std::uint32_t kZeroWidthJoiner = 0x200D;
constexpr std::uint32_t kTextSelector = 0xFE0E;
constexpr std::uint32_t kEmojiSelector = 0xFE0F;
constexpr std::uint32_t kEnclosingKeycap = 0x20E3;

constexpr bool is_c0_c1_control(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}
constexpr bool is_emoji_modifier(std::uint32_t cp) {
    return cp >= 0x1F3FB && cp <= 0x1F3FF;
}
constexpr bool is_tag(std::uint32_t cp) {
    return cp >= 0xE0020 && cp <= 0xE007F;
}

enum class Pair { Break, Join, Depends };

// The pair rules between a code point of class `p` and the next of class
// `n`. Depends: GB11 or GB12/GB13 decides, from what came before.
Pair pair_rule(ut::GraphemeBreak p, ut::GraphemeBreak n) {
    using GB = ut::GraphemeBreak;
    if (p == GB::kCR && n == GB::kLF) return Pair::Join;                        // GB3
    if (p == GB::kControl || p == GB::kCR || p == GB::kLF) return Pair::Break;  // GB4
    if (n == GB::kControl || n == GB::kCR || n == GB::kLF) return Pair::Break;  // GB5
    if (p == GB::kL && (n == GB::kL || n == GB::kV || n == GB::kLV || n == GB::kLVT)) {
        return Pair::Join;  // GB6
    }
    if ((p == GB::kLV || p == GB::kV) && (n == GB::kV || n == GB::kT)) return Pair::Join;  // GB7
    if ((p == GB::kLVT || p == GB::kT) && n == GB::kT) return Pair::Join;                  // GB8
    if (n == GB::kExtend || n == GB::kZWJ) return Pair::Join;                              // GB9
    if (n == GB::kSpacingMark) return Pair::Join;                                          // GB9a
    if (p == GB::kPrepend) return Pair::Join;                                              // GB9b
    if (p == GB::kZWJ) return Pair::Depends;  // GB11 when the next is pictographic
    if (p == GB::kRegionalIndicator && n == GB::kRegionalIndicator) return Pair::Depends;
    return Pair::Break;  // GB999
}

// Width and kind of a cluster, gathered code point by code point.
class Traits {
  public:
    void add(std::uint32_t cp, std::uint8_t props) {
        const ut::GraphemeBreak gb = ut::grapheme_break(props);
        const ut::WidthClass wc = ut::width_class(props);
        if (is_c0_c1_control(cp)) ++controls_;
        if (count_ == 0) {
            leading_mark_ = wc == ut::kZeroWidth || gb == ut::kExtend || gb == ut::kZWJ ||
                            gb == ut::kSpacingMark || gb == ut::kControl;
        } else {
            if (previous_ == kZeroWidthJoiner) zwj_ = true;
            if (is_emoji_modifier(cp)) modifier_ = true;
            if (cp == kEmojiSelector) {
                vs16_ = true;
                if (ut::emoji_variation_base(previous_props_)) width_ = 2;
            }
            if (cp == kTextSelector) vs15_ = true;
            if (cp == kEnclosingKeycap) keycap_ = true;
            if (is_tag(cp)) tag_ = true;
        }
        if (gb == ut::kRegionalIndicator) ++regional_;
        if (gb == ut::kL || gb == ut::kV || gb == ut::kT) jamo_ = true;
        if (gb == ut::kPrepend || gb == ut::kSpacingMark) complex_ = true;
        if (wc == ut::kAmbiguous) ambiguous_ = true;
        width_ = std::max(width_, wc == ut::kWide ? 2 : wc == ut::kZeroWidth ? 0 : 1);
        previous_ = cp;
        previous_props_ = props;
        ++count_;
    }
    void add_invalid() {
        if (count_ == 0) invalid_ = true;
        complex_ = true;
        width_ = std::max(width_, 1);
        previous_ = 0xFFFFFFFF;
        previous_props_ = 0;
        ++count_;
    }

    GraphemeInfo finish() const {
        if (count_ == 0) return {0, ClusterKind::Plain};
        if (invalid_ && count_ == 1) return {1, ClusterKind::Invalid};
        if (controls_ == count_) return {0, ClusterKind::Control};
        int width = width_;
        if (regional_ == 2) width = 2;
        return {width, kind()};
    }

  private:
    ClusterKind kind() const {
        if (regional_ == 2 && count_ == 2) return ClusterKind::Flag;
        if (regional_ == 1 && count_ == 1) return ClusterKind::RegionalIndicator;
        if (zwj_) return ClusterKind::ZwjSequence;
        if (tag_) return ClusterKind::TagSequence;
        if (keycap_) return ClusterKind::Keycap;
        if (modifier_) return ClusterKind::ModifierSequence;
        if (vs16_) return ClusterKind::Vs16Sequence;
        if (vs15_) return ClusterKind::Vs15Sequence;
        if (jamo_) return ClusterKind::HangulJamo;
        if (complex_ || leading_mark_ || regional_ > 0 || controls_ > 0) return ClusterKind::Other;
        if (ambiguous_ && width_ == 1) return ClusterKind::Ambiguous;
        return ClusterKind::Plain;
    }

    int count_ = 0;
    int width_ = 0;
    int regional_ = 0;
    int controls_ = 0;
    std::uint32_t previous_ = 0;
    std::uint8_t previous_props_ = 0;
    bool invalid_ = false;
    bool leading_mark_ = false;
    bool zwj_ = false;
    bool modifier_ = false;
    bool vs16_ = false;
    bool vs15_ = false;
    bool keycap_ = false;
    bool tag_ = false;
    bool jamo_ = false;
    bool complex_ = false;
    bool ambiguous_ = false;
};

// What Traits gives for a cluster of the one code point `cp`, sooner.
GraphemeInfo single_code_point(std::uint32_t cp, std::uint8_t props) {
    if (is_c0_c1_control(cp)) return {0, ClusterKind::Control};
    const ut::GraphemeBreak gb = ut::grapheme_break(props);
    const ut::WidthClass wc = ut::width_class(props);
    const int width = wc == ut::kWide ? 2 : wc == ut::kZeroWidth ? 0 : 1;
    switch (gb) {
        case ut::kRegionalIndicator:
            return {width, ClusterKind::RegionalIndicator};
        case ut::kL:
        case ut::kV:
        case ut::kT:
            return {width, ClusterKind::HangulJamo};
        case ut::kExtend:
        case ut::kZWJ:
        case ut::kSpacingMark:
        case ut::kPrepend:
        case ut::kControl:
            return {width, ClusterKind::Other};
        default:
            break;
    }
    if (wc == ut::kZeroWidth) return {width, ClusterKind::Other};
    if (wc == ut::kAmbiguous) return {width, ClusterKind::Ambiguous};
    return {width, ClusterKind::Plain};
}

// The forward walk: segments from `pos` and, when `traits` is given, gathers
// the cluster's code points into it.
std::size_t walk_cluster(std::string_view text, std::size_t pos, Traits* traits) {
    const std::size_t size = text.size();
    const DecodedCodePoint first = decode_utf8_at(text, pos);
    if (!first.valid) {
        if (traits) traits->add_invalid();
        return pos + 1;
    }
    std::uint8_t props = ut::properties(first.code_point);
    if (traits) traits->add(first.code_point, props);
    ut::GraphemeBreak previous = ut::grapheme_break(props);
    // GB11: 1 after Extended_Pictographic Extend*, 2 after that and a ZWJ.
    int pictographic = ut::extended_pictographic(props) ? 1 : 0;
    int regional_run = previous == ut::kRegionalIndicator ? 1 : 0;  // GB12, GB13
    std::size_t p = pos + first.length;
    for (int count = 1; p < size && count < kMaxClusterCodePoints; ++count) {
        const DecodedCodePoint next = decode_utf8_at(text, p);
        if (!next.valid) break;
        props = ut::properties(next.code_point);
        const ut::GraphemeBreak gb = ut::grapheme_break(props);
        const bool pict = ut::extended_pictographic(props);
        const Pair rule = pair_rule(previous, gb);
        if (rule == Pair::Break) break;
        if (rule == Pair::Depends) {
            const bool joins =
                previous == ut::kZWJ ? pictographic == 2 && pict : regional_run % 2 == 1;
            if (!joins) break;
        }
        if (traits) traits->add(next.code_point, props);
        if (pict) {
            pictographic = 1;
        } else if (gb == ut::kZWJ && pictographic == 1) {
            pictographic = 2;
        } else if (gb != ut::kExtend || pictographic != 1) {
            pictographic = 0;
        }
        regional_run = gb == ut::kRegionalIndicator ? regional_run + 1 : 0;
        previous = gb;
        p += next.length;
    }
    return p;
}

// Whether the forward walk from offset 0 certainly has a boundary at `j`
// (0 < j < size), judged from the code points either side of it. The walk
// decodes at every byte that no valid sequence covers, so a byte that is
// not a continuation byte is always where it decodes; a continuation byte
// counts as uncertain.
bool is_certain_boundary(std::string_view text, std::size_t j) {
    if ((static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) return false;
    const DecodedCodePoint here = decode_utf8_at(text, j);
    if (!here.valid) return true;
    for (std::size_t k = 1; k <= 4 && k <= j; ++k) {
        const DecodedCodePoint before = decode_utf8_at(text, j - k);
        if (!before.valid || before.length != k) continue;
        return pair_rule(ut::grapheme_break(ut::properties(before.code_point)),
                         ut::grapheme_break(ut::properties(here.code_point))) == Pair::Break;
    }
    return true;  // the byte before is an invalid byte, a cluster of its own
}

// One byte of ASCII followed by ASCII or the end: the cluster is that byte,
// or CR LF. Returns 0 where the full walk is needed.
inline std::size_t ascii_cluster_end(std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) return 0;
    if (pos + 1 == text.size()) return pos + 1;
    const auto n = static_cast<unsigned char>(text[pos + 1]);
    if (n >= 0x80) return c < 0x20 || c == 0x7F ? pos + 1 : 0;  // a control breaks before anything
    return c == '\r' && n == '\n' ? pos + 2 : pos + 1;
}

}  // namespace

const char* unicode_version() {
    return ut::kUnicodeVersion;
}

const char* cluster_kind_name(ClusterKind kind) {
    switch (kind) {
        case ClusterKind::Plain:
            return "plain";
        case ClusterKind::Control:
            return "control";
        case ClusterKind::Invalid:
            return "invalid";
        case ClusterKind::ZwjSequence:
            return "zwj-sequence";
        case ClusterKind::Vs16Sequence:
            return "vs16-sequence";
        case ClusterKind::Vs15Sequence:
            return "vs15-sequence";
        case ClusterKind::Flag:
            return "flag";
        case ClusterKind::RegionalIndicator:
            return "regional-indicator";
        case ClusterKind::ModifierSequence:
            return "modifier-sequence";
        case ClusterKind::Keycap:
            return "keycap";
        case ClusterKind::TagSequence:
            return "tag-sequence";
        case ClusterKind::Ambiguous:
            return "ambiguous";
        case ClusterKind::HangulJamo:
            return "hangul-jamo";
        case ClusterKind::Other:
            return "other";
    }
    return "other";
}

Grapheme next_grapheme(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {text.size(), 0, ClusterKind::Plain};
    if (const std::size_t end = ascii_cluster_end(text, pos)) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x20 || c == 0x7F) return {end, 0, ClusterKind::Control};
        return {end, 1, ClusterKind::Plain};
    }
    // Most clusters are one code point: when the pair rules break after the
    // first, its own properties give the answer.
    const DecodedCodePoint first = decode_utf8_at(text, pos);
    if (!first.valid) return {pos + 1, 1, ClusterKind::Invalid};
    const std::size_t next_pos = pos + first.length;
    const std::uint8_t props = ut::properties(first.code_point);
    const DecodedCodePoint next = decode_utf8_at(text, next_pos);
    if (next_pos >= text.size() || !next.valid ||
        pair_rule(ut::grapheme_break(props), ut::grapheme_break(ut::properties(next.code_point))) ==
            Pair::Break) {
        const GraphemeInfo info = single_code_point(first.code_point, props);
        return {next_pos, info.width, info.kind};
    }
    Traits traits;
    const std::size_t end = walk_cluster(text, pos, &traits);
    const GraphemeInfo info = traits.finish();
    return {end, info.width, info.kind};
}

std::size_t grapheme_end(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    if (const std::size_t end = ascii_cluster_end(text, pos)) return end;
    return walk_cluster(text, pos, nullptr);
}

std::size_t grapheme_start_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    // The walk is memoryless at a boundary, so it can start from the nearest
    // certain boundary before `pos` and give the same answer as from 0.
    std::size_t i = pos - 1;
    if (pos > text.size()) return i;
    while (i > 0 && !is_certain_boundary(text, i)) --i;
    while (true) {
        const std::size_t n = grapheme_end(text, i);
        if (n >= pos) return i;
        i = n;
    }
}

GraphemeInfo grapheme_info(std::string_view cluster) {
    if (cluster.empty()) return {0, ClusterKind::Plain};
    if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80) {
        const auto c = static_cast<unsigned char>(cluster[0]);
        if (c < 0x20 || c == 0x7F) return {0, ClusterKind::Control};
        return {1, ClusterKind::Plain};
    }
    const DecodedCodePoint first = decode_utf8_at(cluster, 0);
    if (first.valid && first.length == cluster.size()) {
        return single_code_point(first.code_point, ut::properties(first.code_point));
    }
    Traits traits;
    std::size_t i = 0;
    while (i < cluster.size()) {
        const DecodedCodePoint cp = decode_utf8_at(cluster, i);
        if (cp.valid) {
            traits.add(cp.code_point, ut::properties(cp.code_point));
        } else {
            traits.add_invalid();
        }
        i += cp.length;
    }
    return traits.finish();
}

bool ends_with_prepend(std::string_view cluster) {
    std::size_t lead = cluster.size();
    while (lead > 0 && cluster.size() - lead < 3 &&
           (static_cast<unsigned char>(cluster[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead == 0) return false;
    const DecodedCodePoint last = decode_utf8_at(cluster, --lead);
    return last.valid && lead + last.length == cluster.size() &&
           ut::grapheme_break(ut::properties(last.code_point)) == ut::kPrepend;
}

int apart_width(std::string_view cluster) {
    int sum = 0;
    for (std::size_t i = 0; i < cluster.size();) {
        const std::size_t n = decode_utf8_at(cluster, i).length;
        sum += grapheme_width(cluster.substr(i, n));
        i += n;
    }
    return sum;
}

namespace {

std::uint32_t map_case(std::span<const ut::CaseRun> runs, std::uint32_t cp) {
    const auto it =
        std::upper_bound(runs.begin(), runs.end(), cp,
                         [](std::uint32_t c, const ut::CaseRun& run) { return c < run.first; });
    if (it == runs.begin()) return cp;
    const ut::CaseRun& run = *std::prev(it);
    if (cp > run.last || (cp - run.first) % run.step != 0) return cp;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(cp) + run.offset);
}

}  // namespace

std::uint32_t to_upper(std::uint32_t cp) {
    return map_case(ut::kToUpper, cp);
}

std::uint32_t to_lower(std::uint32_t cp) {
    return map_case(ut::kToLower, cp);
}

}  // namespace input
