// The new project, byte for byte in both written forms (apart from its id), and
// its fit with migration and mixer-input validation.

#include "korvanel/project/project.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>


namespace korvanel::project {
namespace {

// A template with three placeholders: "@" fills both the id and the name, COLOR sits inside
// quotes, and CHANNEL has none because it becomes a JSON number. The text starts with a line break
// and ends with a comma, so it can follow the opening bracket of the track list directly but needs
// another track after it.
constexpr std::string_view midi_track_pretty = R"(
    {
      "trackKind": "midi",
      "id": "track-@",
      "name": "Track @",
      "color": "COLOR",
      "soloSafe": false,
      "midiChannel": CHANNEL,
      "midiOutput": null,
      "midiInput": null,
      "midiInputChannel": null,
      "armed": false,
      "mute": false,
      "solo": false,
      "thumbnail": null,
      "keyLabels": {},
      "foldMode": false,
      "showLabels": false,
      "initialProgram": null,
      "gainDb": 0.0,
      "pan": 0.0
    },)";

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool is_lower_case_v4_uuid(std::string_view id) {
    // Comes first because the fixed positions read below, up to id[23], need the full length.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        // Catches both errors at once: a hyphen missing where one belongs and a hyphen found
        // anywhere else.
        if (hyphen != (c == '-')) return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, whose
    // top two bits must be 10 for this variant, which leaves the digits 8, 9, a and b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Replaces each occurrence and goes on searching behind the inserted text, so a replacement that
// contains the pattern is not expanded again. The pattern must not be empty, as an empty one
// matches at every position.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Fills the template for one track. The channel counts from zero: track 1 is called with "0" and
// track 2 with "1".
std::string midi_track(char number, std::string_view color, std::string_view channel) {
    return replaced(replaced(replaced(std::string(midi_track_pretty), "@", std::string(1, number)), "COLOR", color),
                    "CHANNEL", channel);
}

// The whole expected file with the id as its one variable part. Indentation is two spaces, empty
// lists stay on one line as [], and there is no line break after the last brace. Each of these is
// part of the comparison, so reformatting the literal breaks the test.
std::string expected_pretty(const std::string& id) {
    return std::string(R"({
  "formatVersion": 14,
  "id": ")") + id + R"(",
  "name": "Untitled",
  "bpm": 120.0,
  "lengthBars": 32,
  "timeSignature": {
    "numerator": 4,
    "denominator": 4
  },
  "tempoMap": [
    {
      "beat": 0.0,
      "bpm": 120.0
    }
  ],
  "timeSignatureMap": [
    {
      "bar": 0,
      "numerator": 4,
      "denominator": 4
    }
  ],
  "tracks": [)" + midi_track('1', "#4f8cff", "0") + midi_track('2', "#ff7a59", "1") + R"(
    {
      "trackKind": "instrument",
      "id": "track-3",
      "name": "Instrument",
      "color": "#7ad17a",
      "soloSafe": false,
      "armed": false,
      "mute": false,
      "solo": false,
      "gainDb": 0.0,
      "pan": 0.0,
      "initialProgram": null
    }
  ],
  "loadedLibs": [],
  "disabledFactoryLibs": [],
  "mixerRouting": {
    "outputs": {
      "__master__": "main"
    }
  },
  "arrangements": [
    {
      "id": "arr-main",
      "name": "Main",
      "kind": "main",
      "clipsByTrack": [
        {
          "trackId": "track-1"
        },
        {
          "trackId": "track-2"
        },
        {
          "trackId": "track-3"
        }
      ]
    }
  ],
  "activeArrangementId": "arr-main",
  "masterBus": {
    "id": "__master__",
    "name": "Master",
    "color": "#888888",
    "role": {
      "kind": "master"
    },
    "gainDb": 0.0,
    "pan": 0.0,
    "mute": false,
    "solo": false
  }
})";
}

// Holds the same document as the pretty form, written without spaces. A new or changed default has
// to be entered in both literals, and the MIDI template here is a separate copy too.
std::string expected_compact(const std::string& id) {
    const std::string midi = R"({"trackKind":"midi","id":"track-@","name":"Track @","color":"COLOR","soloSafe":false,)"
                             R"("midiChannel":CHANNEL,"midiOutput":null,"midiInput":null,"midiInputChannel":null,)"
                             R"("armed":false,"mute":false,"solo":false,"thumbnail":null,"keyLabels":{},)"
                             R"("foldMode":false,"showLabels":false,"initialProgram":null,"gainDb":0.0,"pan":0.0},)";
    // Captures the template by reference, which is fine because the lambda is used within this
    // function alone.
    const auto track = [&](char n, std::string_view color, std::string_view channel) {
        return replaced(replaced(replaced(midi, "@", std::string(1, n)), "COLOR", color), "CHANNEL", channel);
    };
    return std::string(R"({"formatVersion":14,"id":")") + id +
           R"(","name":"Untitled","bpm":120.0,"lengthBars":32,"timeSignature":{"numerator":4,"denominator":4},)"
           R"("tempoMap":[{"beat":0.0,"bpm":120.0}],"timeSignatureMap":[{"bar":0,"numerator":4,"denominator":4}],)"
           R"("tracks":[)" + track('1', "#4f8cff", "0") + track('2', "#ff7a59", "1") +
           R"({"trackKind":"instrument","id":"track-3","name":"Instrument","color":"#7ad17a","soloSafe":false,)"
           R"("armed":false,"mute":false,"solo":false,"gainDb":0.0,"pan":0.0,"initialProgram":null}],)"
           R"("loadedLibs":[],"disabledFactoryLibs":[],"mixerRouting":{"outputs":{"__master__":"main"}},)"
           R"("arrangements":[{"id":"arr-main","name":"Main","kind":"main","clipsByTrack":[{"trackId":"track-1"},)"
           R"({"trackId":"track-2"},{"trackId":"track-3"}]}],"activeArrangementId":"arr-main",)"
           R"("masterBus":{"id":"__master__","name":"Master","color":"#888888","role":{"kind":"master"},)"
           R"("gainDb":0.0,"pan":0.0,"mute":false,"solo":false}})";
}

TEST(DefaultProject, BothWrittenFormsByteForByte) {
    const Project project = Project::new_default();
    const std::string& id = project.extras.id;
    // The id differs from run to run, so its shape is checked here and its value is then put into
    // the expected texts.
    EXPECT_TRUE(is_lower_case_v4_uuid(id)) << id;

    EXPECT_EQ(json::to_compact_json(project), expected_compact(id));
    json::InMemoryProjectDocumentWriter sink;
    // The pretty form is taken from the bytes that the file writer puts into memory. A failed
    // write ends the test here, before the bytes are compared.
    ASSERT_TRUE(json::write_project_file(sink, project).has_value());
    EXPECT_EQ(sink.bytes(), expected_pretty(id));
}

TEST(DefaultProject, CallsDifferOnlyInTheirIds) {
    Project first = Project::new_default();
    Project second = Project::new_default();
    EXPECT_NE(first.extras.id, second.extras.id);
    // With the ids made equal, the comparison below covers all that is left, so any other value
    // that varied between calls would show up.
    second.extras.id = first.extras.id;
    EXPECT_EQ(first, second);
}

// A new project must already be in the form migration produces; otherwise opening a saved default
// would alter it. This ties the defaults to the migration steps: a new step that fills in a field
// needs the same value in new_default.
TEST(DefaultProject, MigrationLeavesItUnchangedAndValidationFindsNothing) {
    const Project project = Project::new_default();
    // Migration changes its object in place, so it runs on a copy and the original stays for the
    // comparison and for the validation below.
    Project migrated = project;
    ASSERT_TRUE(migrated.migrate().has_value());
    EXPECT_EQ(migrated, project);
    EXPECT_TRUE(project.model.validate_mixer_inputs_with_cycle_check().empty());
}

} // namespace
} // namespace korvanel::project
