#include "daw/audio_graph/decode_to_pcm.hpp"

#include <cmath>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"

namespace daw::audio_graph {
namespace {

using testing::TempFolder;

std::size_t frame_count(const DecodedPcm& pcm) { return pcm.samples.size() / 2; }

double rms_of_left(const DecodedPcm& pcm, std::size_t first, std::size_t last) {
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += double(pcm.samples[2 * i]) * pcm.samples[2 * i];
    return std::sqrt(sum / double(last - first));
}

// Each integer format stores the same raw values; the decoded floats must be
// the values divided as the format says, bit for bit.
struct IntegerCase {
    const char* name;
    int format;
    std::vector<int> raw;       // values in the file's own width
    int shift;                  // libsndfile takes them as raw << shift
    std::vector<float> expected;
};

class IntegerWavDecoding : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerWavDecoding, DecodesToTheScaledValues) {
    const IntegerCase& c = GetParam();
    TempFolder folder;
    std::vector<int> interleaved;
    for (int v : c.raw) {
        const auto shifted = static_cast<int>(static_cast<unsigned>(v) << c.shift);
        interleaved.push_back(shifted);
        interleaved.push_back(shifted);
    }
    const std::string ext = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "flac" : "wav";
    auto bytes = testing::write_with_sndfile(folder, std::string("f.") + ext, c.format, 2, 44100, interleaved);
    auto decoded = decode_to_pcm(ext, std::move(bytes));
    ASSERT_TRUE(decoded) << decoded.error().display();
    auto streamed = decode_file_to_pcm(folder.file(std::string("f.") + ext), ext);
    ASSERT_TRUE(streamed) << streamed.error().display();
    EXPECT_EQ(streamed->samples, decoded->samples);
    EXPECT_EQ(streamed->sample_rate, decoded->sample_rate);
    EXPECT_EQ(decoded->sample_rate, 44100u);
    EXPECT_EQ(decoded->channels, 2);
    ASSERT_EQ(frame_count(*decoded), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(decoded->samples[2 * i], c.expected[i]) << c.name << " frame " << i;
        EXPECT_EQ(decoded->samples[2 * i + 1], c.expected[i]) << c.name << " frame " << i;
    }
}

// 8-bit WAV is unsigned: a stored 128 is silence. libsndfile takes signed
// values, so the raw values below are the stored byte minus 128.
INSTANTIATE_TEST_SUITE_P(
    Formats, IntegerWavDecoding,
    ::testing::Values(
        IntegerCase{"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, {0, 127, -128, 1}, 24,
                    {0.0f, 127.0f / 127.0f, -128.0f / 127.0f, 1.0f / 127.0f}},
        IntegerCase{"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0, 32767, -32768, 1000}, 16,
                    {0.0f, 1.0f, -32768.0f / 32767.0f, 1000.0f / 32767.0f}},
        IntegerCase{"s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, {0, 8388607, -8388608, 12345}, 8,
                    {0.0f, 1.0f, -8388608.0f / 8388607.0f, 12345.0f / 8388607.0f}},
        IntegerCase{"s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, {0, 2147483647, -2147483647 - 1, 65536}, 0,
                    {0.0f, 1.0f, -1.0f, 65536.0f * 0x1p-31f}},
        IntegerCase{"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {0, 32767, -32768, -7}, 16,
                    {0.0f, 1.0f, -32768.0f / 32767.0f, -7.0f / 32767.0f}},
        IntegerCase{"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {0, 8388607, -8388608, 77}, 8,
                    {0.0f, 1.0f, -8388608.0f / 8388607.0f, 77.0f / 8388607.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeToPcm, SignedSixteenBitMinimumLiesJustBelowMinusOne) {
    TempFolder folder;
    auto bytes = testing::write_with_sndfile(folder, "m.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                                             {static_cast<int>(0x80000000u)});
    auto decoded = decode_to_pcm("wav", std::move(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(decoded->samples[0], -1.00003f, 1e-5f);
}

TEST(DecodeToPcm, FloatFormatsKeepTheirValues) {
    TempFolder folder;
    const std::vector<double> values = {0.0, 0.25, -1.5, 1.0 / 3.0};
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        auto bytes = testing::write_float_with_sndfile(folder, "f.wav", SF_FORMAT_WAV | subtype, 1, 96000, values);
        auto decoded = decode_to_pcm("wav", std::move(bytes));
        ASSERT_TRUE(decoded) << decoded.error().display();
        EXPECT_EQ(decoded->sample_rate, 96000u);
        ASSERT_EQ(frame_count(*decoded), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(decoded->samples[2 * i], static_cast<float>(values[i]));
            EXPECT_EQ(decoded->samples[2 * i + 1], static_cast<float>(values[i]));
        }
    }
}

TEST(DecodeToPcm, MonoPlaysOnBothSidesAndSixChannelsKeepTheFirstTwo) {
    TempFolder folder;
    std::vector<int> six;
    for (int frame = 0; frame < 3; ++frame) {
        for (int ch = 0; ch < 6; ++ch) six.push_back((frame * 10 + ch + 1) << 16);
    }
    auto decoded = decode_to_pcm("wav", testing::write_with_sndfile(folder, "six.wav",
                                                                   SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, six));
    ASSERT_TRUE(decoded) << decoded.error().display();
    ASSERT_EQ(frame_count(*decoded), 3u);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(decoded->samples[2 * frame], float(frame * 10 + 1) / 32767.0f);
        EXPECT_EQ(decoded->samples[2 * frame + 1], float(frame * 10 + 2) / 32767.0f);
    }

    auto mono = decode_to_pcm("wav", testing::write_with_sndfile(folder, "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                                1, 48000, {5 << 16, -9 << 16}));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->samples, (std::vector<float>{5 / 32767.0f, 5 / 32767.0f, -9 / 32767.0f, -9 / 32767.0f}));
}

// Lossy codecs: the length, rate and level of a 1 kHz sine at amplitude 1/8
// must survive (RMS 0.0884 in mono; ffmpeg's upmix to stereo halves it to
// 0.0625). Encoders add some priming silence, so the level is measured in the
// middle of the file.
struct LossyCase {
    const char* name;
    const char* file;
    const char* hint;
    const char* codec_args;
    int rate;
    int channels;
};

class LossyDecoding : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecoding, KeepsRateLengthAndLevel) {
    const LossyCase& c = GetParam();
    TempFolder folder;
    auto bytes = testing::encode_sine_with_ffmpeg(folder, c.file, 1000.0, c.rate, c.channels, 1.0, c.codec_args);
    ASSERT_FALSE(bytes.empty());
    const auto hint = c.hint == std::string() ? std::nullopt : std::optional<std::string>(c.hint);
    auto decoded = decode_to_pcm(hint, std::move(bytes));
    ASSERT_TRUE(decoded) << decoded.error().display();
    auto streamed = decode_file_to_pcm(folder.file(c.file), hint);
    ASSERT_TRUE(streamed) << streamed.error().display();
    EXPECT_EQ(streamed->samples, decoded->samples) << "streaming from the file decodes the same audio";
    EXPECT_EQ(decoded->sample_rate, static_cast<std::uint32_t>(c.rate));
    const auto frames = frame_count(*decoded);
    EXPECT_GE(frames, static_cast<std::size_t>(c.rate * 0.98));
    EXPECT_LE(frames, static_cast<std::size_t>(c.rate * 1.1));
    const double level = rms_of_left(*decoded, frames / 4, frames * 3 / 4);
    const double expected_level = c.channels == 1 ? 0.125 / std::numbers::sqrt2 : 0.0625;
    EXPECT_NEAR(level, expected_level, 0.006) << c.name;
    for (std::size_t i = frames / 4; i < frames * 3 / 4; ++i) {
        ASSERT_NEAR(decoded->samples[2 * i], decoded->samples[2 * i + 1], 0.02f) << c.name << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LossyDecoding,
    ::testing::Values(LossyCase{"mp3", "s.mp3", "mp3", "-c:a libmp3lame -b:a 192k", 44100, 2},
                      LossyCase{"mp2", "s.mp2", "mp2", "-c:a mp2 -b:a 192k", 48000, 2},
                      LossyCase{"vorbis", "s.ogg", "ogg", "-c:a libvorbis -q:a 6", 44100, 2},
                      LossyCase{"opus_webm", "s.webm", "webm", "-c:a libopus -b:a 128k", 48000, 2},
                      LossyCase{"vorbis_mkv_mono", "s.mkv", "mkv", "-c:a libvorbis", 32000, 1},
                      LossyCase{"mp3_without_hint", "s.mp3", "", "-c:a libmp3lame", 22050, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeToPcm, ContentWinsOverAWrongExtension) {
    TempFolder folder;
    auto bytes = testing::write_with_sndfile(folder, "x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100,
                                             {100 << 16, 200 << 16});
    auto decoded = decode_to_pcm("mp3", std::move(bytes));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->samples[2], 200 / 32767.0f);
}

TEST(DecodeToPcm, ADamagedMp3PacketIsSkippedAndDecodingGoesOn) {
    TempFolder folder;
    auto bytes = testing::encode_sine_with_ffmpeg(folder, "d.mp3", 1000.0, 44100, 2, 2.0, "-c:a libmp3lame -b:a 128k");
    ASSERT_GT(bytes.size(), 20000u);
    // Scribble over the middle of the file: frame headers and data alike.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 1500; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto decoded = decode_to_pcm("mp3", std::move(bytes));
    ASSERT_TRUE(decoded) << decoded.error().display();
    const auto frames = frame_count(*decoded);
    // About four frames of 1152 are lost; everything after them is decoded.
    EXPECT_GT(frames, 2 * 44100u - 8 * 1152);
    EXPECT_NEAR(rms_of_left(*decoded, frames - 20000, frames - 5000), 0.0625, 0.006);
}

// Chained Ogg streams make the decoder start over with new headers: the audio
// after the join belongs to the file and must not be dropped; a join to
// another sample rate cannot be played at one rate and fails instead.
TEST(DecodeToPcm, ChainedOggKeepsEveryPartOrRefusesARateChange) {
    TempFolder folder;
    auto first = testing::encode_sine_with_ffmpeg(folder, "a.ogg", 440.0, 44100, 1, 1.0, "-c:a libvorbis");
    auto second = testing::encode_sine_with_ffmpeg(folder, "b.ogg", 880.0, 44100, 2, 1.0, "-c:a libvorbis");
    auto slower = testing::encode_sine_with_ffmpeg(folder, "c.ogg", 880.0, 22050, 2, 1.0, "-c:a libvorbis");
    auto alone = decode_to_pcm("ogg", first);
    ASSERT_TRUE(alone);
    const auto single = frame_count(*alone);

    std::vector<std::uint8_t> chained = first;
    chained.insert(chained.end(), second.begin(), second.end());
    auto both = decode_to_pcm("ogg", chained);
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(both->sample_rate, 44100u);
    EXPECT_GT(frame_count(*both), 2 * single - 1000);
    EXPECT_GT(rms_of_left(*both, frame_count(*both) - 20000, frame_count(*both) - 5000), 0.05);

    std::vector<std::uint8_t> rate_change = first;
    rate_change.insert(rate_change.end(), slower.begin(), slower.end());
    auto refused = decode_to_pcm("ogg", rate_change);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "decode: decoder reset: sample rate changed from 44100 to 22050");
}

TEST(DecodeToPcm, RefusesWhatIsNoReadableAudioFile) {
    TempFolder folder;
    auto aiff = testing::write_with_sndfile(folder, "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 44100, {0, 0});
    const std::string text = "this is certainly not an audio file, only some words in a row";
    struct Case {
        const char* name;
        std::optional<std::string> hint;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"aiff", "aiff", aiff},
        {"text", "wav", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"empty", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto decoded = decode_to_pcm(c.hint, c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().kind, AudioDataError::Kind::Decode);
        EXPECT_TRUE(decoded.error().display().starts_with("decode: probe failed: ")) << decoded.error().display();
    }
}

TEST(DecodeToPcm, AFileWithoutPacketsGivesNoSamples) {
    TempFolder folder;
    auto decoded = decode_to_pcm("wav", testing::write_with_sndfile(folder, "e.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                                   2, 44100, {}));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_TRUE(decoded->samples.empty());
    EXPECT_EQ(decoded->sample_rate, 44100u);
}

// The cap counts frames as they are decoded, from memory and from the file.
TEST(DecodeToPcm, RefusesMoreFramesThanTheLimit) {
    TempFolder folder;
    auto bytes = testing::write_with_sndfile(folder, "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                             std::vector<int>(2 * 5000, 1 << 20));
    for (std::uint64_t limit : {std::uint64_t{4999}, std::uint64_t{1}}) {
        const std::string text = "decode: decoded audio exceeds " + std::to_string(limit) + " frames";
        auto in_memory = decode_to_pcm("wav", bytes, {limit});
        ASSERT_FALSE(in_memory);
        EXPECT_EQ(in_memory.error().display(), text);
        auto streamed = decode_file_to_pcm(folder.file("c.wav"), "wav", {limit});
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().display(), text);
    }
    auto exact = decode_file_to_pcm(folder.file("c.wav"), "wav", {5000});
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(frame_count(*exact), 5000u);
    EXPECT_EQ(DecodeLimits{}.max_frames, 536870912u);
}

// A file that cannot be opened or read fails as a read, never as an empty or
// shortened success (FFmpeg itself takes a failed read for the end).
TEST(DecodeFileToPcm, ReportsAFailedOpenOrReadWithTheSystemText) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("folder.wav"));
    struct Case {
        const char* name;
        std::string detail;
    };
    const Case cases[] = {{"missing.wav", "No such file or directory (os error 2)"},
                          {"folder.wav", "Is a directory (os error 21)"}};
    for (const Case& c : cases) {
        auto decoded = decode_file_to_pcm(folder.file(c.name), "wav");
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), AudioDataError::read(c.detail));
    }
}

TEST(AudioDataError, DisplaysWithItsPrefix) {
    EXPECT_EQ(AudioDataError::decode("no sample rate").display(), "decode: no sample rate");
    EXPECT_EQ(AudioDataError::read("Is a directory (os error 21)").display(), "read: Is a directory (os error 21)");
    EXPECT_EQ(AudioDataError::resample("x").display(), "resample: x");
}

} // namespace
} // namespace daw::audio_graph
