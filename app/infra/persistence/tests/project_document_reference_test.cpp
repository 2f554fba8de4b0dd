// The project document reference (docs/project-document.md) against the codec:
// a project holding every record is written by `encode`, and every key the
// document holds at every place must be in the reference's table for that
// place, every key a table lists must be written there, and `decode` must read
// every written key back (the document it gives encodes to the same bytes).

#include "korvanel/persistence/project_document_codec.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include "full_project_fixture.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

// The keys documented for one place of the document ("tracks[]",
// "arrangements[].clipsByTrack[]"), those whose value is a map of free keys,
// and whether keys it does not list are kept ("*").
struct DocumentedPlace {
    std::set<std::string> keys;
    std::set<std::string> maps;
    bool keeps_other_keys = false;
};

using Reference = std::map<std::string, DocumentedPlace>;

// The document's own object; the places inside it are named from there.
constexpr std::string_view top_level = "(top level)";

// Each section names its places on a line "Where: `a`, `b`" and lists its keys
// as table rows "| `key` | type | …"; a type beginning with "map" is a map.
Reference read_reference(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    const std::regex where_line(R"(^Where: (.+)$)");
    const std::regex place(R"(`([^`]+)`)");
    const std::regex row(R"(^\| `([A-Za-z0-9_*]+)` \| ([^|]+) \|)");
    Reference reference;
    std::vector<std::string> places;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (line.starts_with("#")) {
            places.clear();
        } else if (std::regex_match(line, match, where_line)) {
            const std::string list = match[1];
            for (std::sregex_iterator it(list.begin(), list.end(), place), end; it != end; ++it) {
                places.push_back((*it)[1]);
                reference[places.back()];
            }
        } else if (!places.empty() && std::regex_search(line, match, row)) {
            const std::string key = match[1];
            const bool map = std::string(match[2]).starts_with("map");
            for (const std::string& at : places) {
                DocumentedPlace& documented = reference[at];
                if (key == "*") {
                    documented.keeps_other_keys = true;
                    continue;
                }
                documented.keys.insert(key);
                if (map) documented.maps.insert(key);
            }
        }
    }
    return reference;
}

using Written = std::set<std::pair<std::string, std::string>>;

void collect_keys(const json::Value& object, const std::string& at, const Reference& reference, Written& written) {
    const auto documented = reference.find(at);
    for (const auto& [key, value] : object.items()) {
        written.emplace(at, key);
        if (documented == reference.end() || !documented->second.keys.contains(key) ||
            documented->second.maps.contains(key)) {
            continue; // a free key or a map's own keys hold no documented records
        }
        const std::string inner = at == top_level ? key : at + "." + key;
        if (value.is_object()) collect_keys(value, inner, reference, written);
        if (value.is_array()) {
            for (const json::Value& element : value) {
                if (element.is_object()) collect_keys(element, inner + "[]", reference, written);
            }
        }
    }
}

// The full project, with the few variants and optional members it leaves out.
Project every_record() {
    Project project = project::testing::full_project();
    auto& main_clips = project.model.arrangements.front().clips_by_track;
    AudioClip& clip = main_clips[1].audio_clips.front();
    clip.fade_out_samples = 48;
    clip.fade_in_curve = FadeCurve::Exponential;
    clip.warp->source_bpm_confidence = 0.75;
    clip.warp->source_downbeat_frame = 1024;
    clip.warp->markers = std::vector<AudioWarpMarker>{{.id = "w1", .source_frame = 4800, .beat = 0.5}};
    clip.warp->marker_beat_offset = 0.25;
    MidiClip& midi_clip = main_clips[0].midi_clips.front();
    const ClipCcLane lane{.id = "cc-1", .cc_number = 74,
                          .events = {{.id = "e1", .beat = 0.0, .value = 64, .curve = CcCurveKind::Hold}},
                          .label = "Cutoff", .hidden = true};
    midi_clip.cc_lanes = {lane};
    midi_clip.rendered_cc_lanes = std::vector<ClipCcLane>{lane};
    midi_clip.render_snapshot->libs_hash = "l";
    midi_clip.rendered_notes = midi_clip.notes;
    MidiTrack& midi = std::get<MidiTrack>(project.model.tracks[0]);
    midi.initial_program->bank_lsb = 2;
    // A track's own clip list holds the same records as the arrangements.
    midi.clips.push_back(midi_clip);
    midi.clips.back().id = "mc-own";
    std::get<AudioTrack>(project.model.tracks[1]).clips.push_back(clip);
    std::get<AudioTrack>(project.model.tracks[1]).clips.back().id = "ac-own";
    const InstrumentTrack& instrument = std::get<InstrumentTrack>(project.model.tracks[2]);
    main_clips.push_back({.track_id = instrument.id,
                          .automation_clips = {{.id = "auto-2", .target = instrument.automation_lanes.front().target,
                                                .start_beat = 0.0, .length_beats = 4.0,
                                                .points = {{.beat = 0.0, .value = 0.5}}}}});
    project.model.return_buses.front().effects = project.model.master_bus.effects;
    return project;
}

TEST(ProjectDocumentReference, EveryKeyWrittenIsDocumentedAndEveryDocumentedKeyIsWrittenAndRead) {
    const Reference reference = read_reference(KORVANEL_PROJECT_DOCUMENT_REFERENCE);
    ASSERT_TRUE(reference.contains(std::string(top_level))) << "no section for the document's top level";

    const auto bytes = encode(every_record());
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto document = json::parse(*bytes);
    ASSERT_TRUE(document.has_value());
    Written written;
    collect_keys(*document, std::string(top_level), reference, written);

    std::set<std::string> places_written;
    for (const auto& [at, key] : written) {
        places_written.insert(at);
        const auto documented = reference.find(at);
        if (documented == reference.end()) {
            ADD_FAILURE() << "no section for `" << at << "` (key `" << key << "`)";
        } else if (!documented->second.keys.contains(key) && !documented->second.keeps_other_keys) {
            ADD_FAILURE() << "`" << key << "` of `" << at << "` is written but not documented";
        }
    }
    for (const auto& [at, documented] : reference) {
        EXPECT_TRUE(places_written.contains(at)) << "documented place `" << at << "` is never written";
        for (const std::string& key : documented.keys) {
            EXPECT_TRUE(written.contains({at, key})) << "documented `" << key << "` of `" << at << "` is never written";
        }
    }

    const auto loaded = decode(*bytes, {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const auto again = encode(loaded->project);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *bytes) << "a written key is not read back as it was written";
}

// Every diagnostic code reading can answer has its row in the reference's
// table of load diagnostics.
TEST(ProjectDocumentReference, EveryLoadDiagnosticCodeIsDocumented) {
    std::ifstream in(KORVANEL_PROJECT_DOCUMENT_REFERENCE);
    ASSERT_TRUE(in);
    std::set<std::string> rows;
    bool in_section = false;
    const std::regex row(R"(^\| `([A-Za-z]+)` \|)");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) in_section = line == "## Load diagnostics";
        std::smatch match;
        if (in_section && std::regex_search(line, match, row)) rows.insert(match[1]);
    }
    for (const std::string_view code : json_enum_names(json::Tag<ProjectMigrationDiagnosticCode>{})) {
        EXPECT_TRUE(rows.contains(std::string(code))) << code << " has no row under \"## Load diagnostics\"";
    }
}

} // namespace
} // namespace korvanel::persistence
