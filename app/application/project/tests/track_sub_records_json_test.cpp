/*
 * Pins down how the small records of a project are read from JSON and written back. Each Case row
 * pairs an input text with its expected result, which is either the compact JSON of the record or
 * the exact error message. Most tests pass their rows to check_cases for one record type; mixer
 * inputs are also read from an already parsed value, where the rules are stricter. Message
 * wording, output key order and the choice between omitting a field and writing null are all
 * compared as text, so changing any of them breaks rows here.
 */
#include "korvanel/project/automation_lane.hpp"
#include "korvanel/project/initial_program.hpp"
#include "korvanel/project/mixer_input.hpp"
#include "korvanel/project/track_cc_lane.hpp"
#include "korvanel/project/track_thumbnail_ref.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// The kind tag may stand anywhere in the object, and keys the chosen kind does not use are dropped
// on writing, as inputPortId is for trackSource. When both mixerOutput fields are absent,
// sourceKind is the one reported.
TEST(MixerInputJson, ReadFromADocument) {
    // A numeric tag is a zero-based index, so 1 reads as inputPort and 3 is out of range. In the
    // array form the tag comes first and reported lengths count only what follows it:
    // ["mixerOutput","track"] is length 1 against 2 elements. The extra elements after trackSource
    // are ignored.
    const Case cases[] = {
        {R"({"kind":"trackSource","inputPortId":"in"})", R"({"kind":"trackSource"})"},
        {R"({"inputPortId":"in-1","kind":"inputPort","x":1})", R"({"kind":"inputPort","inputPortId":"in-1"})"},
        {R"({"sourceId":"t2","sourceKind":"track","kind":"mixerOutput"})",
         R"({"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"})"},
        {R"({"kind":"mixerOutput","sourceKind":{"master":null},"sourceId":"__master__"})",
         R"({"kind":"mixerOutput","sourceKind":"master","sourceId":"__master__"})"},
        // An empty port id is the loader's concern, not the reader's.
        {R"({"kind":"inputPort","inputPortId":"  "})", R"({"kind":"inputPort","inputPortId":"  "})"},
        // Index tags and the array form are taken inside a document.
        {R"({"kind":1,"inputPortId":"p"})", R"({"kind":"inputPort","inputPortId":"p"})"},
        {R"(["mixerOutput","return","r1"])", R"({"kind":"mixerOutput","sourceKind":"return","sourceId":"r1"})"},
        {R"(["trackSource",1,2])", R"({"kind":"trackSource"})"},
        {R"({"kind":"inputPort"})", "missing field `inputPortId`"},
        {R"({"kind":"mixerOutput","sourceId":"t"})", "missing field `sourceKind`"},
        {R"({"kind":"mixerOutput"})", "missing field `sourceKind`"},
        {R"({"kind":"mixerOutput","sourceKind":"track"})", "missing field `sourceId`"},
        {R"({"kind":"mixerOutput","sourceKind":"Track","sourceId":"t"})",
         "unknown variant `Track`, expected one of `track`, `return`, `master`"},
        {R"({"kind":"mixerOutput","sourceKind":"bus","sourceId":"t"})",
         "unknown variant `bus`, expected one of `track`, `return`, `master`"},
        {R"({"kind":"mixerOutput","sourceKind":"track","sourceId":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"kind":"device","deviceName":"x"})",
         "unknown variant `device`, expected one of `trackSource`, `inputPort`, `mixerOutput`"},
        {R"({"inputPortId":"p"})", "missing field `kind`"},
        {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"(["inputPort"])", "invalid length 0, expected struct variant MixerInput::InputPort with 1 element"},
        {R"(["mixerOutput","track"])",
         "invalid length 1, expected struct variant MixerInput::MixerOutput with 2 elements"},
        {"7", "invalid type: integer `7`, expected internally tagged enum MixerInput"},
    };
    check_cases<MixerInput>(cases);
}

// Reading from a parsed value refuses the index tag 1 that the document reader above accepts as
// inputPort, so the two routes must not be merged without keeping this difference.
TEST(MixerInputJson, ACommandArgumentTakesOnlyTheTagText) {
    // Folds success and failure into one string so that both can be compared directly. The parse
    // result is dereferenced unchecked, so the text passed in must be valid JSON.
    auto read = [](std::string_view text) {
        auto input = read_mixer_input_value(*daw::core::json::parse(text));
        return input ? daw::core::json::to_compact_json(*input) : input.error().display();
    };
    EXPECT_EQ(read(R"({"kind":1,"inputPortId":"p"})"), "invalid type: integer `1`, expected variant identifier");
    EXPECT_EQ(read(R"({"kind":"inputPort","inputPortId":"p"})"), R"({"kind":"inputPort","inputPortId":"p"})");
    // The strictness applies to the kind tag only: sourceKind may still be an object with one
    // variant name and a null payload.
    EXPECT_EQ(read(R"({"kind":"mixerOutput","sourceKind":{"track":null},"sourceId":"t"})"),
              R"({"kind":"mixerOutput","sourceKind":"track","sourceId":"t"})");
    // Only the start of the message is pinned, by searching for a fragment. An empty object is not
    // accepted as the payload in place of null.
    EXPECT_NE(read(R"({"kind":"mixerOutput","sourceKind":{"track":{}},"sourceId":"t"})").find("invalid type"),
              std::string::npos);
}

// A null optional field counts as absent and is left out on writing, while an empty string or 0 is
// a real value and is kept. The target kind is kept as written: "Gain" is neither refused nor
// changed to "gain".
TEST(AutomationLaneJson, ReadAndWrittenBack) {
    // An array may stop once the required fields are filled, so ["t","pan"] is a whole target
    // although the struct has 7 elements, but ["t"] ends before kind and fails with length 1. For
    // ccNumber 256 is the first value too large for a u8.
    const Case cases[] = {
        {R"({"id":"l","target":{"trackId":"t","kind":"gain"}})", R"({"id":"l","target":{"trackId":"t","kind":"gain"}})"},
        {R"({"id":"l","name":null,"points":[1],"target":{"kind":"Gain","trackId":"t","ccNumber":null}})",
         R"({"id":"l","target":{"trackId":"t","kind":"Gain"}})"},
        {R"({"target":{"label":"","paramId":0,"pluginInstanceId":"","channel":15,"ccNumber":0,"kind":"midiCc",)"
         R"("trackId":"t"},"name":"","id":"l"})",
         R"({"id":"l","name":"","target":{"trackId":"t","kind":"midiCc","ccNumber":0,"channel":15,)"
         R"("pluginInstanceId":"","paramId":0,"label":""}})"},
        {R"(["l",null,["t","pan"]])", R"({"id":"l","target":{"trackId":"t","kind":"pan"}})"},
        {R"({"id":"l"})", "missing field `target`"},
        {R"({"target":{"trackId":"t","kind":"gain"}})", "missing field `id`"},
        {R"({"id":"l","target":{"trackId":"t"}})", "missing field `kind`"},
        {R"({"id":"l","target":{"trackId":"t","kind":"midiCc","ccNumber":256}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"id":"l","target":{"trackId":"t","kind":"pluginParam","paramId":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"l","target":{"trackId":"t","kind":"pluginParam","paramId":1.5}})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"id":"l","target":["t"]})", "invalid length 1, expected struct AutomationTarget with 7 elements"},
        {R"(["l","name"])", "invalid length 2, expected struct AutomationLane with 3 elements"},
        {R"("l")", R"(invalid type: string "l", expected struct AutomationLane)"},
    };
    check_cases<AutomationLane>(cases);
}

// Names are case-sensitive. In the object form both null and an empty object are accepted as
// payload here, but there must be exactly one key, even if every key is a valid name.
TEST(AutomationModeJson, NamesAndObjectForms) {
    const Case cases[] = {
        {R"("read")", R"("read")"},
        {R"({"latch":null})", R"("latch")"},
        {R"({"write":{}})", R"("write")"},
        {R"("Touch")", "unknown variant `Touch`, expected one of `read`, `write`, `touch`, `latch`"},
        {R"({"touch":null,"read":null})", "invalid value: map, expected map with a single key"},
    };
    check_cases<AutomationMode>(cases);
}

// Unlike the optional fields of an automation lane, absent bank numbers are written as explicit
// nulls.
TEST(InitialProgramJson, ReadAndWrittenBack) {
    // The reader checks only the u8 range, so 200 and 255 pass and 256 fails. A number with a
    // fraction part is refused even when it is whole, as 5.0 shows. [true,null,null] fills both
    // banks but ends before the required program, hence length 3.
    const Case cases[] = {
        {R"({"enabled":true,"program":5})", R"({"enabled":true,"bankMsb":null,"bankLsb":null,"program":5})"},
        {R"({"program":200,"enabled":false,"bankLsb":255,"bankMsb":null})",
         R"({"enabled":false,"bankMsb":null,"bankLsb":255,"program":200})"},
        {R"([true,1,2,3])", R"({"enabled":true,"bankMsb":1,"bankLsb":2,"program":3})"},
        {R"({"enabled":true,"program":256})", "invalid value: integer `256`, expected u8"},
        {R"({"enabled":true,"program":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"enabled":true,"program":5.0})", "invalid type: floating point `5.0`, expected u8"},
        {R"({"enabled":"true","program":5})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"enabled":true,"bankMsb":128.5,"program":5})", "invalid type: floating point `128.5`, expected u8"},
        {R"({"program":5})", "missing field `enabled`"},
        {R"({"enabled":true})", "missing field `program`"},
        {R"([true,null,null])", "invalid length 3, expected struct InitialProgram with 4 elements"},
        {"0", "invalid type: integer `0`, expected struct InitialProgram"},
    };
    check_cases<InitialProgram>(cases);
}

// The source is free text, not a fixed set of names, so "elsewhere" survives the round trip.
TEST(TrackThumbnailRefJson, ReadAndWrittenBack) {
    const Case cases[] = {
        {R"({"filename":"a.png","source":"elsewhere","size":3})", R"({"source":"elsewhere","filename":"a.png"})"},
        {R"(["app","b.png"])", R"({"source":"app","filename":"b.png"})"},
        {R"({"source":"app"})", "missing field `filename`"},
        {R"(["app"])", "invalid length 1, expected struct TrackThumbnailRef with 2 elements"},
        {"[]", "invalid length 0, expected struct TrackThumbnailRef with 2 elements"},
        {"false", "invalid type: boolean `false`, expected struct TrackThumbnailRef"},
    };
    check_cases<TrackThumbnailRef>(cases);
}

// Absent and null differ for messageType: leaving it out gives cc, while null is an error. For
// label the two mean the same. A ccNumber is required even for pitchBend.
TEST(TrackCcLaneJson, ReadAndWrittenBack) {
    // Too many elements give a different message from too few: five values report the full length
    // 5 against 4 elements in sequence, without naming the struct.
    const Case cases[] = {
        {R"({"id":"l","ccNumber":74})", R"({"id":"l","messageType":"cc","ccNumber":74})"},
        {R"({"id":"l","ccNumber":0,"messageType":"channelAftertouch","label":""})",
         R"({"id":"l","messageType":"channelAftertouch","ccNumber":0,"label":""})"},
        {R"({"id":"l","ccNumber":1,"label":null})", R"({"id":"l","messageType":"cc","ccNumber":1})"},
        {R"(["l","pitchBend",0])", R"({"id":"l","messageType":"pitchBend","ccNumber":0})"},
        {R"({"id":"l","messageType":"pitchBend"})", "missing field `ccNumber`"},
        {R"({"id":"l","ccNumber":1,"messageType":"Cc"})",
         "unknown variant `Cc`, expected one of `cc`, `pitchBend`, `channelAftertouch`"},
        {R"({"id":"l","ccNumber":1,"messageType":null})", "invalid type: null, expected string or map"},
        {R"(["l"])", "invalid length 1, expected struct TrackCcLane with 4 elements"},
        {R"(["l","cc",1,null,5])", "invalid length 5, expected 4 elements in sequence"},
    };
    check_cases<TrackCcLane>(cases);
}

} // namespace
} // namespace korvanel::project
