#pragma once
// The error of decoding an audio file, of reading it while it is decoded, and
// of converting a whole buffer's sample rate. A value type; `display()` gives
// the text shown to the user: "decode: {}", "read: {}" or "resample: {}" with
// the detail unchanged (a read failure's detail is the system's error text).

#include <string>
#include <utility>

namespace daw::audio_graph {

struct AudioDataError {
    enum class Kind { Decode, Read, Resample };

    Kind kind;
    std::string detail;

    [[nodiscard]] static AudioDataError decode(std::string detail) {
        return {Kind::Decode, std::move(detail)};
    }
    [[nodiscard]] static AudioDataError read(std::string detail) { return {Kind::Read, std::move(detail)}; }
    [[nodiscard]] static AudioDataError resample(std::string detail) {
        return {Kind::Resample, std::move(detail)};
    }

    [[nodiscard]] std::string display() const {
        switch (kind) {
        case Kind::Decode: return "decode: " + detail;
        case Kind::Read: return "read: " + detail;
        case Kind::Resample: break;
        }
        return "resample: " + detail;
    }

    friend bool operator==(const AudioDataError&, const AudioDataError&) = default;
};

} // namespace daw::audio_graph
