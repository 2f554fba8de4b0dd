/*
 * Tests three readers of audio files: one reports rate and length, one returns the raw bytes for a
 * preview, and one reduces a range of frames to peaks. Most tests write a WAV ramp into a
 * temporary folder, so that expected values follow from the frame number. Where a PcmCache is
 * passed in, its entry count shows whether a call decoded the file or was refused earlier. The
 * exact error texts are checked as well, since callers receive them as plain strings.
 */
#include "korvanel/audio_commands/audio_file_commands.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "daw/core/json_parse.hpp"

namespace korvanel::audio_commands {
namespace {

using daw::audio_graph::testing::TempFolder;

// 1000 frames whose left channel climbs by 1/1000 a frame and whose right one is silent.
std::filesystem::path write_ramp(const TempFolder& folder, const std::string& name, int rate) {
    // Samples are interleaved: the left one of frame i sits at 2 * i, the right one at 2 * i + 1
    // and stays 0. Frame 0 holds 0.001 and frame 999 holds 1.0, so the highest sample of frames a
    // up to but not including b is b / 1000. The peak tests rely on this.
    std::vector<double> frames(2 * 1000, 0.0);
    for (std::size_t i = 0; i < 1000; ++i) frames[2 * i] = static_cast<double>(i + 1) / 1000.0;
    daw::audio_graph::testing::write_float_with_sndfile(folder, name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, frames);
    return folder.file(name);
}

// For texts that are valid JSON but may not fit T: the caller checks the read result, while a
// parse failure is a mistake in the test itself. It uses EXPECT because gtest's ASSERT macros need
// a function returning void.
template <typename T>
json::ReadResult<T> read_argument(std::string_view text) {
    const auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return json::read<T>(*parsed, {json::ReadMode::argument});
}

TEST(AudioFileInfo, ReportsTheFilesOwnRateFramesAndDuration) {
    TempFolder folder;
    const auto file = write_ramp(folder, "ramp.wav", 8000);
    audio_files::PcmCache cache;
    const auto info = audio_file_info(file, cache);
    ASSERT_TRUE(info) << info.error();
    // 1000 frames / 8000 per second = 0.125 s, which a double holds exactly, so the whole JSON
    // text can be compared, key order included.
    EXPECT_EQ(json::to_compact_json(*info), R"({"sampleRate":8000,"frameCount":1000,"durationSeconds":0.125,"channels":2})");
    EXPECT_EQ(cache.entry_count(), 1u) << "the decoded audio stays cached";

    // A file that does not exist fails with the system's own message, which carries the full path,
    // and not with an empty result.
    const auto missing = audio_file_info(folder.file("none.wav"), cache);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "audio io error: stat " + folder.file("none.wav").string() + ": No such file or directory (os error 2)");
}

TEST(AudioFileInfo, ARateOfZeroHasNoDuration) {
    TempFolder folder;
    const auto file = write_ramp(folder, "ramp.wav", 8000);
    audio_files::PcmCodec codec = audio_files::audio_graph_codec();
    // The ramp file only provides an existing path; the audio comes from this replacement decoder.
    // Its 20 samples at rate 0 are reported as 10 frames, two channels each.
    codec.decode = [](const std::filesystem::path&, const std::optional<std::string>&) {
        return std::expected<daw::audio_graph::DecodedPcm, daw::audio_api::AudioError>(
            daw::audio_graph::DecodedPcm{std::vector<float>(20, 0.5f), 0});
    };
    audio_files::PcmCache cache(audio_files::PcmCache::kDefaultMaxBytes, codec);
    const auto info = audio_file_info(file, cache);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->sample_rate, 0u);
    EXPECT_EQ(info->frame_count, 10u);
    // Dividing 10 frames by a rate of 0 would give infinity, so the duration has to be set to 0 as
    // a special case.
    EXPECT_EQ(info->duration_seconds, 0.0);
}

TEST(ReadAudioPreview, TakesTheListedExtensionsInAnyCase) {
    // The near misses matter most: aifc is refused although aif and aiff pass, a file named just
    // .wav has no extension, and a dot in a folder name does not count. The \xff case makes sure
    // that a byte which is not valid UTF-8 is refused like any other wrong extension.
    const std::pair<const char*, bool> cases[] = {
        {"/a/take.wav", true},  {"/a/take.WAV", true},  {"/a/take.Flac", true}, {"/a/take.mp3", true},
        {"/a/take.ogg", true},  {"/a/take.aif", true},  {"/a/take.AIFF", true}, {"/a/take.aifc", false},
        {"/a/take", false},     {"/a/take.", false},    {"/a/.wav", false},     {"/a/take.txt", false},
        {"/a/take.w\xff", false}, {"/a/b.wav/take", false},
    };
    for (const auto& [path, accepted] : cases) EXPECT_EQ(is_audio_preview_path(path), accepted) << path;
}

TEST(ReadAudioPreview, AnswersTheFileUnchanged) {
    TempFolder folder;
    const auto file = write_ramp(folder, "Take.WAV", 8000);
    const auto bytes = read_audio_preview(file);
    ASSERT_TRUE(bytes) << bytes.error();
    // The comparison covers the whole file, header included, so the preview must hand out stored
    // bytes and not decoded samples.
    EXPECT_EQ(*bytes, daw::audio_graph::testing::read_bytes(file));
}

TEST(ReadAudioPreview, RefusesWhatIsNotAListedRegularFile) {
    TempFolder folder;
    // The directory, the pipe and the link to a device all have an accepted extension, so only a
    // check of the file type can refuse them.
    std::filesystem::create_directories(folder.file("x.wav"));
    ASSERT_EQ(::mkfifo(folder.file("pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder.file("zero.wav"));
    const std::pair<std::filesystem::path, std::string> cases[] = {
        // The extension is checked before the file is looked at.
        {folder.file("missing.aifc"), "preview supports wav/mp3/flac/ogg/aif/aiff only"},
        {folder.file("missing"), "preview supports wav/mp3/flac/ogg/aif/aiff only"},
        {folder.file("missing.wav"),
         "read metadata " + folder.file("missing.wav").string() + ": No such file or directory (os error 2)"},
        {folder.file("x.wav"), "preview source is not a file: " + folder.file("x.wav").string()},
        // Neither waits for a writer nor reads without end.
        {folder.file("pipe.wav"), "preview source is not a file: " + folder.file("pipe.wav").string()},
        {folder.file("zero.wav"), "preview source is not a file: " + folder.file("zero.wav").string()},
    };
    // Each text is compared in full, which also shows which check refused the path: extension,
    // metadata or file type.
    for (const auto& [path, text] : cases) {
        const auto refused = read_audio_preview(path);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), text);
    }
}

TEST(ReadAudioPreview, ReadsUpTo256MebibytesAndNotOneByteMore) {
    TempFolder folder;
    const auto file = folder.file("big.wav");
    { std::ofstream(file, std::ios::binary) << "RIFF"; }
    // Sparse: the file system holds only its first bytes.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxAudioPreviewBytes)), 0);
    // The limit is inclusive. Checking both size and first bytes shows that the unwritten, sparse
    // part is returned too and that the content starts where the file does.
    const auto at_limit = read_audio_preview(file);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size(), kMaxAudioPreviewBytes);
    EXPECT_EQ((std::string_view(reinterpret_cast<const char*>(at_limit->data()), 4)), "RIFF");

    // Grows the same file by a single byte, so the size is the only difference from the accepted
    // read.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxAudioPreviewBytes + 1)), 0);
    const auto above = read_audio_preview(file);
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error(), "preview file exceeds the 256 MB safety limit");
}

TEST(ComputeAudioPeaks, PeaksOfTheRangeWithTheWholeFilesCount) {
    TempFolder folder;
    const auto file = write_ramp(folder, "ramp.wav", 8000).string();
    audio_files::PcmCache cache;
    // The interleaved values are one pair per bucket, lowest sample then highest, taken over both
    // channels together. The silent right channel is why each expected minimum is 0.
    struct Case {
        const char* what;
        std::uint32_t buckets;
        std::optional<std::uint64_t> start, length;
        std::vector<float> interleaved;
    };
    const auto u64_max = std::numeric_limits<std::uint64_t>::max();
    // Frames 100 to 299 in two buckets end at frames 199 and 299, hence 0.2 and 0.3. In the
    // saturating case 900 plus the largest 64-bit number would wrap round to 899, before the
    // start, so the end must stop at frame 1000. From 998 only two frames are left, so eight
    // requested buckets become two, with 0.999 and 1.0. A start of 5000 leaves no frames and gives
    // a single zero pair, although three buckets were asked for.
    const Case cases[] = {
        {"a range in two buckets", 2, 100, 200, {0.0f, 0.2f, 0.0f, 0.3f}},
        {"bucket count 0 is one bucket", 0, std::nullopt, std::nullopt, {0.0f, 1.0f}},
        {"the length saturates at the end", 1, 900, u64_max, {0.0f, 1.0f}},
        {"a start past the end gives one empty bucket", 3, 5000, std::nullopt, {0, 0}},
        {"no more buckets than frames in the range", 8, 998, std::nullopt, {0.0f, 0.999f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        const auto output = compute_audio_peaks({file, c.buckets, c.start, c.length}, cache);
        ASSERT_TRUE(output) << c.what << ": " << output.error();
        EXPECT_EQ(output->source_sample_rate, 8000u) << c.what;
        // The count is that of the whole file even when a range was asked for.
        EXPECT_EQ(output->frame_count, 1000u) << c.what;
        ASSERT_EQ(output->interleaved.size(), c.interleaved.size()) << c.what;
        for (std::size_t i = 0; i < c.interleaved.size(); ++i) {
            EXPECT_FLOAT_EQ(output->interleaved[i], c.interleaved[i]) << c.what << " at " << i;
        }
    }
    // All the cases differ in range or bucket count and still share one entry, so neither may
    // become part of what the cache looks up by.
    EXPECT_EQ(cache.entry_count(), 1u) << "one decode at the file's own rate";
    const auto missing = compute_audio_peaks({folder.file("none.wav").string(), 4, std::nullopt, std::nullopt}, cache);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("audio io error: stat ")) << missing.error();
}

TEST(ComputeAudioPeaks, ABucketCountAboveTheCeilingIsRefusedBeforeTheFileIsRead) {
    TempFolder folder;
    const auto file = write_ramp(folder, "ramp.wav", 8000).string();
    audio_files::PcmCache cache;
    // The largest allowed count is accepted, yet the answer shrinks to the 1000 frames there are:
    // 2000 values, the last one being the maximum of frame 999.
    const auto at_ceiling = compute_audio_peaks({file, kMaxPeakBuckets, std::nullopt, std::nullopt}, cache);
    ASSERT_TRUE(at_ceiling) << at_ceiling.error();
    EXPECT_EQ(at_ceiling->interleaved.size(), 2u * 1000) << "one bucket a frame of the 1000-frame file";
    EXPECT_FLOAT_EQ(at_ceiling->interleaved[2 * 999 + 1], 1.0f);

    for (const std::uint32_t count : {kMaxPeakBuckets + 1, 50'000'000u, 4'000'000'000u}) {
        // The missing file gets the same refusal as the existing one, not a stat error, which
        // proves that the count is checked before the path is touched.
        for (const std::string& path : {file, folder.file("none.wav").string()}) {
            const auto refused = compute_audio_peaks({path, count, std::nullopt, std::nullopt}, cache);
            ASSERT_FALSE(refused) << count;
            EXPECT_EQ(refused.error(),
                      "bucketCount " + std::to_string(count) + " exceeds the limit of 65536 buckets");
        }
    }
    EXPECT_EQ(cache.entry_count(), 1u) << "only the accepted call decoded the file";
}

TEST(ComputeAudioPeaks, ReadsItsInputAndWritesItsAnswer) {
    // A null startFrame reads as absent, and the unknown key is ignored and not refused.
    const auto object = read_argument<ComputePeaksInput>(
        R"({"absolutePath":"/a.wav","bucketCount":8,"startFrame":null,"lengthFrames":30,"later":1})");
    ASSERT_TRUE(object) << object.error().display();
    EXPECT_EQ(object->absolute_path, "/a.wav");
    EXPECT_EQ(object->bucket_count, 8u);
    EXPECT_EQ(object->start_frame, std::nullopt);
    EXPECT_EQ(object->length_frames, 30u);
    // The array form is positional: 12 lands in start_frame, and the left-out fourth element
    // leaves the length unset.
    const auto array = read_argument<ComputePeaksInput>(R"(["/a.wav",8,12])");
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(array->start_frame, 12u);
    // bucketCount has no default, unlike the two optional frame fields, and a negative count must
    // fail instead of wrapping to a huge unsigned one.
    const auto missing = read_argument<ComputePeaksInput>(R"({"absolutePath":"/a.wav"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "missing field `bucketCount`");
    const auto negative = read_argument<ComputePeaksInput>(R"({"absolutePath":"/a.wav","bucketCount":-1})");
    EXPECT_FALSE(negative);

    // -0.5 and 0.25 are exact in binary, so their text form has no rounding digits.
    EXPECT_EQ(json::to_compact_json(ComputePeaksOutput{44100, 7, {-0.5f, 0.25f}}),
              R"({"sourceSampleRate":44100,"frameCount":7,"interleaved":[-0.5,0.25]})");
}

} // namespace
} // namespace korvanel::audio_commands
