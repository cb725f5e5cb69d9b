/*
 * Tests the global and task memory emulation: fixed and moveable blocks, locking, resizing, the
 * live-block check and the counters of live blocks and refused frees. A fixed handle is its own
 * data pointer, while a moveable handle must be locked to reach its data. Freeing returns null on
 * success and returns the handle itself when it is not a live block.
 */
#include "platform/console/runtime/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pw::rt {

using namespace pw::com;
namespace {

TEST(RtGlobalMemory, FixedAndMoveableBlocks) {
    size_t live = GlobalLiveCount();
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
    HGLOBAL moveable = GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, 20);
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(moveable, nullptr);
    EXPECT_EQ(GlobalLiveCount(), live + 2);

    EXPECT_EQ(GlobalLock(fixed), static_cast<void*>(fixed)); // a fixed handle is its data
    GlobalUnlock(fixed);
    auto* data = static_cast<uint8_t*>(GlobalLock(moveable));
    ASSERT_NE(data, nullptr);
    // A moveable handle is distinct from its data, so code must lock it rather than cast it.
    EXPECT_NE(static_cast<void*>(data), static_cast<void*>(moveable));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(data[i], 0) << "zero-filled";
    EXPECT_EQ(GlobalUnlock(moveable), FALSE); // count back to 0
    EXPECT_EQ(GlobalSize(moveable), 20u);

    EXPECT_EQ(GlobalReAlloc(fixed, 100, GMEM_MOVEABLE), nullptr) << "a fixed block does not move";
    // Resizing a moveable block keeps the same handle.
    EXPECT_EQ(GlobalReAlloc(moveable, 40, GMEM_MOVEABLE), moveable);
    EXPECT_EQ(GlobalSize(moveable), 40u);

    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalFree(moveable), nullptr);
    EXPECT_EQ(GlobalLiveCount(), live);
}

TEST(RtGlobalMemory, LiveCheck) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    int onStack = 0;
    struct Case {
        const char* label;
        HGLOBAL handle;
        SIZE_T minSize;
        bool want;
    };
    // Only the exact start of a live block whose size is at least minSize passes; an interior
    // address, a stack address and null all fail.
    const Case cases[] = {
        {"live, exact size", block, 16, true},
        {"live, smaller need", block, 4, true},
        {"too small", block, 17, false},
        {"foreign address", reinterpret_cast<HGLOBAL>(&onStack), 1, false},
        {"inside a block", reinterpret_cast<HGLOBAL>(reinterpret_cast<char*>(block) + 1), 1, false},
        {"null", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GlobalIsLive(c.handle, c.minSize), c.want);
    }
    GlobalFree(block);
    EXPECT_FALSE(GlobalIsLive(block, 1)) << "freed";
}

TEST(RtGlobalMemory, BadFreeRefusedAndCounted) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_EQ(GlobalFree(block), nullptr);
    size_t bad = GlobalBadFreeCount();
    // The second free and the stack address each return their own handle and add one to the
    // bad-free count.
    EXPECT_EQ(GlobalFree(block), block) << "a second free is refused";
    int onStack = 0;
    HGLOBAL foreign = reinterpret_cast<HGLOBAL>(&onStack);
    EXPECT_EQ(GlobalFree(foreign), foreign);
    EXPECT_EQ(GlobalBadFreeCount(), bad + 2);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
}

TEST(RtGlobalMemory, TaskMemoryCounted) {
    size_t live = TaskMemLiveCount();
    void* a = CoTaskMemAlloc(10);
    // A zero-byte request still yields a non-null block that counts as live.
    void* b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(TaskMemLiveCount(), live + 2);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    // Freeing null leaves the live count unchanged.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(TaskMemLiveCount(), live);

    size_t bad = TaskMemBadFreeCount();
    int onStack = 0;
    CoTaskMemFree(&onStack);
    EXPECT_EQ(TaskMemBadFreeCount(), bad + 1);
}

} // namespace
} // namespace pw::rt
