#include <cstring>

#include <gtest/gtest.h>

#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"

namespace {

using pc::testing::RunTestProgram;

uint64_t NotFromTheHeap = 0;

class HeapTest : public ::testing::Test {
protected:
    HeapTest() { pc::HeapInit(1000); }
    pc::testing::TestMachine machine_;
};

TEST_F(HeapTest, BlocksAreCountedInEightByteUnits) {
    struct Case {
        uint32_t size;
        uint32_t taken;
    };
    for (const Case c : {Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{45, 48}, Case{0, 0}}) {
        void* block = pc::HeapAlloc(c.size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xAA, c.size);
        EXPECT_EQ(pc::HeapFreeTotal(), 1000 - c.taken) << c.size;
        pc::HeapFree(block, c.size);
        EXPECT_EQ(pc::HeapFreeTotal(), 1000u) << c.size;
    }
}

TEST_F(HeapTest, TryAllocFailsWithoutTakingAnything) {
    void* big = pc::HeapTryAlloc(992);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pc::HeapTryAlloc(9), nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), 8u);
    void* last = pc::HeapTryAlloc(8);
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), 0u);
    EXPECT_EQ(pc::HeapTryAlloc(1), nullptr);
    pc::HeapFree(nullptr, 8);  // ignored
    pc::HeapFree(last, 8);
    pc::HeapFree(big, 992);
    EXPECT_EQ(pc::HeapFreeTotal(), 1000u);
}

TEST_F(HeapTest, HasRoomCountsBlocksAsTheHeapTakesThem) {
    EXPECT_TRUE(pc::HeapHasRoom(45, 20));   // 20 x 48 = 960
    EXPECT_FALSE(pc::HeapHasRoom(45, 21));  // 1008, though 21 x 45 would fit
    void* block = pc::HeapAlloc(960);
    EXPECT_TRUE(pc::HeapHasRoom(40, 1));
    EXPECT_FALSE(pc::HeapHasRoom(41, 1));
    EXPECT_EQ(pc::HeapFreeTotal(), 40u);  // asking takes nothing
    pc::HeapFree(block, 960);
}

TEST_F(HeapTest, ExhaustionIsRunError203) {
    EXPECT_EQ(RunTestProgram({"door"}, [] {
                  for (;;) pc::HeapAlloc(100);
              }),
              pc::kErrHeapOverflow);
    EXPECT_EQ(pc::testing::ScreenRowText(1).substr(0, 31), "Runtime error 203 heap overflow");
    // A new heap starts empty; the blocks of the ended program are gone.
    pc::HeapInit(500);
    EXPECT_EQ(pc::HeapFreeTotal(), 500u);
}

TEST_F(HeapTest, FreeingWhatWasNotAllocatedIsRunError204) {
    EXPECT_EQ(RunTestProgram({"door"}, [] {
                  void* block = pc::HeapAlloc(16);
                  pc::HeapFree(block, 24);
              }),
              204);
    EXPECT_EQ(RunTestProgram({"door"}, [] { pc::HeapFree(&NotFromTheHeap, 8); }), 204);
}

}  // namespace
