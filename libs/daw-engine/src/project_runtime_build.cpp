/*
 * Builds the mixer that takes over in a project swap, and attaches registry meters to a mixer. The
 * builder takes the hardware routing and sample rate from the engine, adds a metronome, and
 * declares a signal path for each given track. Meters are not part of that build; they need the
 * separate call.
 */
#include "daw/engine/project_runtime_build.hpp"

#include <memory>

#include "daw/engine/metronome.hpp"
#include "daw/engine/source_ids.hpp"
#include "daw/engine/track_input_source_id.hpp"

namespace daw::engine {

namespace {

constexpr std::uint64_t kReplacementMixerCapacity = 8;
constexpr std::uint8_t kBusMeterCount = 16;

} // namespace

ProjectRuntimeReplacement build_project_runtime_replacement(const AudioEngine& engine,
                                                            std::span<const std::string> track_ids) {
    mixer::Mixer mixer = mixer::Mixer::with_capacity_and_track_input_source_id_resolver(kReplacementMixerCapacity,
                                                                                       track_input_source_id);
    mixer.start_track_strips_centred();
    (void)mixer.install_hardware_routing(mixer::HardwareRoutingPlan::compile_with_track_input_source_id_resolver(
        engine.output_routing(), engine.output_port_table(), track_input_source_id));
    (void)mixer.add_source(kMetronomeSourceId, std::make_unique<Metronome>(engine.device_config().sample_rate));
    for (const std::string& track_id : track_ids) mixer.declare_track_signal_path(track_id);
    return ProjectRuntimeReplacement::create(std::move(mixer));
}

void attach_project_runtime_meters(mixer::Mixer& mixer, MeterRegistry& meters) {
    // `get_or_create` returns the existing cell for a known key, so attaching a second mixer
    // connects it to the same meters, and code reading the registry needs no change.
    mixer.set_master_meter(meters.get_or_create(MeterKey::master()));
    for (std::uint8_t i = 0; i < kBusMeterCount; ++i) {
        mixer.register_source_meter(return_bus_id(i), meters.get_or_create(MeterKey::return_bus(i)));
    }
    for (std::uint8_t i = 0; i < kBusMeterCount; ++i) {
        mixer.register_source_meter(folder_bus_id(i), meters.get_or_create(MeterKey::folder(i)));
    }
}

} // namespace daw::engine
