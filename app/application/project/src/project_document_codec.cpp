/*
 * Turns the bytes of a project document into a checked project and back. Decoding works in two
 * stages: old layouts are first repaired on the raw JSON, and only then is the project read,
 * migrated, checked and rid of input cycles. Encoding takes only a project already at the current
 * format version. Failures come back as message strings, and both directions are bound by the same
 * size limit.
 */
#include "korvanel/project/project_document_codec.hpp"

#include "korvanel/project/project_document_checks.hpp"
#include "korvanel/project/project_migration.hpp"

#include "daw/core/json_parse.hpp"

namespace korvanel::project {
namespace {

// The version the raw repairs go by: a top-level integer from 0 up, else 1.
std::uint64_t raw_format_version(const json::Value& root) {
    if (!root.is_object()) return 1;
    const auto version = root.find("formatVersion");
    if (version == root.end()) return 1;
    if (version->is_number_unsigned()) return version->get<std::uint64_t>();
    if (version->is_number_integer() && version->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(version->get<std::int64_t>());
    }
    return 1;
}

// Documents of version 2 and older wrote no track kinds (every track was a
// MIDI track) and kept an arrangement entry's MIDI clips under "clips".
void repair_version_2_document(json::Value& root) {
    if (const auto tracks = root.find("tracks"); tracks != root.end() && tracks->is_array()) {
        for (json::Value& track : *tracks) {
            // Only a missing kind is filled in; a kind that is already there is kept.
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
            // Moved out before the erase, which destroys the element and invalidates the iterator.
            json::Value moved = std::move(*clips);
            entry.erase(clips);
            // Existing midiClips take precedence, in which case the old list is dropped.
            if (!entry.contains("midiClips")) entry["midiClips"] = std::move(moved);
        }
    }
}

} // namespace

// Shared with the file store, so an oversized file gives the same message whether its size is seen
// on disk or in memory.
std::string project_document_too_large_message(std::uint64_t size) {
    std::string message = "Project document is ";
    message += std::to_string(size);
    message += " bytes; maximum is ";
    message += std::to_string(max_project_document_bytes);
    message += " bytes";
    return message;
}

// Writes the project together with a routing patch of four empty maps and an empty diagnostics
// list, so those keys are present in the output whatever the project holds.
void write_json(json::JsonWriter& writer, const ProjectLoadEnvelope& envelope) {
    writer.begin_object();
    writer.field("project", envelope.project);
    writer.key("deviceRoutingPatch");
    writer.begin_object();
    for (const std::string_view map : {"outputPorts", "inputPorts", "outputs", "inputs"}) {
        writer.key(map);
        writer.begin_object();
        writer.end_object();
    }
    writer.end_object();
    writer.key("diagnostics");
    writer.begin_array();
    writer.end_array();
    writer.end_object();
}

// The order of the steps matters: size before parsing, version before any repair, repairs before
// the typed read, and the checks on the migrated model.
std::expected<ProjectLoadEnvelope, std::string> decode(std::string_view bytes,
                                                       std::span<const ProjectMigrationDevice>) {
    if (bytes.size() > max_project_document_bytes) {
        return std::unexpected(project_document_too_large_message(bytes.size()));
    }
    auto root = json::parse(bytes);
    if (!root) return std::unexpected(std::move(root.error().message));
    const std::uint64_t version = raw_format_version(*root);
    // A newer document is turned away before anything tries to interpret its layout.
    if (version > current_format_version) return std::unexpected(newer_format_version_message(version));
    if (!root->is_object()) return std::unexpected(std::string("project document root must be a JSON object"));
    // A document without a version is a version-1 document.
    if (!root->contains("formatVersion")) (*root)["formatVersion"] = std::uint64_t{1};
    // Has to run on the raw JSON, because the typed read that follows takes it as input.
    if (version <= 2) repair_version_2_document(*root);

    // The raw tree is given up here, so nothing after this line may use root.
    auto project = read_project_from_json_map(std::move(*root));
    if (!project) return std::unexpected(std::move(project.error()));
    if (auto migrated = project->migrate(); !migrated) return std::unexpected(std::move(migrated.error()));
    if (auto checked = check_midi_processor_limit(project->model); !checked) return std::unexpected(checked.error());
    if (auto checked = validate_clip_kind_invariants(project->model); !checked) return std::unexpected(checked.error());
    if (auto checked = validate_logical_input_port_ids(project->model); !checked) {
        return std::unexpected(checked.error());
    }
    // Comes last and cannot fail: a cycle is mended in the loaded model instead of making the
    // document unreadable.
    sanitize_mixer_input_cycles(project->model);
    return ProjectLoadEnvelope{.project = std::move(*project)};
}

std::expected<std::string, std::string> encode(const Project& project) {
    // Saving does not migrate. A project that was decoded has been through migrate, but one built
    // in another way must carry the current version itself.
    if (project.extras.format_version != current_format_version) {
        std::string message = "project must be migrated to format v";
        message += std::to_string(current_format_version);
        message += " before save (got v";
        message += std::to_string(project.extras.format_version);
        message += ")";
        return std::unexpected(std::move(message));
    }
    // Also checked on load, so a project over the limit is refused here instead of being saved as
    // a document that decode would reject.
    if (auto checked = check_midi_processor_limit(project.model); !checked) return std::unexpected(checked.error());
    json::InMemoryProjectDocumentWriter sink(max_project_document_bytes);
    if (auto written = json::write_project_file(sink, project); !written) {
        return std::unexpected(std::move(written.error().message));
    }
    return sink.take_bytes();
}

} // namespace korvanel::project
