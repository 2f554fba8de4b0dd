#pragma once
// Reads plain PCM WAV files without FFmpeg, straight from the file into the
// decoded buffer: little-endian RIFF files of one or two channels holding 8-,
// 16-, 24- or 32-bit integers or 32-bit floats (plain or extensible format
// header) whose data chunk lies whole inside the file. Every sample converts
// as the FFmpeg path converts it, and float samples that are not finite play
// as 0.0 and are counted. Any other file, and any header this reader does not
// take at its word, is left to the general decoder: the answer is then none.
// Worker threads; fails with AudioDataError (Read for a failed read, Decode
// beyond the frame limit).

#include <expected>
#include <optional>

#include "daw/audio_graph/audio_data_error.hpp"
#include "daw/audio_graph/decode_to_pcm.hpp"
#include "random_access_bytes.hpp"

namespace daw::audio_graph {

[[nodiscard]] std::optional<std::expected<DecodedPcm, AudioDataError>> read_plain_wav(RandomAccessBytes& bytes,
                                                                                       DecodeLimits limits);

} // namespace daw::audio_graph
