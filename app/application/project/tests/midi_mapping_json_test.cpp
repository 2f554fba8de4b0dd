// MIDI mapping definitions: the optional members, the channel rules, the two
// tagged records, integer tags inside a project but not in a command argument,
// and which error wins when several keys are wrong.

#include "korvanel/project/midi_mapping.hpp"

#include "record_json.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// A bare member without surrounding braces, meant to be pasted into a larger object.
constexpr const char* cc7 = R"("message":{"type":"cc","number":7})";

// Builds a definition whose only variable part is the channel. The argument is inserted as raw
// JSON, so a string must bring its own quotes; passing 0 gives
// {"id":"m","source":{"channel":0,"message":{"type":"cc","number":7}}}.
std::string with_channel(const char* channel) {
    std::string text = R"({"id":"m","source":{"channel":)";
    text += channel;
    text += ",";
    text += cc7;
    // Closes the source and then the definition; the message brought its own closing brace.
    text += "}}";
    return text;
}

// The compact form of the definition read from a whole project, or the error.
std::string from_project(std::string_view text) {
    auto definition = testing::read_text<MidiMappingDefinition>(text);
    // A refusal is returned as its display text, so a test can compare either outcome with a
    // single string.
    if (!definition) return definition.error().display();
    return json::to_compact_json(*definition);
}

// Takes the route of a command argument: the text is first parsed to a JSON value and the
// definition is read from that. The text must be well-formed JSON, because only refusals by the
// definition reader come back as a string.
std::string from_argument(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value());
    auto definition = read_midi_mapping_definition_value(*value);
    if (!definition) return definition.error().display();
    return json::to_compact_json(*definition);
}

// Null and a missing key mean the same for the optional members of a definition, and neither is
// written back. A value that is present is kept even if it looks empty, as with takeover "" and
// invert false. The source behaves differently: its deviceKey is written as null when absent.
TEST(MidiMappingJson, ReadAndWrittenBack) {
    // An integer tag is the position of the variant, counted from 0: for a target, 0 is command, 1
    // is parameter and 2 is macro, so 3 is out of range. A message has a single variant and
    // accepts only 0. In array form the tag comes first and the members follow; ["cc",1,2] is
    // reported with length 2 because the tag is not counted. A definition array may stop after the
    // id, as the rest is optional, but a source array needs all three positions.
    const Case cases[] = {
        {R"({"id":"m"})", R"({"id":"m"})"},
        {R"({"id":"m","source":null,"target":null,"takeover":null,"rangeMin":null,"rangeMax":null,"invert":null})",
         R"({"id":"m"})"},
        {R"({"invert":false,"rangeMax":1,"rangeMin":0,"takeover":"","target":{"macroId":"x","kind":"macro"},)"
         R"("source":{"message":{"number":128,"type":"cc"},"channel":"all"},"id":"m","unknown":[1]})",
         R"({"id":"m","source":{"deviceKey":null,"channel":"all","message":{"type":"cc","number":128}},)"
         R"("target":{"kind":"macro","macroId":"x"},"takeover":"","rangeMin":0.0,"rangeMax":1.0,"invert":false})"},
        {R"({"id":"m","source":{"deviceKey":"Keys","channel":16,"message":{"type":"cc","number":1}},)"
         R"("target":{"kind":"parameter","parameter":{"trackId":"t","kind":"pluginParam","paramId":3}}})",
         R"({"id":"m","source":{"deviceKey":"Keys","channel":16,"message":{"type":"cc","number":1}},)"
         R"("target":{"kind":"parameter","parameter":{"trackId":"t","kind":"pluginParam","paramId":3}}})"},
        {R"({"id":"m","target":{"command":"transport_play","kind":"command"}})",
         R"({"id":"m","target":{"kind":"command","command":"transport_play"}})"},
        // Integer tags inside a whole project.
        {R"({"id":"m","source":{"deviceKey":null,"channel":0,"message":{"type":0,"number":7}},"target":{"kind":2,"macroId":"x"}})",
         R"({"id":"m","source":{"deviceKey":null,"channel":0,"message":{"type":"cc","number":7}},"target":{"kind":"macro","macroId":"x"}})"},
        {R"({"id":"m","target":{"kind":3,"macroId":"x"}})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"id":"m","source":{"channel":1,"message":{"type":1,"number":7}}})",
         "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        // Array forms.
        {R"(["m",[null,"all",["cc",9]],["command","x"]])",
         R"({"id":"m","source":{"deviceKey":null,"channel":"all","message":{"type":"cc","number":9}},)"
         R"("target":{"kind":"command","command":"x"}})"},
        {R"([])", "invalid length 0, expected struct MidiMappingDefinition with 7 elements"},
        {R"(["m",null,null,null,null,null,null,null])", "invalid length 8, expected 7 elements in sequence"},
        {R"({"id":"m","source":["dev",1]})", "invalid length 2, expected struct MidiMappingSource with 3 elements"},
        {R"({"id":"m","source":{"channel":1,"message":["cc",1,2]}})", "invalid length 2, expected 1 element in sequence"},
        // Missing members.
        {R"({"source":{"channel":1,"message":{"type":"cc","number":1}}})", "missing field `id`"},
        // A failing present value wins over a missing key.
        {R"({"source":{"channel":1}})", "missing field `message`"},
        {R"({"id":"m","source":{}})", "missing field `channel`"},
        {R"({"id":"m","source":{"channel":1}})", "missing field `message`"},
        {R"({"id":"m","source":{"channel":1,"message":{"number":1}}})", "missing field `type`"},
        {R"({"id":"m","source":{"channel":1,"message":{"type":"cc"}}})", "missing field `number`"},
        {R"({"id":"m","target":{"kind":"macro"}})", "missing field `macroId`"},
        {R"({"id":"m","target":{"kind":"command"}})", "missing field `command`"},
        {R"({"id":"m","target":{"kind":"parameter"}})", "missing field `parameter`"},
        {R"({"id":"m","target":{"macroId":"x"}})", "missing field `kind`"},
        // Wrong values.
        {R"({"id":"m","source":{"channel":1,"message":{"type":"noteOn","number":1}}})",
         "unknown variant `noteOn`, expected `cc`"},
        {R"({"id":"m","target":{"kind":"Macro","macroId":"x"}})",
         "unknown variant `Macro`, expected one of `command`, `parameter`, `macro`"},
        {R"({"id":"m","source":{"channel":1,"message":{"type":"cc","number":256}}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"id":"m","source":{"channel":1,"message":{"type":"cc","number":1.5}}})",
         "invalid type: floating point `1.5`, expected u8"},
        {R"({"id":"m","source":{"channel":1,"message":"cc"}})",
         R"(invalid type: string "cc", expected internally tagged enum MidiMappingMessage)"},
        {R"({"id":"m","target":"macro"})",
         R"(invalid type: string "macro", expected internally tagged enum MidiMappingTarget)"},
        {R"({"id":"m","target":{"kind":"parameter","parameter":["t"]}})",
         "invalid length 1, expected struct AutomationTarget with 7 elements"},
        {R"({"id":"m","rangeMin":"0"})", R"(invalid type: string "0", expected f64)"},
        {R"({"id":"m","invert":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":"m","source":{"deviceKey":1,"channel":1,)" R"("message":{"type":"cc","number":1}}})",
         "invalid type: integer `1`, expected a string"},
        {R"(7)", "invalid type: integer `7`, expected struct MidiMappingDefinition"},
        // Keys are judged in byte order: "invert" before "rangeMax" before "target".
        {R"({"id":"m","target":1,"rangeMax":"x","invert":"y"})", R"(invalid type: string "y", expected a boolean)"},
        {R"({"target":1})", R"(invalid type: integer `1`, expected internally tagged enum MidiMappingTarget)"},
    };
    // Runs the table through the project form of the reader, the one that accepts integer tags.
    check_cases<MidiMappingDefinition>(cases);
}

// A channel is either an integer from 0 to 255 or the exact string "all". Integers outside the
// range and other strings get short messages of their own, while any other JSON type gets the
// general type error.
TEST(MidiMappingJson, ChannelRules) {
    // The expected text is only a fragment of the result. The trailing comma in the accepted cases
    // ends the number, so a longer number starting with the same digits cannot match.
    const struct {
        const char* channel;
        const char* expected;
    } cases[] = {
        {"0", R"("channel":0,)"},
        {"200", R"("channel":200,)"},
        {"255", R"("channel":255,)"},
        {R"("all")", R"("channel":"all",)"},
        {"256", "channel out of u8 range"},
        {"-1", "channel out of u8 range"},
        {R"("ALL")", R"(expected "all")"},
        {"null", R"(invalid type: null, expected a channel number (u8) or the string "all")"},
        {"true", R"(invalid type: boolean `true`, expected a channel number (u8) or the string "all")"},
        {"1.5", R"(invalid type: floating point `1.5`, expected a channel number (u8) or the string "all")"},
        {"[1]", R"(invalid type: sequence, expected a channel number (u8) or the string "all")"},
    };
    for (const auto& c : cases) {
        // Adds the channel text to a failure message, since the assertions are the same for each
        // case.
        SCOPED_TRACE(c.channel);
        const std::string result = from_project(with_channel(c.channel));
        EXPECT_NE(result.find(c.expected), std::string::npos) << result;
        // Both routes must agree on the whole string, including the error text; they may differ
        // over integer tags but not over channels.
        EXPECT_EQ(from_argument(with_channel(c.channel)), result);
    }
}

// The same {"kind":2,"macroId":"x"} that a project reads as a macro is refused here, because the
// tag must be a name.
TEST(MidiMappingJson, CommandArgumentTakesOnlyTagNames) {
    EXPECT_EQ(from_argument(R"({"id":"m","target":{"kind":2,"macroId":"x"}})"),
              "invalid type: integer `2`, expected variant identifier");
    EXPECT_EQ(from_argument(R"({"id":"m","source":{"channel":1,"message":{"type":0,"number":1}}})"),
              "invalid type: integer `0`, expected variant identifier");
    // Here kind and macroId stand beside the id instead of inside a target, so they are dropped as
    // unknown keys and the definition ends up without a target.
    EXPECT_EQ(from_argument(R"({"macroId":"x","kind":"macro","id":"m"})"), R"({"id":"m"})");
    // The tag is found even when it follows the member it governs, and is written first.
    EXPECT_EQ(from_argument(R"({"id":"m","target":{"macroId":"x","kind":"macro"}})"),
              R"({"id":"m","target":{"kind":"macro","macroId":"x"}})");
}

// The list reader follows the project rules although it too starts from a parsed JSON value: the
// second element's kind of 1 is accepted and means parameter.
TEST(MidiMappingJson, ProjectListReader) {
    auto list = json::parse(R"([{"id":"a"},{"id":"b","target":{"kind":1,"parameter":{"trackId":"t","kind":"gain"}}}])");
    ASSERT_TRUE(list.has_value());
    auto definitions = read_midi_mapping_definitions(*list);
    // This assertion ends the test on failure, so the list is not accessed when there is none; the
    // size check below guards the index 1 in the same way.
    ASSERT_TRUE(definitions.has_value()) << definitions.error().display();
    ASSERT_EQ(definitions->size(), 2U);
    // The outer braces build the parameter target and the inner ones the automation target inside
    // it.
    EXPECT_EQ((*definitions)[1].target, MidiMappingTarget(MidiMappingParameterTarget{{.track_id = "t", .kind = "gain"}}));

    auto not_a_list = json::parse(R"({"id":"a"})");
    EXPECT_EQ(read_midi_mapping_definitions(*not_a_list).error().display(), "invalid type: map, expected a sequence");
    // One bad element refuses the whole list, even though the first one is valid. The message is
    // that of the element itself and gives no position.
    auto bad_element = json::parse(R"([{"id":"a"},{}])");
    EXPECT_EQ(read_midi_mapping_definitions(*bad_element).error().display(), "missing field `id`");
}

// JSON has no number for infinity, so the value is written as null. That differs from an absent
// end, which is left out, but reading null gives an absent one, so an infinite end does not
// survive a round trip.
TEST(MidiMappingJson, NonFiniteRangeEndsAreNullInTheCompactForm) {
    const MidiMappingDefinition definition{.id = "m", .range_min = std::numeric_limits<double>::infinity()};
    EXPECT_EQ(json::to_compact_json(definition), R"({"id":"m","rangeMin":null})");
    EXPECT_EQ(from_project(R"({"id":"m","rangeMin":null})"), R"({"id":"m"})");
}

} // namespace
} // namespace korvanel::project
