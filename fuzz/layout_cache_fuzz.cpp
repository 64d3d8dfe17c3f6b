// The incremental layout of an editor run against the from-scratch one. The
// input gives a prompt, a text, a terminal size and a sequence of steps: the
// editing keys (each reported to the cache from the smaller of the cursor
// before and after it, as the editor loop does), pastes that become summary
// blocks, block removals, cursor moves, resizes and prompt changes. After a
// step the input chooses whether a frame is drawn (reports add up until the
// next frame); each frame of LayoutCache::compose must equal the frame of the
// straightforward layout in tests/cpp/reference.h, in a view that has seen
// the same frames.
//
// The report rule itself is checked too: the bytes before the reported offset
// must be those of the last frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/cpp/reference.h"
#include "check.h"
#include "input/buffer.h"
#include "input/label.h"
#include "input/layout.h"
#include "input/paste.h"
#include "input/text.h"
#include "layout_inputs.h"

namespace {

using input::Blocks;
using input::EditBuffer;

constexpr std::size_t kMaxText = 1000;

struct Run {
    std::string prompt;
    EditBuffer buffer;
    Blocks blocks;
    input::TerminalSize size;
    input::LayoutCache cache;
    reference::View view;
    // The text of the last frame and the smallest offset reported since (a
    // fresh cache has drawn nothing yet).
    std::string drawn_text;
    std::size_t changed_from = 0;
    bool changed = true;

    void report(std::size_t offset) {
        cache.text_changed_from(offset);
        changed_from = changed ? std::min(changed_from, offset) : offset;
        changed = true;
    }

    void draw() {
        if (changed) {
            const std::size_t same = std::min(changed_from, drawn_text.size());
            FUZZ_CHECK(buffer.text.size() >= same);
            FUZZ_CHECK(buffer.text.compare(0, same, drawn_text, 0, same) == 0);
        } else {
            FUZZ_CHECK(buffer.text == drawn_text);
        }
        const input::ScreenFrame& got =
            cache.compose(prompt, buffer.text, buffer.cursor, blocks, size);
        const input::ScreenFrame want = view.show(
            reference::full_frame(prompt, buffer.text, buffer.cursor, blocks, size), prompt, size);
        FUZZ_CHECK(got.rows == want.rows);
        FUZZ_CHECK(got.cursor_row == want.cursor_row);
        FUZZ_CHECK(got.cursor_col == want.cursor_col);
        drawn_text = buffer.text;
        changed = false;
    }
};

input::TerminalSize make_size(FuzzedDataProvider& in) {
    input::TerminalSize size;
    size.rows = in.ConsumeIntegralInRange(1, 40);
    size.columns = in.ConsumeIntegralInRange(1, 120);
    return size;
}

// One editing key, applied as the editor applies it.
void edit(FuzzedDataProvider& in, Run& r) {
    EditBuffer& b = r.buffer;
    Blocks& blocks = r.blocks;
    const std::size_t before = b.cursor;
    const bool full = b.text.size() >= kMaxText;
    switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0:
            if (!full) input::insert_text(b, blocks, in.ConsumeRandomLengthString(12));
            break;
        case 1:
            if (!full) input::insert_text(b, blocks, in.PickValueInArray({"\n", " ", "\t", "é"}));
            break;
        case 2: {
            // A paste longer than the summary threshold becomes a block.
            const std::string pasted = in.ConsumeRandomLengthString(400);
            if (full || pasted.size() <= input::paste_summary_threshold) break;
            input::insert_text(b, blocks, pasted);
            input::add_block(blocks, before, pasted.size(), input::make_paste_label(pasted));
            break;
        }
        case 3:
            input::delete_cluster_before(b, blocks);
            break;
        case 4:
            input::delete_cluster_after(b, blocks);
            break;
        case 5:
            input::delete_word_before(b, blocks);
            break;
        case 6:
            input::delete_word_after(b, blocks);
            break;
        case 7:
            input::kill_to_line_start(b, blocks);
            break;
        case 8:
            input::kill_to_line_end(b, blocks);
            break;
        case 9:
            if (!full) input::insert_text(b, blocks, input::paste_placeholder);
            break;
        default:
            if (!full) input::insert_text(b, blocks, in.ConsumeBytesAsString(1));
            break;
    }
    r.report(std::min(before, b.cursor));
}

void move(FuzzedDataProvider& in, Run& r) {
    EditBuffer& b = r.buffer;
    const Blocks& blocks = r.blocks;
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            b.cursor = input::prev_cursor_stop(blocks, b.text, b.cursor);
            break;
        case 1:
            b.cursor = input::next_cursor_stop(blocks, b.text, b.cursor, b.text.size());
            break;
        case 2:
            input::move_line_up(b, blocks);
            break;
        case 3:
            input::move_line_down(b, blocks);
            break;
        case 4:
            input::move_word_left(b, blocks);
            break;
        case 5:
            input::move_word_right(b, blocks);
            break;
        case 6:
            b.cursor = input::line_start(blocks, b.text, b.cursor);
            break;
        default:
            b.cursor = in.ConsumeBool() ? 0 : b.text.size();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Run r;
    r.size = make_size(in);
    r.prompt = fuzz_inputs::make_prompt(in);
    r.buffer.text = in.ConsumeRandomLengthString(600);
    r.buffer.cursor = in.ConsumeIntegralInRange<std::size_t>(0, r.buffer.text.size());
    r.draw();
    for (int step = 0; step < 60 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1:
            case 2:
            case 3:
                edit(in, r);
                break;
            case 4:
            case 5:
                move(in, r);
                break;
            case 6:
                input::remove_block(r.blocks, in.ConsumeIntegralInRange<std::size_t>(0, 3));
                break;
            case 7:
                r.size = make_size(in);
                break;
            case 8:
                if (in.ConsumeIntegralInRange(0, 7) == 0) r.prompt = fuzz_inputs::make_prompt(in);
                break;
            default:
                break;
        }
        if (in.ConsumeIntegralInRange(0, 3) != 0) r.draw();
    }
    r.draw();
    return 0;
}
