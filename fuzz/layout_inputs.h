// Inputs for the layout fuzz targets, taken from the fuzzer's bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz_inputs {

// A prompt as a program passes one: text of any bytes but control bytes
// (which become "."; line breaks and tabs stay), well-formed colour
// sequences, and now and then raw bytes, as a prompt made from data that
// nobody checked may hold.
inline std::string make_prompt(FuzzedDataProvider& in) {
    std::string prompt;
    const int pieces = in.ConsumeIntegralInRange(0, 6);
    for (int k = 0; k < pieces; ++k) {
        const int kind = in.ConsumeIntegralInRange(0, 4);
        if (kind == 0) {
            prompt += in.ConsumeRandomLengthString(12);
        } else if (kind <= 2) {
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

}  // namespace fuzz_inputs
