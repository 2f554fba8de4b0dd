/*
 * Maps a Project to and from one flat JSON object. A single table names the members of both parts,
 * extras and model, in document order. The writer uses the table whole, while the reader walks it
 * once per part and fills the same Project both times. An error in either pass drops the
 * half-filled project and returns a located message.
 */
#include "korvanel/project/project.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/transport/transport_json.hpp"

namespace korvanel::project {
namespace {

constexpr json::ReadContext whole_project{.mode = json::ReadMode::document};

using Extras = KorvanelProjectExtras;
using Model = ProjectModel;

// The document interleaves the members of its two parts in this order.
constexpr auto project_fields = json::fields<Project>(
    "struct Project",
    json::flattened(&Project::extras, json::required("formatVersion", &Extras::format_version),
                    json::defaulted("id", &Extras::id)),
    json::flattened(&Project::model, json::required("name", &Model::name), json::required("bpm", &Model::bpm),
                    json::required("lengthBars", &Model::length_bars),
                    json::required("timeSignature", &Model::time_signature),
                    json::defaulted("tempoMap", &Model::tempo_map),
                    json::defaulted("timeSignatureMap", &Model::time_signature_map),
                    json::required("tracks", &Model::tracks),
                    json::defaulted("timelineOrder", &Model::timeline_order, json::when_present)),
    json::flattened(&Project::extras, json::defaulted("trackGroups", &Extras::track_groups, json::when_present)),
    json::flattened(&Project::model, json::defaulted("folderBuses", &Model::folder_buses, json::when_present)),
    json::flattened(&Project::extras, json::defaulted("loadedLibs", &Extras::loaded_libs),
                    json::defaulted("disabledFactoryLibs", &Extras::disabled_factory_libs),
                    json::optional("scale", &Extras::scale, json::when_present),
                    json::optional("notes", &Extras::notes, json::when_present)),
    json::flattened(&Project::model, json::required("mixerRouting", &Model::mixer_routing),
                    json::defaulted("arrangements", &Model::arrangements),
                    json::defaulted("activeArrangementId", &Model::active_arrangement_id),
                    json::defaulted("masterBus", &Model::master_bus, &BusTrack::default_master),
                    json::defaulted("returnBuses", &Model::return_buses, json::when_present),
                    json::defaulted("midiMappings", &Model::midi_mappings, json::when_present)),
    json::flattened(&Project::extras, json::defaulted("macros", &Extras::macros, json::when_present),
                    json::defaulted("araExtensionBindings", &Extras::ara_extension_bindings, json::when_present)));

} // namespace

// Only the writer comes from the macro, since reading needs the two passes below. A new member of
// either part needs an entry in the table, at the place its key should take in the document.
DAW_JSON_WRITER(Project, project_fields)

// Read in two passes, the extras first, so that any of their problems wins
// over every problem of the model; each pass skips the keys of the other.
std::expected<Project, std::string> read_project_from_content(const json::Value& value) {
    // Checked before the passes, so an array or a string gives one type error for the whole
    // project instead of an error about some field.
    if (!value.is_object()) return std::unexpected(json::JsonError::invalid_type(value, "struct Project").message);
    Project project;
    // A document that lacks both formatVersion and bpm reports formatVersion, although both are
    // required.
    if (auto extras = json::read_part<Extras>(project_fields, value, whole_project, project); !extras) {
        return std::unexpected(extras.error().located());
    }
    if (auto model = json::read_part<Model>(project_fields, value, whole_project, project); !model) {
        return std::unexpected(model.error().located());
    }
    // No migration happens here: format_version still holds the document's own number, and older
    // shapes stay as they are until Project::migrate runs.
    return project;
}

std::expected<Project, std::string> read_project_from_json_map_ref(const json::Value& value) {
    return read_project_from_content(value);
}

std::expected<Project, std::string> read_project_from_json_map(json::Value&& value) {
    // The moved tree lives only until this function returns, so the project must own everything it
    // takes from it.
    const json::Value document = std::move(value);
    return read_project_from_content(document);
}

} // namespace korvanel::project
