#pragma once
// Decodes a whole audio file (WAV, FLAC, MPEG audio layers I-III, Ogg and
// Matroska/WebM, recognised by content with the extension as a hint) into
// interleaved stereo 32-bit floats at the file's own sample rate, either from
// bytes in memory or streamed from the file so that its bytes are never held
// whole (plain PCM WAV is read straight into the result, native FLAC through
// libFLAC, everything else through FFmpeg, all to the same samples). Runs on a
// worker or command thread, never on the audio thread;
// allocates freely; the memory held follows the decoded content, whatever
// length the file's header states. Fails with AudioDataError (Decode, or Read
// for a file that cannot be opened or read); nothing is returned partially.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/audio_data_error.hpp"

namespace daw::audio_graph {

struct DecodedPcm {
    std::vector<float> samples; // interleaved stereo: left, right, left, right, ...
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 2; // always 2
    // Samples of a float file that were not finite numbers (or doubles beyond
    // the float range) and play as 0.0; they never reach the engine.
    std::uint64_t non_finite_samples = 0;
};

// 2^30 samples of stereo audio, 4 GiB of floats.
inline constexpr std::uint64_t kMaxDecodedFrames = std::uint64_t{1} << 29;

// A file that decodes to more frames fails with "decoded audio exceeds {} frames".
struct DecodeLimits {
    std::uint64_t max_frames = kMaxDecodedFrames;
};

// `extension_hint` is the file's lower-cased extension without the dot.
[[nodiscard]] std::expected<DecodedPcm, AudioDataError> decode_to_pcm(
    const std::optional<std::string>& extension_hint, std::vector<std::uint8_t> bytes, DecodeLimits limits = {});

[[nodiscard]] std::expected<DecodedPcm, AudioDataError> decode_file_to_pcm(
    const std::filesystem::path& path, const std::optional<std::string>& extension_hint, DecodeLimits limits = {});

} // namespace daw::audio_graph
