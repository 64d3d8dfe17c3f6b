// Screen layout of arbitrary text. The input gives the window size, a prompt
// (text, colour sequences and now and then raw bytes), the edited text (any
// bytes: typed, pasted or passed as initial text), paste blocks over it with
// the labels the editor makes, and the cursor. The frame is laid out by a
// fresh LayoutCache.
//
// Checked for every frame: it is the frame of the straightforward layout in
// tests/cpp/reference.h; it has rows, no more than the window has; the
// cursor is on one of them at a column of at least 1; and no row holds a
// control byte other than the ESC of a well-formed CSI, nor a C1 control,
// so nothing from the prompt or the text can move the terminal's cursor or
// change its modes. Rows of plain ASCII never reach past the right edge.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/cpp/reference.h"
#include "check.h"
#include "input/document/buffer.h"
#include "input/features/paste.h"
#include "input/screen/label.h"
#include "input/screen/layout.h"
#include "layout_inputs.h"

namespace {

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

// Checks one row: every ESC begins a well-formed control sequence, and no
// other byte would steer the terminal (C0 controls, C1 controls encoded or
// as stray bytes 0x80-0x9F). Returns its printable bytes when they are all
// ASCII (their count is then the row's width), or npos.
std::size_t check_row(std::string_view row) {
    std::size_t ascii = 0;
    bool only_ascii = true;
    for (std::size_t i = 0; i < row.size();) {
        const auto b = static_cast<unsigned char>(row[i]);
        if (b == kEsc) {
            const std::size_t length = reference::control_sequence_at(row, i);
            FUZZ_CHECK(length > 0);
            i += length;
            continue;
        }
        const reference::CodePoint cp = reference::well_formed_at(row, i);
        if (cp.length > 1) {
            FUZZ_CHECK(cp.value > 0x9F);
            only_ascii = false;
            i += cp.length;
            continue;
        }
        FUZZ_CHECK(b >= 0x20 && !reference::is_c1_byte(b));
        if (b >= 0x7F) only_ascii = false;
        ++ascii;
        ++i;
    }
    return only_ascii ? ascii : std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    input::TerminalSize terminal;
    terminal.rows = in.ConsumeIntegralInRange(1, 80);
    terminal.columns = in.ConsumeIntegralInRange(1, 200);
    const std::string prompt = fuzz_inputs::make_prompt(in);
    const std::string text = in.ConsumeRandomLengthString(3000);
    const std::vector<PasteBlock> blocks = make_blocks(in, text);
    std::size_t cursor = in.ConsumeIntegralInRange<std::size_t>(0, text.size());
    for (const PasteBlock& block : blocks) {
        if (block.start < cursor && cursor < block.start + block.length) cursor = block.start;
    }

    input::LayoutCache cache;
    const reference::ScreenFrame& frame = cache.compose(prompt, text, cursor, blocks, terminal);
    const reference::ScreenFrame want =
        reference::compose_frame(prompt, text, cursor, blocks, terminal);
    FUZZ_CHECK(frame.rows == want.rows);
    FUZZ_CHECK(frame.cursor_row == want.cursor_row);
    FUZZ_CHECK(frame.cursor_col == want.cursor_col);
    FUZZ_CHECK(!frame.rows.empty());
    FUZZ_CHECK(frame.rows.size() <= static_cast<std::size_t>(terminal.rows));
    FUZZ_CHECK(frame.cursor_row < frame.rows.size());
    FUZZ_CHECK(frame.cursor_col >= 1);
    const auto columns = static_cast<std::size_t>(terminal.columns);
    for (const std::string& row : frame.rows) {
        const std::size_t width = check_row(row);
        if (width != std::string_view::npos) FUZZ_CHECK(width <= columns);
    }
    return 0;
}
