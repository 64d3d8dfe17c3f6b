// Editing operations on a buffer with paste blocks. The input gives the
// initial text, a set of non-overlapping blocks over it, the cursor, and then
// a sequence of operations with their arguments, as the editor's keys and
// clipboard pastes would apply them. Background clipboard reads go through
// the editor's own settling step (poll_pending_paste), called before every
// operation while a read is pending as the editor's loop does; the read's
// result (text or failure) arrives when the input says.
//
// After every step: the cursor lies in [0, size] and never strictly inside a
// block; the blocks are ordered, inside the text and do not overlap; each
// block made here still covers exactly the bytes it was made over (an edit
// either leaves a block's bytes alone or removes the block with all of them);
// a loading block covers a placeholder, and a paste summary block carries the
// label of the bytes it covers.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "input/buffer.h"
#include "input/label.h"
#include "input/paste.h"
#include "input/text.h"

namespace {

using input::Blocks;
using input::EditBuffer;

struct Session {
    EditBuffer buffer;
    Blocks blocks;
    // The bytes each block was made over, by label (labels are unique here).
    std::map<std::string, std::string> covered;
    int next_label = 0;
    // The pending clipboard read and the promise that completes it.
    input::PendingPaste paste;
    std::optional<std::promise<std::string>> read;
    std::chrono::steady_clock::time_point last_activity;

    void add(std::size_t start, std::size_t length) {
        std::string label = "<" + std::to_string(next_label++) + ">";
        covered[label] = buffer.text.substr(start, length);
        input::add_block(blocks, start, length, std::move(label));
    }

    void check() const {
        const std::size_t size = buffer.text.size();
        FUZZ_CHECK(buffer.cursor <= size);
        std::size_t previous_end = 0;
        std::map<std::string, int> seen;
        for (const input::PasteBlock& block : blocks) {
            FUZZ_CHECK(block.start >= previous_end);
            FUZZ_CHECK(block.length <= size && block.start <= size - block.length);
            const std::size_t end = block.start + block.length;
            FUZZ_CHECK(!(block.start < buffer.cursor && buffer.cursor < end));
            const std::string under = buffer.text.substr(block.start, block.length);
            if (block.label == input::loading_label) {
                FUZZ_CHECK(paste.active);
                FUZZ_CHECK(under == input::paste_placeholder || under == input::clip_command);
            } else if (const auto it = covered.find(block.label); it != covered.end()) {
                FUZZ_CHECK(++seen[block.label] == 1);
                FUZZ_CHECK(under == it->second);
            } else {
                FUZZ_CHECK(under.size() > input::paste_summary_threshold);
                FUZZ_CHECK(block.label == input::make_paste_label(under));
            }
            previous_end = end;
        }
    }
};

// Initial blocks: non-overlapping ranges in text order, added in an order the
// input chooses so that add_block has to find each insertion point.
void make_initial_blocks(FuzzedDataProvider& in, Session& s) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t pos = 0;
    const int count = in.ConsumeIntegralInRange(0, 5);
    for (int k = 0; k < count; ++k) {
        const std::size_t gap = in.ConsumeIntegralInRange<std::size_t>(0, 40);
        const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 160);
        if (pos + gap + length > s.buffer.text.size()) break;
        ranges.emplace_back(pos + gap, length);
        pos += gap + length;
    }
    while (!ranges.empty()) {
        const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, ranges.size() - 1);
        s.add(ranges[i].first, ranges[i].second);
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// A cursor inside a block goes to the block's start, as nothing but a plain
// cursor assignment could put it there.
std::size_t outside_blocks(const Blocks& blocks, std::size_t cursor) {
    for (const input::PasteBlock& block : blocks) {
        if (block.start < cursor && cursor < block.start + block.length) return block.start;
    }
    return cursor;
}

// Starts a read over the placeholder [start, start + 5), as the paste key and
// the typed command do; its result is delivered later by the input.
void start_read(Session& s, std::size_t start) {
    s.read.emplace();
    s.paste.active = true;
    s.paste.start = start;
    s.paste.length = input::paste_placeholder.size();
    s.paste.shown = false;
    s.paste.cancelled = false;
    s.paste.result = s.read->get_future();
}

bool touches_block(const Blocks& blocks, std::size_t a, std::size_t b) {
    for (const input::PasteBlock& block : blocks) {
        if (block.start < b && a < block.start + block.length) return true;
    }
    return false;
}

// Text grows no further than this: the backward steps walk from offset 0, so
// each costs time in proportion to the text, and small texts reach every case.
constexpr std::size_t kMaxText = 1024;

void apply(FuzzedDataProvider& in, Session& s) {
    EditBuffer& b = s.buffer;
    const bool full = b.text.size() >= kMaxText;
    Blocks& blocks = s.blocks;
    switch (in.ConsumeIntegralInRange(0, 23)) {
        case 0: {
            const std::string typed = in.ConsumeRandomLengthString(8);
            if (!full) input::insert_text(b, blocks, typed);
            break;
        }
        case 1: {
            // A paste: its bytes go in at the cursor and one block covers them.
            const std::string pasted = in.ConsumeRandomLengthString(200);
            if (pasted.empty() || full) break;
            const std::size_t at = b.cursor;
            input::insert_text(b, blocks, pasted);
            s.add(at, pasted.size());
            break;
        }
        case 2:
            input::remove_block(blocks, in.ConsumeIntegralInRange<std::size_t>(0, 6));
            break;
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
            input::move_word_left(b, blocks);
            break;
        case 10:
            input::move_word_right(b, blocks);
            break;
        case 11:
            input::move_line_up(b, blocks);
            break;
        case 12:
            input::move_line_down(b, blocks);
            break;
        case 13:
            b.cursor = input::prev_cursor_stop(blocks, b.text, b.cursor);
            break;
        case 14:
            b.cursor = input::next_cursor_stop(blocks, b.text, b.cursor, b.text.size());
            break;
        case 15:
            b.cursor = input::line_start(blocks, b.text, b.cursor);
            break;
        case 16:
            b.cursor = input::line_end(blocks, b.text, b.cursor);
            break;
        case 17:
            b.cursor = 0;
            break;
        case 18:
            b.cursor = b.text.size();
            break;
        case 19:
            // The paste key: the placeholder goes in at the cursor.
            if (!s.paste.active && !full) {
                const std::size_t at = b.cursor;
                input::insert_text(b, blocks, input::paste_placeholder);
                start_read(s, at);
            }
            break;
        case 20: {
            // The typed command; it starts a read when the five bytes before
            // the cursor are the command and lie outside every block.
            if (!full) input::insert_text(b, blocks, input::clip_command);
            const std::size_t n = input::clip_command.size();
            if (!s.paste.active && b.cursor >= n &&
                std::string_view(b.text).substr(b.cursor - n, n) == input::clip_command &&
                !touches_block(blocks, b.cursor - n, b.cursor)) {
                start_read(s, b.cursor - n);
            }
            break;
        }
        case 21:
            if (s.read) {
                if (in.ConsumeBool()) {
                    s.read->set_value(in.ConsumeRandomLengthString(400));
                } else {
                    s.read->set_exception(std::make_exception_ptr(std::runtime_error("read")));
                }
                s.read.reset();
            }
            break;
        default: {
            // The newline and blank bytes the word and line operations test.
            const char* bytes = in.PickValueInArray({"\n", " ", "\t", "\r", "\r\n", "é"});
            if (!full) input::insert_text(b, blocks, bytes);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session s;
    s.buffer.text = in.ConsumeRandomLengthString(600);
    make_initial_blocks(in, s);
    s.buffer.cursor =
        outside_blocks(s.blocks, in.ConsumeIntegralInRange<std::size_t>(0, s.buffer.text.size()));
    s.check();
    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        if (s.paste.active) {
            input::poll_pending_paste(s.paste, s.buffer, s.blocks, s.last_activity);
            s.check();
        }
        apply(in, s);
        s.check();
    }
    return 0;
}
