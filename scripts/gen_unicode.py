#!/usr/bin/env python3
"""Generates the Unicode tables of the grapheme segmenter and its widths.

Reads the Unicode Character Database (Debian's unicode-data package installs
it in /usr/share/unicode) and writes:

  src/input/text/unicode_tables.h    the property layout and the lookup
  src/input/text/unicode_tables.cpp  a two-stage table of one property byte per
                                code point
  tests/cpp/grapheme_break_cases.inc
                                the official grapheme break test cases, so
                                the tests need no Unicode data installed

Usage: scripts/gen_unicode.py [UCD_DIR]   (default /usr/share/unicode)

The property byte of a code point packs:
  bits 0-3  Grapheme_Cluster_Break
  bit  4    Extended_Pictographic
  bits 5-6  width class: 0 zero width, 1 narrow, 2 wide, 3 ambiguous (narrow)
  bit  7    the code point has an emoji presentation sequence with U+FE0F

and beside it the simple case mappings of UnicodeData.txt (one code point
to one), as runs of code points a fixed step apart that map by the same
offset.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_CP = 0x110000

GCB_VALUES = [
    "Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend",
    "SpacingMark", "L", "V", "T", "LV", "LVT",
]
CXX_GCB_NAMES = {
    "Other": "kOther", "CR": "kCR", "LF": "kLF", "Control": "kControl", "Extend": "kExtend",
    "ZWJ": "kZWJ", "Regional_Indicator": "kRegionalIndicator", "Prepend": "kPrepend",
    "SpacingMark": "kSpacingMark", "L": "kL", "V": "kV", "T": "kT", "LV": "kLV", "LVT": "kLVT",
}
WIDTH_ZERO, WIDTH_NARROW, WIDTH_WIDE, WIDTH_AMBIGUOUS = 0, 1, 2, 3


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if data:
                yield [field.strip() for field in data.split(";")]


def code_points(field):
    if ".." in field:
        first, last = field.split("..")
        return range(int(first, 16), int(last, 16) + 1)
    return range(int(field, 16), int(field, 16) + 1)


def file_version(path):
    """The version a data file names on its first line, e.g. 15.0.0."""
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else None


def property_set(path, name):
    out = set()
    for fields in read_lines(path):
        if fields[1] == name:
            out.update(code_points(fields[0]))
    return out


def general_categories(ucd):
    cats = {}
    range_start = None
    for fields in read_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp, name, cat = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = cp
        elif name.endswith(", Last>"):
            for c in range(range_start, cp + 1):
                cats[c] = cat
        else:
            cats[cp] = cat
    return cats


def case_runs(ucd, field):
    """The simple mapping of UnicodeData.txt's `field` (12 upper, 13 lower)
    as runs (first, last, step, offset): every step-th code point from first
    to last maps to itself plus offset."""
    pairs = []
    for fields in read_lines(os.path.join(ucd, "UnicodeData.txt")):
        if fields[field]:
            pairs.append((int(fields[0], 16), int(fields[field], 16)))
    runs = []
    for cp, mapped in sorted(pairs):
        offset = mapped - cp
        if runs:
            first, last, step, run_offset = runs[-1]
            if run_offset == offset and (cp - last == step or (first == last and cp - last <= 2)):
                runs[-1] = (first, cp, cp - last, offset)
                continue
        runs.append((cp, cp, 1, offset))
    return runs


def build_properties(ucd):
    aux = os.path.join(ucd, "auxiliary")
    emoji = os.path.join(ucd, "emoji")
    derived = os.path.join(ucd, "DerivedCoreProperties.txt")

    version = file_version(derived)
    for path in (os.path.join(ucd, "EastAsianWidth.txt"),
                 os.path.join(aux, "GraphemeBreakProperty.txt")):
        if file_version(path) != version:
            sys.exit(f"{path}: version {file_version(path)}, expected {version}")
    # Unicode 15.1 added a rule (GB9c) over Indic_Conjunct_Break, which the
    # segmenter does not implement yet: refuse data that needs it.
    if any(fields[1] == "InCB" for fields in read_lines(derived)):
        sys.exit(f"{derived} defines Indic_Conjunct_Break: teach the segmenter rule GB9c first")

    gcb = [0] * MAX_CP
    for fields in read_lines(os.path.join(aux, "GraphemeBreakProperty.txt")):
        value = GCB_VALUES.index(fields[1])
        for c in code_points(fields[0]):
            gcb[c] = value

    ext_pict = property_set(os.path.join(emoji, "emoji-data.txt"), "Extended_Pictographic")
    emoji_presentation = property_set(os.path.join(emoji, "emoji-data.txt"), "Emoji_Presentation")
    ignorable = property_set(derived, "Default_Ignorable_Code_Point")

    vs16_bases = set()
    for fields in read_lines(os.path.join(emoji, "emoji-variation-sequences.txt")):
        seq = fields[0].split()
        if len(seq) == 2 and seq[1] == "FE0F":
            vs16_bases.add(int(seq[0], 16))

    # East Asian Width: N where nothing is listed, W for the unassigned code
    # points of the CJK blocks and planes 2 and 3 as the file's header
    # states, then every listed value.
    eaw = ["N"] * MAX_CP
    for first, last in ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                        (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)):
        for c in range(first, last + 1):
            eaw[c] = "W"
    for fields in read_lines(os.path.join(ucd, "EastAsianWidth.txt")):
        for c in code_points(fields[0]):
            eaw[c] = fields[1]

    cats = general_categories(ucd)

    props = bytearray(MAX_CP)
    for c in range(MAX_CP):
        cat = cats.get(c, "Cn")
        if cat in ("Mn", "Me") or (cat == "Cf" and c != 0x00AD) or cat == "Cc":
            # Marks, format characters and controls take no cell of their
            # own. The soft hyphen is the exception terminals print.
            width = WIDTH_ZERO
        elif c in ignorable and cat == "Cn":
            width = WIDTH_ZERO
        elif eaw[c] in ("W", "F") or c in emoji_presentation:
            width = WIDTH_WIDE
        elif eaw[c] == "A":
            width = WIDTH_AMBIGUOUS
        else:
            width = WIDTH_NARROW
        # An emoji modifier is a wide swatch on its own although it extends a
        # cluster: it keeps its own width, and the cluster takes the widest.
        props[c] = (gcb[c] | (c in ext_pict) << 4 | width << 5 | (c in vs16_bases) << 7)
    return version, props


def two_stage(props, shift):
    block = 1 << shift
    blocks, index, stage1 = [], {}, []
    for start in range(0, MAX_CP, block):
        chunk = bytes(props[start:start + block])
        if chunk not in index:
            index[chunk] = len(blocks)
            blocks.append(chunk)
        stage1.append(index[chunk])
    stage1_bytes = 1 if len(blocks) <= 256 else 2
    size = len(stage1) * stage1_bytes + len(blocks) * block
    return size, stage1, blocks, stage1_bytes


def c_array(values, per_line=20):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def case_array(runs, per_line=4):
    items = [f"{{{first:#x}, {last:#x}, {step}, {offset}}}" for first, last, step, offset in runs]
    return c_array(items, per_line)


def write_tables(version, props, upper, lower):
    size, shift = min((two_stage(props, s)[0], s) for s in range(4, 10))
    _, stage1, blocks, stage1_bytes = two_stage(props, shift)
    stage1_type = "std::uint8_t" if stage1_bytes == 1 else "std::uint16_t"
    generated = (f"// Generated by scripts/gen_unicode.py from the Unicode Character Database\n"
                 f"// {version}. Do not edit: run the script instead.\n"
                 f"// clang-format off\n")
    gcb_enum = "\n".join(f"    {CXX_GCB_NAMES[v]} = {i}," for i, v in enumerate(GCB_VALUES))

    header = f"""{generated}//
// One property byte per code point, looked up through a two-stage table
// ({size} bytes): the code point's Grapheme_Cluster_Break, whether it is
// Extended_Pictographic, its width class, and whether it takes U+FE0F as an
// emoji presentation selector.
#pragma once

#include <cstdint>

namespace input::unicode_tables {{

inline constexpr char kUnicodeVersion[] = "{version}";

enum GraphemeBreak : std::uint8_t {{
{gcb_enum}
}};

enum WidthClass : std::uint8_t {{
    kZeroWidth = 0,
    kNarrow = 1,
    kWide = 2,
    kAmbiguous = 3,  // East Asian Ambiguous: narrow by default
}};

inline constexpr unsigned kBlockShift = {shift};
extern const {stage1_type} kStage1[{len(stage1)}];
extern const std::uint8_t kStage2[{len(blocks) << shift}];

inline std::uint8_t properties(std::uint32_t cp) {{
    if (cp >= 0x110000) return 0;
    return kStage2[(static_cast<std::uint32_t>(kStage1[cp >> kBlockShift]) << kBlockShift) |
                   (cp & ((1u << kBlockShift) - 1))];
}}
inline GraphemeBreak grapheme_break(std::uint8_t props) {{
    return static_cast<GraphemeBreak>(props & 0x0F);
}}
inline bool extended_pictographic(std::uint8_t props) {{ return (props & 0x10) != 0; }}
inline WidthClass width_class(std::uint8_t props) {{
    return static_cast<WidthClass>((props >> 5) & 0x03);
}}
inline bool emoji_variation_base(std::uint8_t props) {{ return (props & 0x80) != 0; }}

// The simple case mappings: every `step`-th code point from `first` to
// `last` maps to itself plus `offset`. Sorted by `first`.
struct CaseRun {{
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t step;
    std::int32_t offset;
}};
extern const CaseRun kToUpper[{len(upper)}];
extern const CaseRun kToLower[{len(lower)}];

}}  // namespace input::unicode_tables
"""
    source = f"""{generated}#include "input/text/unicode_tables.h"

namespace input::unicode_tables {{

const {stage1_type} kStage1[{len(stage1)}] = {{
{c_array(stage1)}
}};

const std::uint8_t kStage2[{len(blocks) << shift}] = {{
{c_array([b for blk in blocks for b in blk])}
}};

const CaseRun kToUpper[{len(upper)}] = {{
{case_array(upper)}
}};

const CaseRun kToLower[{len(lower)}] = {{
{case_array(lower)}
}};

}}  // namespace input::unicode_tables
"""
    with open(os.path.join(ROOT, "src/input/text/unicode_tables.h"), "w") as f:
        f.write(header)
    with open(os.path.join(ROOT, "src/input/text/unicode_tables.cpp"), "w") as f:
        f.write(source)
    return size, shift


def write_break_cases(ucd, version):
    """Each case of GraphemeBreakTest.txt as its code points and the byte-free
    boundary marks: "÷ 0020 × 0308 ÷" becomes {"0020 x 0308", ...}. Cases with
    a surrogate are left out: UTF-8 cannot carry one, and the strict decoder
    reads its bytes as three invalid bytes."""
    path = os.path.join(ucd, "auxiliary", "GraphemeBreakTest.txt")
    cases, skipped = [], 0
    for fields in read_lines(path):
        tokens = fields[0].split()
        if any(0xD800 <= int(t, 16) <= 0xDFFF for t in tokens if t not in ("÷", "×")):
            skipped += 1
            continue
        # Between code points: "|" a boundary, "x" none; the ends are always boundaries.
        marks = {"÷": "|", "×": "x"}
        cases.append(" ".join(marks.get(t, t) for t in tokens[1:-1]))
    lines = "\n".join(f'    "{c}",' for c in cases)
    text = f"""// Generated by scripts/gen_unicode.py from GraphemeBreakTest.txt of the
// Unicode Character Database {version} ({len(cases)} cases; {skipped} with a surrogate left out).
// Code points in hex; between two of them "|" is a cluster boundary and "x" none.
{lines}
"""
    with open(os.path.join(ROOT, "tests/cpp/grapheme_break_cases.inc"), "w") as f:
        f.write(text)
    return len(cases), skipped


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    if not os.path.isfile(os.path.join(ucd, "auxiliary", "GraphemeBreakProperty.txt")):
        sys.exit(f"no Unicode Character Database in {ucd} (apt-get install unicode-data)")
    version, props = build_properties(ucd)
    size, shift = write_tables(version, props, case_runs(ucd, 12), case_runs(ucd, 13))
    count, skipped = write_break_cases(ucd, version)
    print(f"Unicode {version}: tables {size} bytes (blocks of {1 << shift}); "
          f"{count} break cases, {skipped} skipped")


if __name__ == "__main__":
    main()
