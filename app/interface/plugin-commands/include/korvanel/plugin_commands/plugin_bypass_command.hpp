#pragma once
// "plugin_instance_set_bypass": bypasses or re-enables an instrument, a MIDI
// processor or an insert effect. With a slot index the instance id names the
// owner of an insert-effect chain and the index its slot; without one the
// instance is found in the instance map (an unknown one is addressed as an
// instrument). After the engine took the command the latency registry
// follows, the delay table is sent again, and re-enabling clears the
// instance's panic record. A command refused (the ring still full after the retries) changes nothing. Holds the
// engine lifecycle lock for reading and the operation lock throughout (never
// on the main thread: that stops the process). Errors are texts.

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace korvanel::ui::plugin_commands {

struct PluginBypassServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    const daw::audio_api::MainThreadDispatcher& main_thread;
    daw::engine::PanicMonitorRegistry& panic_monitor;
    plugin_runtime::PluginLatencyRegistry& latency_registry;
    plugin_runtime::DelayCompensationCommandSink& delay_compensation;
    // Between two tries of the send while the command ring is full.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

[[nodiscard]] std::expected<void, std::string> plugin_instance_set_bypass(const PluginBypassServices& services,
                                                                          const std::string& instance_id,
                                                                          std::optional<std::uint8_t> slot_index,
                                                                          bool bypassed);

} // namespace korvanel::ui::plugin_commands
