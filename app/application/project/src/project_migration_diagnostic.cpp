/*
 * Builds the diagnostics that a migration reports and writes them as JSON. Code, scope and message
 * are part of each one, while the owner and the port are optional.
 */
#include "korvanel/project/project_migration_diagnostic.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {

// The strings are taken by value and moved on, so a caller that passes temporaries pays for no
// copy.
ProjectMigrationDiagnostic diagnostic(ProjectMigrationDiagnosticCode code, ProjectMigrationDiagnosticScope scope,
                                      std::optional<std::string> owner_id, std::optional<std::string> port_id,
                                      std::string message) {
    return {.code = code, .scope = scope, .owner_id = std::move(owner_id), .port_id = std::move(port_id),
            .message = std::move(message)};
}

namespace {

// The keys ownerId and portId are written only when the diagnostic has a value for them.
constexpr auto diagnostic_fields = json::fields<ProjectMigrationDiagnostic>(
    "struct ProjectMigrationDiagnostic", json::required("code", &ProjectMigrationDiagnostic::code),
    json::required("scope", &ProjectMigrationDiagnostic::scope),
    json::optional("ownerId", &ProjectMigrationDiagnostic::owner_id, json::when_present),
    json::optional("portId", &ProjectMigrationDiagnostic::port_id, json::when_present),
    json::required("message", &ProjectMigrationDiagnostic::message));

} // namespace

DAW_JSON_WRITER(ProjectMigrationDiagnostic, diagnostic_fields)

} // namespace korvanel::project
