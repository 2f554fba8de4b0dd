#include "plain_wav_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "daw/core/system_error_text.hpp"
#include "huge_pages.hpp"
#include "sample_conversion.hpp"

namespace daw::audio_graph {
namespace {

constexpr std::uint16_t kIntegerTag = 1;
constexpr std::uint16_t kFloatTag = 3;
constexpr std::uint16_t kExtensibleTag = 0xFFFE;
// The media subtype GUID after its first four bytes, which hold the format tag.
constexpr std::array<std::uint8_t, 12> kSubtypeGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                           0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Files with more chunks before their data are left to the general decoder.
constexpr int kMostChunks = 64;
// FFmpeg looks for S/PDIF bursts (compressed audio wrapped as PCM) in the
// first 64 KiB of integer data and then decodes them; such a file is its.
constexpr std::size_t kBurstProbeBytes = 1 << 16;
// Frames read at once: the raw bytes land at the end of their own stretch of
// the result and are converted from front to back while they are in cache.
constexpr std::size_t kChunkFrames = 16384;
constexpr std::size_t kStageFrames = 256;

std::uint16_t u16_at(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32_at(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
bool tag_is(const std::uint8_t* p, std::string_view tag) noexcept { return std::memcmp(p, tag.data(), 4) == 0; }

struct Layout {
    std::uint64_t data_offset = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;      // 1 or 2
    unsigned sample_bytes = 0;  // the container of one sample: 1 to 4
    bool floats = false;
    int valid_bits = 0;         // of an integer sample, from the top of its container
};

struct Format {
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
    unsigned sample_bytes = 0;
    bool floats = false;
    int valid_bits = 0;
};

// The format chunk's body, when it describes samples this reader takes.
std::optional<Format> read_format(std::span<const std::uint8_t> body) {
    if (body.size() < 16) return std::nullopt;
    const std::uint8_t* p = body.data();
    std::uint16_t tag = u16_at(p);
    const unsigned channels = u16_at(p + 2);
    const std::uint32_t rate = u32_at(p + 4);
    const unsigned block_align = u16_at(p + 12);
    unsigned stated_bits = u16_at(p + 14);
    if (tag == kExtensibleTag) {
        if (body.size() < 40 || u16_at(p + 16) < 22) return std::nullopt;
        const unsigned valid_bits = u16_at(p + 18);
        const std::uint32_t channel_mask = u32_at(p + 20);
        const std::uint8_t* guid = p + 24;
        if (std::memcmp(guid + 4, kSubtypeGuidTail.data(), kSubtypeGuidTail.size()) != 0) return std::nullopt;
        const std::uint32_t subtype = u32_at(guid);
        if (subtype != kIntegerTag && subtype != kFloatTag) return std::nullopt;
        // A mask naming another number of channels changes what FFmpeg plays.
        if (channel_mask != 0 && static_cast<unsigned>(std::popcount(channel_mask)) != channels) return std::nullopt;
        tag = static_cast<std::uint16_t>(subtype);
        if (valid_bits != 0) stated_bits = valid_bits;
    }
    if (tag != kIntegerTag && tag != kFloatTag) return std::nullopt;
    if (channels < 1 || channels > 2 || rate == 0 || block_align == 0 || block_align % channels != 0) {
        return std::nullopt;
    }
    const unsigned sample_bytes = block_align / channels;
    const bool floats = tag == kFloatTag;
    if (floats ? sample_bytes != 4 : sample_bytes > 4) return std::nullopt;
    if (stated_bits == 0 || stated_bits > 8 * sample_bytes) return std::nullopt;
    return Format{rate, channels, sample_bytes, floats, floats ? int(8 * sample_bytes) : int(stated_bits)};
}

// The first 64 KiB of integer data hold an S/PDIF burst preamble, in either byte order.
bool holds_burst_preamble(RandomAccessBytes& bytes, std::uint64_t offset, std::uint64_t length) {
    std::array<std::uint8_t, kBurstProbeBytes> probe{};
    const auto read = bytes.read_at(offset, std::span(probe).first(std::min<std::uint64_t>(length, probe.size())));
    if (!read) return true; // the general decoder reports the failed read
    constexpr std::array<std::uint8_t, 4> kLittle = {0x72, 0xF8, 0x1F, 0x4E};
    constexpr std::array<std::uint8_t, 4> kBig = {0xF8, 0x72, 0x4E, 0x1F};
    const std::uint8_t* begin = probe.data();
    const std::uint8_t* end = begin + *read;
    return std::search(begin, end, kLittle.begin(), kLittle.end()) != end ||
           std::search(begin, end, kBig.begin(), kBig.end()) != end;
}

std::optional<Layout> plain_layout(RandomAccessBytes& bytes) {
    std::array<std::uint8_t, 12> riff{};
    if (bytes.read_at(0, riff).value_or(0) != riff.size() || !tag_is(riff.data(), "RIFF") ||
        !tag_is(riff.data() + 8, "WAVE")) {
        return std::nullopt;
    }
    const std::uint64_t end = bytes.size();
    std::optional<Format> format;
    std::uint64_t at = riff.size();
    for (int chunk = 0; chunk < kMostChunks && at + 8 <= end; ++chunk) {
        std::array<std::uint8_t, 8> header{};
        if (bytes.read_at(at, header).value_or(0) != header.size()) return std::nullopt;
        const std::uint64_t body = at + 8;
        const std::uint32_t size = u32_at(header.data() + 4);
        if (tag_is(header.data(), "fmt ")) {
            std::array<std::uint8_t, 40> fields{};
            const auto fields_read = bytes.read_at(body, std::span(fields).first(std::min<std::size_t>(size, 40)));
            // A second format chunk, or one cut short, is for the general decoder to judge.
            if (format || !fields_read || *fields_read != std::min<std::size_t>(size, 40)) return std::nullopt;
            format = read_format(std::span<const std::uint8_t>(fields).first(*fields_read));
            if (!format) return std::nullopt;
        } else if (tag_is(header.data(), "data")) {
            // An unknown length (0 or all ones) or a chunk running past the end
            // of the file (a cut-short recording) is read by the general decoder.
            if (!format || size == 0 || size == 0xFFFFFFFFu || body + size > end) return std::nullopt;
            Layout layout{body,
                          size / (format->channels * format->sample_bytes),
                          format->sample_rate,
                          format->channels,
                          format->sample_bytes,
                          format->floats,
                          format->valid_bits};
            if (layout.frames == 0) return std::nullopt;
            if (!layout.floats && holds_burst_preamble(bytes, body, size)) return std::nullopt;
            return layout;
        }
        at = body + size + (size & 1u);
    }
    return std::nullopt;
}

// The stored samples of each container, as FFmpeg's PCM decoders hand them on
// (24-bit samples in the top bits of a 32-bit word).
struct U8Sample {
    static constexpr unsigned kBytes = 1;
    static std::uint8_t load(const std::uint8_t* p) noexcept { return p[0]; }
};
struct S16Sample {
    static constexpr unsigned kBytes = 2;
    static std::int16_t load(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(u16_at(p)); }
};
struct S24Sample {
    static constexpr unsigned kBytes = 3;
    static std::int32_t load(const std::uint8_t* p) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                         static_cast<std::uint32_t>(p[2]) << 24);
    }
};
struct S32Sample {
    static constexpr unsigned kBytes = 4;
    static std::int32_t load(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(u32_at(p)); }
};
struct F32Sample {
    static constexpr unsigned kBytes = 4;
    static float load(const std::uint8_t* p) noexcept { return std::bit_cast<float>(u32_at(p)); }
};

// Converts `frames` frames whose raw bytes start at `raw` into `out`. The raw
// bytes may lie in `out` itself at or after its own frames (they never take
// more room than the floats made of them), so each stage of frames is copied
// aside before its floats are written over the bytes it came from.
template <typename Sample, unsigned Channels, typename Convert>
void convert_frames(const std::uint8_t* raw, float* out, std::size_t frames, Convert convert) noexcept {
    constexpr std::size_t kFrameBytes = std::size_t{Sample::kBytes} * Channels;
    std::array<std::uint8_t, kStageFrames * kFrameBytes> stage;
    for (std::size_t first = 0; first < frames; first += kStageFrames) {
        const std::size_t count = std::min(kStageFrames, frames - first);
        std::memmove(stage.data(), raw + first * kFrameBytes, count * kFrameBytes);
        float* to = out + 2 * first;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* frame = stage.data() + i * kFrameBytes;
            const float left = convert(Sample::load(frame));
            to[2 * i] = left;
            to[2 * i + 1] = Channels == 2 ? convert(Sample::load(frame + Sample::kBytes)) : left;
        }
    }
}

using ConvertFrames = void (*)(const std::uint8_t* raw, float* out, std::size_t frames, int valid_bits);

template <typename Sample, unsigned Channels>
void convert_container(const std::uint8_t* raw, float* out, std::size_t frames, int valid_bits) noexcept {
    if constexpr (std::is_same_v<Sample, U8Sample>) {
        convert_frames<Sample, Channels>(raw, out, frames, u8_sample_to_float);
    } else if constexpr (std::is_same_v<Sample, S16Sample>) {
        convert_frames<Sample, Channels>(raw, out, frames, s16_sample_to_float);
    } else if constexpr (std::is_same_v<Sample, F32Sample>) {
        convert_frames<Sample, Channels>(raw, out, frames, [](float x) noexcept { return x; });
    } else {
        with_s32_conversion(valid_bits,
                            [&](auto convert) { convert_frames<Sample, Channels>(raw, out, frames, convert); });
    }
}

template <unsigned Channels>
ConvertFrames converter_for(const Layout& layout) {
    if (layout.floats) return convert_container<F32Sample, Channels>;
    switch (layout.sample_bytes) {
    case 1: return convert_container<U8Sample, Channels>;
    case 2: return convert_container<S16Sample, Channels>;
    case 3: return convert_container<S24Sample, Channels>;
    default: return convert_container<S32Sample, Channels>;
    }
}

std::expected<DecodedPcm, AudioDataError> read_samples(RandomAccessBytes& bytes, const Layout& layout) {
    const std::size_t frame_bytes = std::size_t{layout.channels} * layout.sample_bytes;
    // Stereo floats are stored as they are played: the bytes read are the result.
    const bool in_place = layout.floats && layout.channels == 2;
    const ConvertFrames convert = layout.channels == 2 ? converter_for<2>(layout) : converter_for<1>(layout);
    DecodedPcm out;
    out.sample_rate = layout.sample_rate;
    reserve_with_huge_pages(out.samples, 2 * static_cast<std::size_t>(layout.frames));
    std::uint64_t done = 0;
    while (done < layout.frames) {
        const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, layout.frames - done));
        // The result grows a chunk at a time within its reservation, so the
        // zeros it starts with are written while the chunk is in cache, just
        // before the samples replace them, not in a pass over the whole file.
        out.samples.resize(2 * static_cast<std::size_t>(done + frames));
        float* to = out.samples.data() + 2 * done;
        // The raw bytes take the end of the stretch their floats will fill.
        auto* raw = reinterpret_cast<std::uint8_t*>(to) + frames * (2 * sizeof(float) - frame_bytes);
        const auto read = bytes.read_at(layout.data_offset + done * frame_bytes, std::span(raw, frames * frame_bytes));
        if (!read) return std::unexpected(AudioDataError::read(core::system_error_text(read.error())));
        const std::size_t whole = *read / frame_bytes;
        if (!in_place) convert(raw, to, whole, layout.valid_bits);
        if (layout.floats) {
            out.non_finite_samples += silence_non_finite(std::span(to, 2 * whole));
        }
        done += whole;
        // The file ended early (it shrank since it was opened): what was read plays.
        if (whole < frames) {
            out.samples.resize(2 * static_cast<std::size_t>(done));
            break;
        }
    }
    return out;
}

} // namespace

std::optional<std::expected<DecodedPcm, AudioDataError>> read_plain_wav(RandomAccessBytes& bytes,
                                                                         DecodeLimits limits) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    const std::optional<Layout> layout = plain_layout(bytes);
    if (!layout) return std::nullopt;
    if (layout->frames > limits.max_frames) {
        return std::unexpected(
            AudioDataError::decode("decoded audio exceeds " + std::to_string(limits.max_frames) + " frames"));
    }
    return read_samples(bytes, *layout);
}

} // namespace daw::audio_graph
