#pragma once
// The project document: the musical and mixer model plus the file-level
// extras, read and written as one flat JSON object whose keys interleave the
// two records in one fixed order. A project owns everything in it by value and
// refers to other records only by text id. Operations keep no state and take
// no lock; any thread may call them on a project it holds. Reading fails with
// the first problem's text; the project-file form fails with the bounded
// document writer's error, the compact form cannot fail.

#include "korvanel/project/arrangement.hpp"
#include "korvanel/project/ara_extension_binding.hpp"
#include "korvanel/project/bus_track.hpp"
#include "korvanel/project/document_records.hpp"
#include "korvanel/project/folder_bus_track.hpp"
#include "korvanel/project/midi_mapping.hpp"
#include "korvanel/project/mixer_input_warning.hpp"
#include "korvanel/project/project_mixer_routing.hpp"
#include "korvanel/project/track.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

using daw::transport::TempoPoint;
using daw::transport::TimeSignature;
using daw::transport::TimeSignaturePoint;

// The three records declare their copies, moves, destructors and comparisons
// and project_records.cpp defaults them: most units copy or compare a project,
// and each would otherwise compile every member's copy again.
struct KorvanelProjectExtras {
    std::uint32_t format_version = 0;
    std::string id{};
    std::vector<TrackGroup> track_groups{};
    std::vector<LoadedLibRef> loaded_libs{};
    // Kept for the user interface in their order; not interpreted here.
    std::vector<std::string> disabled_factory_libs{};
    std::optional<ProjectScale> scale{};
    std::optional<std::string> notes{};
    std::vector<ProjectMacro> macros{};
    std::vector<AraExtensionBinding> ara_extension_bindings{};

    KorvanelProjectExtras() noexcept;
    KorvanelProjectExtras(const KorvanelProjectExtras&);
    KorvanelProjectExtras(KorvanelProjectExtras&&) noexcept;
    KorvanelProjectExtras& operator=(const KorvanelProjectExtras&);
    KorvanelProjectExtras& operator=(KorvanelProjectExtras&&) noexcept;
    ~KorvanelProjectExtras();

    bool operator==(const KorvanelProjectExtras&) const;
};

struct ProjectModel {
    std::string name{};
    // After normalisation the tempo of the first tempo point.
    float bpm = 120.0F;
    std::uint32_t length_bars = 0;
    // After normalisation the first point of the time-signature map.
    TimeSignature time_signature{};
    std::vector<TempoPoint> tempo_map{};
    std::vector<TimeSignaturePoint> time_signature_map{};
    std::vector<Track> tracks{};
    // Kept for the user interface in their order; not interpreted here.
    std::vector<std::string> timeline_order{};
    std::vector<FolderBusTrack> folder_buses{};
    ProjectMixerRouting mixer_routing{};
    std::vector<Arrangement> arrangements{};
    std::string active_arrangement_id{};
    BusTrack master_bus = BusTrack::default_master();
    std::vector<BusTrack> return_buses{};
    std::vector<MidiMappingDefinition> midi_mappings{};

    ProjectModel();
    ProjectModel(const ProjectModel&);
    ProjectModel(ProjectModel&&) noexcept;
    ProjectModel& operator=(const ProjectModel&);
    ProjectModel& operator=(ProjectModel&&) noexcept;
    ~ProjectModel();

    bool operator==(const ProjectModel&) const;

    // The model of a new project: two MIDI tracks, one instrument track, the
    // main arrangement, the default master bus and routing.
    [[nodiscard]] static ProjectModel new_default();

    // Normalised tempo and signature maps, with bpm and time signature taken
    // from their first points.
    void normalize_tempo_maps();
    // Keeps only crossfades between two overlapping clips of their entry,
    // earlier clip on the left, one per pair, no longer than the overlap.
    void normalize_audio_crossfades();
    // Keeps only routing entries of existing mixer nodes with a non-blank port.
    void normalize_mixer_routing();

    // Missing sources, self-loops, missing return buses and the master as an
    // input, in track order, at most one per track.
    [[nodiscard]] std::vector<MixerInputWarning> validate_mixer_inputs() const;
    // The same followed by one cycle warning per cycle of tracks feeding each other.
    [[nodiscard]] std::vector<MixerInputWarning> validate_mixer_inputs_with_cycle_check() const;
};

struct Project {
    KorvanelProjectExtras extras{};
    ProjectModel model{};

    Project();
    Project(const Project&);
    Project(Project&&) noexcept;
    Project& operator=(const Project&);
    Project& operator=(Project&&) noexcept;
    ~Project();

    bool operator==(const Project&) const;

    // A new project with a fresh id.
    [[nodiscard]] static Project new_default();

    // An independent deep copy.
    [[nodiscard]] Project clone() const { return *this; }

    // Brings a loaded document to the current format version and normalises
    // it. Fails only for a newer format version, leaving the project untouched.
    [[nodiscard]] std::expected<void, std::string> migrate();
};

// The id of a track of any kind.
[[nodiscard]] inline const std::string& track_id(const Track& track) {
    return std::visit([](const auto& t) -> const std::string& { return t.id; }, track);
}

// The whole project as one JSON object (the writer decides the layout).
void write_json(json::JsonWriter& writer, const Project& project);

// The three readers of a project object; they read alike. The parsed top-level
// object of a document, one the caller keeps (a command argument), and any
// value (a transport command's "project"); a value that is not an object fails
// with "invalid type: {}, expected struct Project".
[[nodiscard]] std::expected<Project, std::string> read_project_from_json_map(json::Value&& value);
[[nodiscard]] std::expected<Project, std::string> read_project_from_json_map_ref(const json::Value& value);
[[nodiscard]] std::expected<Project, std::string> read_project_from_content(const json::Value& value);

} // namespace korvanel::project
