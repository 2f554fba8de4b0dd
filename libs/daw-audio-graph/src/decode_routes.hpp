#pragma once
// The two ways decode_to_pcm and decode_file_to_pcm take: the readers that go
// around FFmpeg where a file allows it (plain PCM WAV straight into place,
// native FLAC through libFLAC), with FFmpeg for everything else, or FFmpeg for
// every file. Both give the same samples for every file the first way reads;
// the second exists so that this can be compared. Defined beside the public
// entry points; the same threads and failures as theirs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/decode_to_pcm.hpp"

namespace daw::audio_graph {

enum class DecodeRoute { Fastest, GeneralDecoderOnly };

[[nodiscard]] std::expected<DecodedPcm, AudioDataError> decode_bytes_by(DecodeRoute route,
                                                                        const std::optional<std::string>& extension_hint,
                                                                        std::vector<std::uint8_t> bytes,
                                                                        DecodeLimits limits);

[[nodiscard]] std::expected<DecodedPcm, AudioDataError> decode_file_by(DecodeRoute route,
                                                                       const std::filesystem::path& path,
                                                                       const std::optional<std::string>& extension_hint,
                                                                       DecodeLimits limits);

} // namespace daw::audio_graph
