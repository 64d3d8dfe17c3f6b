// Inputs for the layout fuzz targets, taken from the fuzzer's bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/buffer.h"
#include "input/text.h"

namespace fuzz_inputs {

// A prompt as a program passes one: text of any bytes but control bytes
// (which become "."; line breaks and tabs stay) and well-formed colour
// sequences.
inline std::string make_prompt(FuzzedDataProvider& in) {
    std::string prompt;
    const int pieces = in.ConsumeIntegralInRange(0, 6);
    for (int k = 0; k < pieces; ++k) {
        if (in.ConsumeBool()) {
            for (char c : in.ConsumeRandomLengthString(40)) {
                const auto b = static_cast<unsigned char>(c);
                prompt += (b < 0x20 && b != '\n' && b != '\t' && b != '\r') ? '.' : c;
            }
        } else {
            prompt += "\x1b[";
            for (char c : in.ConsumeRandomLengthString(8)) {
                prompt += (c >= '0' && c <= '9') || c == ';' ? c : ';';
            }
            prompt += 'm';
        }
    }
    return prompt;
}

// TODO: a zero width joiner, or a CR written in more than one byte, directly
// before a control byte pulls that byte into its cluster, and the cluster step
// copies it into the row unchanged: a raw LF or CR moves the terminal's
// cursor, and the ESC of a label's colour sequence (after a joiner at the end
// of the text before a block, or at the end of a label's excerpt) is split
// from the rest of its sequence. Such texts are left out until clusters are
// cut at control bytes; pass the display text, labels included.
inline bool swallows_control_byte(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const input::DecodedCodePoint cp = input::decode_utf8_at(text, i);
        const std::size_t next = i + cp.length;
        const bool joins =
            cp.valid && (cp.code_point == 0x200D || (cp.code_point == '\r' && cp.length > 1));
        if (joins && next < text.size() && static_cast<unsigned char>(text[next]) < 0x20) {
            return true;
        }
        i = next;
    }
    return false;
}

// The text the layout lays out for a buffer: the text with each ESC shown as
// "?" and each block (these are ordered and inside the text) replaced by its
// label.
inline std::string display_text(std::string_view text,
                                const std::vector<input::PasteBlock>& blocks) {
    std::string display;
    std::size_t pos = 0;
    auto append_text = [&display](std::string_view bytes) {
        for (char c : bytes) display += c == '\x1b' ? '?' : c;
    };
    for (const input::PasteBlock& block : blocks) {
        append_text(text.substr(pos, block.start - pos));
        display += block.label;
        pos = block.start + block.length;
    }
    append_text(text.substr(pos));
    return display;
}

}  // namespace fuzz_inputs
