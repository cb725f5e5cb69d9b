/*
 * Tests for IStream over global memory blocks, made by CreateStreamOnHGlobal, and for
 * ReleaseStgMedium. A null block makes the stream allocate one that can grow, while a given fixed
 * block keeps its size and refuses any write that would not fit whole. The deleteOnRelease flag
 * decides whether dropping the last reference frees the block, which GlobalLiveCount snapshots
 * verify.
 */
#include "platform/console/runtime/Streams.h"
#include "platform/console/runtime/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pw::rt {

using namespace pw::com;
namespace {

// The stream's size by Stat.
uint64_t StreamSize(IStream* stream) {
    // STATSTG_NONAME asks for no name, so there is nothing to free afterwards.
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize;
}

TEST(RtStreams, MoveableBlockGrows) {
    size_t live = GlobalLiveCount();
    ComPtr<IStream> stream;
    // With a null block the stream makes its own, and TRUE frees it with the stream.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("hello", 5, &written), S_OK);
    ASSERT_EQ(stream->Write(" world", 6, &written), S_OK);
    // written reports only the last write: 6 bytes.
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(StreamSize(stream.Get()), 11u);

    // Preset to 99 so the check below shows that Seek wrote the position.
    ULARGE_INTEGER position = 99;
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position, 0u);
    char buffer[32] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK)
        << "a short read tells by its count";
    EXPECT_EQ(std::string(buffer, read), "hello world");
    EXPECT_EQ(stream->Read(buffer, 1, &read), S_OK);
    EXPECT_EQ(read, 0u) << "at the end";

    // A negative absolute position is refused.
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, nullptr), E_INVALIDARG);
    // From the end: 11 - 5 = 6.
    ASSERT_EQ(stream->Seek(-5, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 6u);

    stream.Reset();
    EXPECT_EQ(GlobalLiveCount(), live) << "deleteOnRelease frees the block";
}

TEST(RtStreams, FullFixedBlockRefusesTheWholeWrite) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.Put()), S_OK);
    ULONG written = 99;
    EXPECT_EQ(stream->Write("abc", 3, &written), S_OK);
    // 3 + 4 = 7 bytes would not fit in 4, so the whole write is refused and written set to 0.
    EXPECT_EQ(stream->Write("defg", 4, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(std::memcmp(block, "abc\0", 4), 0) << "nothing of the refused write";
    // 3 + 1 = 4 fills the block exactly.
    EXPECT_EQ(stream->Write("d", 1, &written), S_OK) << "what fits still goes";
    EXPECT_EQ(StreamSize(stream.Get()), 4u);
    stream.Reset();
    // FALSE leaves the block live at its 4 bytes for the caller to free.
    EXPECT_TRUE(GlobalIsLive(block, 4)) << "not deleteOnRelease";
    GlobalFree(block);
}

TEST(RtStreams, UnknownBlockRefused) {
    int onStack = 0;
    IStream* stream = reinterpret_cast<IStream*>(&onStack);
    // The out pointer is preset to a non-null value, to show the refused call sets it to nullptr.
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(&onStack), FALSE, &stream),
              E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
}

TEST(RtStreams, ReleaseStgMedium) {
    size_t live = GlobalLiveCount();
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, 8);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(GlobalLiveCount(), live);
    EXPECT_EQ(medium.tymed, TYMED_NULL);
    EXPECT_EQ(medium.hGlobal, nullptr);

    medium.tymed = TYMED_ISTREAM;
    // The stream's own new block counts as one live block until the medium is released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &medium.pstm), S_OK);
    EXPECT_EQ(GlobalLiveCount(), live + 1);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(GlobalLiveCount(), live) << "the stream's last reference went";
    EXPECT_EQ(medium.pstm, nullptr);

    // A null medium is accepted.
    ReleaseStgMedium(nullptr);
}

} // namespace
} // namespace pw::rt
