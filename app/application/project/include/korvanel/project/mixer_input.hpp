#pragma once
// Where the audio entering an audio or instrument track comes from: the track's
// own source, a logical hardware input port, or the output of another mixer
// node (a track, a return bus or the master bus). Plain values; references are
// checked by the document's mixer-input validation, not here.

#include <cstdint>
#include <string>
#include <variant>

namespace korvanel::project {

enum class MixerOutputKind : std::uint8_t { Track, Return, Master };

struct TrackSourceInput {
    bool operator==(const TrackSourceInput&) const = default;
};

struct InputPortInput {
    std::string input_port_id{};

    bool operator==(const InputPortInput&) const = default;
};

struct MixerOutputInput {
    MixerOutputKind source_kind = MixerOutputKind::Track;
    std::string source_id{};

    bool operator==(const MixerOutputInput&) const = default;
};

using MixerInput = std::variant<TrackSourceInput, InputPortInput, MixerOutputInput>;

} // namespace korvanel::project
