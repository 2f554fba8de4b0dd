// The reader of the engine configuration argument: the values it decodes in
// both forms and the one error text of each way a configuration can be wrong.

#include "korvanel/audio_commands/engine_config_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json_parse.hpp"

namespace korvanel::audio_commands {
namespace {

// The error texts expected below are those the reader gives in argument mode, so the tests fix the
// behaviour of that mode alone.
constexpr json::ReadContext kArgument{json::ReadMode::argument};

// Takes a text through two stages, JSON text to JSON value and JSON value to record, and stops at
// the first that fails. Both failures come back as the error of one result, so a test sees a
// syntax error and a refused value in the same way.
json::ReadResult<EngineConfigInput> read_config(std::string_view text) {
    auto value = json::parse(text);
    // A text that does not parse has to leave here, because the next line dereferences the parsed
    // value.
    if (!value) return std::unexpected(value.error());
    return json::read<EngineConfigInput>(*value, kArgument);
}

// Reduces a reading to one string, "ok" for a success and the bare message for a failure, so that
// a single table can hold accepted and refused texts side by side. The decoded values are dropped,
// so a row ending in "ok" shows acceptance and nothing about the fields.
std::string outcome(std::string_view text) {
    const auto config = read_config(text);
    return config ? std::string("ok") : config.error().message;
}

// A configuration with `member` added to the two required keys.
std::string config_with(std::string_view member) {
    // The argument is pasted in as raw JSON behind a comma. It must hold complete key and value
    // pairs, with commas between them but none at either end, and an empty one would leave a
    // trailing comma before the brace. Passing "outputDevice":null gives
    // {"sampleRate":48000,"bufferSize":256,"outputDevice":null}.
    return std::string(R"({"sampleRate":48000,"bufferSize":256,)") + std::string(member) + "}";
}

// Fixes what absence means: eight of the ten top-level keys may be left out, and a missing
// optional key leaves its field as a default-constructed record has it.
TEST(EngineConfigInput, TheTwoRequiredKeysAloneGiveAnEmptyConfiguration) {
    const auto config = read_config(R"({"sampleRate":44100,"bufferSize":128})");
    // Stops the test before the dereference below and prints the reader's message as the reason.
    ASSERT_TRUE(config.has_value()) << config.error().message;
    // Only the two required numbers are set, so the whole-record comparison also proves that the
    // other fields kept their defaults.
    EngineConfigInput expected;
    expected.sample_rate = 44100;
    expected.buffer_size = 128;
    EXPECT_EQ(*config, expected);

    // An explicit null reads like a missing key. If the reading failed, value() would throw and
    // fail the test instead of reaching a field.
    EXPECT_EQ(read_config(config_with(R"("outputDevice":null)")).value().output_device, std::nullopt);
    // An empty string is a present value and must not be folded into "no device", so the optional
    // holds "" here where null gave nullopt.
    EXPECT_EQ(read_config(config_with(R"("outputDevice":"")")).value().output_device, std::optional<std::string>(""));
    // A misspelt key inside a nested record is ignored.
    EXPECT_TRUE(read_config(config_with(R"("logicalOutputRouting":{"route":[1]})")).value().logical_output_routing.routes.empty());
}

// Two spellings of one configuration must decode to the same record. Comparing both with a single
// expected value keeps the object reader and the array reader from drifting apart.
TEST(EngineConfigInput, DecodesEveryRecordInObjectAndArrayForm) {
    // Several members are odd on purpose, to show what the reader lets through. The mono layout
    // carries a stray channel count of 9, deviceDefault has an extra key, an input port id appears
    // twice, a stereo endpoint uses channel 4 for both sides, and a channel count is 0. The folder
    // index 255 is the largest value a u8 holds.
    const std::string object = config_with(R"(
        "outputDevice": "name:v1:out:Card",
        "outputPortDescriptors": [
            {"id":"main","label":"Main","layout":{"kind":"stereo"}},
            {"id":"wide","label":"Wide","layout":{"kind":"discrete","channels":6}},
            {"id":"m","label":"M","layout":{"kind":"mono","channels":9}}],
        "inputPortDescriptors": [{"id":"in","label":"In","layout":{"kind":"mono"}}],
        "logicalInputPortIds": ["in", "in"],
        "logicalOutputRouting": {"masterOutputPortId":"main","routes":[
            {"sourceKind":"track","trackId":"t1","outputPortId":"m"},
            {"sourceKind":"folder","folderIndex":255,"outputPortId":"main"},
            {"sourceKind":"return","returnIndex":2,"outputPortId":"wide"}]},
        "deviceRouting": {
            "outputs": {"main":{"kind":"deviceDefault","extra":1},
                        "m":{"kind":"explicit","deviceId":"card","endpoint":{"kind":"mono","channel":3}},
                        "s":{"kind":"explicit","deviceId":"card","endpoint":{"kind":"stereo","left":4,"right":4}}},
            "inputs": {"in":{"deviceId":"mic","channelIndex":1,"channelCount":0}}},
        "audioOutputConfigurations": {"card":{"enabledMonoChannels":[3],"enabledStereoPairs":[{"left":4,"right":5}]}},
        "audioInputConfigurations": {"mic":{"enabledChannels":[1,99]}})");
    // Position replaces the key here, so the order must match the field order listed in the
    // unknown-field text further down: the output device comes first, then the sample rate and the
    // buffer size. A tagged variant puts its tag first and its fields after it, as in
    // ["discrete",6]. Collections keyed by port or device id stay objects, because their keys are
    // data. The layout of "m" is an object inside an array, which shows that the two forms can be
    // mixed at different depths.
    const std::string array = R"([
        "name:v1:out:Card", 48000, 256,
        [["main","Main",["stereo"]], ["wide","Wide",["discrete",6]], ["m","M",{"kind":"mono"}]],
        [["in","In",["mono"]]],
        ["in", "in"],
        ["main", [["track","t1","m"], ["folder",255,"main"], ["return",2,"wide"]]],
        [{"main":["deviceDefault"], "m":["explicit","card",["mono",3]], "s":["explicit","card",["stereo",4,4]]},
         {"in":["mic",1,0]}],
        {"card":[[3],[[4,5]]]},
        {"mic":[[1,99]]}])";

    // Written out by hand rather than taken from one of the readings, so an error shared by both
    // forms would still show.
    EngineConfigInput expected;
    expected.output_device = "name:v1:out:Card";
    expected.sample_rate = 48000;
    expected.buffer_size = 256;
    using Kind = AudioPortLayoutInput::Kind;
    // The second layout member is the channel count, which carries meaning for the discrete kind.
    // Stereo and mono leave it at 0, and the 9 given with the mono port in the object text must
    // not survive.
    expected.output_port_descriptors = {{"main", "Main", {Kind::Stereo, 0}},
                                        {"wide", "Wide", {Kind::Discrete, 6}},
                                        {"m", "M", {Kind::Mono, 0}}};
    expected.input_port_descriptors = {{"in", "In", {Kind::Mono, 0}}};
    // The repeated id is kept, in order: the reader neither removes duplicates nor refuses them.
    expected.logical_input_port_ids = {"in", "in"};
    expected.logical_output_routing.master_output_port_id = "main";
    // The alternative chosen for a route follows its sourceKind tag, and the list keeps the order
    // of the text. The array form names no field, so a swapped pair of strings in TrackRouteInput
    // would show up here.
    expected.logical_output_routing.routes = {TrackRouteInput{"t1", "m"}, FolderRouteInput{255, "main"},
                                              ReturnRouteInput{2, "wide"}};
    // The extra key beside deviceDefault leaves no trace, and the endpoint with equal left and
    // right channels is stored as given. The reader checks types and ranges of single numbers
    // here, not whether two channels make sense together.
    expected.device_routing.outputs = {{"main", DeviceDefaultRoutingInput{}},
                                       {"m", ExplicitRoutingInput{"card", MonoEndpointInput{3}}},
                                       {"s", ExplicitRoutingInput{"card", StereoEndpointInput{4, 4}}}};
    // A channel count of 0 is decoded like other numbers, so code that uses the record cannot take
    // a positive count for granted.
    expected.device_routing.inputs = {{"in", {"mic", 1, 0}}};
    // The inner braces follow the array form: first the enabled mono channels {3}, then the list
    // of stereo pairs with the one pair {4, 5}.
    expected.audio_output_configurations = {{"card", {{3}, {{4, 5}}}}};
    expected.audio_input_configurations = {{"mic", {{1, 99}}}};

    // The object form runs first. A failed assertion on it ends the test, so the array form is not
    // tried until the object form decodes.
    for (const std::string& text : {object, array}) {
        const auto config = read_config(text);
        ASSERT_TRUE(config.has_value()) << config.error().message;
        EXPECT_EQ(*config, expected);
    }
}

// The texts are compared whole, so a changed word, backquote or order of names fails the row. When
// a message is changed on purpose, its row has to change with it.
TEST(EngineConfigInput, EachProblemGivesItsText) {
    struct Case {
        // Owned as a string because many rows are built by config_with, whose temporary result
        // would be gone by the time the loop runs.
        std::string text;
        const char* message;
    };
    // The rows pin down precedence as well as wording. {"bufferSize":"x"} lacks sampleRate too,
    // yet the wrong type is what gets reported, because present keys are decoded before missing
    // ones are looked for. Numbers outside the range are an invalid value, as 4294967296 is one
    // above the u32 maximum, while 48000.0 is an invalid type even though it is whole. In array
    // variants the reported length leaves out the tag: ["discrete"] counts as 0 and
    // ["track","t","p","q"] as 3.
    const Case cases[] = {
        // Required keys, reported in declaration order once every present key decoded.
        {R"({"sampleRate":48000})", "missing field `bufferSize`"},
        {R"({})", "missing field `sampleRate`"},
        {R"({"bufferSize":"x"})", "invalid type: string \"x\", expected u32"},
        // Unknown keys at the top level only.
        {R"({"samplerate":48000,"bufferSize":256})",
         "unknown field `samplerate`, expected one of `outputDevice`, `sampleRate`, `bufferSize`, "
         "`outputPortDescriptors`, `inputPortDescriptors`, `logicalInputPortIds`, `logicalOutputRouting`, "
         "`deviceRouting`, `audioOutputConfigurations`, `audioInputConfigurations`"},
        // Integers.
        {R"({"sampleRate":48000.0,"bufferSize":256})", "invalid type: floating point `48000.0`, expected u32"},
        {R"({"sampleRate":"48000","bufferSize":256})", "invalid type: string \"48000\", expected u32"},
        {R"({"sampleRate":4294967296,"bufferSize":256})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"sampleRate":-1,"bufferSize":256})", "invalid value: integer `-1`, expected u32"},
        {R"({"sampleRate":true,"bufferSize":256})", "invalid type: boolean `true`, expected u32"},
        {config_with(R"("deviceRouting":{"outputs":{"p":{"kind":"explicit","deviceId":"d","endpoint":{"kind":"mono","channel":65536}}}})"),
         "invalid value: integer `65536`, expected u16"},
        {config_with(R"("logicalOutputRouting":{"routes":[{"sourceKind":"folder","folderIndex":300,"outputPortId":"p"}]})"),
         "invalid value: integer `300`, expected u8"},
        // Tags.
        {config_with(R"("logicalOutputRouting":{"routes":[{"sourceKind":"master","outputPortId":"p"}]})"),
         "unknown variant `master`, expected one of `track`, `folder`, `return`"},
        {config_with(R"("logicalOutputRouting":{"routes":[{"outputPortId":"p"}]})"), "missing field `sourceKind`"},
        {config_with(R"("logicalOutputRouting":{"routes":[{"sourceKind":3,"outputPortId":"p"}]})"),
         "invalid type: integer `3`, expected variant identifier"},
        {config_with(R"("outputPortDescriptors":[{"id":"a","label":"A","layout":{"kind":"Mono"}}])"),
         "unknown variant `Mono`, expected one of `mono`, `stereo`, `discrete`"},
        {config_with(R"("outputPortDescriptors":[{"id":"a","label":"A","layout":{"kind":"discrete"}}])"),
         "missing field `channels`"},
        {config_with(R"("outputPortDescriptors":[{"id":"a","label":"A","layout":"mono"}])"),
         "invalid type: string \"mono\", expected internally tagged enum AudioPortLayoutInput"},
        {config_with(R"("deviceRouting":{"outputs":{"p":{"kind":"implicit"}}})"),
         "unknown variant `implicit`, expected `deviceDefault` or `explicit`"},
        {config_with(R"("deviceRouting":{"outputs":{"p":{"kind":"explicit","deviceId":"d","endpoint":5}}})"),
         "invalid type: integer `5`, expected internally tagged enum HardwareOutputEndpoint"},
        {config_with(R"("deviceRouting":{"outputs":{"p":{"kind":"explicit","deviceId":"d","endpoint":{"kind":"quad"}}}})"),
         "unknown variant `quad`, expected `mono` or `stereo`"},
        {config_with(R"("deviceRouting":{"outputs":{"p":[]}})"), "missing field `kind`"},
        // Null only where absence is allowed, and the expected text of each record or container.
        {config_with(R"("logicalOutputRouting":{"routes":null})"), "invalid type: null, expected a sequence"},
        {config_with(R"("deviceRouting":null)"), "invalid type: null, expected struct DeviceRoutingInput"},
        {config_with(R"("audioOutputConfigurations":[])"), "invalid type: sequence, expected a map"},
        {config_with(R"("logicalOutputRouting":{"masterOutputPortId":7})"), "invalid type: integer `7`, expected a string"},
        {config_with(R"("outputPortDescriptors":[7])"), "invalid type: integer `7`, expected struct LogicalAudioPortDescriptorInput"},
        {config_with(R"("logicalOutputRouting":5)"), "invalid type: integer `5`, expected struct LogicalOutputRoutingInput"},
        {config_with(R"("deviceRouting":{"inputs":{"i":"x"}})"), "invalid type: string \"x\", expected struct InputDeviceRoutingInput"},
        {config_with(R"("audioOutputConfigurations":{"d":1})"), "invalid type: integer `1`, expected struct AudioOutputConfigurationInput"},
        {config_with(R"("audioOutputConfigurations":{"d":{"enabledStereoPairs":[1]}})"),
         "invalid type: integer `1`, expected struct StereoPairInput"},
        {config_with(R"("audioInputConfigurations":{"d":null})"), "invalid type: null, expected struct AudioInputConfigurationInput"},
        {R"("config")", "invalid type: string \"config\", expected struct EngineConfigInput"},
        // The failing key that sorts first wins.
        {R"({"sampleRate":48000,"bufferSize":"256","audioInputConfigurations":5})",
         "invalid type: integer `5`, expected a map"},
        // Array forms: too short, too long, and a keyless variant with a value after its tag.
        {R"([null, 48000])", "invalid length 2, expected struct EngineConfigInput with 10 elements"},
        {R"([null, 48000, 256, [], [], [], [null, []], [{}, {}], {}, {}, 1])",
         "invalid length 11, expected fewer elements in array"},
        {config_with(R"("logicalOutputRouting":[])"), "invalid length 0, expected struct LogicalOutputRoutingInput with 2 elements"},
        {config_with(R"("outputPortDescriptors":[["a","A"]])"),
         "invalid length 2, expected struct LogicalAudioPortDescriptorInput with 3 elements"},
        {config_with(R"("deviceRouting":{"inputs":{"i":["d",1]}})"),
         "invalid length 2, expected struct InputDeviceRoutingInput with 3 elements"},
        {config_with(R"("audioOutputConfigurations":{"d":[[],[[1]]]})"),
         "invalid length 1, expected struct StereoPairInput with 2 elements"},
        {config_with(R"("outputPortDescriptors":[["a","A",["discrete"]]])"),
         "invalid length 0, expected struct variant AudioPortLayoutInput::Discrete with 1 element"},
        {config_with(R"("logicalOutputRouting":[null,[["track","t"]]])"),
         "invalid length 1, expected struct variant LogicalOutputRouteInput::Track with 2 elements"},
        {config_with(R"("logicalOutputRouting":[null,[["folder",1]]])"),
         "invalid length 1, expected struct variant LogicalOutputRouteInput::Folder with 2 elements"},
        {config_with(R"("logicalOutputRouting":[null,[["return"]]])"),
         "invalid length 0, expected struct variant LogicalOutputRouteInput::Return with 2 elements"},
        {config_with(R"("logicalOutputRouting":[null,[["track","t","p","q"]]])"), "invalid length 3, expected 2 elements in sequence"},
        {config_with(R"("deviceRouting":{"outputs":{"p":["explicit","d"]}})"),
         "invalid length 1, expected struct variant OutputDeviceRoutingInput::Explicit with 2 elements"},
        {config_with(R"("deviceRouting":{"outputs":{"p":["explicit","d",["mono"]]}})"),
         "invalid length 0, expected struct variant HardwareOutputEndpoint::Mono with 1 element"},
        {config_with(R"("deviceRouting":{"outputs":{"p":["explicit","d",["stereo",1]]}})"),
         "invalid length 1, expected struct variant HardwareOutputEndpoint::Stereo with 2 elements"},
        {config_with(R"("deviceRouting":{"outputs":{"p":["deviceDefault",1]}})"), "invalid length 1, expected 0 elements in sequence"},
        {config_with(R"("deviceRouting":{"outputs":{"p":["deviceDefault"]}})"), "ok"},
        {config_with(R"("outputPortDescriptors":[["a","A",["mono",2]]])"), "invalid length 1, expected 0 elements in sequence"},
    };
    // The left side is a std::string, so this compares characters and not pointers. The input is
    // printed on failure because the rows have no names, and EXPECT lets the remaining rows run
    // after a mismatch.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

} // namespace
} // namespace korvanel::audio_commands
