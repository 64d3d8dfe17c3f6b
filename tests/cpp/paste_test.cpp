// Tests of settling a background clipboard read into the edit buffer. The
// read is stood in for by a promise, so no clipboard tool runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "input/buffer.h"
#include "input/paste.h"

namespace {

using namespace input;
using Clock = std::chrono::steady_clock;

// One editor's paste state with a read whose result the test delivers.
struct Fixture {
    EditBuffer buffer;
    Blocks blocks;
    PendingPaste paste;
    std::promise<std::string> read;
    Clock::time_point last_activity = Clock::time_point{};

    // Inserts the Ctrl+V placeholder at the cursor and marks the read pending.
    void trigger() {
        paste.active = true;
        paste.start = buffer.cursor;
        paste.length = paste_placeholder.size();
        insert_text(buffer, blocks, paste_placeholder);
        paste.result = read.get_future();
    }
    void poll() { poll_pending_paste(paste, buffer, blocks, last_activity); }
};

TEST(Paste, LoadingBlockCoversThePlaceholderAndFollowsEdits) {
    Fixture f;
    f.buffer = {"ab", 2};
    f.trigger();
    f.poll();
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0].label, loading_label);
    EXPECT_EQ(f.blocks[0].start, 2u);
    EXPECT_EQ(f.blocks[0].length, 5u);

    f.buffer.cursor = 0;
    insert_text(f.buffer, f.blocks, "12");
    f.poll();
    EXPECT_TRUE(f.paste.active);
    EXPECT_EQ(f.paste.start, 4u);
    ASSERT_EQ(f.blocks.size(), 1u);

    f.read.set_value("XY");
    f.poll();
    EXPECT_FALSE(f.paste.active);
    EXPECT_EQ(f.buffer.text, "12abXY");
    EXPECT_EQ(f.buffer.cursor, 2u);  // before the placeholder: unchanged
    EXPECT_TRUE(f.blocks.empty());
    EXPECT_NE(f.last_activity, Clock::time_point{});
}

TEST(Paste, TextReplacesPlaceholderWithLineEndsNormalised) {
    Fixture f;
    f.buffer = {"xy", 1};
    f.trigger();
    f.read.set_value("a\r\nb\rc\n");
    f.poll();
    EXPECT_EQ(f.buffer.text, "xa\nb\nc\ny");
    EXPECT_EQ(f.buffer.cursor, 7u);  // right after the pasted text
}

TEST(Paste, CursorAndBlocksAfterThePlaceholderShift) {
    Fixture f;
    f.buffer = {"", 0};
    f.trigger();
    f.poll();
    insert_text(f.buffer, f.blocks, "tail");  // typed while loading
    add_block(f.blocks, 7, 2, "label");       // over "il"
    f.read.set_value("PASTE!!");
    f.poll();
    EXPECT_EQ(f.buffer.text, "PASTE!!tail");
    EXPECT_EQ(f.buffer.cursor, 11u);
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0].start, 9u);
    EXPECT_EQ(f.blocks[0].length, 2u);
}

TEST(Paste, RangeClampedToAShortenedText) {
    Fixture beyond;
    beyond.buffer = {"abc", 3};
    beyond.trigger();
    beyond.buffer = {"a", 1};  // the text shrank under the placeholder
    beyond.blocks.clear();
    beyond.read.set_value("Z");
    beyond.poll();
    EXPECT_EQ(beyond.buffer.text, "aZ");
    EXPECT_EQ(beyond.buffer.cursor, 2u);

    Fixture partly;
    partly.buffer = {"ab", 2};
    partly.trigger();
    partly.blocks.clear();
    partly.buffer.text.resize(4);  // "ab[." : two placeholder bytes left
    partly.buffer.cursor = 4;
    partly.read.set_value("Z");
    partly.poll();
    EXPECT_EQ(partly.buffer.text, "abZ");
    EXPECT_EQ(partly.buffer.cursor, 3u);
}

TEST(Paste, OnlyPastesOverTheThresholdGetASummaryBlock) {
    for (std::size_t size : {paste_summary_threshold, paste_summary_threshold + 1}) {
        Fixture f;
        f.trigger();
        f.read.set_value(std::string(size, 'w'));
        f.poll();
        EXPECT_EQ(f.buffer.text.size(), size);
        if (size > paste_summary_threshold) {
            ASSERT_EQ(f.blocks.size(), 1u);
            EXPECT_EQ(f.blocks[0].start, 0u);
            EXPECT_EQ(f.blocks[0].length, size);
            EXPECT_NE(f.blocks[0].label, loading_label);
        } else {
            EXPECT_TRUE(f.blocks.empty());
        }
    }
}

TEST(Paste, FailedReadKeepsThePlaceholderAsText) {
    Fixture f;
    f.buffer = {"a", 1};
    f.trigger();
    f.poll();
    f.read.set_exception(std::make_exception_ptr(std::runtime_error("tool failed")));
    f.poll();
    EXPECT_FALSE(f.paste.active);
    EXPECT_EQ(f.buffer.text, "a[...]");
    EXPECT_TRUE(f.blocks.empty());
    EXPECT_EQ(f.last_activity, Clock::time_point{});  // a failure is no activity
}

TEST(Paste, DeletingTheLoadingBlockCancelsTheRead) {
    Fixture f;
    f.buffer = {"ab ", 3};
    f.trigger();
    f.poll();  // loading block shown
    delete_word_before(f.buffer, f.blocks);
    ASSERT_TRUE(f.blocks.empty());
    EXPECT_EQ(f.buffer.text, "ab ");
    insert_text(f.buffer, f.blocks, "z");

    f.poll();  // still running: no new loading block
    EXPECT_TRUE(f.paste.active);
    EXPECT_TRUE(f.blocks.empty());

    f.read.set_value("PASTED");
    f.poll();
    EXPECT_FALSE(f.paste.active);
    EXPECT_EQ(f.buffer.text, "ab z");
    EXPECT_EQ(f.buffer.cursor, 4u);
    EXPECT_TRUE(f.blocks.empty());
    EXPECT_EQ(f.last_activity, Clock::time_point{});
}

TEST(Paste, ResultReadyBeforeTheFirstTurnNeverShowsLoading) {
    Fixture f;
    f.buffer = {"", 0};
    f.trigger();
    f.read.set_value("fast");
    f.poll();
    EXPECT_EQ(f.buffer.text, "fast");
    EXPECT_TRUE(f.blocks.empty());
}

TEST(Paste, FindLoadingBlockByLabel) {
    Blocks blocks;
    EXPECT_FALSE(find_loading_block(blocks).found);
    add_block(blocks, 0, 3, "other");
    add_block(blocks, 5, 5, std::string(loading_label));
    const BlockLookup found = find_loading_block(blocks);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.index, 1u);
}

}  // namespace
