#include "daw/audio_graph/decode_to_pcm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "daw/testing/allocation_trap.hpp"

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

// Big-endian WAV ("RIFX", written by libsndfile) keeps its byte order: the
// sample formats FFmpeg reads decode to the values libsndfile reads back, from
// memory and from the file; the others are refused, never played byte-swapped.
TEST(DecodeToPcm, BigEndianWavDecodesAsLibsndfileReadsItOrIsRefused) {
    struct Case {
        const char* name;
        int subtype;
        bool readable;     // FFmpeg reads it; the others (companded) may be refused
        double resolution; // of the format, for the comparison with libsndfile
    };
    const Case cases[] = {
        {"u8", SF_FORMAT_PCM_U8, true, 1.0 / 127},         {"s16", SF_FORMAT_PCM_16, true, 1.0 / 32767},
        {"s24", SF_FORMAT_PCM_24, true, 1.0 / 8388607},    {"s32", SF_FORMAT_PCM_32, true, 0x1p-31},
        {"float", SF_FORMAT_FLOAT, true, 0},               {"double", SF_FORMAT_DOUBLE, true, 0},
        {"alaw", SF_FORMAT_ALAW, false, 1.0 / 32767},      {"ulaw", SF_FORMAT_ULAW, false, 1.0 / 32767},
    };
    // Values whose two bytes differ, so that a swapped reading shows.
    std::vector<int> interleaved;
    for (int i = 0; i < 64; ++i) {
        const int value = static_cast<int>(0.7 * std::sin(i * 0.37) * 2147483647.0);
        interleaved.push_back(value);
        interleaved.push_back(-value / 3);
    }
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + ".wav";
        auto bytes = testing::write_with_sndfile(folder, name, SF_FORMAT_WAV | SF_ENDIAN_BIG | c.subtype, 2, 22050,
                                                 interleaved);
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFX") << c.name;
        auto in_memory = decode_to_pcm("wav", bytes);
        auto streamed = decode_file_to_pcm(folder.file(name), "wav");
        if (!in_memory) {
            EXPECT_FALSE(c.readable) << c.name;
            EXPECT_TRUE(in_memory.error().display().starts_with("decode: ")) << in_memory.error().display();
            ASSERT_FALSE(streamed) << c.name;
            EXPECT_EQ(streamed.error(), in_memory.error()) << c.name;
            continue;
        }
        ASSERT_TRUE(streamed) << c.name << ": " << streamed.error().display();
        EXPECT_EQ(streamed->samples, in_memory->samples) << c.name;
        SF_INFO info{};
        SNDFILE* reference = sf_open(folder.file(name).c_str(), SFM_READ, &info);
        ASSERT_NE(reference, nullptr) << sf_strerror(nullptr);
        std::vector<double> theirs(interleaved.size());
        EXPECT_EQ(sf_readf_double(reference, theirs.data(), info.frames), sf_count_t(interleaved.size() / 2));
        sf_close(reference);
        ASSERT_EQ(in_memory->samples.size(), theirs.size()) << c.name;
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            // The float result rounds the exact value by up to half a float step
            // (float files hold the integers libsndfile was given as they are).
            const double tolerance = 2 * c.resolution + 1e-7 * std::max(1.0, std::fabs(theirs[i]));
            ASSERT_NEAR(in_memory->samples[i], theirs[i], tolerance) << c.name << " sample " << i;
        }
    }
}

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

// A WAV file built byte by byte, for layouts the usual writers do not make:
// `container_bits` per sample in the data, `stated_bits` in the header (the
// valid bits of an extensible header, else the bits per sample).
struct WavLayout {
    bool extensible;
    bool floats;
    int container_bits;
    int stated_bits;
    int channels;
};

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> wav_bytes(const WavLayout& layout, int rate, const std::vector<std::uint8_t>& data) {
    const int block_align = layout.channels * layout.container_bits / 8;
    const int tag = layout.floats ? 3 : 1;
    std::vector<std::uint8_t> fmt;
    put_le(fmt, layout.extensible ? 0xFFFE : tag, 2);
    put_le(fmt, std::uint64_t(layout.channels), 2);
    put_le(fmt, std::uint64_t(rate), 4);
    put_le(fmt, std::uint64_t(rate) * std::uint64_t(block_align), 4);
    put_le(fmt, std::uint64_t(block_align), 2);
    put_le(fmt, std::uint64_t(layout.extensible ? layout.container_bits : layout.stated_bits), 2);
    if (layout.extensible) {
        put_le(fmt, 22, 2);
        put_le(fmt, std::uint64_t(layout.stated_bits), 2);
        put_le(fmt, layout.channels == 1 ? 0x4 : 0x3, 4);
        put_le(fmt, std::uint64_t(tag), 4); // the subformat GUID: the tag, then the fixed tail
        for (std::uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) fmt.push_back(b);
    }
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    put_le(out, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, fmt.size(), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> write_bytes(const TempFolder& folder, const std::string& name,
                                      const std::vector<std::uint8_t>& bytes) {
    std::ofstream(folder.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Both entry points, which must agree.
DecodedPcm decode_both_ways(const TempFolder& folder, const std::string& name, std::vector<std::uint8_t> bytes) {
    write_bytes(folder, name, bytes);
    auto in_memory = decode_to_pcm("wav", std::move(bytes));
    EXPECT_TRUE(in_memory) << name << ": " << in_memory.error().display();
    auto streamed = decode_file_to_pcm(folder.file(name), "wav");
    EXPECT_TRUE(streamed) << name << ": " << streamed.error().display();
    if (!in_memory || !streamed) return {};
    EXPECT_EQ(streamed->samples, in_memory->samples) << name;
    return std::move(*in_memory);
}

// Integer samples of `valid_bits` in the top of wider containers: each decodes
// as a sample of its own width would (v / (2^(bits-1) - 1)), the frame count
// is the data's size over the block, and libsndfile, reading the container
// words, agrees to within the valid bits' resolution.
struct ContainerCase {
    const char* name;
    WavLayout layout;
};

class IntegerContainerDecoding : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(IntegerContainerDecoding, DecodesTheValidBitsAtTheirOwnScale) {
    const ContainerCase& c = GetParam();
    const int valid = c.layout.stated_bits;
    const int shift = c.layout.container_bits - valid;
    const std::int64_t top = (std::int64_t{1} << (valid - 1)) - 1;
    const std::vector<std::int64_t> values = {0, top, -top - 1, 1, -1, top / 3, -top / 7};
    std::vector<std::uint8_t> data;
    for (std::int64_t v : values) {
        for (int ch = 0; ch < c.layout.channels; ++ch) {
            const std::int64_t sample = ch == 0 ? v : v / 2;
            put_le(data, static_cast<std::uint64_t>(sample) << shift, c.layout.container_bits / 8);
        }
    }
    TempFolder folder;
    const DecodedPcm pcm = decode_both_ways(folder, "c.wav", wav_bytes(c.layout, 48000, data));
    ASSERT_EQ(frame_count(pcm), values.size()) << c.name;
    EXPECT_EQ(pcm.non_finite_samples, 0u);
    SF_INFO info{};
    SNDFILE* reference = sf_open(folder.file("c.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(reference, nullptr) << sf_strerror(nullptr);
    std::vector<double> theirs(values.size() * std::size_t(c.layout.channels));
    EXPECT_EQ(sf_readf_double(reference, theirs.data(), info.frames), sf_count_t(values.size()));
    sf_close(reference);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int64_t right = c.layout.channels == 1 ? values[i] : values[i] / 2;
        EXPECT_EQ(pcm.samples[2 * i], float(values[i]) / float(top)) << c.name << " frame " << i;
        EXPECT_EQ(pcm.samples[2 * i + 1], float(right) / float(top)) << c.name << " frame " << i;
        EXPECT_NEAR(pcm.samples[2 * i], theirs[i * std::size_t(c.layout.channels)], 2.0 / double(top))
            << c.name << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IntegerContainerDecoding,
    ::testing::Values(ContainerCase{"valid24_in32_stereo", {true, false, 32, 24, 2}},
                      ContainerCase{"valid18_in32_stereo", {true, false, 32, 18, 2}},
                      ContainerCase{"valid20_in32_mono", {true, false, 32, 20, 1}},
                      ContainerCase{"valid16_in32_stereo", {true, false, 32, 16, 2}},
                      ContainerCase{"valid20_in24_stereo", {true, false, 24, 20, 2}},
                      ContainerCase{"valid24_in24_stereo", {true, false, 24, 24, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Float files: 32-bit words whose header states fewer valid bits are still
// floats. A value that is not a finite number, or a double beyond the float
// range, plays as silence and is counted; the largest finite float is kept.
TEST(DecodeToPcm, FloatSamplesThatAreNotFiniteBecomeSilenceAndAreCounted) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr float kLargest = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        WavLayout layout;
        double last;          // after 0.5, NaN, +inf, -inf, -0.25
        float last_decoded;
        std::uint64_t non_finite_frames;
    };
    const Case cases[] = {{"float32", {false, true, 32, 32, 1}, kLargest, kLargest, 3},
                          {"float32_valid24_extensible", {true, true, 32, 24, 1}, -kLargest, -kLargest, 3},
                          {"float64_beyond_float", {true, true, 64, 64, 1}, 1e300, 0.0f, 4}};
    TempFolder folder;
    for (const Case& c : cases) {
        const std::vector<double> values = {0.5, kNan, kInf, -kInf, -0.25, c.last};
        std::vector<std::uint8_t> data;
        for (double v : values) {
            if (c.layout.container_bits == 64) {
                put_le(data, std::bit_cast<std::uint64_t>(v), 8);
            } else {
                put_le(data, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
            }
        }
        const DecodedPcm pcm = decode_both_ways(folder, std::string(c.name) + ".wav", wav_bytes(c.layout, 44100, data));
        ASSERT_EQ(frame_count(pcm), values.size()) << c.name;
        EXPECT_EQ(pcm.non_finite_samples, 2 * c.non_finite_frames) << c.name << ": both sides of each mono frame";
        const std::vector<float> expected = {0.5f, 0.0f, 0.0f, 0.0f, -0.25f, c.last_decoded};
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(pcm.samples[2 * i], expected[i]) << c.name << " frame " << i;
            EXPECT_EQ(pcm.samples[2 * i + 1], expected[i]) << c.name << " frame " << i;
        }
    }
}

TEST(DecodeToPcm, RefusesWavSampleContainersItCannotRead) {
    struct Case {
        const char* name;
        WavLayout layout;
        std::string error;
    };
    const Case cases[] = {
        {"more_valid_bits_than_the_container", {true, false, 32, 40, 2},
         "decode: WAV samples of 40 bits do not fit their 32-bit container"},
        {"forty_bit_words", {false, false, 40, 40, 1}, "decode: unsupported WAV sample container: 40-bit integer"},
        {"sixteen_bit_floats", {true, true, 16, 16, 2}, "decode: unsupported WAV sample container: 16-bit float"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> data(std::size_t(c.layout.channels * c.layout.container_bits / 8 * 16), 0);
        auto bytes = write_bytes(folder, "r.wav", wav_bytes(c.layout, 44100, data));
        auto in_memory = decode_to_pcm("wav", bytes);
        ASSERT_FALSE(in_memory) << c.name;
        EXPECT_EQ(in_memory.error().display(), c.error) << c.name;
        auto streamed = decode_file_to_pcm(folder.file("r.wav"), "wav");
        ASSERT_FALSE(streamed) << c.name;
        EXPECT_EQ(streamed.error().display(), c.error) << c.name;
    }
}

// A header that states a far longer audio than the file holds (a FLAC stream
// header with 2^36 - 1 samples, an MP3 Info frame with 2^31 - 1 frames) must
// not make decoding reserve for it: what is reserved follows the file's size,
// and what is kept follows the audio decoded, which is the file's real content.
// The MP3 decoder trims the encoder's end padding by the stated count, so with
// a false count that padding (less than two MP3 frames) stays.
TEST(DecodeToPcm, AHeaderThatOverstatesTheLengthReservesOnlyWhatTheFileCanHold) {
    TempFolder folder;
    std::vector<int> sine;
    for (int i = 0; i < 2 * 44100; ++i) {
        const auto v = static_cast<int>(0.25 * std::sin(i * 0.0627) * 2147483647.0);
        sine.push_back(v);
        sine.push_back(v);
    }
    auto flac = testing::write_with_sndfile(folder, "t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, sine);
    auto mp3 = testing::encode_sine_with_ffmpeg(folder, "t.mp3", 440.0, 44100, 2, 2.0, "-c:a libmp3lame -b:a 128k");
    struct Case {
        const char* name;
        const char* hint;
        std::vector<std::uint8_t> truthful;
        std::vector<std::uint8_t> lying;
        std::size_t padding_frames; // kept at the end when the count is false
    };
    std::vector<Case> cases;
    {
        // STREAMINFO follows "fLaC" and its block header; the total sample
        // count is the low 36 bits of its bytes 10 to 17.
        auto lying = flac;
        ASSERT_EQ(std::string(lying.begin(), lying.begin() + 4), "fLaC");
        lying[8 + 13] |= 0x0F;
        for (int i = 14; i < 18; ++i) lying[8 + i] = 0xFF;
        cases.push_back({"flac", "flac", flac, lying, 0});
    }
    {
        // The Info (or Xing) frame's frame count follows its flags word.
        auto lying = mp3;
        const std::string text(lying.begin(), lying.end());
        auto at = text.find("Info");
        if (at == std::string::npos) at = text.find("Xing");
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(lying[at + 7] & 0x01, 0) << "the frame count is present";
        for (std::size_t i = 0; i < 4; ++i) lying[at + 8 + i] = i == 0 ? 0x7F : 0xFF;
        cases.push_back({"mp3", "mp3", mp3, lying, 2 * 1152});
    }
    for (const Case& c : cases) {
        auto truthful = decode_to_pcm(c.hint, c.truthful);
        ASSERT_TRUE(truthful) << c.name << ": " << truthful.error().display();
        const std::string name = std::string("lying.") + c.hint;
        write_bytes(folder, name, c.lying);
        for (bool from_file : {false, true}) {
            daw::testing::LargestAllocation largest;
            auto decoded = from_file ? decode_file_to_pcm(folder.file(name), c.hint) : decode_to_pcm(c.hint, c.lying);
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().display();
            const std::size_t real = truthful->samples.size();
            ASSERT_GE(decoded->samples.size(), real) << c.name;
            EXPECT_LE(decoded->samples.size(), real + 2 * c.padding_frames) << c.name;
            EXPECT_TRUE(std::equal(truthful->samples.begin(), truthful->samples.end(), decoded->samples.begin()))
                << c.name;
            EXPECT_LE(largest.bytes(), 256 * c.lying.size()) << c.name << (from_file ? " from the file" : "");
            EXPECT_LE(decoded->samples.capacity(), 2 * decoded->samples.size() + 65536) << c.name;
        }
    }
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

// Opus decodes as the reference decoder (opus-tools' opusdec, floats at the
// stream's 48 kHz) does, mono as well as stereo, pre-skip removed.
TEST(DecodeToPcm, OpusDecodesAsTheReferenceDecoder) {
    if (std::system("command -v opusdec >/dev/null 2>&1") != 0) GTEST_SKIP() << "opusdec (opus-tools) is missing";
    TempFolder folder;
    for (int channels : {1, 2}) {
        const std::string name = "o" + std::to_string(channels);
        testing::encode_sine_with_ffmpeg(folder, name + ".opus", 1000.0, 48000, channels, 1.0,
                                         "-c:a libopus -b:a 32k");
        const std::string command = "opusdec --quiet --float --rate 48000 \"" + folder.file(name + ".opus").string() +
                                    "\" \"" + folder.file(name + ".wav").string() + "\" 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        SF_INFO info{};
        SNDFILE* reference = sf_open(folder.file(name + ".wav").c_str(), SFM_READ, &info);
        ASSERT_NE(reference, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(info.channels, channels);
        std::vector<float> theirs(std::size_t(info.frames) * std::size_t(channels));
        EXPECT_EQ(sf_readf_float(reference, theirs.data(), info.frames), info.frames);
        sf_close(reference);

        auto ours = decode_file_to_pcm(folder.file(name + ".opus"), "opus");
        ASSERT_TRUE(ours) << ours.error().display();
        EXPECT_EQ(ours->sample_rate, 48000u);
        ASSERT_EQ(frame_count(*ours), std::size_t(info.frames)) << channels << " channel(s)";
        double largest_difference = 0;
        for (std::size_t f = 0; f < frame_count(*ours); ++f) {
            for (int side = 0; side < 2; ++side) {
                const float reference_sample = theirs[f * std::size_t(channels) + std::size_t(side % channels)];
                largest_difference = std::max<double>(largest_difference,
                                                      std::fabs(ours->samples[2 * f + std::size_t(side)] - reference_sample));
            }
        }
        EXPECT_LT(largest_difference, 1e-5) << channels << " channel(s)";
    }
}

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

// Memory that runs out while the samples are gathered fails the file with
// one "decode: " before the detail, from memory and from the file.
TEST(DecodeToPcm, RunningOutOfMemoryFailsTheFileWithOnePrefix) {
    TempFolder folder;
    const auto bytes = testing::write_with_sndfile(folder, "m.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                                   std::vector<int>(2 * 20000, 1 << 20));
    const auto path = folder.file("m.wav");
    auto copy = bytes;
    std::expected<DecodedPcm, AudioDataError> in_memory = std::unexpected(AudioDataError::decode(""));
    std::expected<DecodedPcm, AudioDataError> streamed = in_memory;
    {
        // The decoded samples need more than this; FFmpeg's own buffers come from its allocator.
        daw::testing::RefuseAllocationsAbove refuse(16 * 1024);
        in_memory = decode_to_pcm("wav", std::move(copy));
        streamed = decode_file_to_pcm(path, "wav");
    }
    for (const auto* decoded : {&in_memory, &streamed}) {
        ASSERT_FALSE(*decoded);
        EXPECT_EQ(decoded->error().display(), "decode: out of memory");
    }
    EXPECT_TRUE(decode_to_pcm("wav", bytes)) << "the same file decodes with memory to spare";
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
