/*
 * Carries a bridged insert from its binding's plan to a registered ARA bridge. The plan is first
 * matched against the insert being created, then an instance is made with a closed transport gate,
 * and the plan, status, control and gate travel together until the effect itself is registered.
 * The last step registers the bridge, sends its musical context to the engine and then opens the
 * gate. A failure before that last step is published and, where an instance was being made, also
 * returned; a failure within it is published alone.
 */
#include "ara_effect_bridge.hpp"
#include "message_text.hpp"

#include "korvanel/plugin_commands/ara_bridge_commands.hpp"
#include "korvanel/plugin_runtime/to_audio_error.hpp"

#include <utility>
#include <vector>

namespace korvanel::ui::plugin_commands::ara_effect {

namespace {

using ara_bridge::AraBridgeReasonCode;
using ara_bridge::AraBridgeRuntimeStatus;
using daw::core::AudioSourceId;
using engine_worker::Command;

void publish(const PluginInstanceCreateServices& services, const AraBridgeRuntimeStatus& status) {
    publish_ara_bridge_status(services.emit, services.ara_registry, status);
}

void publish_degraded(const PluginInstanceCreateServices& services, const std::string& binding_id,
                      AraBridgeReasonCode reason, std::string message) {
    publish(services, AraBridgeRuntimeStatus::degraded(binding_id, reason, std::move(message)));
}

// Results are dropped: the registry has already given up these sources, and the callers have
// nothing to undo when the engine refuses.
void unregister_musical_contexts(const PluginInstanceCreateServices& services, const std::vector<AudioSourceId>& sources) {
    for (const AudioSourceId source : sources) {
        (void)services.engine_worker.send(Command::UnregisterPluginMusicalContext{source.value});
    }
}

// Without the engine's transport sink: a plain instance, no bridge.
std::expected<AraEffectInstance, std::string> instantiate_plain(const PluginInstanceCreateServices& services,
                                                                daw::plugin_api::PluginHost& host,
                                                                ara_bridge::AraBridgeDesiredPlan plan,
                                                                std::string_view sink_error) {
    auto instance = host.instantiate(plan.plugin_identifier);
    if (!instance) {
        // The text is needed twice, so it is copied into the status and then moved out as the
        // result.
        std::string error = plugin_runtime::to_audio_error(instance.error()).display();
        publish_degraded(services, plan.binding_id, AraBridgeReasonCode::PluginUnavailable, error);
        return std::unexpected(std::move(error));
    }
    // Not published here. It travels with the prepared effect, and finish_registration publishes
    // it once the effect exists. It is also built before the plan is moved, because it reads the
    // plan's binding id.
    AraBridgeRuntimeStatus status = AraBridgeRuntimeStatus::degraded(
        plan.binding_id, AraBridgeReasonCode::RuntimeUnavailable, message_text("ARA transport actor is unavailable: ", sink_error));
    return AraEffectInstance{std::move(*instance), {std::move(plan), std::move(status), nullptr, nullptr}};
}

} // namespace

std::optional<ara_bridge::AraBridgeDesiredPlan> bridging_plan(const PluginInstanceCreateServices& services,
                                                             std::string_view instance_id, AudioSourceId source_id,
                                                             std::string_view slot, std::string_view track_id,
                                                             const daw::plugin_api::PluginIdentifier& identifier) {
    // No plan for this instance and source is the ordinary unbridged case, so nothing is
    // published.
    auto plan = services.ara_registry.desired_for_instance(instance_id, source_id);
    if (!plan) return std::nullopt;
    // Path and class id are compared exactly. A class id that differs only in letter case is a
    // mismatch here, unlike in the catalogue lookup.
    const bool matches = slot == kInsertSlot && plan->bridge_audio_track_id == track_id &&
                         plan->plugin_identifier.path == identifier.path &&
                         plan->plugin_identifier.class_id == identifier.class_id;
    if (matches) return plan;
    // The caller gets the same empty answer as for an insert without a binding and goes on to
    // create it plainly, so this status is what tells the two apart.
    publish_degraded(services, plan->binding_id, AraBridgeReasonCode::InvalidBinding, std::string(kAraPlanMismatch));
    return std::nullopt;
}

std::expected<AraEffectInstance, std::string> instantiate(const PluginInstanceCreateServices& services,
                                                          daw::plugin_api::PluginHost& host,
                                                          ara_bridge::AraBridgeDesiredPlan plan,
                                                          std::uint32_t sample_rate) {
    auto sink = services.engine_worker.plugin_transport_request_sink();
    if (!sink) return instantiate_plain(services, host, std::move(plan), sink.error());

    // Shared between the bridge host's request and the prepared effect, so that opening it later
    // acts on the very sink the bridge was given.
    auto gate = std::make_shared<ara_bridge_registry::AtomicGatedTransportSink>(std::move(*sink));
    // The plan's fields are copied rather than moved, because the status, the registry and the
    // failure messages still need them afterwards.
    ara_bridge::AraBridgeHostRequest request{.plugin_identifier = plan.plugin_identifier,
                                             .binding_id = plan.binding_id,
                                             .document_name = plan.document_name,
                                             .archive = plan.archive,
                                             .timeline = services.engine_worker.current_process_timeline(),
                                             .transport_sink = gate,
                                             .sample_rate = sample_rate};
    auto made = services.ara_host.instantiate(std::move(request));
    // A success without an instance is turned into an error, so the branch below handles both
    // cases and the code after it can rely on an instance.
    if (made && !made->instance) made = std::unexpected(std::string("the ARA bridge host answered without an instance"));
    if (!made) {
        publish_degraded(services, plan.binding_id, AraBridgeReasonCode::PluginUnavailable,
                         message_text("ARA plug-in could not be instantiated: ", made.error()));
        return std::unexpected(std::move(made.error()));
    }
    // Derived before the plan and the control are moved into the result, since it reads both.
    AraBridgeRuntimeStatus status = ara_status_after_instantiation(plan, *made);
    // A plain instance standing in for the bridge keeps no control and no gate.
    if (!made->control) gate.reset();
    return AraEffectInstance{std::move(made->instance),
                             {std::move(plan), std::move(status), std::move(made->control), std::move(gate)}};
}

void publish_lifecycle_failure(const PluginInstanceCreateServices& services, const PreparedAraEffect& prepared,
                               std::string_view error) {
    publish_degraded(services, prepared.plan.binding_id, AraBridgeReasonCode::ModelFailed,
                     message_text("ARA companion VST3 lifecycle failed: ", error));
}

void publish_enqueue_failure(const PluginInstanceCreateServices& services, const PreparedAraEffect& prepared,
                             std::string_view error) {
    publish_degraded(services, prepared.plan.binding_id, AraBridgeReasonCode::RuntimeUnavailable,
                     message_text("ARA effect graph enqueue failed: ", error));
}

// Expects the effect to be in the engine and the instance map already. It returns nothing:
// whatever goes wrong leaves the insert in place and shows up as a degraded status.
void finish_registration(const PluginInstanceCreateServices& services, PreparedAraEffect prepared,
                         AudioSourceId source_id) {
    // Covers the plain instance and a host that answered without a control: there is no bridge to
    // register, so the status kept since the instantiation is all that goes out.
    if (!prepared.control) return publish(services, prepared.status);
    auto musical_context = prepared.control->musical_context_sink();
    // On success this yields sources whose musical contexts must go. On failure nothing has been
    // sent to the engine yet, and the gate stays closed.
    auto registered = services.ara_registry.register_active(prepared.plan, prepared.control, prepared.gate, prepared.status);
    if (!registered) {
        return publish_degraded(services, prepared.plan.binding_id, AraBridgeReasonCode::RuntimeUnavailable,
                                std::move(registered.error()));
    }
    // Done before the new context is sent. In the other order, an unregistration of the same
    // source would remove the context just registered.
    unregister_musical_contexts(services, *registered);
    auto sent = services.engine_worker.send(
        Command::RegisterPluginMusicalContext{std::move(musical_context), source_id.value});
    if (sent) {
        // Opened after the engine has taken the registration command, so the bridge's transport
        // requests do not pass the gate before then.
        prepared.gate->open();
        return publish(services, prepared.status);
    }
    // Undoes register_active, so the registry does not keep a bridge without its musical context.
    // The gate is never opened on this path, and the degraded status replaces the prepared one.
    const AudioSourceId sources[] = {source_id};
    unregister_musical_contexts(services, services.ara_registry.remove_sources(sources));
    publish_degraded(services, prepared.plan.binding_id, AraBridgeReasonCode::RuntimeUnavailable,
                     message_text("ARA musical-context sink registration failed: ", sent.error()));
}

} // namespace korvanel::ui::plugin_commands::ara_effect
