#pragma once
// A transport change the session leaves for the audio thread, applied by the
// engine worker in the order queued. Play and Seek carry their position in
// beats and in seconds of the transport's tempo map; the engine converts the
// seconds to its own rate with intent_sample_position, which saturates, so a
// position far beyond the end of any project (a seek before the first project
// install, when the transport has no end) still lands on a defined sample.
// Plain values: built and consumed on the engine worker.

#include "daw/transport/process_timeline.hpp"

#include <cstdint>
#include <variant>

namespace korvanel::playback {

namespace audio_intent {
struct Play {
    double beats = 0.0;
    double seconds = 0.0;
    friend bool operator==(const Play&, const Play&) = default;
};
struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Seek {
    double beats = 0.0;
    double seconds = 0.0;
    friend bool operator==(const Seek&, const Seek&) = default;
};
// Instrument MIDI blocks of older epochs are dropped.
struct AdvanceMidiEpoch {
    std::uint64_t epoch = 0;
    friend bool operator==(const AdvanceMidiEpoch&, const AdvanceMidiEpoch&) = default;
};
struct SetProcessTimeline {
    daw::transport::ProcessTimeline timeline;
};
} // namespace audio_intent

using PlaybackAudioIntent =
    std::variant<audio_intent::Play, audio_intent::Pause, audio_intent::Stop, audio_intent::Seek,
                 audio_intent::AdvanceMidiEpoch, audio_intent::SetProcessTimeline>;

// round(seconds x engine rate), half away from zero: 0 for a negative position
// or one that is not a number, the largest sample for any position beyond it.
[[nodiscard]] std::uint64_t intent_sample_position(double seconds, std::uint32_t engine_rate) noexcept;

} // namespace korvanel::playback
