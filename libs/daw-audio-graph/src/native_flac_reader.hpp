#pragma once
// Decodes native FLAC streams (files that begin "fLaC") through libFLAC, the
// format's reference decoder, which spends less than FFmpeg's parser and
// decoder on the same frames. The integer samples are lossless, so they are
// the same as FFmpeg's; each converts as the FFmpeg path converts it (16 bits
// and fewer at the 16-bit scale, wider samples at their own width). A stream
// libFLAC reports anything about (lost sync, a damaged frame), one whose
// frames change rate, width or channels, and one of 32-bit samples are left to
// the general decoder, so that damaged files keep exactly its handling: the
// answer is then none. Worker threads; fails with AudioDataError (Read for a
// failed read, Decode beyond the frame limit).

#include <expected>
#include <optional>

#include "daw/audio_graph/audio_data_error.hpp"
#include "daw/audio_graph/decode_to_pcm.hpp"
#include "random_access_bytes.hpp"

namespace daw::audio_graph {

[[nodiscard]] std::optional<std::expected<DecodedPcm, AudioDataError>> read_native_flac(RandomAccessBytes& bytes,
                                                                                         DecodeLimits limits);

} // namespace daw::audio_graph
