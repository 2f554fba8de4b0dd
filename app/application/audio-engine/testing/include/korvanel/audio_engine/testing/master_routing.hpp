#pragma once
// The master routed to the device's first two channels, as the engine
// configuration applies it.

#include "daw/audio_api/output_port.hpp"
#include "daw/mixer/hardware_routing.hpp"

#include <utility>

namespace korvanel::audio_engine::testing {

inline std::pair<daw::mixer::LogicalOutputRouting, daw::audio_api::OutputPortTable> master_to_main() {
    const daw::core::OutputPortId port{"main"};
    daw::mixer::LogicalOutputRouting routing;
    routing.push_back(daw::mixer::LogicalOutputRoute{daw::mixer::LogicalOutputSource::master(), port});
    auto ports = daw::audio_api::OutputPortTable::from_bindings({daw::audio_api::OutputPortBinding{
        port, "Main", daw::audio_api::AudioPortLayout{}, daw::audio_api::PhysicalOutputEndpoint::stereo_pair(0, 1)}});
    return {std::move(routing), std::move(ports)};
}

} // namespace korvanel::audio_engine::testing
