/*
 * Drives a byte stream built from a starting vector through seek, tell, read and write, and
 * compares result codes, out parameters, cursor and full contents. Reads and writes share one
 * cursor, so each step of the first test depends on where the step before left it. The other two
 * tests look at refusals, after which cursor and contents have to be what they were. A seek may go
 * far beyond the data; the length cap is applied when writing.
 */
#include "daw/plugin_vst3/host_byte_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using daw::plugin_vst3::HostByteStream;
using daw::plugin_vst3::make_vst_object;
namespace abi = daw::plugin_vst3::abi;

// Byte i holds i + 1, so a value names its own place: offset 4 holds 5. No byte is 0, which keeps
// this data apart from a zero-filled gap.
std::vector<std::uint8_t> ten_bytes() {
    std::vector<std::uint8_t> bytes(10);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

std::int64_t position_of(HostByteStream& stream) {
    // Starts at a position no test expects, so a tell that stores nothing cannot pass for an
    // answer.
    std::int64_t position = -1;
    EXPECT_EQ(stream.tell(&position), abi::kResultOk);
    return position;
}

TEST(HostByteStream, ReadsWhatIsLeftAndWritesPastTheEndWithAZeroFilledGap) {
    const auto bytes = ten_bytes();
    auto stream = make_vst_object<HostByteStream>(bytes);
    std::int64_t moved = -1;
    ASSERT_EQ(stream->seek(4, abi::kIBSeekSet, &moved), abi::kResultOk);
    EXPECT_EQ(moved, 4);

    std::uint8_t buffer[100] = {};
    abi::int32 read = -1;
    // From offset 4 only 10 - 4 = 6 bytes are left; a short read still succeeds and reports its
    // size.
    ASSERT_EQ(stream->read(buffer, 100, &read), abi::kResultOk);
    EXPECT_EQ(read, 6);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[5], 10);
    EXPECT_EQ(position_of(*stream), 10);
    ASSERT_EQ(stream->read(buffer, 100, &read), abi::kResultOk);
    EXPECT_EQ(read, 0) << "nothing is left at the end";

    // Seeking past the end is allowed. The write then ends at 20 + 2 = 22, and bytes 10 to 19
    // become the gap.
    ASSERT_EQ(stream->seek(20, abi::kIBSeekSet, nullptr), abi::kResultOk);
    std::uint8_t two[2] = {0xAA, 0xBB};
    abi::int32 written = -1;
    ASSERT_EQ(stream->write(two, 2, &written), abi::kResultOk);
    EXPECT_EQ(written, 2);
    const auto contents = stream->contents();
    ASSERT_EQ(contents.size(), 22u);
    EXPECT_TRUE(std::all_of(contents.begin() + 10, contents.begin() + 20, [](auto b) { return b == 0; }));
    EXPECT_EQ(contents[20], 0xAA);
    EXPECT_EQ(position_of(*stream), 22);

    // The end is now 22, so -2 lands on 20, and the relative step after it on 21.
    ASSERT_EQ(stream->seek(-2, abi::kIBSeekEnd, &moved), abi::kResultOk);
    EXPECT_EQ(moved, 20);
    ASSERT_EQ(stream->seek(1, abi::kIBSeekCur, &moved), abi::kResultOk);
    EXPECT_EQ(moved, 21);
}

TEST(HostByteStream, RefusesBadArgumentsWithoutMoving) {
    auto stream = make_vst_object<HostByteStream>(ten_bytes());
    std::uint8_t buffer[4];
    EXPECT_EQ(stream->seek(-1, abi::kIBSeekCur, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(stream->seek(0, 3, nullptr), abi::kInvalidArgument);
    // 10 plus the largest 64-bit value does not fit in the position type.
    EXPECT_EQ(stream->seek(std::numeric_limits<abi::int64>::max(), abi::kIBSeekEnd, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(stream->read(nullptr, 4, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(stream->read(buffer, -1, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(stream->write(nullptr, 4, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(stream->write(buffer, -1, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(stream->tell(nullptr), abi::kInvalidArgument);
    EXPECT_EQ(position_of(*stream), 0);
    EXPECT_EQ(stream->contents(), ten_bytes());
}

// A plug-in that seeks far away and writes would otherwise make the host
// allocate without bound or overflow the end position.
TEST(HostByteStream, RefusesWritesPastTheLengthCapAndChangesNothing) {
    struct Case {
        const char* what;
        abi::int64 position;
        abi::int32 size;
    };
    const Case cases[] = {
        {"one byte past the cap", HostByteStream::kMaxLength, 1},
        {"ending just past the cap", HostByteStream::kMaxLength - 3, 4},
        {"an end that overflows", std::numeric_limits<abi::int64>::max() - 1, 4},
        {"nothing, but far past the cap", std::numeric_limits<abi::int64>::max() / 2, 0},
    };
    std::uint8_t buffer[4] = {0x11, 0x11, 0x11, 0x11};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = make_vst_object<HostByteStream>(ten_bytes());
        ASSERT_EQ(stream->seek(c.position, abi::kIBSeekSet, nullptr), abi::kResultOk);
        // An odd start value shows that a refused write leaves the count alone.
        abi::int32 written = -7;
        EXPECT_EQ(stream->write(buffer, c.size, &written), abi::kResultFalse);
        EXPECT_EQ(written, -7);
        EXPECT_EQ(position_of(*stream), c.position);
        EXPECT_EQ(stream->contents(), ten_bytes());
    }
}

} // namespace
