// Editing commands on a document with paste blocks, through the editor's own
// dispatch, terminal pastes among them. The input gives the initial text, a set of non-overlapping
// blocks over it, the cursor, and then a sequence of commands (with the text
// of the typed ones), pastes that become blocks, block removals, and the
// results of background clipboard reads. Reads settle through the editor's
// own settling step (poll_pending_paste), called before every step while a
// read is pending as the editor's loop does; a read's result (text or
// failure) arrives when the input says.
//
// After every step: the cursor lies in [0, size] and never strictly inside a
// block; the blocks are ordered, inside the text and do not overlap; each
// block made here still covers exactly the bytes it was made over (an edit
// either leaves a block's bytes alone or removes the block with all of them);
// the loading block covers a placeholder while a read is pending, and a paste
// summary block carries the label of the bytes it covers. The "changed from"
// mark is checked too: the text before it is what it was at the last step.
//
// Commands include undo and yank, and keys come at random times so that
// pauses split typing. At the end, once no read is pending, undoing every
// step gives the initial document back, byte for byte with its blocks.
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
#include "input/document/buffer.h"
#include "input/document/commands.h"
#include "input/features/paste.h"
#include "input/screen/label.h"
#include "input/text/text.h"

namespace {

using input::Command;
using input::EditBuffer;

struct Session {
    EditBuffer buffer;
    // The bytes each block was made over, by label (labels are unique here).
    std::map<std::string, std::string> covered;
    int next_label = 0;
    // The pending clipboard read and the promise that completes it.
    input::PendingPaste paste;
    std::optional<std::promise<std::string>> read;
    std::chrono::steady_clock::time_point last_activity;
    input::EditTime now{};

    void add(std::size_t start, std::size_t length) {
        std::string label = "<" + std::to_string(next_label++) + ">";
        covered[label] = buffer.text().substr(start, length);
        buffer.add_block(start, length, std::move(label));
    }

    void check() const {
        const std::string& text = buffer.text();
        const std::size_t size = text.size();
        const std::size_t cursor = buffer.cursor();
        FUZZ_CHECK(cursor <= size);
        std::size_t previous_end = 0;
        std::map<std::string, int> seen;
        for (const input::PasteBlock& block : buffer.blocks()) {
            FUZZ_CHECK(block.start >= previous_end);
            FUZZ_CHECK(block.length <= size && block.start <= size - block.length);
            const std::size_t end = block.start + block.length;
            FUZZ_CHECK(!(block.start < cursor && cursor < end));
            const std::string under = text.substr(block.start, block.length);
            if (block.loading) {
                FUZZ_CHECK(block.label == input::loading_label);
                FUZZ_CHECK(paste.active());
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
        if (pos + gap + length > s.buffer.text().size()) break;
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
std::size_t outside_blocks(const input::Blocks& blocks, std::size_t cursor) {
    for (const input::PasteBlock& block : blocks) {
        if (block.start < cursor && cursor < block.start + block.length) return block.start;
    }
    return cursor;
}

// Starts a read over `range`, as the editor does when a command asks for
// one; its result is delivered later by the input.
void start_read(Session& s, input::PasteRange range) {
    s.read.emplace();
    input::start_paste(s.paste, range, s.read->get_future());
}

// Text grows no further than this: the backward steps walk from offset 0, so
// each costs time in proportion to the text, and small texts reach every case.
constexpr std::size_t kMaxText = 1024;

constexpr int kLastCommand = static_cast<int>(Command::InsertTerminalPaste);

void apply(FuzzedDataProvider& in, Session& s) {
    EditBuffer& b = s.buffer;
    const bool full = b.text().size() >= kMaxText;
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: {
            // A key's command, as the editor applies it; typed text is
            // random bytes, the blank and newline bytes the word and line
            // operations test, or the clipboard command.
            const auto command = static_cast<Command>(in.ConsumeIntegralInRange(0, kLastCommand));
            std::string typed;
            switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0:
                    typed = in.PickValueInArray({"\n", " ", "\t", "\r", "\r\n", "é"});
                    break;
                case 1:
                    typed = input::clip_command;
                    break;
                default:
                    typed = in.ConsumeRandomLengthString(8);
                    break;
            }
            if (command == Command::InsertTerminalPaste && in.ConsumeBool()) {
                typed = in.ConsumeRandomLengthString(300);  // long enough for a block
            }
            const bool grows =
                command == Command::InsertText || command == Command::InsertNewline ||
                command == Command::PasteClipboard || command == Command::Yank ||
                command == Command::InsertTerminalPaste || command == Command::UpcaseWord ||
                command == Command::DowncaseWord ||
                command == Command::CapitaliseWord;  // a case change may take more bytes
            if (full && grows) break;
            s.now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 1500));
            const std::size_t at = b.cursor();
            const input::Applied applied =
                input::apply_command(command, typed, b, s.paste.active(), s.now);
            if (command == Command::InsertTerminalPaste) {
                // A terminal paste: its text with line ends normalised, at
                // the cursor, and nothing else; never a command or a read.
                const std::string pasted = input::normalise_line_ends(typed);
                FUZZ_CHECK(b.cursor() == at + pasted.size());
                FUZZ_CHECK(b.text().compare(at, pasted.size(), pasted) == 0);
                FUZZ_CHECK(!applied.read && applied.ending == input::Ending::None);
            }
            if (applied.read) start_read(s, *applied.read);
            break;
        }
        case 2: {
            // A paste: its bytes go in at the cursor and one block covers them.
            const std::string pasted = in.ConsumeRandomLengthString(200);
            if (pasted.empty() || full) break;
            const std::size_t at = b.cursor();
            b.begin_edit(input::EditKind::Paste);
            b.insert(pasted);
            s.add(at, pasted.size());
            break;
        }
        case 3:
            b.remove_block(in.ConsumeIntegralInRange<std::size_t>(0, 6));
            break;
        default:
            if (s.read) {
                if (in.ConsumeBool()) {
                    s.read->set_value(in.ConsumeRandomLengthString(400));
                } else {
                    s.read->set_exception(std::make_exception_ptr(std::runtime_error("read")));
                }
                s.read.reset();
            }
            break;
    }
}

// The text before the document's "changed from" mark is the text of the
// previous step.
void check_mark(Session& s, const std::string& before) {
    const std::size_t from = s.buffer.take_changed_from();
    const std::string& text = s.buffer.text();
    if (from == EditBuffer::kUnchanged) {
        FUZZ_CHECK(text == before);
        return;
    }
    FUZZ_CHECK(from <= text.size() && from <= before.size());
    FUZZ_CHECK(text.compare(0, from, before, 0, from) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session s;
    s.buffer = EditBuffer{in.ConsumeRandomLengthString(600), 0};
    make_initial_blocks(in, s);
    const std::size_t cursor = outside_blocks(
        s.buffer.blocks(), in.ConsumeIntegralInRange<std::size_t>(0, s.buffer.text().size()));
    s.buffer = EditBuffer{s.buffer.text(), cursor, s.buffer.blocks()};
    s.check();
    const std::string initial_text = s.buffer.text();
    const input::Blocks initial_blocks = s.buffer.blocks();
    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        std::string before = s.buffer.text();
        if (s.paste.active()) {
            input::poll_pending_paste(s.paste, s.buffer, s.last_activity);
            s.check();
            check_mark(s, before);
            before = s.buffer.text();
        }
        apply(in, s);
        s.check();
        check_mark(s, before);
    }

    // The read still pending, if any, ends, and its result settles.
    if (s.read) {
        if (initial_text.size() % 2 == 0) {
            s.read->set_value("settled at the end");
        } else {
            s.read->set_exception(std::make_exception_ptr(std::runtime_error("read")));
        }
        s.read.reset();
    }
    while (s.paste.active()) input::poll_pending_paste(s.paste, s.buffer, s.last_activity);
    s.check();
    s.buffer.take_changed_from();
    std::string before = s.buffer.text();
    while (s.buffer.undo()) {
        s.check();
        check_mark(s, before);
        before = s.buffer.text();
    }
    FUZZ_CHECK(s.buffer.text() == initial_text);
    const input::Blocks& blocks = s.buffer.blocks();
    FUZZ_CHECK(blocks.size() == initial_blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        FUZZ_CHECK(blocks[i].start == initial_blocks[i].start);
        FUZZ_CHECK(blocks[i].length == initial_blocks[i].length);
        FUZZ_CHECK(blocks[i].label == initial_blocks[i].label);
        FUZZ_CHECK(!blocks[i].loading);
    }
    FUZZ_CHECK(s.buffer.undo_memory() == 0);
    return 0;
}
