#pragma once
// What the mixer input factory needs to know about one track input: nothing
// (the track plays its own source), a resolved audio-interface port, another
// track's output or a return bus's output. Plain values built on command
// threads from the project's record and the engine's input port table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "daw/audio_graph/input_port_table.hpp"
#include "daw/audio_graph/render_plan.hpp"
#include "korvanel/project/bus_track.hpp"
#include "korvanel/project/mixer_input.hpp"

namespace korvanel::audio_engine {

struct NoInputSpec {
    friend bool operator==(const NoInputSpec&, const NoInputSpec&) = default;
};
struct AudioInterfaceInputSpec {
    std::string port_id;
    std::optional<daw::audio_graph::ResolvedInputPort> resolved; // none: the table has no usable binding
};
struct TrackOutputInputSpec {
    std::string upstream_track_id;
    friend bool operator==(const TrackOutputInputSpec&, const TrackOutputInputSpec&) = default;
};
struct ReturnOutputInputSpec {
    std::string return_id;
    // The index in the bus's return role, when the project lists the bus.
    std::optional<std::uint8_t> return_index;
    friend bool operator==(const ReturnOutputInputSpec&, const ReturnOutputInputSpec&) = default;
};

struct MixerInputBuildSpec {
    std::variant<NoInputSpec, AudioInterfaceInputSpec, TrackOutputInputSpec, ReturnOutputInputSpec> value;

    // "inputPort" resolves the port through `ports`; "mixerOutput" of a track
    // or return keeps its id (a return takes its index from the bus of that id
    // in `return_buses` with the return role); the rest is no input.
    [[nodiscard]] static MixerInputBuildSpec from_project(const project::MixerInput& input,
                                                          const daw::audio_graph::InputPortResolver& ports,
                                                          std::span<const project::BusTrack> return_buses);

    // How the render plan describes it: the track's own source, an input
    // port, or the output of the track or return named.
    [[nodiscard]] daw::audio_graph::GraphInput graph_input() const;
};

// The return bus a return id feeds from: the given index, else the run of
// ASCII digits that ends the id (none, or above 255, gives 0).
[[nodiscard]] std::uint8_t return_index_for(const ReturnOutputInputSpec& spec) noexcept;

} // namespace korvanel::audio_engine
