#pragma once
// "plugin_instance_reorder": puts the plug-ins of one chain (the insert
// effects of a bus, an instrument or an audio track's input, or the MIDI
// processors of an instrument) into the order of the given instance ids. The
// list must be a permutation of the chain the instance map knows; the audio
// thread gets it as one command between two blocks (retried while the ring is
// briefly full), and only then does the
// map take the new order, whole. A refusal changes nothing; an identity
// order sends nothing. Holds the engine lifecycle lock for reading and the
// operation lock throughout (never on the main thread: that stops the
// process), the engine state lock only for its look and its send. Errors are
// texts.

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands {

struct PluginInstanceReorderServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    const daw::audio_api::MainThreadDispatcher& main_thread;
    // Between two tries of the send while the command ring is full.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

// `chain_kind`: absent, "insert" or "audioEffect" for the insert effects,
// "midiProcessor" for the MIDI processors.
[[nodiscard]] std::expected<void, std::string> plugin_instance_reorder(const PluginInstanceReorderServices& services,
                                                                       const std::string& track_id,
                                                                       const std::optional<std::string>& chain_kind,
                                                                       const std::vector<std::string>& instance_ids);

} // namespace korvanel::ui::plugin_commands
