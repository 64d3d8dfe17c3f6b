#include "input/features/print_above.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using input::kPrintQueueLimit;
using input::PrintAboveSlot;
using input::queue_print_above;
using input::Queued;

// Text that comes soon after a take waits, and goes with what follows it;
// text after a quiet spell is taken at once.
TEST(PrintAbove, TextSoonAfterATakeIsGatheredWithWhatFollows) {
    PrintAboveSlot slot;
    std::string out;
    EXPECT_EQ(slot.due_ms(), -1);
    ASSERT_EQ(queue_print_above("one ", nullptr), Queued::Taken);
    EXPECT_EQ(slot.due_ms(), 0);
    ASSERT_TRUE(slot.take(out));
    EXPECT_EQ(out, "one ");

    ASSERT_EQ(queue_print_above("two ", nullptr), Queued::Taken);
    ASSERT_EQ(queue_print_above("three", nullptr), Queued::Taken);
    EXPECT_FALSE(slot.take(out));
    const int due = slot.due_ms();
    EXPECT_GT(due, 0);
    EXPECT_LE(due, PrintAboveSlot::kGatherTime.count());
    std::this_thread::sleep_for(PrintAboveSlot::kGatherTime + std::chrono::milliseconds(1));
    EXPECT_EQ(slot.due_ms(), 0);
    ASSERT_TRUE(slot.take(out));
    EXPECT_EQ(out, "two three");

    std::this_thread::sleep_for(PrintAboveSlot::kGatherTime + std::chrono::milliseconds(1));
    ASSERT_EQ(queue_print_above("\n", nullptr), Queued::Taken);
    ASSERT_TRUE(slot.take(out));
    EXPECT_EQ(out, "\n");
    // The last take before the frame is left takes whatever is queued.
    ASSERT_EQ(queue_print_above("last\n", nullptr), Queued::Taken);
    ASSERT_TRUE(slot.close(out));
    EXPECT_EQ(out, "last\n");
}

// Past the bound a caller that may not wait gets Full, one that waits is
// let in once the run takes the queue, or told Interrupted when its check
// says stop; a text longer than the bound goes in alone. Text counted as
// dropped is noted, after an open line on a line of its own.
TEST(PrintAbove, TheQueueIsBounded) {
    std::string out;
    {
        PrintAboveSlot slot;
        const std::string big(kPrintQueueLimit - 10, 'x');
        ASSERT_EQ(queue_print_above(big, nullptr), Queued::Taken);
        ASSERT_EQ(queue_print_above("0123456789", nullptr), Queued::Taken);
        EXPECT_EQ(queue_print_above("y", nullptr), Queued::Full);

        int checks = 0;
        const std::function<bool()> give_up = [&] { return ++checks < 2; };
        EXPECT_EQ(queue_print_above("y", &give_up), Queued::Interrupted);
        EXPECT_EQ(checks, 2);

        const std::function<bool()> go_on = [] { return true; };
        std::thread taker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            slot.take(out);
        });
        EXPECT_EQ(queue_print_above("late", &go_on), Queued::Taken);
        taker.join();
        EXPECT_EQ(out.size(), kPrintQueueLimit);
        ASSERT_TRUE(slot.close(out));
        EXPECT_EQ(out, "late");
    }
    PrintAboveSlot slot;
    ASSERT_EQ(queue_print_above(std::string(kPrintQueueLimit + 1, 'z'), nullptr), Queued::Taken);
    ASSERT_TRUE(slot.take(out));
    EXPECT_EQ(out.size(), kPrintQueueLimit + 1);

    ASSERT_EQ(queue_print_above("open", nullptr), Queued::Taken);
    input::count_dropped_print(1234);
    ASSERT_EQ(queue_print_above("after\n", nullptr), Queued::Taken);
    ASSERT_TRUE(slot.close(out));
    EXPECT_EQ(out,
              "open\n[1234 bytes of printed text dropped: the terminal took no output]\n"
              "after\n");
}

TEST(PrintAbove, NoRunNoQueue) {
    EXPECT_EQ(queue_print_above("text", nullptr), Queued::NoRun);
    {
        PrintAboveSlot slot;
        std::string out;
        ASSERT_EQ(queue_print_above("text", nullptr), Queued::Taken);
        ASSERT_TRUE(slot.close(out));
    }
    EXPECT_EQ(queue_print_above("text", nullptr), Queued::NoRun);
}

}  // namespace
