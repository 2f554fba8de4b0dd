#pragma once
// FFmpeg picks a WAV file's PCM decoder from the bits per sample, which an
// extensible header gives as the valid bits, not from the sample container:
// 24 or 18 valid bits in 32-bit words are read as 24-bit words (or even as
// 24-bit floats), which gives garbage and the wrong length. This picks the
// decoder from the container width (block align / channels) and the format
// tag, in the byte order of the file's own "RIFF" or "RIFX" tag (FFmpeg
// reports 16-bit RIFX as little-endian), and keeps the valid bits for the
// conversion. Worker threads; a container that holds no readable PCM sample,
// and big-endian WAV of any other format, fails with a "decode: …" detail.

#include <expected>

#include "daw/audio_graph/audio_data_error.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace daw::audio_graph {

struct WavSamples {
    bool integers = false; // the file stores integer samples (format tag 1)
    int valid_bits = 0;    // of each sample, from the top of its container
};

// For integer or float PCM (format tag 1 or 3) sets `params.codec_id` to the
// decoder of the container, in the file's byte order (`big_endian` for a
// "RIFX" file), and returns what the samples hold; other formats are left
// alone and give `integers` false and `valid_bits` 0.
[[nodiscard]] std::expected<WavSamples, AudioDataError> fit_wav_sample_container(AVCodecParameters& params,
                                                                                bool big_endian);

} // namespace daw::audio_graph
