#pragma once
// The transport mirror: turns the audio-side intents of the playback
// session's transport plan into transport commands of the running engine,
// seconds converted to samples at the engine rate. Play and Seek store their
// position into the engine clock only when the command is sure to be queued.
// A command the full ring refuses comes back to the caller, which sends it
// again later; without an engine the intent is dropped. Runs on the engine
// worker thread and holds the engine slot while sending.

#include <cstdint>
#include <optional>
#include <variant>

#include "daw/engine/master_command_queue.hpp"
#include "daw/transport/process_timeline.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_engine {

struct PlaybackAudioIntent {
    struct Play {
        double seconds = 0.0;
    };
    struct Pause {};
    struct Stop {};
    struct Seek {
        double seconds = 0.0;
    };
    struct AdvanceMidiEpoch {
        std::uint64_t generation = 0;
    };
    struct SetProcessTimeline {
        daw::transport::ProcessTimeline timeline;
    };
    using Variant = std::variant<Play, Pause, Stop, Seek, AdvanceMidiEpoch, SetProcessTimeline>;

    Variant value;
};

// rate x seconds rounded to the nearest integer, halves away from zero, within
// the unsigned 64-bit range; negative and not-a-number give 0.
[[nodiscard]] std::uint64_t seconds_to_samples(double rate, double seconds) noexcept;

// Nothing when the command was queued or no engine runs; the refused command
// with the ring's error otherwise.
[[nodiscard]] std::optional<daw::engine::RefusedTransportCommand> dispatch_audio_mirror(PlaybackAudioIntent intent,
                                                                                       AudioEngineState& state);

} // namespace korvanel::audio_engine
