#pragma once
// Decodes a whole audio file held in memory (WAV, FLAC, MPEG audio layers I-III,
// Ogg and Matroska/WebM, recognised by content with the extension as a hint)
// into interleaved stereo 32-bit floats at the file's own sample rate. Runs on a
// worker or command thread, never on the audio thread; allocates freely. Fails
// only with AudioDataError::Decode; nothing is returned partially.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/audio_data_error.hpp"

namespace daw::audio_graph {

struct DecodedPcm {
    std::vector<float> samples; // interleaved stereo: left, right, left, right, ...
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 2; // always 2
};

// `extension_hint` is the file's lower-cased extension without the dot.
[[nodiscard]] std::expected<DecodedPcm, AudioDataError> decode_to_pcm(
    const std::optional<std::string>& extension_hint, std::vector<std::uint8_t> bytes);

} // namespace daw::audio_graph
