// The readers that go around FFmpeg give, for every file they take, exactly
// the samples FFmpeg's path gives, and leave every other file to it.

#include "../src/decode_routes.hpp"
#include "../src/native_flac_reader.hpp"
#include "../src/plain_wav_reader.hpp"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"

namespace daw::audio_graph {
namespace {

using testing::TempFolder;

// Samples over the whole range with both extremes, as 32-bit words
// (libsndfile keeps their top bits for narrower formats).
std::vector<int> full_range_words(std::size_t samples) {
    // Needs at least three samples, because the first three are overwritten below. The fixed seed
    // gives the same words on each run, and the unsigned state wraps without undefined behaviour.
    std::vector<int> out(samples);
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = static_cast<int>(state);
    }
    // The generator is not sure to hit the extremes or zero, so they are planted. In a stereo file
    // the first frame then holds the maximum on the left and the minimum on the right.
    out[0] = std::numeric_limits<int>::max();
    out[1] = std::numeric_limits<int>::min();
    out[2] = 0;
    return out;
}

// The fast reader expected to accept a file; General means that both fast readers must refuse it.
enum class Reader { PlainWav, NativeFlac, General };

// Decodes the same content three ways: the general decoder from the file, the fastest route from
// the file, and the fastest route from memory. The caller must already have written `bytes` to
// `name` in the folder, or the file and memory results would describe different audio.
void expect_same_as_general_decoder(const TempFolder& folder, const std::string& name,
                                    const std::vector<std::uint8_t>& bytes, Reader reader) {
    const std::filesystem::path path = folder.file(name);
    // Drops the dot, so ".flac" becomes "flac". The name must have an extension, as substr(1)
    // throws on an empty string.
    const std::string hint = path.extension().string().substr(1);
    auto general = decode_file_by(DecodeRoute::GeneralDecoderOnly, path, hint, {});
    auto fastest = decode_file_by(DecodeRoute::Fastest, path, hint, {});
    auto from_memory = decode_bytes_by(DecodeRoute::Fastest, hint, bytes, {});
    // These must be assertions: the code below dereferences all three results, or reads their
    // errors, on the strength of the general decoder's outcome alone.
    ASSERT_EQ(general.has_value(), fastest.has_value());
    ASSERT_EQ(general.has_value(), from_memory.has_value());
    // Refusing a file is also a valid agreement, provided the error is the same. There are no
    // samples to compare then, and the check of which reader takes the file is not reached.
    if (!general) {
        EXPECT_EQ(fastest.error(), general.error());
        return;
    }
    for (const DecodedPcm* pcm : {&*fastest, &*from_memory}) {
        EXPECT_EQ(pcm->sample_rate, general->sample_rate);
        EXPECT_EQ(pcm->non_finite_samples, general->non_finite_samples);
        ASSERT_EQ(pcm->samples.size(), general->samples.size());
        // Comparing bytes is stricter than comparing floats: it tells -0.0 from 0.0.
        EXPECT_EQ(std::memcmp(pcm->samples.data(), general->samples.data(), pcm->samples.size() * sizeof(float)), 0)
            << "not bit for bit";
    }
    // Equal samples do not show which route produced them, since a fast reader that refuses a file
    // falls back to the general decoder. So both readers are asked directly, and at most one may
    // accept.
    MemoryBytes memory(bytes);
    EXPECT_EQ(read_plain_wav(memory, {}).has_value(), reader == Reader::PlainWav) << "which reader takes it";
    EXPECT_EQ(read_native_flac(memory, {}).has_value(), reader == Reader::NativeFlac) << "which reader takes it";
}

struct SndfileCase {
    // Serves as the file's stem and as the test's name, so it must be unique and hold just
    // letters, digits and underscores.
    const char* name;
    int format;
    int channels;
    Reader reader;
};

class DecodeRoutesOfSndfileFiles : public ::testing::TestWithParam<SndfileCase> {};

TEST_P(DecodeRoutesOfSndfileFiles, GiveTheGeneralDecodersSamples) {
    const SndfileCase& c = GetParam();
    TempFolder folder;
    // The type mask isolates the container from the sample format. Whatever is not FLAC is named
    // .wav, so the Ogg case reaches the decoders with a hint that contradicts its content.
    const bool flac = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    const std::string name = std::string(c.name) + (flac ? ".flac" : ".wav");
    std::vector<std::uint8_t> bytes;
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT || (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
        std::vector<double> values(static_cast<std::size_t>(c.channels) * 70000);
        // Every seventh sample is scaled by 3 and can pass full scale, so a route that clipped
        // floats would differ from one that keeps them.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.001 * double(i)) * (i % 7 == 0 ? 3.0 : 0.7);
        // One NaN and one infinity make the count of non-finite samples matter in the comparison.
        // In stereo, indices 5 and 9 are the right side of frames 2 and 4.
        values[5] = std::numeric_limits<double>::quiet_NaN();
        values[9] = std::numeric_limits<double>::infinity();
        bytes = testing::write_float_with_sndfile(folder, name, c.format, c.channels, 44100, values);
    } else {
        bytes = testing::write_with_sndfile(folder, name, c.format, c.channels, 44100,
                                            full_range_words(static_cast<std::size_t>(c.channels) * 70000));
    }
    expect_same_as_general_decoder(folder, name, bytes, c.reader);
}

// The plain WAV reader is expected to take mono and stereo integers of 8 to 32 bits and 32-bit
// floats, with a plain or an extensible header. Doubles, six channels, big-endian data and RF64 go
// to the general decoder. The FLAC reader has no such channel limit here: its six-channel case
// stays native.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeRoutesOfSndfileFiles,
    ::testing::Values(
        SndfileCase{"wav_u8_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, Reader::PlainWav},
        SndfileCase{"wav_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, Reader::PlainWav},
        SndfileCase{"wav_s16_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, Reader::PlainWav},
        SndfileCase{"wav_s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, Reader::PlainWav},
        SndfileCase{"wav_s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, Reader::PlainWav},
        SndfileCase{"wav_s24_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, Reader::PlainWav},
        SndfileCase{"wav_s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, Reader::PlainWav},
        SndfileCase{"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, Reader::PlainWav},
        SndfileCase{"wav_float_mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, Reader::PlainWav},
        SndfileCase{"wavex_s16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, Reader::PlainWav},
        SndfileCase{"wavex_s24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, Reader::PlainWav},
        SndfileCase{"wavex_s32", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 2, Reader::PlainWav},
        SndfileCase{"wavex_float_mono", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, Reader::PlainWav},
        SndfileCase{"wav_double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, Reader::General},
        SndfileCase{"wav_s16_six", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, Reader::General},
        SndfileCase{"wav_big_endian", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, Reader::General},
        SndfileCase{"rf64_s24", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, Reader::General},
        SndfileCase{"flac_s8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 2, Reader::NativeFlac},
        SndfileCase{"flac_s16_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, Reader::NativeFlac},
        SndfileCase{"flac_s16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, Reader::NativeFlac},
        SndfileCase{"flac_s24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, Reader::NativeFlac},
        SndfileCase{"flac_s24_six", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, Reader::NativeFlac},
        SndfileCase{"ogg_vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, Reader::General}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- headers written byte by byte -----------------------------------------

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    // Low byte first, as RIFF stores numbers: 0xFFFE is written as FE FF. Bits above the sixteenth
    // are dropped by the casts.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Copies exactly four characters and no terminator, so the space in "fmt " counts and a shorter
// tag would be read past its end.
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// The defaults describe ordinary 16-bit stereo PCM, so a case names just what differs. The cases
// use designated initialisers, which must follow declaration order; moving a field can stop them
// compiling.
struct HandWav {
    const char* name;
    // Format code: 1 is integer PCM and 3 is float. An extensible header ignores this field and
    // states the code in `subtype`.
    unsigned tag = 1;
    unsigned channels = 2;
    unsigned container = 2; // bytes per sample
    unsigned bits = 16;     // wBitsPerSample
    bool extensible = false;
    // Written for extensible headers alone, like `mask` and `subtype`.
    unsigned valid_bits = 0;
    // Speaker bits: 3 is front left and right, 4 is the centre alone, which does not match two
    // channels.
    std::uint32_t mask = 0;
    unsigned subtype = 1;
    bool chunks_before = false; // an odd-sized LIST and a JUNK chunk before "fmt " and "data"
    std::uint32_t data_size_delta = 0; // bytes of a partial frame after the whole ones
    std::uint32_t stated_data_size = 0; // used instead of the real size when not 0
    bool preamble = false; // the data holds an S/PDIF burst preamble
    Reader reader = Reader::PlainWav;
};

std::vector<std::uint8_t> hand_written_wav(const HandWav& w) {
    constexpr std::uint32_t kFrames = 40000;
    const std::uint32_t block = w.channels * w.container;
    // With the defaults a frame is 4 bytes and the data 160000; a delta of 3 makes 160003, leaving
    // a partial frame that no route may turn into audio differently.
    std::vector<std::uint8_t> data(kFrames * block + w.data_size_delta);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    if (w.preamble) {
        const std::uint8_t burst[] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x00, 0x10};
        // Byte 4000 is the start of frame 1000 in a 4-byte layout, well inside the audio and not
        // at its beginning.
        std::memcpy(data.data() + 4000, burst, sizeof burst);
    }
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    // A placeholder; the size is filled in once the whole file has been built.
    put32(out, 0);
    put_tag(out, "WAVE");
    if (w.chunks_before) {
        put_tag(out, "LIST");
        // The chunk states 5 bytes but 6 follow: RIFF pads odd chunks to an even length without
        // counting the pad. A reader that forgot it would look for the next tag one byte too
        // early.
        put32(out, 5);
        out.insert(out.end(), {'I', 'N', 'F', 'O', 'x', 0});
        put_tag(out, "JUNK");
        put32(out, 28);
        out.insert(out.end(), 28, 0);
    }
    put_tag(out, "fmt ");
    // The extensible form adds a 2-byte extension size and the 22 bytes it announces to the basic
    // 16: 16 + 2 + 22 = 40.
    put32(out, w.extensible ? 40 : 16);
    put16(out, w.extensible ? 0xFFFE : w.tag);
    put16(out, w.channels);
    put32(out, 48000);
    put32(out, 48000 * block);
    put16(out, block);
    put16(out, w.bits);
    if (w.extensible) {
        put16(out, 22);
        put16(out, w.valid_bits);
        put32(out, w.mask);
        // The format code opens the 16-byte subformat identifier, and the twelve fixed bytes below
        // complete it.
        put32(out, w.subtype);
        out.insert(out.end(), {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    put_tag(out, "data");
    // A stated size changes the header alone, never the data: 400000 claims more than the 160000
    // bytes that follow.
    put32(out, w.stated_data_size != 0 ? w.stated_data_size : static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // The RIFF size leaves out the first eight bytes, the tag and the size field itself. The copy
    // uses the host's byte order, which agrees with put32 on a little-endian machine.
    const std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

class DecodeRoutesOfHandWrittenWav : public ::testing::TestWithParam<HandWav> {};

TEST_P(DecodeRoutesOfHandWrittenWav, GiveTheGeneralDecodersSamples) {
    const HandWav& w = GetParam();
    TempFolder folder;
    const std::string name = std::string(w.name) + ".wav";
    const std::vector<std::uint8_t> bytes = hand_written_wav(w);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the decoders open the file.
    std::ofstream(folder.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    expect_same_as_general_decoder(folder, name, bytes, w.reader);
}

// Bits that do not fill their container are still plain when they fit: 20 bits in 3 bytes are
// accepted, 20 bits in 2 bytes are not. Headers that contradict the channel count, the sample type
// or the real data length go to the general decoder, as does data with a burst preamble.
INSTANTIATE_TEST_SUITE_P(
    Headers, DecodeRoutesOfHandWrittenWav,
    ::testing::Values(
        HandWav{.name = "chunks_before_and_a_partial_frame", .chunks_before = true, .data_size_delta = 3},
        HandWav{.name = "valid_20_of_24", .container = 3, .bits = 24, .extensible = true, .valid_bits = 20,
                .mask = 3},
        HandWav{.name = "valid_12_of_16", .bits = 16, .extensible = true, .valid_bits = 12, .mask = 3},
        HandWav{.name = "valid_24_of_32", .container = 4, .bits = 32, .extensible = true, .valid_bits = 24},
        HandWav{.name = "plain_20_of_24", .container = 3, .bits = 20},
        HandWav{.name = "plain_8_of_32", .container = 4, .bits = 8},
        HandWav{.name = "extensible_float", .container = 4, .bits = 32, .extensible = true, .subtype = 3},
        HandWav{.name = "mono_mask_on_stereo", .extensible = true, .mask = 4, .reader = Reader::General},
        HandWav{.name = "bits_beyond_container", .bits = 20, .reader = Reader::General},
        HandWav{.name = "float_in_16_bits", .tag = 3, .reader = Reader::General},
        HandWav{.name = "unknown_data_length", .stated_data_size = 0xFFFFFFFFu, .reader = Reader::General},
        HandWav{.name = "data_past_the_end", .stated_data_size = 400000, .reader = Reader::General},
        HandWav{.name = "spdif_burst", .preamble = true, .reader = Reader::General}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged frame in the middle of a FLAC file: libFLAC reports it, so the
// file takes FFmpeg's path and its handling of the damage.
TEST(DecodeRoutes, ADamagedFlacFrameIsLeftToTheGeneralDecoder) {
    TempFolder folder;
    std::vector<std::uint8_t> bytes = testing::write_with_sndfile(
        folder, "clean.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, full_range_words(2 * 200000));
    // Ensures the middle of the file lies far behind the stream headers, so that the damage below
    // hits audio frames.
    ASSERT_GT(bytes.size(), 10000u);
    // XOR with a non-zero value changes each of the 64 bytes, whatever it held, and keeps the
    // file's length.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    std::ofstream(folder.file("damaged.flac"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    expect_same_as_general_decoder(folder, "damaged.flac", bytes, Reader::General);
}

// Both readers refuse more frames than the limit in the general decoder's words.
TEST(DecodeRoutes, TheFrameLimitHoldsOnEveryRoute) {
    TempFolder folder;
    for (const char* name : {"long.wav", "long.flac"}) {
        const int format = std::string(name).ends_with("wav") ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                                              : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        // 10000 frames against a limit of 9999: a single frame too many must already be refused.
        testing::write_with_sndfile(folder, name, format, 2, 44100, full_range_words(2 * 10000));
        for (const DecodeRoute route : {DecodeRoute::Fastest, DecodeRoute::GeneralDecoderOnly}) {
            // Without a hint the format has to be found from the content.
            auto decoded = decode_file_by(route, folder.file(name), std::nullopt, {9999});
            ASSERT_FALSE(decoded) << name;
            EXPECT_EQ(decoded.error().display(), "decode: decoded audio exceeds 9999 frames") << name;
        }
    }
}

} // namespace
} // namespace daw::audio_graph
