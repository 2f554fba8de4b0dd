#pragma once
// "plugin_instance_create": one live plug-in instance into one slot of a track
// or bus, as its instrument, as the last insert effect of an owner's chain, or
// as the last MIDI processor of an instrument, new or restored from a saved
// project (instance id, processor index and state given). Everything that can
// refuse runs before the engine takes the instance, and a refusal leaves the
// instance map, the registries, the engine and the editor windows as they
// were; once the engine holds it, the registrations always run and a problem
// only prints "[plugin] post-commit cleanup warning: {}". An insert that the
// project's ARA binding names is made by the ARA bridge host and its bridge
// wired to the engine's transport and musical context; its statuses go out
// as "ara:bridge-status".
//
// The command holds the engine lifecycle lock for reading and the instance
// map's operation lock from start to end, but the engine state lock only for
// each short call into the engine, so a plug-in that takes seconds to load
// holds up no other sender of master commands. What it hands the engine goes
// in one step, whole or not at all (an instrument's node with its track
// meter), retried while the ring is briefly full; a ring that stays full
// refuses the creation with its text and nothing applied. It waits for the
// main thread (VST3 calls, editor windows), so it must not run there (that
// stops the process), nor on the serial command thread, which it would hold
// for as long as the plug-in takes. Errors are texts; the answer is the instance id.

#include "korvanel/plugin_commands/plugin_engine_worker.hpp"

#include "korvanel/ara_bridge/ara_bridge_host.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/plugin_commands/ara_bridge_commands.hpp"
#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "daw/core/json_read.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::ui::plugin_commands {

inline constexpr std::string_view kInstrumentSlot = "instrument";
inline constexpr std::string_view kInsertSlot = "insert";
inline constexpr std::string_view kMidiProcessorSlot = "midiProcessor";

// The most MIDI processors one instrument takes.
inline constexpr std::size_t kMaxMidiProcessors = 16;

// The command's arguments; null reads as absent.
struct PluginInstanceCreateInput {
    std::string track_id;
    std::string plugin_id; // bundle path, "|", class id
    std::string slot;      // "instrument", "insert" or "midiProcessor"
    std::optional<std::uint8_t> index{}; // a MIDI processor's expected position
    std::optional<std::string> state_base64{};
    std::optional<std::string> instance_id{};
    std::optional<std::string> controller_state_base64{};
    friend bool operator==(const PluginInstanceCreateInput&, const PluginInstanceCreateInput&) = default;
};
[[nodiscard]] json::ReadResult<PluginInstanceCreateInput>
read_json(json::Tag<PluginInstanceCreateInput>, const json::Value& value, const json::ReadContext& context);

// What creation works with; each shared part is the application's one.
struct PluginInstanceCreateServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    // The main thread, the window host and the wait for main-thread replies.
    const plugin_window::PluginWindowApp& windows;
    plugin_window::PluginWindowRegistry& window_registry;
    plugin_runtime::PluginHostState& host_state;
    ara_bridge::AraBridgeHost& ara_host;
    ara_bridge_registry::AraBridgeRuntimeRegistry& ara_registry;
    PluginEngineWorker& engine_worker;
    audio_engine::RealMixerInputSourceFactory& input_factory;
    plugin_runtime::PluginParamRegistry& param_registry;
    daw::engine::MeterRegistry& meters;
    daw::engine::PanicMonitorRegistry& panic_monitor;
    plugin_runtime::PluginLatencyRegistry& latency_registry;
    plugin_runtime::PluginCacheState& cache_state;
    // The folder of "plugin_cache.json", for capability write-back.
    std::expected<std::filesystem::path, std::string> data_dir;
    AppEventEmitter emit;
    // Between two tries of a send while the command ring is full.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

// The instance id the command answers: `requested` unchanged unless it is
// absent or blank, else the plug-in id, "#" and a fresh version-4 UUID.
[[nodiscard]] std::string creation_instance_id(const std::optional<std::string>& requested, std::string_view plugin_id);

[[nodiscard]] std::expected<std::string, std::string> plugin_instance_create(const PluginInstanceCreateServices& services,
                                                                             const PluginInstanceCreateInput& input);

} // namespace korvanel::ui::plugin_commands
