#pragma once
// The two steps through which the decoded-audio cache reaches the audio graph:
// decoding a whole file streamed from disk, and converting its sample rate.
// Both turn the audio graph's errors into AudioError::io_error with its display
// text ("decode: {}", "resample: {}"), and a failed read into
// "read {path}: {system text}". Worker threads; they allocate and read files.
// The cache takes them as values so that tests can count or fail them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_graph/decode_to_pcm.hpp"

namespace korvanel::audio_files {

using daw::audio_api::AudioError;
using daw::audio_graph::DecodedPcm;

// `extension_hint` is the lower-cased extension without the dot.
using PcmDecoder = std::function<std::expected<DecodedPcm, AudioError>(
    const std::filesystem::path& path, const std::optional<std::string>& extension_hint)>;
// `high_quality` picks the windowed-sinc converter, else the polynomial one.
using PcmResampler = std::function<std::expected<std::vector<float>, AudioError>(
    std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate, bool high_quality)>;

struct PcmCodec {
    PcmDecoder decode;
    PcmResampler resample;
};

[[nodiscard]] std::expected<DecodedPcm, AudioError> decode_to_pcm(const std::filesystem::path& path,
                                                                  const std::optional<std::string>& extension_hint,
                                                                  daw::audio_graph::DecodeLimits limits = {});
[[nodiscard]] std::expected<std::vector<float>, AudioError> resample_stereo(std::span<const float> samples,
                                                                            std::uint32_t from_rate,
                                                                            std::uint32_t to_rate, bool high_quality);

// The adapters above.
[[nodiscard]] PcmCodec audio_graph_codec();

} // namespace korvanel::audio_files
