#include "decoded_frame_append.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "huge_pages.hpp"
#include "sample_conversion.hpp"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace daw::audio_graph {
namespace {

// Frames are converted through a small block that stays in the first-level
// cache and then copied to the end of the result, so the result's memory is
// written once, in order (no zero-fill ahead of the conversion).
constexpr int kBlockFrames = 512;

struct Block {
    float samples[2 * kBlockFrames];
    int frames = 0;
};

// Appends one block, growing the result geometrically when it is full.
void append_block(const Block& block, std::vector<float>& out) {
    const std::size_t capacity = out.capacity();
    out.insert(out.end(), block.samples, block.samples + 2 * block.frames);
    if (out.capacity() != capacity) advise_huge_pages(out.data(), out.capacity() * sizeof(float));
}

// A float block's non-finite values: zeroed and counted, or for a file that
// stores integers the frame of the first one, which fails the decoding.
std::expected<void, AudioDataError> screen_floats(Block& block, const SampleReading& reading, DecodedPcm& out) {
    const std::span<float> samples(block.samples, static_cast<std::size_t>(2 * block.frames));
    if (!reading.file_stores_integers) {
        out.non_finite_samples += silence_non_finite(samples);
        return {};
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::isfinite(samples[i])) continue;
        const std::size_t frame = out.samples.size() / 2 + i / 2;
        return std::unexpected(AudioDataError::decode("non-finite sample at frame " + std::to_string(frame)));
    }
    return {};
}

template <typename Sample, typename Convert>
std::expected<void, AudioDataError> append_frames(const AVFrame& frame, const SampleReading& reading, DecodedPcm& out,
                                                  Convert convert) {
    constexpr bool kFloat = std::is_floating_point_v<Sample>;
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
    const int right_channel = (reading.stereo && channels >= 2) ? 1 : 0;
    const Sample* left = nullptr;
    const Sample* right = nullptr;
    std::ptrdiff_t step = 1;
    if (planar) {
        left = reinterpret_cast<const Sample*>(frame.extended_data[0]);
        right = reinterpret_cast<const Sample*>(frame.extended_data[right_channel]);
    } else {
        left = reinterpret_cast<const Sample*>(frame.extended_data[0]);
        right = left + right_channel;
        step = channels;
    }
    Block block;
    for (int first = 0; first < frame.nb_samples; first += kBlockFrames) {
        block.frames = std::min(kBlockFrames, frame.nb_samples - first);
        for (int i = 0; i < block.frames; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(first + i) * step;
            block.samples[2 * i] = convert(left[at]);
            block.samples[2 * i + 1] = convert(right[at]);
        }
        if constexpr (kFloat) {
            if (auto screened = screen_floats(block, reading, out); !screened) return screened;
        }
        append_block(block, out.samples);
    }
    return {};
}

} // namespace

std::expected<void, AudioDataError> append_decoded_frame(const AVFrame& frame, const SampleReading& reading,
                                                         DecodedPcm& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return append_frames<std::uint8_t>(frame, reading, out, u8_sample_to_float);
    case AV_SAMPLE_FMT_S16: return append_frames<std::int16_t>(frame, reading, out, s16_sample_to_float);
    case AV_SAMPLE_FMT_S32:
        // FFmpeg widens 24-bit samples into the top bits; WAV files store
        // narrower samples so in 32-bit words.
        return with_s32_conversion(reading.valid_bits, [&](auto convert) {
            return append_frames<std::int32_t>(frame, reading, out, convert);
        });
    case AV_SAMPLE_FMT_FLT:
        return append_frames<float>(frame, reading, out, [](float x) { return x; });
    case AV_SAMPLE_FMT_DBL: return append_frames<double>(frame, reading, out, f64_sample_to_float);
    default: {
        const char* name = av_get_sample_fmt_name(format);
        return std::unexpected(AudioDataError::decode(std::string("decode: unsupported sample format ") +
                                                      (name != nullptr ? name : "unknown")));
    }
    }
}

} // namespace daw::audio_graph
