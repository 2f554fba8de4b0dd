/*
 * Creates plug-in instances as instruments, insert effects or MIDI processors. Each path first
 * makes and prepares the instance, then sends it to the engine, and changes the window, parameter
 * and instance records after the engine has accepted the commands. A failure up to the send
 * therefore returns an error with those records as they were, while a failure after it becomes a
 * warning or a status. What the records need from an instance is taken out before the send,
 * because the instance is moved into the engine command.
 */
#include "instance_creation.hpp"

#include "ara_effect_bridge.hpp"

#include "korvanel/audio_commands/track_input_commands.hpp"
#include "korvanel/plugin_commands/catalog_resolution.hpp"
#include "korvanel/plugin_runtime/display_label.hpp"
#include "korvanel/plugin_runtime/plugin_instrument_load.hpp"
#include "korvanel/plugin_runtime/to_audio_error.hpp"
#include "korvanel/plugin_window/main_thread_release.hpp"

#include "daw/plugin_host/plugin_control_protocol.hpp"

#include <algorithm>
#include <utility>

namespace korvanel::ui::plugin_commands::creation {

namespace {

using daw::engine::MasterCommand;
using plugin_runtime::PluginInstanceKind;

// Clamps instead of wrapping: a length of 300 gives 255, where a bare cast would give 44.
std::uint8_t slot_position(std::size_t length) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(length, 255));
}

// An owner without a list counts as length 0, and the lookup does not add one.
std::size_t chain_length(const plugin_runtime::PluginInstanceMap::Chains& chains, AudioSourceId owner) {
    const auto list = chains.find(owner);
    return list == chains.end() ? 0 : list->second.size();
}

// The replaced instrument's records, and those of its chain members.
void forget_replaced(CreationContext& context) {
    const PluginInstanceCreateServices& services = context.services;
    (void)services.instance_map.remove_instrument_owner(context.source_id);
    plugin_runtime::deregister_plugin_sources(context.replaced, services.param_registry, services.panic_monitor,
                                              services.latency_registry);
    // A warning and not an error, because the new instrument is already in the engine by now.
    if (auto forgotten = audio_commands::forget_track_input_control_state(
            *services.engine_state.last_input_per_track(), services.input_factory, context.input.track_id);
        !forgotten) {
        context.warn(std::move(forgotten.error()));
    }
}

// The instrument's entry and its empty chains (latencies of ids still listed
// are forgotten first).
void record_instrument(CreationContext& context) {
    plugin_runtime::PluginInstanceMap& map = context.services.instance_map;
    (*map.entries())[context.source_id] = {PluginInstanceKind::Instrument{context.input.track_id, context.identifier}};
    const auto empty_chain = [&](plugin_runtime::PluginInstanceMap::Chains& chains) {
        auto& list = chains[context.source_id];
        for (const AudioSourceId member : list) context.services.latency_registry.unregister_source(member);
        list.clear();
    };
    empty_chain(*map.midi_processor_chains());
    empty_chain(*map.effect_chains());
}

// What a user reads when the plug-in is taken out: its class's name, the
// bundle's file name only for a class without one.
std::string panic_display_label(const CreationContext& context, const std::string& class_name) {
    if (!class_name.empty()) return class_name;
    return plugin_runtime::display_label_for(context.identifier.path, context.input.plugin_id);
}

// Appends `source` to the owner's list of a chain table.
void append_to_chain(plugin_runtime::PluginInstanceMap::Chains& chains, AudioSourceId owner, AudioSourceId source) {
    chains[owner].push_back(source);
}

} // namespace

std::expected<void, std::string> CreationContext::send_to_engine(std::vector<MasterCommand> commands) const {
    return audio_engine::send_whole(services.engine_state, std::move(commands), services.retry_pause);
}

// Does nothing when no retirement was prepared or it was already committed. Called after the
// engine has accepted the new plug-in, so a failed creation leaves the old windows alone, and a
// failed commit only warns.
void CreationContext::commit_window_retirement() {
    if (!retirement) return;
    auto committed = plugin_window::PluginWindowRetirement::commit_on_main_thread(
        std::move(*retirement), services.windows, services.window_registry);
    retirement.reset();
    if (!committed) warn(committed.error().display());
}

// Takes ownership and gives the instance back only when it is ready to process. The saved state is
// restored before activation, and a failed restore skips the activation.
std::expected<std::unique_ptr<PluginInstance>, std::string> run_slot_lifecycle(CreationContext& context,
                                                                                std::unique_ptr<PluginInstance> instance) {
    instance->name_for_crash_report(context.instance_id);
    auto done = plugin_runtime::restore_plugin_state_bundle(*instance, context.component_state, context.controller_state);
    if (done) done = instance->activate(context.sample_rate, context.max_block_size);
    if (!done) {
        // The failed instance goes through the host's own destroy function instead of the
        // unique_ptr's destructor. The error text can still be built afterwards, as `done` holds
        // the error.
        daw::plugin_host::destroy_plugin_instance(std::move(instance));
        return std::unexpected(plugin_runtime::to_audio_error(done.error()).display());
    }
    return instance;
}

// Must run before the instance is moved into an engine command: the descriptor is a reference
// obtained from it, and the view factory is detached from it here. From then on the caller owns
// the factory and must register it or release it on the main thread.
SlotRecords take_slot_records(CreationContext& context, PluginInstance& instance) {
    const auto& descriptor = instance.descriptor();
    SlotRecords records{.params = descriptor.params,
                        .param_store = instance.parameter_store(),
                        .controller_sync = instance.controller_param_sync(),
                        .gesture_queue = instance.gesture_queue(),
                        .view_factory = instance.detach_view_factory(),
                        .latency_samples = descriptor.latency_samples,
                        .latency_report = instance.latency_report()};
    // For inserts and MIDI processors this happens before the send, so probed capabilities are
    // kept even if the engine then refuses the slot.
    write_back_probed_capabilities(context.services.data_dir, context.services.cache_state, context.identifier,
                                   descriptor.info.capabilities);
    return records;
}

void release_view_factory_on_main_thread(const CreationContext& context,
                                         std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory) {
    // A plug-in without a view has no factory, and then no job is posted.
    if (!view_factory) return;
    const auto& main_thread = context.services.windows.main_thread();
    // A job that cannot be posted is dropped here, and the release it carries
    // then keeps the factory for good.
    (void)context.services.windows.post(
        [release = plugin_window::MainThreadRelease(main_thread, std::move(view_factory))]() mutable {
            (void)release.take();
        });
}

// Consumes the records but does not register their latency. Callers do that themselves, with the
// latency values taken out or copied before this call.
void register_slot_records(CreationContext& context, SlotRecords records) {
    const PluginInstanceCreateServices& services = context.services;
    services.window_registry.register_entry(context.source_id, context.instance_id, context.input.track_id,
                                            std::move(records.view_factory));
    services.param_registry.register_instance(context.source_id, context.instance_id, std::move(records.param_store),
                                              std::move(records.params), std::move(records.gesture_queue),
                                              std::move(records.controller_sync));
}

// Loads the instrument, sends it, and then swaps the records of the replaced instrument for the
// new ones. Both go by the same source id, which is why the steps after the send have a fixed
// order.
std::expected<void, std::string> create_instrument(CreationContext& context) {
    const PluginInstanceCreateServices& services = context.services;
    auto loaded = plugin_runtime::load_plugin_instrument(
        *context.host, context.source_id, context.instance_id, context.input.track_id, context.identifier,
        context.component_state, context.controller_state, context.sample_rate, context.max_block_size, "plugin");
    if (!loaded) return std::unexpected(loaded.error().display());
    // The node and its track meter in one step: the engine never holds an
    // instrument whose track meter stays dark.
    std::vector<MasterCommand> commands;
    commands.emplace_back(std::move(loaded->add));
    commands.emplace_back(MasterCommand::RegisterSourceMeter{
        context.source_id, services.meters.get_or_create(daw::engine::MeterKey::track(context.input.track_id))});
    // When the send fails, the view factory is still owned here and has to be released on the main
    // thread. The replaced instrument's records have not been touched yet.
    if (auto sent = context.send_to_engine(std::move(commands)); !sent) {
        release_view_factory_on_main_thread(context, std::move(loaded->view_factory));
        return std::unexpected(std::move(sent.error()));
    }
    write_back_probed_capabilities(services.data_dir, services.cache_state, context.identifier, loaded->capabilities);

    // The old windows and records go first. forget_replaced removes the instrument owner stored
    // under this source id, so running it after the registrations below would remove the new
    // entry.
    context.commit_window_retirement();
    forget_replaced(context);
    // The latency report is copied while the other handles are moved, because the latency
    // registration at the end still reads it from `loaded`.
    register_slot_records(context, SlotRecords{.params = std::move(loaded->params),
                                               .param_store = std::move(loaded->param_store),
                                               .controller_sync = std::move(loaded->controller_sync),
                                               .gesture_queue = std::move(loaded->gesture_queue),
                                               .view_factory = std::move(loaded->view_factory),
                                               .latency_samples = loaded->latency_samples,
                                               .latency_report = loaded->latency_report});
    // Gives the instrument empty chains, so inserts and MIDI processors created for it afterwards
    // start at position 0.
    record_instrument(context);
    services.panic_monitor.register_instance(context.instance_id, context.input.track_id,
                                             panic_display_label(context, loaded->class_name),
                                             std::move(loaded->panic_counter));
    services.latency_registry.register_source(context.source_id, loaded->latency_samples,
                                              std::move(loaded->latency_report));
    return {};
}

// Creates an insert at the end of the owner's effect chain, bridged when a plan is given. The ARA
// state is carried in `prepared` through the shared steps, and its presence decides whether
// failures are also published as a bridge status.
std::expected<void, std::string> create_insert(CreationContext& context, AudioSourceId owner,
                                               std::optional<ara_bridge::AraBridgeDesiredPlan> ara_plan) {
    const PluginInstanceCreateServices& services = context.services;
    std::unique_ptr<PluginInstance> instance;
    std::optional<ara_effect::PreparedAraEffect> prepared;
    if (ara_plan) {
        // This call publishes its own failures, so the error is simply passed on.
        auto made = ara_effect::instantiate(services, *context.host, std::move(*ara_plan), context.sample_rate);
        if (!made) return std::unexpected(std::move(made.error()));
        instance = std::move(made->instance);
        prepared = std::move(made->prepared);
    } else {
        auto made = context.host->instantiate(context.identifier);
        if (!made) return std::unexpected(plugin_runtime::to_audio_error(made.error()).display());
        instance = std::move(*made);
    }

    // A bridged insert restores its document's companion state before it runs.
    auto ready = run_slot_lifecycle(context, std::move(instance));
    if (!ready) {
        if (prepared) ara_effect::publish_lifecycle_failure(services, *prepared, ready.error());
        return std::unexpected(std::move(ready.error()));
    }
    // The records and the label are read now, since the instance is gone from here once it is
    // moved into the append command.
    SlotRecords records = take_slot_records(context, **ready);
    std::string display_label = panic_display_label(context, (*ready)->descriptor().info.name);
    // The chain's present length is the position of the new slot: with three effects in place the
    // new one gets 3. An owner without a chain gives 0.
    const std::uint8_t position = slot_position(chain_length(*services.instance_map.effect_chains(), owner));
    // The chain raises it on every failed process call; the panic monitor reports the rises.
    daw::plugin_api::PanicCounterHandle panic_counter = daw::plugin_api::make_panic_counter();
    std::vector<MasterCommand> append;
    // For an effect chain, expected_midi_processor_count carries the effect chain's length. The
    // panic counter is copied, so the handle registered with the monitor below refers to the same
    // counter the chain raises.
    append.emplace_back(MasterCommand::AppendPluginSlot{.expected_midi_processor_count = position,
                                                        .effect_chain = true,
                                                        .target = owner,
                                                        .instance = std::move(*ready),
                                                        .panic_counter = panic_counter});
    // The instance map has not been changed, so the chain keeps its old length and a retry
    // computes the same position.
    if (auto sent = context.send_to_engine(std::move(append)); !sent) {
        release_view_factory_on_main_thread(context, std::move(records.view_factory));
        if (prepared) ara_effect::publish_enqueue_failure(services, *prepared, sent.error());
        return std::unexpected(std::move(sent.error()));
    }

    context.commit_window_retirement();
    // Taken out before the records are moved away, because the latency registry is filled after
    // them.
    const std::uint32_t latency = records.latency_samples;
    auto report = std::move(records.latency_report);
    register_slot_records(context, std::move(records));
    (*services.instance_map.entries())[context.source_id] = {PluginInstanceKind::InsertEffect{context.identifier, owner}};
    append_to_chain(*services.instance_map.effect_chains(), owner, context.source_id);
    services.latency_registry.register_source(context.source_id, latency, std::move(report));
    services.panic_monitor.register_instance(context.instance_id, context.input.track_id, std::move(display_label),
                                             std::move(panic_counter));
    // Comes last, when the insert is in the engine and in all its records. Its failures end as
    // bridge statuses, so the command succeeds from here on.
    if (prepared) ara_effect::finish_registration(services, std::move(*prepared), context.source_id);
    return {};
}

// Appends a MIDI processor to the owner's chain, or a placeholder when a restored processor's
// bundle cannot be found. Both kinds take a place in the chain, so the count here keeps matching
// the positions of a saved project.
std::expected<void, std::string> create_midi_processor(CreationContext& context, AudioSourceId owner) {
    const PluginInstanceCreateServices& services = context.services;
    const std::size_t count = chain_length(*services.instance_map.midi_processor_chains(), owner);
    // No index means append. A given index must equal the present count, so a chain has to be
    // restored in order: with two processors present, index 2 is accepted and index 1 is refused.
    const std::size_t requested = context.input.index.value_or(count);
    if (requested != count) {
        return std::unexpected("MIDI processor restore index mismatch: expected=" + std::to_string(count) +
                               " requested=" + std::to_string(requested));
    }
    // Makes the casts to std::uint8_t below lossless.
    if (count > 255) return std::unexpected(std::string("MIDI processor slot index exceeds u8"));
    if (count >= kMaxMidiProcessors) {
        return std::unexpected("MIDI processor chain is full (max " + std::to_string(kMaxMidiProcessors) + ")");
    }

    // Stays empty for a placeholder, and the steps after the send use that to tell the two cases
    // apart.
    std::optional<SlotRecords> records;
    std::vector<MasterCommand> append;
    auto made = context.host->instantiate(context.identifier);
    if (!made) {
        // A project restored with a processor whose bundle is gone keeps its
        // place in the chain, so the processors after it keep theirs.
        const bool placeholder = made.error().kind == daw::plugin_api::PluginErrorKind::NotFound &&
                                 context.input.instance_id.has_value();
        // Another kind of error, or a missing bundle in a creation that names no instance id,
        // fails the command before anything is sent.
        if (!placeholder) return std::unexpected(plugin_runtime::to_audio_error(made.error()).display());
        append.emplace_back(MasterCommand::AppendMissingMidiProcessor{
            .expected_midi_processor_count = static_cast<std::uint8_t>(count), .effect_chain = false, .target = owner});
    } else {
        auto ready = run_slot_lifecycle(context, std::move(*made));
        if (!ready) return std::unexpected(std::move(ready.error()));
        records = take_slot_records(context, **ready);
        append.emplace_back(MasterCommand::AppendPluginSlot{
            .expected_midi_processor_count = static_cast<std::uint8_t>(count),
            .effect_chain = false,
            .target = owner,
            .instance = std::move(*ready)});
    }
    // A placeholder has no view factory, so there is one to release only when records were taken.
    if (auto sent = context.send_to_engine(std::move(append)); !sent) {
        if (records) release_view_factory_on_main_thread(context, std::move(records->view_factory));
        return std::unexpected(std::move(sent.error()));
    }

    context.commit_window_retirement();
    if (records) {
        const std::uint32_t latency = records->latency_samples;
        auto report = std::move(records->latency_report);
        register_slot_records(context, std::move(*records));
        services.latency_registry.register_source(context.source_id, latency, std::move(report));
    } else {
        // A placeholder adds no latency, so a value still listed under this source id is removed.
        services.latency_registry.unregister_source(context.source_id);
    }
    (*services.instance_map.entries())[context.source_id] = {PluginInstanceKind::MidiProcessor{context.identifier, owner}};
    // Done for placeholders too. If the first processor is missing, the chain still has length 1
    // and the next one is accepted at index 1.
    append_to_chain(*services.instance_map.midi_processor_chains(), owner, context.source_id);
    return {};
}

} // namespace korvanel::ui::plugin_commands::creation
