// Screen layout of arbitrary text. The input gives the terminal size, a
// prompt (text and well-formed colour sequences, as a program would pass),
// the buffer text (any bytes: typed, pasted or passed as initial text), paste
// blocks over it with the labels the editor makes, and the cursor.
//
// Checked for every frame: it has rows, no more than the terminal has; the
// cursor is on one of them at a column of at least 1; and no row holds a
// control byte other than the ESC of a complete CSI sequence, so nothing from
// the text can move the terminal's cursor or change its modes. Rows of plain
// ASCII text never reach past the right edge unless the text holds control
// bytes (each drawn as "?").
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "input/buffer.h"
#include "input/label.h"
#include "input/layout.h"
#include "input/paste.h"
#include "layout_inputs.h"

namespace {

using input::EditBuffer;
using input::PasteBlock;

constexpr unsigned char kEsc = 0x1B;

// Blocks in text order; each keeps the label the editor would give it.
std::vector<PasteBlock> make_blocks(FuzzedDataProvider& in, const std::string& text) {
    std::vector<PasteBlock> blocks;
    std::size_t pos = 0;
    const int count = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < count; ++k) {
        const std::size_t gap = in.ConsumeIntegralInRange<std::size_t>(0, 60);
        const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 400);
        if (pos + gap + length > text.size()) break;
        const std::size_t start = pos + gap;
        std::string label =
            length == input::paste_placeholder.size() && in.ConsumeBool()
                ? std::string(input::loading_label)
                : input::make_paste_label(std::string_view(text).substr(start, length));
        blocks.push_back(PasteBlock{start, length, std::move(label)});
        pos = start + length;
    }
    return blocks;
}

bool has_control_bytes(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\n' && b != '\t' && b != '\r' && b != kEsc) return true;
    }
    return false;
}

// Checks the control bytes of one row; returns its printable bytes when they
// are all ASCII (their count is then the row's width), or npos.
std::size_t check_row(std::string_view row) {
    std::size_t ascii = 0;
    bool only_ascii = true;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto b = static_cast<unsigned char>(row[i]);
        if (b == kEsc) {
            FUZZ_CHECK(i + 1 < row.size() && row[i + 1] == '[');
            std::size_t j = i + 2;
            while (j < row.size() && static_cast<unsigned char>(row[j]) >= 0x20 &&
                   static_cast<unsigned char>(row[j]) <= 0x3F) {
                ++j;
            }
            FUZZ_CHECK(j < row.size());
            const auto final_byte = static_cast<unsigned char>(row[j]);
            FUZZ_CHECK(final_byte >= 0x40 && final_byte <= 0x7E);
            i = j;
            continue;
        }
        FUZZ_CHECK(b >= 0x20);
        if (b >= 0x7F) only_ascii = false;
        ++ascii;
    }
    return only_ascii ? ascii : std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The sizes terminal_size() hands out: at least 1 row and 10 columns.
    input::TerminalSize terminal;
    terminal.rows = in.ConsumeIntegralInRange(1, 80);
    terminal.columns = in.ConsumeIntegralInRange(10, 200);
    const std::string prompt = fuzz_inputs::make_prompt(in);
    std::string text = in.ConsumeRandomLengthString(3000);
    const std::vector<PasteBlock> blocks = make_blocks(in, text);
    std::size_t cursor = in.ConsumeIntegralInRange<std::size_t>(0, text.size());
    for (const PasteBlock& block : blocks) {
        if (block.start < cursor && cursor < block.start + block.length) cursor = block.start;
    }
    const EditBuffer buffer{std::move(text), cursor};

    const input::ScreenFrame frame = input::compose_frame(prompt, buffer, blocks, terminal);
    FUZZ_CHECK(!frame.rows.empty());
    FUZZ_CHECK(frame.rows.size() <= static_cast<std::size_t>(terminal.rows));
    FUZZ_CHECK(frame.cursor_row < frame.rows.size());
    FUZZ_CHECK(frame.cursor_col >= 1);
    const bool controls = has_control_bytes(buffer.text());
    const auto columns = static_cast<std::size_t>(terminal.columns);
    for (const std::string& row : frame.rows) {
        const std::size_t width = check_row(row);
        if (width != std::string_view::npos && !controls) FUZZ_CHECK(width <= columns);
    }
    return 0;
}
