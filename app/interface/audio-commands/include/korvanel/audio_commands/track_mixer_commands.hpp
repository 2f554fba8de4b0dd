#pragma once
// The bodies of "set_track_gain", "set_track_pan", "set_track_mute",
// "set_track_solo", "set_track_send" and "set_track_folder_bus". A track that
// owns its effect chain is addressed as a whole by one owner command; any
// other track through one command carrying its target list (its registered
// sources, then its instrument when not among them), so every body queues one
// entry, whole. Gains and pans travel in dB as received; sends are converted
// to linear levels here. A send to a return bus above 15 or a folder bus above
// 15 fails first ("return bus index out of range: {}", "folder bus index out
// of range: {}") and sends nothing. Nothing to send succeeds, engine or not. A full ring
// is retried for up to 100 ms on the calling thread; still full, nothing is
// applied and the answer is "audio command queue is full". Errors are the
// engine's texts ("audio engine not started", ...). A value sent (or with no
// source to go to yet) is kept as the track's live value, which a clip
// registered later starts with. Any command thread; the track mixer values are
// held across the send, the registry, instance table and engine locks are
// each taken alone inside.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/source_id.hpp"
#include "daw/engine/track_send_states.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

namespace korvanel::audio_commands {

using daw::core::AudioSourceId;
using daw::engine::TrackSendInput;
using plugin_runtime::PluginInstanceMap;

// The sources a per-source command reaches: the track's registered sources
// in the registry's order, then its instrument when it is not among them.
[[nodiscard]] std::vector<AudioSourceId> track_mixer_targets(const audio_engine::AudioEngineState& state,
                                                             const PluginInstanceMap& plugins,
                                                             std::string_view track_id);

std::expected<void, std::string> set_track_gain(audio_engine::AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, float gain_db);
std::expected<void, std::string> set_track_pan(audio_engine::AudioEngineState& state, const PluginInstanceMap& plugins,
                                               const std::string& track_id, float pan);
std::expected<void, std::string> set_track_mute(audio_engine::AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, bool mute);
std::expected<void, std::string> set_track_solo(audio_engine::AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, bool solo);
// "trackKind" "midi" sends nothing; "audio" addresses the track's input
// source alone; anything else (compared exactly) the owner or the targets.
// An empty list clears the sends.
std::expected<void, std::string> set_track_send(audio_engine::AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id,
                                                const std::optional<std::string>& track_kind,
                                                std::vector<TrackSendInput> sends);
// Never owner-level: every target gets the folder (none: under the master).
std::expected<void, std::string> set_track_folder_bus(audio_engine::AudioEngineState& state,
                                                      const PluginInstanceMap& plugins, const std::string& track_id,
                                                      std::optional<std::uint8_t> folder_index);

} // namespace korvanel::audio_commands
