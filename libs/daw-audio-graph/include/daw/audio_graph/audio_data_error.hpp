#pragma once
// The error of decoding an audio file and of converting a whole buffer's
// sample rate. A value type; `display()` gives the text shown to the user:
// "decode: {}" or "resample: {}" with the detail unchanged.

#include <string>
#include <utility>

namespace daw::audio_graph {

struct AudioDataError {
    enum class Kind { Decode, Resample };

    Kind kind;
    std::string detail;

    [[nodiscard]] static AudioDataError decode(std::string detail) {
        return {Kind::Decode, std::move(detail)};
    }
    [[nodiscard]] static AudioDataError resample(std::string detail) {
        return {Kind::Resample, std::move(detail)};
    }

    [[nodiscard]] std::string display() const {
        return (kind == Kind::Decode ? "decode: " : "resample: ") + detail;
    }

    friend bool operator==(const AudioDataError&, const AudioDataError&) = default;
};

} // namespace daw::audio_graph
