/*
 * Puts the audio graph's decoder and resampler behind functions that report failures as
 * AudioError, and pairs the two in a PcmCodec.
 */
#include "korvanel/audio_files/pcm_codec.hpp"

#include "daw/audio_graph/resample_stereo.hpp"
#include "path_display.hpp"

namespace korvanel::audio_files {

std::expected<DecodedPcm, AudioError> decode_to_pcm(const std::filesystem::path& path,
                                                    const std::optional<std::string>& extension_hint,
                                                    daw::audio_graph::DecodeLimits limits) {
    auto decoded = daw::audio_graph::decode_file_to_pcm(path, extension_hint, limits);
    if (decoded) return std::move(*decoded);
    const daw::audio_graph::AudioDataError& error = decoded.error();
    // The path is added to read failures alone. Other kinds keep the text that the decoder's own
    // display() gives.
    if (error.kind == daw::audio_graph::AudioDataError::Kind::Read) {
        return std::unexpected(AudioError::io_error("read " + display_path(path) + ": " + error.detail));
    }
    return std::unexpected(AudioError::io_error(error.display()));
}

std::expected<std::vector<float>, AudioError> resample_stereo(std::span<const float> samples, std::uint32_t from_rate,
                                                              std::uint32_t to_rate, bool high_quality) {
    // The full qualification matters: an unqualified call would find this function itself and
    // recurse.
    auto converted = daw::audio_graph::resample_stereo(samples, from_rate, to_rate, high_quality);
    if (!converted) return std::unexpected(AudioError::io_error(converted.error().display()));
    return std::move(*converted);
}

PcmCodec audio_graph_codec() {
    // The lambda leaves `limits` at its default argument, which a bare pointer to decode_to_pcm
    // could not supply to a caller passing two arguments.
    return {[](const std::filesystem::path& path, const std::optional<std::string>& hint) {
                return decode_to_pcm(path, hint);
            },
            resample_stereo};
}

} // namespace korvanel::audio_files
