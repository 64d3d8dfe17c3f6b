// The renderer's least output against a whole draw. The input gives a prompt
// of text and colour sequences, a terminal size and a sequence of steps:
// text inserted at the cursor (any bytes), backspaces, cursor moves and
// resizes. Every frame is laid out, drawn by one renderer for the whole run
// onto a terminal model that also takes the resizes (rows kept, as xterm
// does), and the screen must equal the one a fresh renderer draws on a clean
// screen below the same earlier output, cell by cell with colours, cursor
// included; and the terminal must show the frame's cells, each at its
// column with its character and style. The widths of the clusters that
// terminals disagree on are data (test_widths.h): the layout and the model
// terminal measure them alike.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/cpp/terminal_model.h"
#include "../tests/cpp/test_widths.h"
#include "check.h"
#include "input/document/buffer.h"
#include "input/screen/layout.h"
#include "input/screen/render.h"
#include "input/text/text.h"

namespace {

const std::vector<std::string> kEarlier = {"one", "two", "3"};
// Colours and attributes of prompts. Backgrounds are left out: the layout
// does not track them, so a prompt that leaves one open colours the cells an
// erase clears, and which cells those are depends on what was drawn before.
const char* const kColours[] = {"0",  "1",  "2",  "3",  "4",  "7",        "22",
                                "24", "27", "31", "39", "90", "38;5;200", ""};

std::string make_prompt(FuzzedDataProvider& in) {
    std::string prompt;
    const int pieces = in.ConsumeIntegralInRange(0, 6);
    for (int k = 0; k < pieces; ++k) {
        if (in.ConsumeBool()) {
            for (char c : in.ConsumeRandomLengthString(30)) {
                const auto b = static_cast<unsigned char>(c);
                prompt += (b < 0x20 && b != '\n' && b != '\t') ? '.' : c;
            }
        } else {
            prompt += "\x1b[";
            prompt += kColours[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kColours) - 1)];
            prompt += 'm';
        }
    }
    return prompt;
}

input::TerminalSize make_size(FuzzedDataProvider& in) {
    return {in.ConsumeIntegralInRange(2, 14), in.ConsumeIntegralInRange(4, 50)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string prompt = make_prompt(in);
    input::TerminalSize screen = make_size(in);
    const input::ClusterWidth widths =
        test_widths::function(in.ConsumeIntegralInRange(0, test_widths::kVariants - 1));
    model::Terminal term(screen.rows, screen.columns, widths);
    for (const std::string& line : kEarlier) term.feed(line + "\r\n");
    input::FrameRenderer renderer(input::LineReflow::Keeps);
    input::EditBuffer buffer;
    for (int step = 0; step < 30 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 0:
            case 1: {
                const std::string piece = in.ConsumeRandomLengthString(12);
                if (buffer.text().size() + piece.size() > 600) break;
                buffer.insert(piece);
                break;
            }
            case 2:
                buffer.delete_cluster_before();
                break;
            case 3:
                if (in.ConsumeBool()) {
                    buffer.move_left();
                } else {
                    buffer.move_text_end();
                }
                break;
            default:
                screen = make_size(in);
                term.resize(screen.rows, screen.columns);
                break;
        }
        input::LayoutCache layout(widths);
        const input::ScreenFrame frame =
            layout.compose(prompt, buffer.text(), buffer.cursor(), {}, screen);
        term.feed(renderer.draw(frame, screen));
        const std::string mismatch = model::frame_mismatch(term, frame, screen, kEarlier);
        if (!mismatch.empty()) std::fprintf(stderr, "%s\n", mismatch.c_str());
        FUZZ_CHECK(mismatch.empty());
        // The cells the layout built are what the terminal shows.
        const std::string cells = model::cells_mismatch(term, frame, screen);
        if (!cells.empty()) {
            std::fprintf(stderr, "%s\ntext:", cells.c_str());
            for (const char c : buffer.text()) {
                std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
            }
            std::fprintf(stderr, "\nsize %dx%d\n", screen.rows, screen.columns);
        }
        FUZZ_CHECK(cells.empty());
    }
    return 0;
}
