#pragma once
// What one creation carries from its preparation into the path of its slot,
// and the steps the insert and MIDI-processor paths share. The paths run
// under the creation's operation locks, on its thread.

#include "korvanel/plugin_commands/plugin_instance_create.hpp"
#include "korvanel/plugin_commands/running_engine.hpp"

#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"
#include "korvanel/plugin_runtime/instance_ids_for_sources.hpp"
#include "korvanel/plugin_runtime/plugin_state_restore.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands::creation {

using daw::core::AudioSourceId;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInstance;

struct CreationContext {
    const PluginInstanceCreateServices& services;
    const PluginInstanceCreateInput& input;
    std::string instance_id;
    AudioSourceId source_id{};
    PluginIdentifier identifier{}; // resolved through the catalogue
    std::optional<daw::plugin_api::StateBytes> component_state{};
    std::optional<daw::plugin_api::StateBytes> controller_state{};
    std::uint32_t sample_rate = 0;
    std::uint32_t max_block_size = 0;
    std::shared_ptr<daw::plugin_api::PluginHost> host{};
    // The ids this creation replaces, with the instance ids found for them.
    std::vector<plugin_runtime::SourceInstanceId> replaced{};
    // Dropped uncommitted on every refusal, which leaves the windows as they were.
    std::optional<plugin_window::PluginWindowRetirement> retirement{};
    // The first problem met after the engine took the instance.
    std::optional<std::string> warning{};

    void warn(std::string text) {
        if (!warning) warning = std::move(text);
    }
    // Commits the window retirement; a failure becomes the warning.
    void commit_window_retirement();
    // Queues what hands the instance to the engine, whole or not at all.
    [[nodiscard]] std::expected<void, std::string> send_to_engine(std::vector<daw::engine::MasterCommand> commands) const;
};

// What the registries keep of a new effect or MIDI processor, taken from it
// before it goes to the audio thread.
struct SlotRecords {
    std::vector<daw::plugin_api::PluginParamMeta> params;
    std::shared_ptr<daw::plugin_api::PluginParamStore> param_store;
    std::shared_ptr<daw::plugin_api::ControllerParamSync> controller_sync; // may be null
    std::shared_ptr<daw::plugin_api::ParamGestureQueue> gesture_queue;
    std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory;
    std::uint32_t latency_samples = 0;
};

// Activates, then restores the saved state (`restore_first`: the other way
// round); on a failure the instance is destroyed and the error is the
// plug-in error's "audio io error: ..." text.
[[nodiscard]] std::expected<std::unique_ptr<PluginInstance>, std::string> run_slot_lifecycle(
    CreationContext& context, std::unique_ptr<PluginInstance> instance, bool restore_first);

// Takes the records out of the instance and writes its capabilities back to
// the catalogue.
[[nodiscard]] SlotRecords take_slot_records(CreationContext& context, PluginInstance& instance);

// A factory taken out of an instance the engine refused: released on the main
// thread (kept for good when that cannot be reached), never here.
void release_view_factory_on_main_thread(const CreationContext& context,
                                         std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory);

// Registers the window and parameter entries of a new slot.
void register_slot_records(CreationContext& context, SlotRecords records);

[[nodiscard]] std::expected<void, std::string> create_instrument(CreationContext& context);
// `ara_plan`: the binding that bridges this insert, if any.
[[nodiscard]] std::expected<void, std::string> create_insert(CreationContext& context, AudioSourceId owner,
                                                             std::optional<ara_bridge::AraBridgeDesiredPlan> ara_plan);
[[nodiscard]] std::expected<void, std::string> create_midi_processor(CreationContext& context, AudioSourceId owner);

} // namespace korvanel::ui::plugin_commands::creation
