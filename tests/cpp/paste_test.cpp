// Tests of settling a background clipboard read into the edit buffer. The
// read is stood in for by a promise, so no clipboard tool runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/document/buffer.h"
#include "input/features/paste.h"
#include "input/text/text.h"

namespace {

using namespace input;
using Clock = std::chrono::steady_clock;

// One editor's paste state with a read whose result the test delivers.
struct Fixture {
    EditBuffer buffer;
    PendingPaste paste;
    std::promise<std::string> read;
    Clock::time_point last_activity = Clock::time_point{};

    const Blocks& blocks() const { return buffer.blocks(); }
    // The paste key: the placeholder at the cursor, and the read pending.
    void trigger() {
        const std::optional<PasteRange> range = paste_key_trigger(buffer, paste.active());
        ASSERT_TRUE(range);
        start_paste(paste, *range, read.get_future());
    }
    void poll() { poll_pending_paste(paste, buffer, last_activity); }
};

// A buffer holding `text` typed key by key, the cursor at its end.
EditBuffer typed(std::string_view text) {
    EditBuffer buffer;
    for (char c : text) buffer.type(std::string_view(&c, 1));
    return buffer;
}

TEST(Paste, LoadingBlockCoversThePlaceholderAndFollowsEdits) {
    Fixture f;
    f.buffer = EditBuffer{"ab", 2};
    f.trigger();
    f.poll();
    ASSERT_EQ(f.blocks().size(), 1u);
    EXPECT_EQ(f.blocks()[0].label, loading_label);
    EXPECT_EQ(f.blocks()[0].start, 2u);
    EXPECT_EQ(f.blocks()[0].length, 5u);

    f.buffer.move_text_start();
    f.buffer.insert("12");
    f.poll();
    EXPECT_TRUE(f.paste.active());
    EXPECT_EQ(f.paste.range.start, 4u);
    ASSERT_EQ(f.blocks().size(), 1u);

    f.read.set_value("XY");
    f.poll();
    EXPECT_FALSE(f.paste.active());
    EXPECT_EQ(f.buffer.text(), "12abXY");
    EXPECT_EQ(f.buffer.cursor(), 2u);  // before the placeholder: unchanged
    EXPECT_TRUE(f.blocks().empty());
    EXPECT_NE(f.last_activity, Clock::time_point{});
}

TEST(Paste, TextReplacesPlaceholderWithLineEndsNormalised) {
    Fixture f;
    f.buffer = EditBuffer{"xy", 1};
    f.trigger();
    f.read.set_value("a\r\nb\rc\n");
    f.poll();
    EXPECT_EQ(f.buffer.text(), "xa\nb\nc\ny");
    EXPECT_EQ(f.buffer.cursor(), 7u);  // right after the pasted text
}

TEST(Paste, CursorAndBlocksAfterThePlaceholderShift) {
    Fixture f;
    f.buffer = EditBuffer{"", 0};
    f.trigger();
    f.poll();
    f.buffer.insert("tail");            // typed while loading
    f.buffer.add_block(7, 2, "label");  // over "il"
    f.read.set_value("PASTE!!");
    f.poll();
    EXPECT_EQ(f.buffer.text(), "PASTE!!tail");
    EXPECT_EQ(f.buffer.cursor(), 11u);
    ASSERT_EQ(f.blocks().size(), 1u);
    EXPECT_EQ(f.blocks()[0].start, 9u);
    EXPECT_EQ(f.blocks()[0].length, 2u);
}

TEST(Paste, RangeClampedToAShortenedText) {
    Fixture beyond;
    beyond.buffer = EditBuffer{"abc", 3};
    beyond.trigger();
    beyond.buffer = EditBuffer{"a", 1};  // the text shrank under the placeholder
    beyond.read.set_value("Z");
    beyond.poll();
    EXPECT_EQ(beyond.buffer.text(), "aZ");
    EXPECT_EQ(beyond.buffer.cursor(), 2u);

    Fixture partly;
    partly.buffer = EditBuffer{"ab", 2};
    partly.trigger();
    partly.buffer = EditBuffer{"ab[.", 4};  // two placeholder bytes left
    partly.read.set_value("Z");
    partly.poll();
    EXPECT_EQ(partly.buffer.text(), "abZ");
    EXPECT_EQ(partly.buffer.cursor(), 3u);
}

TEST(Paste, OnlyPastesOverTheThresholdGetASummaryBlock) {
    for (std::size_t size : {paste_summary_threshold, paste_summary_threshold + 1}) {
        Fixture f;
        f.trigger();
        f.read.set_value(std::string(size, 'w'));
        f.poll();
        EXPECT_EQ(f.buffer.text().size(), size);
        if (size > paste_summary_threshold) {
            ASSERT_EQ(f.blocks().size(), 1u);
            EXPECT_EQ(f.blocks()[0].start, 0u);
            EXPECT_EQ(f.blocks()[0].length, size);
            EXPECT_NE(f.blocks()[0].label, loading_label);
        } else {
            EXPECT_TRUE(f.blocks().empty());
        }
    }
}

TEST(Paste, FailedReadKeepsThePlaceholderAsText) {
    Fixture f;
    f.buffer = EditBuffer{"a", 1};
    f.trigger();
    f.poll();
    f.read.set_exception(std::make_exception_ptr(std::runtime_error("tool failed")));
    f.poll();
    EXPECT_FALSE(f.paste.active());
    EXPECT_EQ(f.buffer.text(), "a[...]");
    EXPECT_TRUE(f.blocks().empty());
    EXPECT_EQ(f.last_activity, Clock::time_point{});  // a failure is no activity
}

TEST(Paste, DeletingTheLoadingBlockCancelsTheRead) {
    Fixture f;
    f.buffer = EditBuffer{"ab ", 3};
    f.trigger();
    f.poll();  // loading block shown
    f.buffer.delete_word_before();
    ASSERT_TRUE(f.blocks().empty());
    EXPECT_EQ(f.buffer.text(), "ab ");
    f.buffer.insert("z");

    f.poll();  // still running: no new loading block
    EXPECT_TRUE(f.paste.active());
    EXPECT_TRUE(f.blocks().empty());

    f.read.set_value("PASTED");
    f.poll();
    EXPECT_FALSE(f.paste.active());
    EXPECT_EQ(f.buffer.text(), "ab z");
    EXPECT_EQ(f.buffer.cursor(), 4u);
    EXPECT_TRUE(f.blocks().empty());
    EXPECT_EQ(f.last_activity, Clock::time_point{});
}

TEST(Paste, ResultReadyBeforeTheFirstTurnNeverShowsLoading) {
    Fixture f;
    f.buffer = EditBuffer{"", 0};
    f.trigger();
    f.read.set_value("fast");
    f.poll();
    EXPECT_EQ(f.buffer.text(), "fast");
    EXPECT_TRUE(f.blocks().empty());
}

TEST(Paste, TheLoadingBlockIsKnownByItsFlagNotItsLabel) {
    EditBuffer buffer{"0123456789ab", 0};
    EXPECT_FALSE(buffer.loading_block());
    buffer.add_block(0, 3, std::string(loading_label));  // a paste that reads like the label
    buffer.add_block(5, 5, "[...]", true);
    EXPECT_EQ(buffer.loading_block(), std::optional<std::size_t>(1));
}

TEST(Paste, TriggersRefuseASecondReadAndBlockBytes) {
    Fixture f;
    f.buffer = EditBuffer{"a", 1};
    f.trigger();
    EXPECT_FALSE(paste_key_trigger(f.buffer, f.paste.active()));  // a read is pending
    EXPECT_EQ(f.buffer.text(), "a[...]");

    const EditBuffer line = typed("see /clip ");
    const std::optional<PasteRange> range = clip_command_trigger(line, 9, false);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, 4u);
    EXPECT_EQ(range->length, 5u);
    EXPECT_FALSE(clip_command_trigger(line, 9, f.paste.active()));
    EXPECT_FALSE(clip_command_at_cursor(typed("see /clip"), f.paste.active()));
    // A long paste ending in "/cli" and a typed "p": the command would take
    // bytes of the paste block.
    EditBuffer glued{"xx/cli", 6, {{0, 6, "[paste]"}}};
    glued.type("p");
    EXPECT_FALSE(clip_command_at_cursor(glued, false));
    glued.type(" ");
    EXPECT_FALSE(clip_command_trigger(glued, 7, false));
}

// "/clip" starts a read only as a complete word of its own: once a blank is
// typed after it (or a submit key comes right after it), never inside a word
// that merely begins with it, nor glued to what comes before.
TEST(Paste, ClipCommandOnlyAsACompleteWordOfItsOwn) {
    struct Case {
        std::string before;  // the text before the typed keys, cursor at its end
        std::string typed;   // what the typed keys inserted
        std::optional<std::size_t> start;
    };
    const std::vector<Case> cases = {
        {"/clip", " ", 0},
        {"see /clip", " ", 4},
        {"one\n/clip", "\n", 4},
        {"tab\t/clip", "\t", 4},
        {"", "see /clip ok", 4},  // typed in one go
        {"", "a /clip b /clip ", 2},
        {"/clip", "b", std::nullopt},  // the word goes on
        {"/clipboard", " ", std::nullopt},
        {"see /clipboard is", " ", std::nullopt},
        {"see https://example.com/clip", " ", std::nullopt},
        {"x/clip", " ", std::nullopt},
        {"dir//clip", " ", std::nullopt},
        {"\xC3\xA9/clip", " ", std::nullopt},
        {"/clip ", "x", std::nullopt},  // the blank came before: already handled
    };
    for (const Case& c : cases) {
        const std::string text = c.before + c.typed;
        EditBuffer buffer = typed(c.before);
        buffer.type(c.typed);
        const std::optional<PasteRange> range =
            clip_command_trigger(buffer, c.before.size(), false);
        EXPECT_EQ(range.has_value(), c.start.has_value()) << text;
        if (range && c.start) {
            EXPECT_EQ(range->start, *c.start) << text;
            EXPECT_EQ(range->length, 5u) << text;
        }
    }
    // The submit keys complete the word before the cursor.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> at_cursor = {
        {"/clip", 0},
        {"see /clip", 4},
        {"see /clipboard", std::nullopt},
        {"x/clip", std::nullopt},
        {"/clip ", std::nullopt},
    };
    for (const auto& [text, start] : at_cursor) {
        const std::optional<PasteRange> range = clip_command_at_cursor(typed(text), false);
        EXPECT_EQ(range.has_value(), start.has_value()) << text;
        if (range && start) {
            EXPECT_EQ(range->start, *start) << text;
        }
    }
}

// A terminal paste is one edit at the cursor, with the line ends and the
// summary block of a clipboard paste of the same text.
TEST(Paste, TerminalPasteIsOneEditLikeAClipboardPaste) {
    for (const std::string& pasted :
         {std::string("a\r\nb\rc\td\x01"), std::string(200, 'x') + "\r\n" + "end",
          std::string(paste_summary_threshold, 'y'), std::string("/clip")}) {
        EditBuffer buffer{"<>", 1, {}};
        buffer.take_changed_from();
        terminal_paste(buffer, pasted);

        Fixture clip;
        clip.buffer = EditBuffer{"<>", 1};
        clip.trigger();
        clip.read.set_value(pasted);
        clip.poll();

        EXPECT_EQ(buffer.text(), clip.buffer.text());
        EXPECT_EQ(buffer.text(), std::string("<").append(normalise_line_ends(pasted)).append(">"));
        EXPECT_EQ(buffer.cursor(), buffer.text().size() - 1);
        EXPECT_EQ(buffer.take_changed_from(), 1u);
        ASSERT_EQ(buffer.blocks().size(), clip.blocks().size());
        if (!buffer.blocks().empty()) {
            EXPECT_GT(buffer.text().size() - 2, paste_summary_threshold);
            EXPECT_EQ(buffer.blocks()[0].start, 1u);
            EXPECT_EQ(buffer.blocks()[0].length, buffer.text().size() - 2);
            EXPECT_EQ(buffer.blocks()[0].label, clip.blocks()[0].label);
            EXPECT_FALSE(buffer.blocks()[0].loading);
        }
    }
}

TEST(Paste, LineEndsNormalised) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\r", "\n"},
        {"\r\n", "\n"},
        {"\n\r", "\n\n"},
        {"\r\r\n\n", "\n\n\n"},
        {"a\rb\r\nc\n", "a\nb\nc\n"},
        {"no breaks", "no breaks"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalise_line_ends(in), want) << in;
}

}  // namespace
