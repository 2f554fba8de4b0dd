#pragma once
// Brings the hardware routing of a parsed project document of format version
// 10 or older to logical ports: removes the legacy engine configuration, gives
// the master and every owner with a hardware endpoint an output port, turns
// "audioInterface" mixer inputs into input-port references, and resolves the
// legacy device names against the devices present now. What cannot be
// resolved stays an unmapped port with a diagnostic; only a root that is not an
// object, an audio-interface input on a track without an id, and two such
// inputs on one track id fail. Pure function of its arguments, any thread.

#include "korvanel/persistence/device_routing_patch.hpp"
#include "korvanel/persistence/project_migration_device.hpp"
#include "korvanel/persistence/project_migration_diagnostic.hpp"

#include "daw/core/json_error.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvanel::persistence {

namespace json = daw::core::json;

struct DeviceRoutingMigration {
    DeviceRoutingPatch patch{};
    // The master's missing endpoint, then output owners by id, then input tracks in order.
    std::vector<ProjectMigrationDiagnostic> diagnostics{};
};

struct DeviceResolutionFailure {
    ProjectMigrationDiagnosticCode code;
    std::string message;
};

// The one inventory device of that exact name and direction. A missing, empty
// or "__system_default__" name is the system default, which is never mapped.
[[nodiscard]] std::expected<const ProjectMigrationDevice*, DeviceResolutionFailure> resolve_device(
    const std::optional<std::string>& name, ProjectMigrationDeviceDirection direction,
    std::span<const ProjectMigrationDevice> inventory);

// Rewrites `document` in place; `snapshot` is the document as parsed, before
// any repair, and names the project for the port ids.
[[nodiscard]] std::expected<DeviceRoutingMigration, std::string> migrate_raw(
    json::Value& document, const json::Value& snapshot, std::span<const ProjectMigrationDevice> inventory);

} // namespace korvanel::persistence
