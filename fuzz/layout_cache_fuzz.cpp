// The incremental layout of an editor run against the from-scratch one. The
// input gives a prompt, a text, a terminal size and a sequence of steps: the
// editing commands, through the editor's own dispatch (each reported to the
// cache by the document's "changed from" mark, as the editor loop does),
// pastes that become summary blocks, block removals, resizes and prompt
// changes, and changes of the widths that terminals disagree on (as an
// editor run makes when it learns the terminal's; test_widths.h), which
// both layouts are given as a function. After a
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
#include "../tests/cpp/test_widths.h"
#include "check.h"
#include "input/document/buffer.h"
#include "input/document/commands.h"
#include "input/features/paste.h"
#include "input/screen/label.h"
#include "input/screen/layout.h"
#include "input/text/text.h"
#include "layout_inputs.h"

namespace {

using input::Command;
using input::EditBuffer;

constexpr std::size_t kMaxText = 1000;

struct Run {
    std::string prompt;
    EditBuffer buffer;
    bool read_pending = false;  // a read never settles: its placeholder stays text
    input::TerminalSize size;
    int variant = 0;  // of the widths, test_widths.h
    input::LayoutCache cache{[this](std::string_view cluster, input::GraphemeInfo unicode) {
        return test_widths::width(variant, cluster, unicode);
    }};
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
        const std::size_t mark = buffer.take_changed_from();
        if (mark != EditBuffer::kUnchanged) report(mark);
        const std::string& text = buffer.text();
        const input::Blocks& blocks = buffer.blocks();
        if (changed) {
            const std::size_t same = std::min(changed_from, drawn_text.size());
            FUZZ_CHECK(text.size() >= same);
            FUZZ_CHECK(text.compare(0, same, drawn_text, 0, same) == 0);
        } else {
            FUZZ_CHECK(text == drawn_text);
        }
        const reference::ScreenFrame& got =
            cache.compose(prompt, text, buffer.cursor(), blocks, size);
        const reference::ScreenFrame want =
            view.show(reference::full_frame(prompt, text, buffer.cursor(), blocks, size,
                                            test_widths::function(variant)),
                      prompt, size);
        FUZZ_CHECK(got.rows == want.rows);
        FUZZ_CHECK(got.cursor_row == want.cursor_row);
        FUZZ_CHECK(got.cursor_col == want.cursor_col);
        drawn_text = text;
        changed = false;
    }
};

input::TerminalSize make_size(FuzzedDataProvider& in) {
    input::TerminalSize size;
    size.rows = in.ConsumeIntegralInRange(1, 40);
    size.columns = in.ConsumeIntegralInRange(1, 120);
    return size;
}

constexpr int kLastCommand = static_cast<int>(Command::MoveTextEnd);

// One key's command, applied as the editor applies it.
void command(FuzzedDataProvider& in, Run& r) {
    const auto command = static_cast<Command>(in.ConsumeIntegralInRange(0, kLastCommand));
    std::string typed;
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            typed = in.PickValueInArray({"\n", " ", "\t", "é"});
            break;
        case 1:
            typed = in.ConsumeBytesAsString(1);
            break;
        default:
            typed = in.ConsumeRandomLengthString(12);
            break;
    }
    const bool grows = command == Command::InsertText || command == Command::InsertNewline ||
                       command == Command::PasteClipboard || command == Command::Yank ||
                       command == Command::UpcaseWord || command == Command::DowncaseWord ||
                       command == Command::CapitaliseWord;  // a case change may take more bytes
    if (grows && r.buffer.text().size() >= kMaxText) return;
    const input::Applied applied = input::apply_command(command, typed, r.buffer, r.read_pending);
    if (applied.read) r.read_pending = true;
}

// A paste longer than the summary threshold becomes a block.
void paste(FuzzedDataProvider& in, Run& r) {
    const std::string pasted = in.ConsumeRandomLengthString(400);
    if (r.buffer.text().size() >= kMaxText || pasted.size() <= input::paste_summary_threshold) {
        return;
    }
    const std::size_t at = r.buffer.cursor();
    r.buffer.insert(pasted);
    r.buffer.add_block(at, pasted.size(), input::make_paste_label(pasted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Run r;
    r.size = make_size(in);
    r.variant = in.ConsumeIntegralInRange(0, test_widths::kVariants - 1);
    r.prompt = fuzz_inputs::make_prompt(in);
    std::string text = in.ConsumeRandomLengthString(600);
    const std::size_t cursor = in.ConsumeIntegralInRange<std::size_t>(0, text.size());
    r.buffer = EditBuffer{std::move(text), cursor};
    r.draw();
    for (int step = 0; step < 60 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 10)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                command(in, r);
                break;
            case 5:
                paste(in, r);
                break;
            case 6:
                r.buffer.remove_block(in.ConsumeIntegralInRange<std::size_t>(0, 3));
                break;
            case 7:
                r.size = make_size(in);
                break;
            case 8:
                if (in.ConsumeIntegralInRange(0, 7) == 0) r.prompt = fuzz_inputs::make_prompt(in);
                break;
            case 9:
                r.variant = in.ConsumeIntegralInRange(0, test_widths::kVariants - 1);
                r.cache.widths_changed();
                r.view.widths_changed();
                break;
            default:
                break;
        }
        if (in.ConsumeIntegralInRange(0, 3) != 0) r.draw();
    }
    r.draw();
    return 0;
}
