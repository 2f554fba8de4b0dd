#pragma once
// Appends one buffer decoded by FFmpeg to the interleaved stereo result, each
// sample converted to a 32-bit float by its format's rule. Worker threads.
// Integer buffers always convert. A float buffer's non-finite samples (and
// doubles beyond the float range) become 0.0 and are counted, unless the file
// stores integers: there one is a misread, and the append fails with
// "non-finite sample at frame {}". Other sample formats fail as unsupported.

#include <expected>

#include "daw/audio_graph/audio_data_error.hpp"
#include "daw/audio_graph/decode_to_pcm.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace daw::audio_graph {

struct SampleReading {
    // How many of a 32-bit integer sample's bits, from the top, carry the
    // value; 32 (or anything outside 2..31) reads the whole word.
    int valid_bits = 32;
    // Channel 1 plays on the right when the buffer has it; else the left value.
    bool stereo = true;
    bool file_stores_integers = false;
};

[[nodiscard]] std::expected<void, AudioDataError> append_decoded_frame(const AVFrame& frame,
                                                                       const SampleReading& reading, DecodedPcm& out);

} // namespace daw::audio_graph
