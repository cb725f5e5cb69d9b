#include "platform/console/comserver/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pw::com {
namespace {

std::string ReadAll(IStream* stream, ULONG size, HRESULT* hr = nullptr) {
    std::string data(size, '\0');
    ULONG read = 0;
    HRESULT result = stream->Read(data.data(), size, &read);
    if (hr)
        *hr = result;
    data.resize(read);
    return data;
}

TEST(ComServerStreams, MemoryStreamGrowsAndSeeks) {
    auto* stream = new TMemoryStream("abc");
    ComPtr<IStream> hold(stream);
    ULONG written = 0;
    ULARGE_INTEGER position = 0;

    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(stream->Write("defg", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(stream->Bytes(), "abcdefg");

    // A read that reaches the end answers S_FALSE with what there was.
    ASSERT_EQ(stream->Seek(-3, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 4u);
    HRESULT hr = S_OK;
    EXPECT_EQ(ReadAll(stream, 10, &hr), "efg");
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(ReadAll(stream, 1, &hr), "");

    // Past the end, a write leaves zeros in the gap; before the start is refused.
    ASSERT_EQ(stream->Seek(9, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("!", 1, nullptr), S_OK);
    EXPECT_EQ(stream->Bytes(), std::string("abcdefg\0\0!", 10));
    EXPECT_EQ(stream->Seek(-11, STREAM_SEEK_END, &position), E_INVALIDARG);
    EXPECT_EQ(stream->Seek(INT64_MAX, STREAM_SEEK_CUR, &position), E_INVALIDARG);
    EXPECT_EQ(stream->Seek(0, 7, &position), E_INVALIDARG);
    EXPECT_EQ(stream->Position(), 10u);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 10u);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stream->Read(nullptr, 1, nullptr), E_POINTER);
}

TEST(ComServerStreams, LimitedStreamGivesShortCountsAndItsResult) {
    auto* stream = new TLimitedStream("0123456789", 6, 3, E_FAIL);
    ComPtr<IStream> hold(stream);
    HRESULT hr = S_OK;

    // The read budget spans calls; the result is the chosen one whatever the count.
    EXPECT_EQ(ReadAll(stream, 4, &hr), "0123");
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(ReadAll(stream, 4, &hr), "45");
    EXPECT_EQ(ReadAll(stream, 4, &hr), "");

    ULONG written = 0;
    EXPECT_EQ(stream->Write("abcd", 4, &written), E_FAIL);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(stream->Write("e", 1, &written), E_FAIL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream->Bytes(), "012345abc9");

    // With a succeeding result only the counts tell a short transfer.
    auto* quiet = new TLimitedStream("xy", 1, 0);
    ComPtr<IStream> holdQuiet(quiet);
    EXPECT_EQ(ReadAll(quiet, 2, &hr), "x");
    EXPECT_EQ(hr, S_OK);
}

} // namespace
} // namespace pw::com
