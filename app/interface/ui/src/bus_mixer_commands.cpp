/*
 * Connects the master, return bus and folder bus controls to audio_commands. Commands that carry
 * one index and one required value share bus_value_command, which reads both by key, adds the
 * engine state and calls the given body with the state first. The master controls have no index
 * and the folder parent is an optional second index, so these declare their arguments themselves.
 */
#include "korvanel/ui/bus_mixer_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/audio_commands/bus_mixer_commands.hpp"
#include "korvanel/audio_commands/mixer_arguments.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using audio_commands::F32Argument;
using audio_engine::AudioEngineState;
using BusResult = std::expected<void, std::string>;

// One bus, one value: the index under `index_key`, the value under
// `value_key`, then the engine state.
template <typename Value, typename Body>
void bus_value_command(CommandContext& call, std::string_view index_key, std::string_view value_key, Body body) {
    // The body is captured by value, so the lambda does not depend on this frame.
    call.take(args::required<std::uint8_t>(index_key), args::required<Value>(value_key), audio_state)
        .answer([body](std::uint8_t index, Value value, AudioEngineState& audio) -> BusResult {
            // F32Argument wraps the number that was read, and the body wants its inner value: for
            // gainDb it gets value.value, for mute the bool itself. The test must be if constexpr,
            // because a bool or a vector has no value member and that branch would not compile for
            // them.
            if constexpr (std::is_same_v<Value, F32Argument>) {
                return body(audio, index, value.value);
            } else {
                return body(audio, index, value);
            }
        });
}

} // namespace

void set_master_gain_db(CommandContext& call) {
    call.take(args::required<F32Argument>("gainDb"), audio_state)
        .answer([](F32Argument gain_db, AudioEngineState& audio) {
            return audio_commands::set_master_gain_db(audio, gain_db.value);
        });
}

void set_master_mute(CommandContext& call) {
    call.take(args::required<bool>("mute"), audio_state).answer([](bool mute, AudioEngineState& audio) {
        return audio_commands::set_master_mute(audio, mute);
    });
}

void set_return_bus_gain(CommandContext& call) {
    bus_value_command<F32Argument>(call, "returnIndex", "gainDb", &audio_commands::set_return_bus_gain);
}

void set_return_bus_pan(CommandContext& call) {
    bus_value_command<F32Argument>(call, "returnIndex", "pan", &audio_commands::set_return_bus_pan);
}

void set_return_bus_mute(CommandContext& call) {
    bus_value_command<bool>(call, "returnIndex", "mute", &audio_commands::set_return_bus_mute);
}

void set_folder_bus_gain(CommandContext& call) {
    bus_value_command<F32Argument>(call, "folderIndex", "gainDb", &audio_commands::set_folder_bus_gain);
}

void set_folder_bus_pan(CommandContext& call) {
    bus_value_command<F32Argument>(call, "folderIndex", "pan", &audio_commands::set_folder_bus_pan);
}

void set_folder_bus_mute(CommandContext& call) {
    bus_value_command<bool>(call, "folderIndex", "mute", &audio_commands::set_folder_bus_mute);
}

void set_folder_bus_solo(CommandContext& call) {
    bus_value_command<bool>(call, "folderIndex", "solo", &audio_commands::set_folder_bus_solo);
}

void set_folder_bus_sends(CommandContext& call) {
    // A lambda rather than a function pointer, so that the list, which the helper passes as a
    // copy, can be moved on into audio_commands.
    bus_value_command<std::vector<daw::engine::TrackSendInput>>(
        call, "folderIndex", "sends",
        [](AudioEngineState& audio, std::uint8_t index, std::vector<daw::engine::TrackSendInput> sends) {
            return audio_commands::set_folder_bus_sends(audio, index, std::move(sends));
        });
}

void set_folder_bus_parent(CommandContext& call) {
    // An absent parentIndex travels on as nullopt, which stays distinct from index 0.
    call.take(args::required<std::uint8_t>("folderIndex"), args::optional<std::uint8_t>("parentIndex"), audio_state)
        .answer([](std::uint8_t folder_index, std::optional<std::uint8_t> parent_index, AudioEngineState& audio) {
            return audio_commands::set_folder_bus_parent(audio, folder_index, parent_index);
        });
}

} // namespace korvanel::ui::commands
