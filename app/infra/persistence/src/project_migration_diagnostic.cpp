/*
 * Builds a migration diagnostic and writes it as one JSON object with camelCase keys, moving the
 * owned strings in and leaving the diagnostic unchanged when writing.
 */
#include "korvanel/persistence/project_migration_diagnostic.hpp"

namespace korvanel::persistence {

ProjectMigrationDiagnostic diagnostic(ProjectMigrationDiagnosticCode code, ProjectMigrationDiagnosticScope scope,
                                      std::optional<std::string> owner_id, std::optional<std::string> port_id,
                                      std::string message) {
    return {.code = code, .scope = scope, .owner_id = std::move(owner_id), .port_id = std::move(port_id),
            .message = std::move(message)};
}

void write_json(json::JsonWriter& writer, const ProjectMigrationDiagnostic& diagnostic) {
    writer.begin_object();
    writer.field("code", diagnostic.code);
    writer.field("scope", diagnostic.scope);
    // Both ids are optional in the struct, so they take the optional-field path, while code, scope
    // and message are written unconditionally.
    writer.field_if_present("ownerId", diagnostic.owner_id);
    writer.field_if_present("portId", diagnostic.port_id);
    writer.field("message", diagnostic.message);
    writer.end_object();
}

} // namespace korvanel::persistence
