// Take files a crash cut get a header for every whole frame they hold; every
// other file in "recordings" is left byte for byte as it was.

#include "capture_rig.hpp"

#include "korvanel/audio_recording/take_file.hpp"
#include "korvanel/audio_recording/take_file_repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvanel::audio_recording {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t chunk_at(const Bytes& bytes, const char* id) {
    const auto found = std::search(bytes.begin(), bytes.end(), id, id + 4);
    return static_cast<std::size_t>(found - bytes.begin());
}

// A stereo take of `frames` ramp frames written whole by libsndfile, as takes are.
Bytes finished_take(const std::filesystem::path& folder, std::uint64_t frames, int format = SF_FORMAT_FLOAT) {
    const auto path = folder / "whole.wav";
    SF_INFO info{};
    info.samplerate = 48'000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return {};
    const std::vector<float> samples = testing::ramp(0, frames, 2);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    Bytes bytes = read_bytes(path);
    std::filesystem::remove(path);
    return bytes;
}

// The same file as a crash leaves it: its header as of a checkpoint at
// `header_frames` (none: as first written, before any checkpoint), and
// `tail` bytes of a frame begun after the last whole one.
Bytes cut(Bytes bytes, std::optional<std::uint32_t> header_frames, std::size_t tail) {
    const std::size_t data = chunk_at(bytes, "data");
    const std::size_t fact = chunk_at(bytes, "fact");
    const std::uint32_t data_bytes = header_frames.value_or(0) * 8;
    // The RIFF size counts from after itself to the end of the checkpointed samples.
    put_le32(bytes, 4, header_frames ? static_cast<std::uint32_t>(data + data_bytes) : 8);
    put_le32(bytes, data + 4, data_bytes);
    if (fact < bytes.size()) put_le32(bytes, fact + 8, header_frames.value_or(0));
    bytes.insert(bytes.end(), tail, std::uint8_t{0x5A});
    return bytes;
}

// The same file with a chunk of `body` bytes (and its pad byte when odd)
// after its samples, counted in the RIFF size or not.
Bytes with_chunk_after(Bytes bytes, const char* id, std::size_t body, bool counted) {
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), id, id + 4);
    bytes.resize(bytes.size() + 4 + body + (body & 1U), std::uint8_t{0});
    put_le32(bytes, at + 4, static_cast<std::uint32_t>(body));
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), body, std::uint8_t{'t'});
    if (counted) put_le32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    return bytes;
}

// The same file with an odd-sized chunk, and its pad byte, before its data chunk.
Bytes with_chunk_before_data(Bytes bytes) {
    const Bytes chunk{'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', '!', 0};
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(chunk_at(bytes, "data")), chunk.begin(), chunk.end());
    put_le32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    return bytes;
}

Bytes with_sizes(Bytes bytes, std::uint32_t riff, std::uint32_t data) {
    put_le32(bytes, 4, riff);
    put_le32(bytes, chunk_at(bytes, "data") + 4, data);
    return bytes;
}

TEST(TakeFileRepair, ACutTakeReadsToItsLastWholeFrameAndOtherFilesStayAsTheyWere) {
    testing::CaptureRig rig;
    const auto recordings = rig.recordings();
    std::filesystem::create_directories(recordings);
    const Bytes whole = finished_take(recordings, 1'500);
    ASSERT_FALSE(whole.empty());
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint64_t> repaired_frames; // none: left as it was
        std::uint64_t header_frames = 0;
    };
    Bytes claims_more = whole;
    put_le32(claims_more, chunk_at(claims_more, "data") + 4, 2'000 * 8);
    put_le32(claims_more, 4, static_cast<std::uint32_t>(whole.size() + 500 * 8 - 8));
    Bytes integers = finished_take(recordings, 1'500, SF_FORMAT_PCM_32);
    integers = cut(std::move(integers), 1'000, 0);
    // No samples: the data chunk ends the header, counted by the RIFF size.
    const Bytes empty_data = with_sizes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                               chunk_at(whole, "data") + 8)),
                                        static_cast<std::uint32_t>(chunk_at(whole, "data")), 0);
    const Case cases[] = {
        {"checkpointed.wav", cut(whole, 1'000, 0), 1'500, 1'000},
        {"partial-frame.WAV", cut(whole, 1'000, 5), 1'500, 1'000},
        {"never-checkpointed.wav", cut(whole, std::nullopt, 3), 1'500, 0},
        {"sizes-unknown.wav", with_sizes(whole, 0xFFFF'FFFFU, 0xFFFF'FFFFU), 1'500, 0},
        {"sizes-zero.wav", with_sizes(whole, 0, 0), 1'500, 0},
        {"odd-chunk-before-data.wav", cut(with_chunk_before_data(whole), 700, 0), 1'500, 700},
        {"finished.wav", whole, std::nullopt},
        {"claims-more.wav", claims_more, std::nullopt},
        {"integers.wav", integers, std::nullopt},
        {"cut-but-no-wav.raw", cut(whole, 1'000, 0), std::nullopt},
        {"words.wav", Bytes{'R', 'I', 'F', 'F', 'x'}, std::nullopt},
        // Bytes after a finished data chunk are never samples, whatever the RIFF size says.
        {"list-after-data.wav", with_chunk_after(whole, "LIST", 792, false), std::nullopt},
        {"list-after-data-counted.wav", with_chunk_after(whole, "LIST", 792, true), std::nullopt},
        {"odd-junk-after-data.wav", with_chunk_after(whole, "JUNK", 7, false), std::nullopt},
        {"junk-after-empty-data.wav", with_chunk_after(empty_data, "junk", 40, false), std::nullopt},
        {"riff-size-wrong-data-size-right.wav", with_sizes(whole, 36, 1'500 * 8), std::nullopt},
        {"riff-size-past-the-data.wav",
         with_sizes(cut(whole, 1'000, 0), static_cast<std::uint32_t>(whole.size()), 1'000 * 8), std::nullopt},
    };
    for (const Case& c : cases) write_bytes(recordings / c.name, c.bytes);
    std::filesystem::create_symlink(recordings / "checkpointed.wav", recordings / "link.wav");

    ::testing::internal::CaptureStderr();
    std::vector<RepairedTake> repaired = repair_cut_takes(rig.folder.path());
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::ranges::sort(repaired, {}, &RepairedTake::path);
    std::vector<RepairedTake> expected;
    for (const Case& c : cases) {
        const auto path = recordings / c.name;
        if (!c.repaired_frames) {
            EXPECT_EQ(read_bytes(path), c.bytes) << c.name << " is left as it was";
            EXPECT_EQ(log.find(path.string()), std::string::npos) << log;
            continue;
        }
        expected.push_back({path, c.header_frames, *c.repaired_frames});
        const auto wav = testing::read_wav(path);
        EXPECT_EQ(wav.frames, static_cast<std::int64_t>(*c.repaired_frames)) << c.name;
        EXPECT_EQ(wav.samples, testing::ramp(0, *c.repaired_frames, 2)) << c.name;
        EXPECT_EQ(std::filesystem::file_size(path), chunk_at(c.bytes, "data") + 8 + *c.repaired_frames * 8)
            << c.name << ": a partial frame goes";
        const std::string line = "[audio-capture] repaired take cut by a crash: " + path.string() + " frames=1500 (header had " +
                                 std::to_string(c.header_frames) + ")\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    std::ranges::sort(expected, {}, &RepairedTake::path);
    EXPECT_EQ(repaired, expected);

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(repair_cut_takes(rig.folder.path()).empty()) << "a repaired take needs no second repair";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A take still being written has samples past its checkpoint by design; its
// writer's lock keeps the repair of another starting instance off it.
TEST(TakeFileRepair, LeavesATakeBeingWrittenAlone) {
    testing::CaptureRig rig;
    auto take = TakeWavFile::create(rig.folder.path(), "busy", 1, 2, 48'000);
    ASSERT_TRUE(take) << take.error().display();
    ASSERT_TRUE(take->append(testing::ramp(0, 1'000, 2)));
    ASSERT_TRUE(take->checkpoint());
    ASSERT_TRUE(take->append(testing::ramp(1'000, 1'000, 2)));
    const Bytes before = read_bytes(take->path());
    ASSERT_EQ(before.size(), chunk_at(before, "data") + 8 + 2'000 * 8) << "the samples past the checkpoint are on disk";
    const auto repaired = repair_cut_take(take->path());
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(*repaired, std::nullopt);
    EXPECT_EQ(read_bytes(take->path()), before);
    take->discard();
}

} // namespace
} // namespace korvanel::audio_recording
