// The project document root: which error wins when several keys are wrong,
// defaults of absent keys, the key sequence and omission rules of both forms,
// the three readers and a full round trip pretty -> read -> compact -> read.

#include "korvanel/project/project.hpp"

#include "full_project_fixture.hpp"
#include "record_json.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::project {
namespace {

namespace json = daw::core::json;

// These seven members are enough for a successful read. They are kept without the outer braces so
// that a case can append `,"key":value` before `document` closes the object.
constexpr std::string_view required_keys =
    R"("formatVersion":14,"name":"P","bpm":120,"lengthBars":8,"timeSignature":[4,4],"tracks":[],"mixerRouting":{})";

std::string document(std::string_view members) {
    std::string text = "{";
    text += members;
    text += "}";
    return text;
}

// Folds both failure stages, parsing and reading, into one string, so a caller sees the same kind
// of result whichever stage refused the text. The parsed value is moved into the reader because
// nothing here uses it afterwards.
std::expected<Project, std::string> read_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error().display());
    return read_project_from_json_map(std::move(*value));
}

// An accepted document gives the word "read", so a case that should fail but does not shows up as
// an ordinary text mismatch, and error() is not called on a project that was read.
std::string read_error(std::string_view text) {
    auto project = read_text(text);
    return project ? std::string("read") : project.error();
}

// The keys of the outermost object, in the order written.
std::vector<std::string> root_keys(std::string_view text) {
    // A small scanner, not a parser: it needs well-formed JSON, since the search for a closing
    // quote counts on finding one. For `{"a":{"b":1},"c":"x"}` it records `a`, passes over `b` at
    // depth 2, expects a key again after the comma at depth 1, records `c`, and ignores `x`
    // because the flag was cleared by `c`.
    std::vector<std::string> keys;
    int depth = 0;
    bool expecting_key = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Strings are crossed in one go, so braces and commas inside them do not disturb the
            // depth. A backslash advances by two characters, which keeps an escaped quote from
            // ending the string early.
            std::size_t end = i + 1;
            while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            if (depth == 1 && expecting_key) keys.emplace_back(text.substr(i + 1, end - i - 1));
            // Cleared after every string, so a string value that follows its key is not taken for
            // another key.
            expecting_key = false;
            // Leaves the index on the closing quote; the loop's own increment then steps past it.
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            // Only the brace that opens the root object announces a key. Opening anything deeper
            // clears the flag, and it is set again by the next comma back at depth 1.
            expecting_key = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expecting_key = true;
        }
    }
    return keys;
}

std::string pretty(const Project& project) {
    json::InMemoryProjectDocumentWriter sink;
    // The error text in the message below is evaluated only when the expectation fails, so error()
    // is not called on a successful write.
    auto written = json::write_project_file(sink, project);
    EXPECT_TRUE(written.has_value()) << written.error().display();
    return sink.bytes();
}

TEST(ProjectJson, WhichErrorWins) {
    // Problems are ranked, not reported in text order. `{"id":5}` names the extras' `id` although
    // `formatVersion` is missing as well. With `"tracks":1` before `"bpm":"x"`, the error is the
    // one for `bpm`, even though `name` is absent too. A missing `formatVersion`, in turn, wins
    // over a wrong `bpm`. Keys are case-sensitive, so `BPM` does not supply `bpm`. A message ends
    // with the path of the object or value at fault; for a missing member that is the enclosing
    // object, and at the root there is no path.
    const struct {
        std::string input;
        const char* expected;
    } cases[] = {
        {"{}", "missing field `formatVersion`"},
        {R"({"formatVersion":14})", "missing field `name`"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":[4,4]})", "missing field `tracks`"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":[4,4],"tracks":[]})",
         "missing field `mixerRouting`"},
        // Any problem of the extras wins over every problem of the model.
        {R"({"id":5})", "invalid type: integer `5`, expected a string at id"},
        {R"({"bpm":"x","name":1})", "missing field `formatVersion`"},
        {R"({"formatVersion":14,"bpm":"x","trackGroups":1})", "invalid type: integer `1`, expected a sequence at trackGroups"},
        {R"({"formatVersion":14,"tracks":1,"bpm":"x"})", R"(invalid type: string "x", expected f32 at bpm)"},
        {R"({"formatVersion":14,"name":"P","BPM":120})", "missing field `bpm`"},
        {R"({"formatVersion":14.0})", "invalid type: floating point `14.0`, expected u32 at formatVersion"},
        {R"({"formatVersion":-1})", "invalid value: integer `-1`, expected u32 at formatVersion"},
        {R"({"formatVersion":4294967296})", "invalid value: integer `4294967296`, expected u32 at formatVersion"},
        {R"({"formatVersion":14,"lengthBars":1e2})", "invalid type: floating point `100.0`, expected u32 at lengthBars"},
        {R"({"formatVersion":14,"bpm":1e39})", "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at bpm"},
        {document(std::string(required_keys) + R"(,"id":null)"), "invalid type: null, expected a string at id"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":[4,4],"tracks":null})",
         "invalid type: null, expected a sequence at tracks"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":[3]})",
         "invalid length 1, expected struct TimeSignature with 2 elements at timeSignature"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":[3,4,5]})",
         "invalid length 3, expected 2 elements in sequence at timeSignature"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":{"numerator":3}})",
         "missing field `denominator` at timeSignature"},
        {R"({"formatVersion":14,"name":"P","bpm":1,"lengthBars":1,"timeSignature":"3/4"})",
         R"(invalid type: string "3/4", expected struct TimeSignature at timeSignature)"},
        {document(std::string(required_keys) + R"(,"timeSignatureMap":[{"bar":0,"numerator":3}])"),
         "missing field `denominator` at timeSignatureMap[0]"},
        {document(std::string(required_keys) + R"(,"timeSignatureMap":[[0,3]])"),
         "invalid length 2, expected struct TimeSignaturePoint with 3 elements at timeSignatureMap[0]"},
        {document(std::string(required_keys) + R"(,"timeSignatureMap":[[0,3,4,1]])"),
         "invalid length 4, expected 3 elements in sequence at timeSignatureMap[0]"},
        {document(std::string(required_keys) + R"(,"timeSignatureMap":["x"])"),
         R"(invalid type: string "x", expected struct TimeSignaturePoint at timeSignatureMap[0])"},
        {document(std::string(required_keys) + R"(,"tempoMap":[{"beat":0}])"), "missing field `bpm` at tempoMap[0]"},
        {document(std::string(required_keys) + R"(,"masterBus":null)"), "invalid type: null, expected struct BusTrack at masterBus"},
        {document(std::string(required_keys) + R"(,"activeArrangementId":null)"), "invalid type: null, expected a string at activeArrangementId"},
        {document(std::string(required_keys) + R"(,"disabledFactoryLibs":[1])"), "invalid type: integer `1`, expected a string at disabledFactoryLibs[0]"},
        {document(std::string(required_keys) + R"(,"tracks":[{"trackKind":"Midi"}])"),
         "unknown variant `Midi`, expected one of `midi`, `audio`, `instrument` at tracks[0]"},
        {document(std::string(required_keys) + R"(,"midiMappings":[{"id":"m","target":{"kind":5}}])"),
         "invalid value: integer `5`, expected variant index 0 <= i < 3 at midiMappings[0].target"},
        {document(std::string(required_keys) + R"(,"araExtensionBindings":[{"id":"b"}])"),
         "missing field `pluginIdentifier` at araExtensionBindings[0]"},
    };
    // The number limits in the table: 4294967296 is one more than a u32 holds, 1e39 is beyond the
    // largest float, and 14.0 or 1e2 is refused for an integer field although its value is whole.
    // A time signature may be an array or an object, and an array that is too short gets a
    // different message from one that is too long.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_error(c.input), c.expected);
    }
}

TEST(ProjectJson, AbsentKeysTakeTheirDefaultsAndAreWrittenAsTheFifteenKeys) {
    // Null `scale` and `notes` count as absent, whereas null for `id` or `masterBus` is an error
    // in the table above. The unknown keys, the miscased `BPM` and a root-level `clips` are
    // skipped without an error.
    auto project = read_text(document(std::string(required_keys) +
                                      R"(,"scale":null,"notes":null,"BPM":1,"unknown":{"deep":[1,2]},"clips":[])"));
    ASSERT_TRUE(project.has_value()) << project.error();
    // Still the 120 from the required keys: the `BPM` of 1 was not taken for it.
    EXPECT_EQ(project->model.bpm, 120.0F);
    EXPECT_EQ(project->model.time_signature, (TimeSignature{.numerator = 4, .denominator = 4}));
    // A document without a master bus does not read as one with an empty bus; it gets the complete
    // default master.
    EXPECT_EQ(project->model.master_bus, BusTrack::default_master());
    EXPECT_EQ(project->model.active_arrangement_id, "");
    EXPECT_EQ(project->extras.id, "");
    EXPECT_FALSE(project->extras.scale.has_value());
    EXPECT_FALSE(project->extras.notes.has_value());

    const std::string compact = json::to_compact_json(*project);
    // The seven required keys plus eight that are written even when they hold defaults, such as an
    // empty `id` or an empty `tempoMap`. The remaining nine root keys are left out while they are
    // empty or unset.
    const std::vector<std::string> fifteen{"formatVersion", "id", "name", "bpm", "lengthBars", "timeSignature",
                                           "tempoMap", "timeSignatureMap", "tracks", "loadedLibs",
                                           "disabledFactoryLibs", "mixerRouting", "arrangements",
                                           "activeArrangementId", "masterBus"};
    EXPECT_EQ(root_keys(compact), fifteen);
    // The empty `mixerRouting` object of the input comes back with its `outputs` member spelled
    // out, so reading and writing does not give back the input text unchanged.
    EXPECT_NE(compact.find(R"("tempoMap":[],"timeSignatureMap":[],"tracks":[],"loadedLibs":[],)"
                           R"("disabledFactoryLibs":[],"mixerRouting":{"outputs":{}},"arrangements":[],)"
                           R"("activeArrangementId":"",)"),
              std::string::npos)
        << compact;
    EXPECT_EQ(testing::without_layout(pretty(*project)), compact);
}

TEST(ProjectJson, AnEmptyOrAbsentBindingListReadsEmptyAndIsNotWritten) {
    // Both spellings end in the same record, so the difference between an absent list and an empty
    // one is not kept: writing drops the key in either case.
    for (const std::string& text : {document(required_keys), document(std::string(required_keys) +
                                                                      R"(,"araExtensionBindings":[])")}) {
        SCOPED_TRACE(text);
        auto project = read_text(text);
        ASSERT_TRUE(project.has_value()) << project.error();
        EXPECT_TRUE(project->extras.ara_extension_bindings.empty());
        const std::string compact = json::to_compact_json(*project);
        EXPECT_EQ(compact.find("araExtensionBindings"), std::string::npos);
        EXPECT_EQ(pretty(*project).find("araExtensionBindings"), std::string::npos);
    }
}

TEST(ProjectJson, PresentButEmptyNotesAndEveryOptionalKeyInOrder) {
    Project project = testing::full_project();
    // An engaged optional that holds an empty string differs from no notes at all. The first is
    // written as `"notes":""`, the second leaves the key out.
    project.extras.notes = "";
    const std::string compact = json::to_compact_json(project);
    EXPECT_NE(compact.find(R"("notes":"")"), std::string::npos);
    const std::vector<std::string> all{"formatVersion", "id", "name", "bpm", "lengthBars", "timeSignature",
                                       "tempoMap", "timeSignatureMap", "tracks", "timelineOrder", "trackGroups",
                                       "folderBuses", "loadedLibs", "disabledFactoryLibs", "scale", "notes",
                                       "mixerRouting", "arrangements", "activeArrangementId", "masterBus",
                                       "returnBuses", "midiMappings", "macros", "araExtensionBindings"};
    // The nine optional keys take fixed places among the other fifteen and are not appended at the
    // end: `timelineOrder`, for example, follows `tracks` directly. A new root key has to be added
    // to this list at the place where it is written.
    EXPECT_EQ(root_keys(compact), all);
}

TEST(ProjectJson, FullDocumentRoundTripsThroughBothForms) {
    const Project original = testing::full_project();
    const std::string file = pretty(original);
    auto from_file = read_text(file);
    ASSERT_TRUE(from_file.has_value()) << from_file.error();
    // Comparing records finds a value that was lost or changed on the way, which comparing texts
    // alone could miss if the writer left out the same value both times.
    EXPECT_EQ(*from_file, original);

    const std::string compact = json::to_compact_json(*from_file);
    EXPECT_EQ(testing::without_layout(file), compact);
    auto from_compact = read_text(compact);
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error();
    EXPECT_EQ(*from_compact, original);
    // Closes the circle: the record that went through both forms must give the first file again,
    // byte for byte.
    EXPECT_EQ(pretty(*from_compact), file);
}

TEST(ProjectJson, TheThreeReadersReadAlike) {
    const std::string text = json::to_compact_json(testing::full_project());
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value());
    auto from_ref = read_project_from_json_map_ref(*value);
    auto from_content = read_project_from_content(*value);
    // This reader is handed a copy of its own, so `value` stays intact and the three results come
    // from the same input.
    auto from_map = read_project_from_json_map(json::Value(*value));
    ASSERT_TRUE(from_ref && from_content && from_map);
    EXPECT_EQ(*from_ref, *from_map);
    EXPECT_EQ(*from_content, *from_map);

    // Values that are valid JSON but not objects. Parsing succeeds, so the refusal comes from the
    // project readers, and the expected text takes its middle part from `describe_found`.
    for (const char* not_an_object : {"[]", "null", "\"p\""}) {
        auto other = json::parse(not_an_object);
        const std::string found = json::describe_found(*other);
        EXPECT_EQ(read_project_from_content(*other).error(), std::string("invalid type: ") + found + ", expected struct Project");
        EXPECT_EQ(read_project_from_json_map_ref(*other).error(), read_project_from_content(*other).error());
    }
}

TEST(ProjectJson, CloneSharesNothing) {
    const Project original = testing::full_project();
    Project copy = original.clone();
    EXPECT_EQ(copy, original);
    // The three edits reach into a map inside a track, a point four containers down in an
    // arrangement, and a map in the extras; a container shared at one of these places would change
    // `original` too. The fixture has to keep a MIDI track first, with key "60" labelled "Kick",
    // since std::get throws for another kind.
    std::get<MidiTrack>(copy.model.tracks[0]).key_labels["60"] = "Changed";
    copy.model.arrangements[0].clips_by_track[1].automation_clips[0].points[0].value = 0.75;
    copy.extras.ara_extension_bindings[0].other_members["futureKey"] = "changed";
    EXPECT_EQ(std::get<MidiTrack>(original.model.tracks[0]).key_labels.at("60"), "Kick");
    EXPECT_EQ(original.model.arrangements[0].clips_by_track[1].automation_clips[0].points[0].value, 0.0);
    EXPECT_EQ(original.extras.ara_extension_bindings[0].other_members.at("futureKey"), "kept");
}

TEST(ProjectJson, NonFiniteTempoIsNullInTheCompactFormAndRefusedInTheFile) {
    Project project = Project::new_default();
    // The default project is changed in this one number only, so the path in the error can come
    // from nowhere else.
    project.model.bpm = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(json::to_compact_json(project).find(R"("bpm":null,)"), std::string::npos);
    json::InMemoryProjectDocumentWriter sink;
    auto written = json::write_project_file(sink, project);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().display(), "Project document field `bpm` is not a finite number (NaN)");
}

} // namespace
} // namespace korvanel::project
