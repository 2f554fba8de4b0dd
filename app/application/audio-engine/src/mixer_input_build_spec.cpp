/*
 * Translates a mixer input of the project into a build spec, a variant that says which kind of
 * source to build. from_project does the lookups that need the project or the device ports, so
 * later steps work from the spec alone: graph_input derives the routing graph's view of it and
 * return_index_for the index of a return. An input that matches no buildable kind becomes
 * NoInputSpec, not an error.
 */
#include "korvanel/audio_engine/mixer_input_build_spec.hpp"

#include <algorithm>

#include "daw/core/overloaded.hpp"

namespace korvanel::audio_engine {

namespace {

// A bus with the right id but without a ReturnRole does not end the search, and nullopt means that
// no listed return matched.
std::optional<std::uint8_t> listed_return_index(std::string_view id, std::span<const project::BusTrack> buses) {
    for (const project::BusTrack& bus : buses) {
        if (bus.id != id) continue;
        if (const auto* role = std::get_if<project::ReturnRole>(&bus.role)) return role->return_index;
    }
    return std::nullopt;
}

// Reads the decimal digits at the end of an id, so "return-12" gives 12 and "return" gives 0. A
// number above 255, as in "return-300", also gives 0 instead of being cut to eight bits.
std::uint8_t trailing_digits_index(std::string_view id) noexcept {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The reverse search stops at the last character that is no digit, and base() points just
    // after it, where the trailing digits begin.
    const auto first = std::find_if_not(id.rbegin(), id.rend(), digit).base();
    const std::string_view digits(first, id.end());
    if (digits.empty()) return 0;
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value cannot overflow however long the run of digits is.
        if (value > 255) return 0;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

MixerInputBuildSpec MixerInputBuildSpec::from_project(const project::MixerInput& input,
                                                      const daw::audio_graph::InputPortResolver& ports,
                                                      std::span<const project::BusTrack> return_buses) {
    if (const auto* port = std::get_if<project::InputPortInput>(&input)) {
        return {AudioInterfaceInputSpec{port->input_port_id,
                                        ports.resolve_port(daw::core::InputPortId{port->input_port_id})}};
    }
    if (const auto* output = std::get_if<project::MixerOutputInput>(&input)) {
        switch (output->source_kind) {
        case project::MixerOutputKind::Track: return {TrackOutputInputSpec{output->source_id}};
        case project::MixerOutputKind::Return:
            return {ReturnOutputInputSpec{output->source_id, listed_return_index(output->source_id, return_buses)}};
        // The master's output has no input spec of its own and ends up as NoInputSpec below.
        case project::MixerOutputKind::Master: break;
        }
    }
    return {NoInputSpec{}};
}

daw::audio_graph::GraphInput MixerInputBuildSpec::graph_input() const {
    using daw::audio_graph::GraphInput;
    return std::visit(daw::core::Overloaded{
                          [](const NoInputSpec&) { return GraphInput::none(); },
                          [](const AudioInterfaceInputSpec&) { return GraphInput::input_port(); },
                          [](const TrackOutputInputSpec& track) { return GraphInput::track(track.upstream_track_id); },
                          [](const ReturnOutputInputSpec& ret) { return GraphInput::return_bus(ret.return_id); }},
                      value);
}

// The index listed in the project wins, and the digits of the id serve only when from_project
// found no matching return.
std::uint8_t return_index_for(const ReturnOutputInputSpec& spec) noexcept {
    return spec.return_index.value_or(trailing_digits_index(spec.return_id));
}

} // namespace korvanel::audio_engine
