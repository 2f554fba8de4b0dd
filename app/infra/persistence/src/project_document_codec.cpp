/*
 * Turns document bytes into a checked project and a project back into bytes. Decoding works on the
 * JSON tree first, where old layouts are repaired and hardware routing is migrated, then reads the
 * typed project, migrates it and checks it. Violated limits and rules end the load with an error,
 * while repairs and lesser problems are gathered as diagnostics in the envelope. Encoding accepts
 * only the current format version and falls back to compact text when the indented form is too
 * large.
 */
#include "korvanel/persistence/project_document_codec.hpp"

#include "korvanel/persistence/device_routing_migration.hpp"
#include "korvanel/persistence/legacy_port_identity.hpp"
#include "korvanel/persistence/project_document_checks.hpp"

#include "korvanel/project/bus_routing_check.hpp"
#include "korvanel/project/document_identity_check.hpp"
#include "korvanel/project/document_tempo_repair.hpp"
#include "korvanel/project/document_value_check.hpp"
#include "korvanel/project/project_migration.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/json_parse.hpp"

#include "json_integer.hpp"

#include <optional>

namespace korvanel::persistence {
namespace {

using project::current_format_version;
using project::diagnostic;
using project::ProjectMigrationDiagnostic;
using project::ProjectMigrationDiagnosticCode;
using project::ProjectMigrationDiagnosticScope;

// The last version whose documents named hardware devices for their routing.
constexpr std::uint64_t last_hardware_routing_version = 10;
// The last version whose tracks were all MIDI tracks with "clips" entries.
constexpr std::uint64_t last_untyped_track_version = 2;

// The version the raw steps go by: a top-level integer from 0 up, else 1.
std::uint64_t raw_format_version(const json::Value& root) {
    // A version that is missing, negative, fractional or text counts as 1, which sends the
    // document through all the old-format steps.
    if (!root.is_object()) return 1;
    const auto version = root.find("formatVersion");
    if (version == root.end()) return 1;
    return non_negative_integer(*version).value_or(1);
}

// Documents of version 2 and older wrote no track kinds (every track was a
// MIDI track) and kept an arrangement entry's MIDI clips under "clips".
void repair_untyped_track_document(json::Value& root) {
    if (!root.is_object()) return;
    if (const auto tracks = root.find("tracks"); tracks != root.end() && tracks->is_array()) {
        for (json::Value& track : *tracks) {
            // A kind already written is kept; only a missing one is filled in.
            if (track.is_object() && !track.contains("trackKind")) track["trackKind"] = "midi";
        }
    }
    const auto arrangements = root.find("arrangements");
    if (arrangements == root.end() || !arrangements->is_array()) return;
    for (json::Value& arrangement : *arrangements) {
        if (!arrangement.is_object()) continue;
        const auto entries = arrangement.find("clipsByTrack");
        if (entries == arrangement.end() || !entries->is_array()) continue;
        for (json::Value& entry : *entries) {
            if (!entry.is_object()) continue;
            const auto clips = entry.find("clips");
            if (clips == entry.end()) continue;
            // Moved out first, because erasing the member destroys the value the iterator refers
            // to.
            json::Value moved = std::move(*clips);
            entry.erase(clips);
            // Where an entry has both names, "midiClips" wins and the old "clips" are dropped.
            if (!entry.contains("midiClips")) entry["midiClips"] = std::move(moved);
        }
    }
}

// Archives that do not have the version-1 shape stay in the document as they
// are; the user learns that their plug-in state will not be restored.
void append_ara_archive_shape_diagnostics(const json::Value& root, std::vector<ProjectMigrationDiagnostic>& out) {
    if (!root.is_object()) return;
    const auto bindings = root.find("araExtensionBindings");
    if (bindings == root.end() || !bindings->is_array()) return;
    for (const json::Value& binding : *bindings) {
        if (!binding.is_object()) continue;
        if (const auto schema = binding.find("schemaVersion"); schema != binding.end()) {
            const auto version = non_negative_integer(*schema);
            // Only a readable version other than the current schema skips the binding. One that is
            // missing or is no integer from 0 up is still checked like the current schema.
            if (version && *version != project::current_ara_binding_schema) continue;
        }
        const auto archive = binding.find("documentArchive");
        // An absent or null archive means there is nothing to restore, so it gets no diagnostic.
        if (archive == binding.end() || archive->is_null() || project::is_v1_archive_wire_shape(*archive)) continue;
        const auto id = binding.find("id");
        // Without a string id the diagnostic is still given, just with no owner.
        std::optional<std::string> owner;
        if (id != binding.end() && id->is_string()) owner = id->get<std::string>();
        out.push_back(diagnostic(ProjectMigrationDiagnosticCode::InvalidAraArchive,
                                 ProjectMigrationDiagnosticScope::Project, std::move(owner), std::nullopt,
                                 "ARA document archive has an invalid v1 structure; it was preserved opaquely and "
                                 "runtime restore will be skipped"));
    }
}

} // namespace

std::string project_document_too_large_message(std::uint64_t size) {
    std::string message = "Project document is ";
    message += std::to_string(size);
    message += " bytes; maximum is ";
    message += std::to_string(max_project_document_bytes);
    message += " bytes";
    return message;
}

// The size is tested before parsing, so an oversized document never gets built as a tree. A
// document of exactly the maximum is accepted.
std::expected<ProjectLoadEnvelope, std::string> decode(std::string_view bytes,
                                                       std::span<const ProjectMigrationDevice> inventory) {
    if (bytes.size() > max_project_document_bytes) {
        return std::unexpected(project_document_too_large_message(bytes.size()));
    }
    auto root = json::parse(bytes);
    if (!root) return std::unexpected(std::move(root.error().message));
    return decode_document(std::move(*root), inventory);
}

// The order of the steps matters: raw repairs need the tree, which is given away when the typed
// project is read, and the later checks need the migrated model. An error at a step drops the
// envelope with the diagnostics gathered so far.
std::expected<ProjectLoadEnvelope, std::string> decode_document(json::Value root,
                                                                std::span<const ProjectMigrationDevice> inventory) {
    const std::uint64_t version = raw_format_version(root);
    // A newer document is refused before anything is changed or read from it.
    if (version > current_format_version) return std::unexpected(project::newer_format_version_message(version));
    if (auto budget = check_raw_ara_archive_budget(root); !budget) return std::unexpected(std::move(budget.error()));

    ProjectLoadEnvelope envelope;
    if (version <= last_hardware_routing_version) {
        // The port ids name the project as it was written, before any repair.
        std::string identity = project_identity(root);
        // Must come before migrate_raw, which then sees tracks with kinds. A version 2 document
        // takes both steps, a version 7 document only the migration, and a version 11 document
        // neither.
        if (version <= last_untyped_track_version) repair_untyped_track_document(root);
        auto migrated = migrate_raw(root, std::move(identity), inventory);
        if (!migrated) return std::unexpected(std::move(migrated.error()));
        // Only documents up to version 10 fill in this patch; newer ones leave it as the envelope
        // starts out.
        envelope.device_routing_patch = std::move(migrated->patch);
        envelope.diagnostics = std::move(migrated->diagnostics);
    }
    // Has to run while root still holds the tree, which is moved away below.
    append_ara_archive_shape_diagnostics(root, envelope.diagnostics);

    // Only an object can carry a version above 10, so the root is an object
    // here. A document without a version is a version-1 document.
    if (!root.contains("formatVersion")) root["formatVersion"] = std::uint64_t{1};
    auto project = project::read_project_from_json_map(std::move(root));
    if (!project) return std::unexpected(std::move(project.error()));
    // Before migrating, whose normalising would drop or replace them unreported.
    for (ProjectMigrationDiagnostic& repaired : project::repair_unplayable_tempos(project->model)) {
        envelope.diagnostics.push_back(std::move(repaired));
    }
    if (auto migrated = project->migrate(); !migrated) return std::unexpected(std::move(migrated.error()));
    // These three checks refuse the whole document. They run on the migrated model, before the
    // steps below that report their findings as diagnostics.
    if (auto checked = check_midi_processor_limit(project->model); !checked) return std::unexpected(checked.error());
    if (auto checked = validate_clip_kind_invariants(project->model); !checked) return std::unexpected(checked.error());
    if (auto checked = validate_logical_input_port_ids(project->model); !checked) {
        return std::unexpected(checked.error());
    }
    // The removals change the model, so the steps after this one see the inputs that are left.
    for (ProjectMigrationDiagnostic& removed : sanitize_mixer_input_cycles(project->model)) {
        envelope.diagnostics.push_back(std::move(removed));
    }
    for (ProjectMigrationDiagnostic& refused : project::bus_routing_diagnostics(project->model)) {
        envelope.diagnostics.push_back(std::move(refused));
    }
    for (ProjectMigrationDiagnostic& renamed : project::repair_duplicate_audio_clip_ids(project->model)) {
        envelope.diagnostics.push_back(std::move(renamed));
    }
    for (ProjectMigrationDiagnostic& merged : project::track_identity_diagnostics(project->model)) {
        envelope.diagnostics.push_back(std::move(merged));
    }
    for (ProjectMigrationDiagnostic& silent : project::unplayable_value_diagnostics(project->model)) {
        envelope.diagnostics.push_back(std::move(silent));
    }
    // Moved last, because the steps above still work on project->model.
    envelope.project = std::move(*project);
    return envelope;
}

// Applies the size limits of loading before writing, so a project over them fails here with a
// message rather than at the next load. It does not migrate: a project of another version is
// refused.
std::expected<std::string, std::string> encode(const project::Project& project) {
    if (project.extras.format_version != current_format_version) {
        std::string message = "project must be migrated to format v";
        message += std::to_string(current_format_version);
        message += " before save (got v";
        message += std::to_string(project.extras.format_version);
        message += ")";
        return std::unexpected(std::move(message));
    }
    if (auto checked = check_midi_processor_limit(project.model); !checked) return std::unexpected(checked.error());
    if (auto checked = check_ara_archive_budget(project.extras.ara_extension_bindings); !checked) {
        return std::unexpected(checked.error());
    }
    json::InMemoryProjectDocumentWriter sink(max_project_document_bytes);
    auto written = json::write_project_file(sink, project);
    if (written) return sink.take_bytes();
    // Only running over the size limit earns a second try; another error would not be cured by a
    // shorter layout.
    if (written.error() != json::DocumentWriteError::exceeds_maximum(max_project_document_bytes)) {
        return std::unexpected(std::move(written.error().message));
    }
    // The indented form can be twice the compact one; a document that loaded
    // must stay savable, and the reader takes either form.
    json::InMemoryProjectDocumentWriter compact(max_project_document_bytes);
    if (auto fitted = json::write_project_file(compact, project, json::JsonLayout::compact); !fitted) {
        return std::unexpected(std::move(fitted.error().message));
    }
    // Printed before take_bytes gives the text away, since the message needs its size.
    daw::core::print_diagnostic("[project] the indented document would exceed " +
                                std::to_string(max_project_document_bytes) + " bytes; written compact (" +
                                std::to_string(compact.bytes().size()) + " bytes)\n");
    return compact.take_bytes();
}

} // namespace korvanel::persistence
