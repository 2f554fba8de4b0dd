#include "korvanel/project/project.hpp"

#include "daw/transport/transport_json.hpp"

namespace korvanel::project {
namespace {

constexpr json::ReadContext whole_project{.mode = json::ReadMode::document};

// The extras are read first, so that any of their problems wins over every
// problem of the model; each pass skips the keys of the other.
std::expected<KorvanelProjectExtras, std::string> read_extras(const json::Value& value) {
    json::RecordReader r(value, whole_project, "struct Project");
    KorvanelProjectExtras extras;
    extras.format_version = r.required<std::uint32_t>("formatVersion");
    extras.id = r.value_or("id", std::string{});
    extras.track_groups = r.value_or("trackGroups", std::vector<TrackGroup>{});
    extras.loaded_libs = r.value_or("loadedLibs", std::vector<LoadedLibRef>{});
    extras.disabled_factory_libs = r.value_or("disabledFactoryLibs", std::vector<std::string>{});
    extras.scale = r.optional<ProjectScale>("scale");
    extras.notes = r.optional<std::string>("notes");
    extras.macros = r.value_or("macros", std::vector<ProjectMacro>{});
    extras.ara_extension_bindings = r.value_or("araExtensionBindings", std::vector<AraExtensionBinding>{});
    auto read = r.finish(std::move(extras));
    if (!read) return std::unexpected(std::move(read.error().message));
    return std::move(*read);
}

std::expected<ProjectModel, std::string> read_model(const json::Value& value) {
    json::RecordReader r(value, whole_project, "struct Project");
    ProjectModel model;
    model.name = r.required<std::string>("name");
    model.bpm = r.required<float>("bpm");
    model.length_bars = r.required<std::uint32_t>("lengthBars");
    model.time_signature = r.required<TimeSignature>("timeSignature");
    model.tempo_map = r.value_or("tempoMap", std::vector<TempoPoint>{});
    model.time_signature_map = r.value_or("timeSignatureMap", std::vector<TimeSignaturePoint>{});
    model.tracks = r.required<std::vector<Track>>("tracks");
    model.timeline_order = r.value_or("timelineOrder", std::vector<std::string>{});
    model.folder_buses = r.value_or("folderBuses", std::vector<FolderBusTrack>{});
    model.mixer_routing = r.required<ProjectMixerRouting>("mixerRouting");
    model.arrangements = r.value_or("arrangements", std::vector<Arrangement>{});
    model.active_arrangement_id = r.value_or("activeArrangementId", std::string{});
    model.master_bus = r.value_or("masterBus", BusTrack::default_master());
    model.return_buses = r.value_or("returnBuses", std::vector<BusTrack>{});
    model.midi_mappings = r.value_or("midiMappings", std::vector<MidiMappingDefinition>{});
    auto read = r.finish(std::move(model));
    if (!read) return std::unexpected(std::move(read.error().message));
    return std::move(*read);
}

} // namespace

void write_json(json::JsonWriter& writer, const Project& project) {
    const KorvanelProjectExtras& extras = project.extras;
    const ProjectModel& model = project.model;
    writer.begin_object();
    writer.field("formatVersion", extras.format_version);
    writer.field("id", extras.id);
    writer.field("name", model.name);
    writer.field("bpm", model.bpm);
    writer.field("lengthBars", model.length_bars);
    writer.field("timeSignature", model.time_signature);
    writer.field("tempoMap", model.tempo_map);
    writer.field("timeSignatureMap", model.time_signature_map);
    write_tracks_field(writer, model.tracks);
    writer.field_if_not_empty("timelineOrder", model.timeline_order);
    writer.field_if_not_empty("trackGroups", extras.track_groups);
    writer.field_if_not_empty("folderBuses", model.folder_buses);
    writer.field("loadedLibs", extras.loaded_libs);
    writer.field("disabledFactoryLibs", extras.disabled_factory_libs);
    writer.field_if_present("scale", extras.scale);
    writer.field_if_present("notes", extras.notes);
    writer.field("mixerRouting", model.mixer_routing);
    writer.field("arrangements", model.arrangements);
    writer.field("activeArrangementId", model.active_arrangement_id);
    writer.field("masterBus", model.master_bus);
    writer.field_if_not_empty("returnBuses", model.return_buses);
    writer.field_if_not_empty("midiMappings", model.midi_mappings);
    writer.field_if_not_empty("macros", extras.macros);
    writer.field_if_not_empty("araExtensionBindings", extras.ara_extension_bindings);
    writer.end_object();
}

std::expected<Project, std::string> read_project_from_content(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::JsonError::invalid_type(value, "struct Project").message);
    auto extras = read_extras(value);
    if (!extras) return std::unexpected(std::move(extras.error()));
    auto model = read_model(value);
    if (!model) return std::unexpected(std::move(model.error()));
    return Project{.extras = std::move(*extras), .model = std::move(*model)};
}

std::expected<Project, std::string> read_project_from_json_map_ref(const json::Value& value) {
    return read_project_from_content(value);
}

std::expected<Project, std::string> read_project_from_json_map(json::Value&& value) {
    const json::Value document = std::move(value);
    return read_project_from_content(document);
}

} // namespace korvanel::project
