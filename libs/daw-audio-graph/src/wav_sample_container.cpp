/*
 * Derives the width of each stored sample from the block size and rewrites the codec parameters to
 * match, so it has to run before a decoder is opened from them. The parameters change only after
 * every check has passed; an error or an early return leaves them as they were.
 */
#include "wav_sample_container.hpp"

#include <string>

namespace daw::audio_graph {
namespace {

constexpr unsigned kIntegerPcmTag = 1;
constexpr unsigned kFloatPcmTag = 3;

AVCodecID container_codec(bool integers, int width_bits, bool be) {
    if (integers) {
        switch (width_bits) {
        // WAV stores 8-bit integers unsigned, and a single byte has no byte order, so big_endian
        // is ignored here.
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return be ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        case 24: return be ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        case 32: return be ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        case 64: return be ? AV_CODEC_ID_PCM_S64BE : AV_CODEC_ID_PCM_S64LE;
        default: return AV_CODEC_ID_NONE;
        }
    }
    switch (width_bits) {
    case 32: return be ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
    case 64: return be ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
    default: return AV_CODEC_ID_NONE;
    }
}

} // namespace

std::expected<WavSamples, AudioDataError> fit_wav_sample_container(AVCodecParameters& params, bool big_endian) {
    const bool pcm = params.codec_tag == kIntegerPcmTag || params.codec_tag == kFloatPcmTag;
    const int channels = params.ch_layout.nb_channels;
    // The test for positive channels comes first, as it keeps the modulo from dividing by zero.
    const bool usable_block = channels > 0 && params.block_align > 0 && params.block_align % channels == 0;
    // FFmpeg's decoders of other formats would read big-endian samples as little-endian ones.
    if (big_endian && !(pcm && usable_block)) {
        return std::unexpected(AudioDataError::decode("unsupported big-endian WAV (RIFX) format tag " +
                                                      std::to_string(params.codec_tag)));
    }
    if (!pcm) return WavSamples{};
    const bool integers = params.codec_tag == kIntegerPcmTag;
    // Without a usable block size FFmpeg's reading stands; it refuses what it cannot read.
    if (!usable_block) return WavSamples{integers, 0};
    // A stereo block of 8 bytes gives 4 bytes per sample, so 32 bits, even if the header states
    // 24.
    const int width_bits = params.block_align / channels * 8;
    const AVCodecID codec = container_codec(integers, width_bits, big_endian);
    // Catches widths with no matching decoder, such as 40-bit integers or 16-bit floats.
    if (codec == AV_CODEC_ID_NONE) {
        return std::unexpected(AudioDataError::decode(std::string("unsupported WAV sample container: ") +
                                                      std::to_string(width_bits) + "-bit " +
                                                      (integers ? "integer" : "float")));
    }
    // Read before the field is overwritten below, because the result still needs the stated value.
    const int stated_bits = params.bits_per_coded_sample;
    if (stated_bits > width_bits) {
        return std::unexpected(AudioDataError::decode("WAV samples of " + std::to_string(stated_bits) +
                                                      " bits do not fit their " + std::to_string(width_bits) +
                                                      "-bit container"));
    }
    params.codec_id = codec;
    params.bits_per_coded_sample = width_bits;
    // 24 stated bits in a 32-bit integer container give 24 valid bits. Floats, and integers with
    // no stated size, count the whole container as valid.
    return WavSamples{integers, (integers && stated_bits > 0) ? stated_bits : width_bits};
}

} // namespace daw::audio_graph
