#pragma once
// The bodies of the eleven bus commands: the master's gain ("set_master_gain_db",
// the one strip gain sent as a linear value: 10^(dB/20), minus infinity 0, at
// most 4.0) and mute, the gain, pan and mute of return buses 0 to 15, and the
// gain, pan, mute, solo, sends and parent of folder buses 0 to 15. Buses are
// addressed by index (master -1, return i -(i+2), folder i -(i+18)); an index
// above 15, the folder's own or one it targets (a send's return bus, a
// parent), addresses no bus and fails before anything is sent with "return
// bus index out of range: {}" or "folder bus index out of range: {}"; a
// folder given itself as parent fails with "folder bus cannot be its own
// parent: {}". A parent that would close a longer loop is left to the mixer,
// which keeps the folder as it was. Each queues one entry; a full ring
// is retried for up to 100 ms on the calling thread. Errors are the engine's
// texts ("audio engine not started", ...). Any command thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daw/engine/track_send_states.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_commands {

std::expected<void, std::string> set_master_gain_db(audio_engine::AudioEngineState& state, float gain_db);
std::expected<void, std::string> set_master_mute(audio_engine::AudioEngineState& state, bool mute);

std::expected<void, std::string> set_return_bus_gain(audio_engine::AudioEngineState& state, std::uint8_t return_index,
                                                     float gain_db);
std::expected<void, std::string> set_return_bus_pan(audio_engine::AudioEngineState& state, std::uint8_t return_index,
                                                    float pan);
std::expected<void, std::string> set_return_bus_mute(audio_engine::AudioEngineState& state, std::uint8_t return_index,
                                                     bool mute);

std::expected<void, std::string> set_folder_bus_gain(audio_engine::AudioEngineState& state, std::uint8_t folder_index,
                                                     float gain_db);
std::expected<void, std::string> set_folder_bus_pan(audio_engine::AudioEngineState& state, std::uint8_t folder_index,
                                                    float pan);
std::expected<void, std::string> set_folder_bus_mute(audio_engine::AudioEngineState& state, std::uint8_t folder_index,
                                                     bool mute);
std::expected<void, std::string> set_folder_bus_solo(audio_engine::AudioEngineState& state, std::uint8_t folder_index,
                                                     bool solo);
// An empty list clears the folder's sends.
std::expected<void, std::string> set_folder_bus_sends(audio_engine::AudioEngineState& state, std::uint8_t folder_index,
                                                      std::vector<daw::engine::TrackSendInput> sends);
// No parent: the folder feeds the master.
std::expected<void, std::string> set_folder_bus_parent(audio_engine::AudioEngineState& state,
                                                       std::uint8_t folder_index,
                                                       std::optional<std::uint8_t> parent_index);

} // namespace korvanel::audio_commands
