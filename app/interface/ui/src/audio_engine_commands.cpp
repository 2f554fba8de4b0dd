/*
 * Connects the device list, engine status and metronome commands to audio_commands. Each adapter
 * lists what it takes from the call, and its lambda receives those values in the same order, then
 * returns the audio_commands result as the answer. The two device lists share one cache state,
 * while the status reads and the metronome work on the engine state. No adapter here keeps data of
 * its own between calls.
 */
#include "korvanel/ui/audio_engine_commands.hpp"

#include "korvanel/audio_commands/device_commands.hpp"
#include "korvanel/audio_commands/metronome_command.hpp"

#include "daw/transport/transport_json.hpp"

namespace korvanel::ui::commands {
namespace {

using audio_engine::AudioDeviceListCache;
using audio_engine::AudioEngineState;

// Shared by the status and metronome adapters, so they agree on one type and one state name.
constexpr auto engine_state = args::state<AudioEngineState>("audio_engine_state");
constexpr auto device_list_cache = args::state<AudioDeviceListCache>("audio_device_list_cache");

} // namespace

// These take the handle they do not use: with an argument and a lone state,
// g++ 12 at -O2 warns, falsely, that the taken state may be uninitialised.
void audio_list_devices(CommandContext& call) {
    // The order changes on the way through: force comes first in the call, while audio_commands
    // wants the cache first. An absent force is passed on as nullopt, not as false.
    call.take(args::optional<bool>("force"), device_list_cache, args::app)
        .answer([](std::optional<bool> force, AudioDeviceListCache& cache, const shell::AppHandle&) {
            return audio_commands::audio_list_devices(cache, force);
        });
}

void audio_list_input_devices(CommandContext& call) {
    call.take(args::optional<bool>("force"), device_list_cache, args::app)
        .answer([](std::optional<bool> force, AudioDeviceListCache& cache, const shell::AppHandle&) {
            return audio_commands::audio_list_input_devices(cache, force);
        });
}

// So do these, whose only argument is the state.
void audio_engine_status(CommandContext& call) {
    // The four status reads bind the state as const, so they cannot change the engine through this
    // reference.
    call.take(engine_state, args::app).answer([](const AudioEngineState& state, const shell::AppHandle&) {
        return audio_commands::audio_engine_status(state);
    });
}

void audio_clock_state(CommandContext& call) {
    call.take(engine_state, args::app).answer([](const AudioEngineState& state, const shell::AppHandle&) {
        return audio_commands::audio_clock_state(state);
    });
}

void audio_position_samples(CommandContext& call) {
    call.take(engine_state, args::app).answer([](const AudioEngineState& state, const shell::AppHandle&) {
        return audio_commands::audio_position_samples(state);
    });
}

void audio_engine_epoch(CommandContext& call) {
    call.take(engine_state, args::app).answer([](const AudioEngineState& state, const shell::AppHandle&) {
        return audio_commands::audio_engine_epoch(state);
    });
}

void metronome_set_enabled(CommandContext& call) {
    call.take(args::required<bool>("enabled"), args::required<float>("bpm"),
              args::required<std::uint32_t>("beatsPerBar"),
              args::optional<std::vector<daw::transport::TempoPoint>>("tempoMap"),
              args::optional<std::vector<daw::transport::TimeSignaturePoint>>("timeSignatureMap"),
              args::optional<double>("totalBeats"), engine_state)
        .answer([](bool enabled, float bpm, std::uint32_t beats_per_bar,
                   std::optional<std::vector<daw::transport::TempoPoint>> tempo_map,
                   std::optional<std::vector<daw::transport::TimeSignaturePoint>> time_signature_map,
                   std::optional<double> total_beats, AudioEngineState& state) {
            // The braces fill the metronome input by position, so their order must follow the
            // order of its fields. Both maps are moved in, and an absent map or totalBeats stays
            // nullopt.
            return audio_commands::metronome_set_enabled(
                state, {enabled, bpm, beats_per_bar, std::move(tempo_map), std::move(time_signature_map), total_beats});
        });
}

} // namespace korvanel::ui::commands
