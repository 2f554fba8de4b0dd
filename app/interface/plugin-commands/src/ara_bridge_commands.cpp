/*
 * Applies a project's ARA bindings to the bridge registry, and turns the outcome of creating a
 * bridged plug-in into the status of its binding. A configure request is read from JSON, compiled
 * into a plan and given to the registry while the plug-in runtime's operation lock is held. The
 * sources the registry lets go of are then unregistered in the engine, and after that the statuses
 * are emitted and returned. Deriving a status after an instantiation is a separate step that takes
 * no lock and emits nothing, so its caller has to publish the result.
 */
#include "korvanel/plugin_commands/ara_bridge_commands.hpp"

#include "korvanel/ara_bridge_plan/ara_bridge_plan.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"


#include <utility>

namespace korvanel::ui::plugin_commands {

namespace {

using ara_bridge::AraArchiveRestoreClass;
using ara_bridge::AraBridgeInstantiationKind;
using ara_bridge::AraBridgeReasonCode;

// Adapts the project reader to the signature the record reader calls: the context is unused, and a
// project error is carried over into a JSON error.
json::ReadResult<project::Project> read_project_argument(const json::Value& value, const json::ReadContext&) {
    auto project = project::read_project_from_content(value);
    if (!project) return std::unexpected(json::JsonError::finished(std::move(project.error())));
    return std::move(*project);
}

} // namespace

json::ReadResult<AraBridgeConfigureProjectInput> read_json(json::Tag<AraBridgeConfigureProjectInput>,
                                                           const json::Value& value, const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct AraBridgeConfigureProjectInput");
    AraBridgeConfigureProjectInput input{reader.required("project", &read_project_argument)};
    return reader.finish(std::move(input));
}

std::vector<AraBridgeRuntimeStatus> ara_bridge_configure_project(AraBridgeConfigureProjectInput input,
                                                                 const AraBridgeConfigureServices& services) {
    // Held until the function returns, so the registry change, the engine commands and the emitted
    // statuses stay one operation to others that take this lock.
    const auto operation = plugin_runtime::lock_plugin_runtime_operation_alone(
        services.engine_state.lifecycle_lock(), services.instance_map, services.main_thread);
    ara_bridge_registry::AraBridgeConfigureResult result =
        services.registry.configure(ara_bridge_plan::compile_ara_bridge_project(input.project));
    // The registry has already let these sources go, so a failed send is ignored and the command
    // still answers its statuses. Without a send function the step is skipped.
    for (const daw::core::AudioSourceId source : result.released_sources) {
        if (services.send) (void)services.send(engine_worker::Command::UnregisterPluginMusicalContext{source.value});
    }
    // Emitting reads the statuses in place, so it has to come before they are moved into the
    // return value.
    for (const AraBridgeRuntimeStatus& status : result.statuses) ara_bridge_registry::emit_ara_bridge_status(services.emit, status);
    return std::move(result.statuses);
}

// The first matching check decides: the kind, then the control handle, then the archive. A Bridged
// result with no control and an Invalid archive therefore reports RuntimeUnavailable, not
// ArchiveCorrupt.
AraBridgeRuntimeStatus ara_status_after_instantiation(const ara_bridge::AraBridgeDesiredPlan& plan,
                                                      const ara_bridge::AraBridgeInstantiation& instantiation) {
    // A message from the instantiation wins over the fixed text given here; the later checks use
    // their fixed texts alone.
    const auto degraded = [&](AraBridgeReasonCode reason, std::string_view fallback_message) {
        return AraBridgeRuntimeStatus::degraded(plan.binding_id, reason,
                                                instantiation.message.value_or(std::string(fallback_message)));
    };
    switch (instantiation.kind) {
    case AraBridgeInstantiationKind::AraNotExposed:
        return degraded(AraBridgeReasonCode::AraUnsupported, "plug-in does not support ARA");
    case AraBridgeInstantiationKind::RoleBindingFailed:
        return degraded(AraBridgeReasonCode::BindFailed, "ARA role binding failed");
    case AraBridgeInstantiationKind::Fallback:
        return degraded(AraBridgeReasonCode::ModelFailed, "ARA document model creation failed");
    case AraBridgeInstantiationKind::Bridged: break;
    }
    if (!instantiation.control) {
        return AraBridgeRuntimeStatus::degraded(plan.binding_id, AraBridgeReasonCode::RuntimeUnavailable,
                                                "ARA bridge returned no control handle");
    }
    // Reached with a live control handle. A failed restore degrades the status but does not take
    // the bridge away.
    switch (instantiation.restore) {
    case AraArchiveRestoreClass::NotRestored:
    case AraArchiveRestoreClass::Unsupported:
    case AraArchiveRestoreClass::Mismatch:
        return AraBridgeRuntimeStatus::degraded(plan.binding_id, AraBridgeReasonCode::ArchiveIncompatible,
                                                "ARA archive is incompatible; a fresh document was opened");
    case AraArchiveRestoreClass::Invalid:
        return AraBridgeRuntimeStatus::degraded(plan.binding_id, AraBridgeReasonCode::ArchiveCorrupt,
                                                "ARA archive is corrupt; a fresh document was opened");
    case AraArchiveRestoreClass::Restored:
    // Having no archive counts as success, since there was nothing to restore.
    case AraArchiveRestoreClass::NoArchive: break;
    }
    // A status the plan brings along takes precedence over plain active.
    return plan.initial_status ? *plan.initial_status : AraBridgeRuntimeStatus::active(plan.binding_id);
}

} // namespace korvanel::ui::plugin_commands
