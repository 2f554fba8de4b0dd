/*
 * Creates a plug-in instance for a track and returns its id. A request is checked, its saved state
 * decoded and the windows of what it replaces prepared for retirement, all gathered in one
 * CreationContext; dispatch_slot then hands that context to the path of the requested slot. Up to
 * the dispatch a problem is returned as an error. A problem the slot path records as the context's
 * warning is only printed, and the id is still returned. The operation lock is held from before
 * the id is looked up until the end, so the answers read from the maps stay valid for the slot
 * path.
 */
#include "korvanel/plugin_commands/plugin_instance_create.hpp"

#include "ara_effect_bridge.hpp"
#include "instance_creation.hpp"
#include "message_text.hpp"

#include "korvanel/plugin_commands/catalog_resolution.hpp"
#include "korvanel/plugin_runtime/bus_owner.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"
#include "korvanel/plugin_runtime/plugin_id_text.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"

#include "daw/core/absolute_path.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/core/uuid_v4.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <variant>

namespace korvanel::ui::plugin_commands {

namespace {

using creation::CreationContext;
using daw::core::AudioSourceId;

// Empty text counts as blank, since all_of over nothing is true. The `unsigned char` parameter
// matters: isspace is undefined for the negative values a plain char can hold.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool is_registered(const plugin_runtime::PluginInstanceMap& map, AudioSourceId source) {
    return map.entries()->contains(source);
}

// The creation's refusals of an id already in use, and the ids it replaces.
std::expected<std::vector<AudioSourceId>, std::string> replaced_sources(const PluginInstanceCreateInput& input,
                                                                        const plugin_runtime::PluginInstanceMap& map,
                                                                        AudioSourceId source,
                                                                        const std::string& instance_id) {
    const bool registered = is_registered(map, source);
    auto plan = map.removal_plan(source);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const bool chain_slot = !std::holds_alternative<plugin_runtime::PluginRemovalPlan::Instrument>(plan->value);
    // The slot kinds differ in what they may replace. An insert or a MIDI processor needs an id
    // with no entry at all, while an instrument may reuse the id of a registered instrument and is
    // refused only when the id belongs to a chain slot.
    if ((input.slot == kInsertSlot || input.slot == kMidiProcessorSlot) && registered) {
        return std::unexpected(message_text("plugin instance id is already registered: ", instance_id));
    }
    if (input.slot == kInstrumentSlot && chain_slot) {
        return std::unexpected(message_text("plugin instance id is already owned by a chain slot: ", instance_id));
    }
    // Past both refusals, a chain-slot plan can only come from an insert or MIDI request whose id
    // has no entry in the map, and it replaces just that id. An instrument plan brings its own
    // list of sources.
    if (chain_slot) return std::vector<AudioSourceId>{source};
    return std::get<plugin_runtime::PluginRemovalPlan::Instrument>(plan->value).sources;
}

// Never below 4096 frames: a device buffer of 512 gives 4096, one of 8192 stays 8192.
std::uint32_t max_block_size_of(const daw::audio_device::DeviceConfig& config) {
    return std::max<std::uint32_t>(config.buffer_frames, 4096);
}

// The decoded saved state, or "invalid plugin {}: {}".
std::expected<void, std::string> decode_saved_state(CreationContext& context) {
    // The view points into the request's own strings, which outlive it because the context refers
    // to the caller's input. A missing text stays missing instead of turning into an empty one.
    const auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    auto component = plugin_runtime::decode_optional_plugin_state(view(context.input.state_base64), "state_base64");
    if (!component) return std::unexpected(std::move(component.error()));
    auto controller = plugin_runtime::decode_optional_plugin_state(view(context.input.controller_state_base64),
                                                                   "controller_state_base64");
    if (!controller) return std::unexpected(std::move(controller.error()));
    // Stored only once both texts have decoded, so a bad controller state does not leave the
    // context with half of the saved state.
    context.component_state = std::move(*component);
    context.controller_state = std::move(*controller);
    return {};
}

// The owner of the new insert: the bus, else the track's instrument, else the
// track's registered effect owner.
std::optional<AudioSourceId> insert_owner(const CreationContext& context) {
    const std::string& track_id = context.input.track_id;
    if (const auto bus = plugin_runtime::resolve_bus_owner(track_id)) return bus;
    if (const auto instrument = context.services.instance_map.instrument_for_track(track_id)) return instrument;
    return context.services.engine_state.track_effect_owner_for_track(track_id);
}

std::expected<void, std::string> dispatch_slot(CreationContext& context,
                                               std::optional<ara_bridge::AraBridgeDesiredPlan> ara_plan) {
    const PluginInstanceCreateInput& input = context.input;
    // Matters to the two kinds a bus cannot hold, MIDI processors and instruments. An insert is
    // allowed on a bus, and insert_owner resolves it by itself.
    const bool on_bus = plugin_runtime::resolve_bus_owner(input.track_id).has_value();
    if (input.slot == kMidiProcessorSlot) {
        if (on_bus) {
            return std::unexpected(message_text("cannot add MIDI processor to bus track ", input.track_id,
                                             ": an instrument owner is required"));
        }
        const auto owner = context.services.instance_map.instrument_for_track(input.track_id);
        if (!owner) {
            return std::unexpected(
                message_text("cannot add MIDI processor for track ", input.track_id, ": no instrument is registered"));
        }
        return creation::create_midi_processor(context, *owner);
    }
    if (input.slot == kInstrumentSlot) {
        if (on_bus) {
            return std::unexpected(
                message_text("cannot add instrument to bus track ", input.track_id, ": bus has effects chain only"));
        }
        return creation::create_instrument(context);
    }
    if (input.slot == kInsertSlot) {
        const auto owner = insert_owner(context);
        if (!owner) {
            return std::unexpected(message_text("cannot insert effect for track ", input.track_id,
                                             ": no instrument or registered audio source owner"));
        }
        // Only this branch takes the ARA plan; the other two let it go unused.
        return creation::create_insert(context, *owner, std::move(ara_plan));
    }
    // check_request has already refused other kinds for plugin_instance_create; this return gives
    // the function a result on its last path.
    return std::unexpected(message_text("unknown slot kind: ", input.slot));
}

// An id or a slot the command cannot take is refused before anything changes.
std::expected<void, std::string> check_request(const PluginInstanceCreateInput& input) {
    // The form of the id comes first, so the caller parses a bundle path only out of an id that
    // passed this check.
    if (auto form = plugin_runtime::check_plugin_id(input.plugin_id); !form) return form;
    if (input.slot != kInsertSlot && input.slot != kInstrumentSlot && input.slot != kMidiProcessorSlot) {
        return std::unexpected(message_text("unknown slot kind: ", input.slot,
                                            " (expected insert, instrument or midiProcessor)"));
    }
    return {};
}

} // namespace

json::ReadResult<PluginInstanceCreateInput> read_json(json::Tag<PluginInstanceCreateInput>, const json::Value& value,
                                                      const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct PluginInstanceCreateInput");
    PluginInstanceCreateInput input;
    input.track_id = reader.required<std::string>("trackId");
    input.plugin_id = reader.required<std::string>("pluginId");
    // Read as free text: an unknown kind gets through here and is refused later by check_request,
    // whose message lists the accepted ones.
    input.slot = reader.required<std::string>("slot");
    input.index = reader.optional<std::uint8_t>("index");
    input.state_base64 = reader.optional<std::string>("stateBase64");
    input.instance_id = reader.optional<std::string>("instanceId");
    input.controller_state_base64 = reader.optional<std::string>("controllerStateBase64");
    return reader.finish(std::move(input));
}

// A requested id is kept exactly as sent, surrounding spaces included, because its hash is the
// source id and the remove and bypass commands hash the same text to find the instance again. A
// missing or blank one becomes the plug-in id, "#" and a new UUID, so two instances of one plug-in
// do not share an id.
std::string creation_instance_id(const std::optional<std::string>& requested, std::string_view plugin_id) {
    if (requested && !blank(*requested)) return *requested;
    return message_text(plugin_id, "#", daw::core::new_uuid_v4());
}

std::expected<std::string, std::string> plugin_instance_create(const PluginInstanceCreateServices& services,
                                                               const PluginInstanceCreateInput& input) {
    if (auto checked = check_request(input); !checked) return std::unexpected(std::move(checked.error()));
    // A relative bundle path would load whatever the folder the process started in holds.
    if (auto absolute = daw::core::require_absolute_path(
            "plugin bundle path", plugin_runtime::parse_plugin_id_to_identifier(input.plugin_id).path);
        !absolute) {
        return std::unexpected(std::move(absolute.error()));
    }
    // The checks above look at the input alone and need no lock; from here on shared maps and
    // registries are read and changed.
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(
        services.engine_state.lifecycle_lock(), services.instance_map, *services.windows.main_thread());
    // Declared after `operation`, so on every return it is destroyed first, and a retirement still
    // uncommitted is dropped while the locks are held. It refers to `services` and `input` and
    // must not outlive this call.
    CreationContext context{.services = services,
                            .input = input,
                            .instance_id = creation_instance_id(input.instance_id, input.plugin_id)};
    context.source_id = AudioSourceId{daw::core::stable_hash_u64(context.instance_id)};

    auto replaced = replaced_sources(input, services.instance_map, context.source_id, context.instance_id);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    // Looked up now, while the registries still hold the entries about to be replaced.
    context.replaced = plugin_runtime::instance_ids_for_sources(*replaced, services.window_registry,
                                                                services.param_registry);
    // Only prepared at this point: engine, catalogue and state checks follow, and a refusal from
    // any of them must leave the open windows alone.
    auto retirement = plugin_window::prepare_source_retirement(services.window_registry, services.windows, *replaced);
    if (!retirement) return std::unexpected(retirement.error().display());
    context.retirement.emplace(std::move(*retirement));

    context.host = services.host_state.shared_host();
    // The engine state lock only for this look and the configuration read:
    // the lifecycle lock held since the start keeps a restart out until the end.
    if (auto running = require_running_engine(services.engine_state); !running) return std::unexpected(running.error());
    const daw::audio_device::DeviceConfig config = running_device_config(services.engine_state);
    context.sample_rate = config.sample_rate;
    context.max_block_size = max_block_size_of(config);

    context.identifier = resolve_identifier_with_cache(plugin_runtime::parse_plugin_id_to_identifier(input.plugin_id),
                                                       services.cache_state);
    // Decoded before the dispatch, so unreadable state text is refused before the slot path
    // starts.
    if (auto decoded = decode_saved_state(context); !decoded) return std::unexpected(std::move(decoded.error()));

    auto ara_plan = ara_effect::bridging_plan(services, context.instance_id, context.source_id, input.slot,
                                              input.track_id, context.identifier);
    if (auto created = dispatch_slot(context, std::move(ara_plan)); !created) {
        return std::unexpected(std::move(created.error()));
    }

    // Runs once the slot path has succeeded, so the compensation takes in the chains and latencies
    // as they are with the new instance.
    plugin_runtime::sync_delay_compensation(services.engine_worker, services.instance_map, services.latency_registry);
    // The engine already has the instance when a warning is set, so an error here would tell the
    // caller that nothing was created.
    if (context.warning) {
        std::fputs(message_text("[plugin] post-commit cleanup warning: ", *context.warning, "\n").c_str(), stderr);
    }
    // The id is a member, not a local variable, so without std::move it would be copied.
    return std::move(context.instance_id);
}

} // namespace korvanel::ui::plugin_commands
