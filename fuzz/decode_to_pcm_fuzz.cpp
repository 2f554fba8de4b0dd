// decode_to_pcm on any bytes from memory. The first byte picks the extension
// hint (none, or one of the containers read); the rest is the file. Decoding
// is capped at about a minute of audio so that one input stays quick. Audio
// it returns is interleaved stereo at a rate above zero, and every sample is
// a finite number.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/decode_to_pcm.hpp"
#include "fuzz_check.hpp"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    static const std::array<const char*, 7> hints = {nullptr, "wav", "flac", "mp3", "ogg", "opus", "mkv"};
    const char* hint = hints[data[0] % hints.size()];
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    const auto pcm = daw::audio_graph::decode_to_pcm(hint ? std::optional<std::string>(hint) : std::nullopt,
                                                     std::move(bytes), {.max_frames = 48000 * 60});
    if (!pcm) return 0;
    FUZZ_CHECK(pcm->channels == 2 && pcm->samples.size() % 2 == 0);
    FUZZ_CHECK(pcm->sample_rate > 0);
    for (const float sample : pcm->samples) FUZZ_CHECK(std::isfinite(sample));
    return 0;
}
