/*
 * Fixes the JSON form of the plug-in records: the exact text written, the shapes accepted when
 * reading and the wording of each refusal. The writing tests compare whole strings, so key order,
 * omitted defaults and number format all count. The reading tests go through read_text, which
 * parses the text and then converts the value into a record. Errors from either step come back in
 * the same result type.
 */
#include "daw/core/json_parse.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace daw::plugin_api;
namespace json = daw::core::json;

constexpr json::ReadContext kArgument{json::ReadMode::argument};

// Parses as the plug-in cache does (repeated keys refused) and reads one record.
template <typename T>
json::ReadResult<T> read_text(std::string_view text) {
    // Repeated keys are refused while parsing, before the value reaches the record reader.
    auto value = json::parse(text, {json::DuplicateKeys::refuse});
    if (!value) return std::unexpected(value.error());
    return json::read<T>(*value, kArgument);
}

// The path contains quotes so that escaping is exercised in both directions. The capabilities are
// left at their defaults, and each test sets the ones it needs.
PluginInfo sample_info() {
    return PluginInfo{PluginIdentifier::vst3("/Library/A \"q\".vst3", "0123456789ABCDEF0123456789ABCDEF"), "Alpha",
                      "Vendor", "1.2.0", "Fx|Delay", false, {}};
}

TEST(PluginJson, WritesKeysInDeclarationOrderAndOmitsDefaults) {
    // The inner quotes of the path appear escaped, as the writer must produce them.
    const std::string identifier =
        R"({"format":"vst3","path":"/Library/A \"q\".vst3","classId":"0123456789ABCDEF0123456789ABCDEF"})";
    const std::string head = R"({"identifier":)" + identifier +
                             R"(,"name":"Alpha","vendor":"Vendor","version":"1.2.0","category":"Fx|Delay","isInstrument":false)";
    struct Case {
        PluginCapabilities capabilities;
        std::string tail;
    };
    // The rows differ only in their tail. With all capabilities at their defaults the whole key is
    // left out; otherwise only the fields that differ from their defaults are written, so the
    // second row has ara and nothing else. isInstrument, by contrast, is written even when false.
    const Case cases[] = {
        {{}, "}"},
        {{.ara = true}, R"(,"capabilities":{"ara":true}})"},
        {{.probed = true, .event_input_buses = 1, .audio_output_buses = 65535},
         R"(,"capabilities":{"probed":true,"eventInputBuses":1,"audioOutputBuses":65535}})"},
        {{true, true, 1, 2, 3, 4},
         R"(,"capabilities":{"ara":true,"probed":true,"eventInputBuses":1,"eventOutputBuses":2,"audioInputBuses":3,"audioOutputBuses":4}})"},
    };
    for (const Case& c : cases) {
        PluginInfo info = sample_info();
        info.capabilities = c.capabilities;
        const std::string text = json::to_compact_json(info);
        EXPECT_EQ(text, head + c.tail);
        // The result is compared directly with the record, so a failed read counts as unequal and
        // needs no check of its own. Reading the text back also shows that the omitted fields
        // return as defaults.
        EXPECT_EQ(read_text<PluginInfo>(text), info) << text;
        EXPECT_EQ(read_text<PluginInfo>(json::to_pretty_json(info)), info);
    }
}

TEST(PluginJson, PrettyFormIndentsTheSameKeys) {
    PluginInfo info = sample_info();
    info.capabilities.ara = true;
    // The shape is the compact one with two spaces per level, a blank after each colon and no
    // newline at the end.
    EXPECT_EQ(json::to_pretty_json(info), R"({
  "identifier": {
    "format": "vst3",
    "path": "/Library/A \"q\".vst3",
    "classId": "0123456789ABCDEF0123456789ABCDEF"
  },
  "name": "Alpha",
  "vendor": "Vendor",
  "version": "1.2.0",
  "category": "Fx|Delay",
  "isInstrument": false,
  "capabilities": {
    "ara": true
  }
})");
}

TEST(PluginJson, ParameterListsAreArraysOfObjectsInDeclarationOrder) {
    // The values probe the number format: 4294967295 is the largest 32-bit id, 0.1f must come out
    // as 0.1 and not as the longer decimal its float really holds, and 1.0 keeps its fraction.
    // Unlike the capabilities, fields such as a stepCount of 0 or an empty unit are written.
    const std::vector<PluginParamMeta> params{{7, "Gain", "dB", 0.1f, 0, true}, {4294967295u, "Mode", "", 1.0f, 3, false}};
    EXPECT_EQ(json::to_compact_json(params),
              R"([{"paramId":7,"name":"Gain","unit":"dB","defaultNormalized":0.1,"stepCount":0,"canAutomate":true},)"
              R"({"paramId":4294967295,"name":"Mode","unit":"","defaultNormalized":1.0,"stepCount":3,"canAutomate":false}])");
}

TEST(PluginJson, ReadsOptionalFieldsAsDefaultsAndIgnoresUnknownKeysAtEveryLevel) {
    // The keys come in another order than the writer uses, and each of the three objects carries
    // an unknown key (x, extra, future) that must be skipped, whatever the type of its value.
    const auto info = read_text<PluginInfo>(
        R"({"vendor":"V","x":[1,{}],"identifier":{"path":"/p","classId":"c","format":"vst3","extra":null},)"
        R"("name":"N","capabilities":{"probed":true,"future":7}})");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(*info, (PluginInfo{PluginIdentifier::vst3("/p", "c"), "N", "V", "", "", false, {.probed = true}}));

    // These are the keys that must be present. Their strings may be empty; version, category,
    // isInstrument and capabilities may be missing.
    const auto minimal = read_text<PluginInfo>(R"({"identifier":{"format":"vst3","path":"","classId":""},"name":"","vendor":""})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->capabilities, PluginCapabilities{});
    EXPECT_FALSE(minimal->is_instrument);
}

// In the array form a value's position replaces its key, in the order the fields are written.
// Trailing optional fields may be left off, so three elements are enough for a PluginInfo: the
// identifier, the name and the vendor.
TEST(PluginJson, AcceptsTheArrayFormOfEachRecord) {
    const auto identifier = read_text<PluginIdentifier>(R"(["vst3","/p","C"])");
    ASSERT_TRUE(identifier);
    EXPECT_EQ(*identifier, PluginIdentifier::vst3("/p", "C"));

    const auto short_info = read_text<PluginInfo>(R"([["vst3","/p","C"],"N","V"])");
    ASSERT_TRUE(short_info) << short_info.error().display();
    EXPECT_EQ(*short_info, (PluginInfo{PluginIdentifier::vst3("/p", "C"), "N", "V", "", "", false, {}}));

    const auto full_info = read_text<PluginInfo>(R"([["vst3","/p","C"],"N","V","1","Instrument",true,[true,false,1,2,3,4]])");
    ASSERT_TRUE(full_info) << full_info.error().display();
    EXPECT_EQ(*full_info, (PluginInfo{PluginIdentifier::vst3("/p", "C"), "N", "V", "1", "Instrument", true, {true, false, 1, 2, 3, 4}}));
}

TEST(PluginJson, ReportsTheFirstProblemWithItsText) {
    const std::string id = R"({"format":"vst3","path":"/p","classId":"C"})";
    // Each text has to fail with exactly the given message. Where two things are missing, the
    // first is reported: a record with only an identifier lacks both name and vendor and names
    // `name`. An optional field may be absent but not null. Bus counts must be whole numbers from
    // 0 to 65535, so 65536, -1 and 2.0 are refused, the last one for its type. Arrays fail both
    // when too short for the required fields and when longer than the record.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"identifier":)" + id + "}", "missing field `name`"},
        {R"({"name":"N","vendor":"V"})", "missing field `identifier`"},
        {R"({"identifier":{"path":"/p","classId":"C"},"name":"N","vendor":"V"})", "missing field `format`"},
        {R"({"identifier":{"format":"vst3"},"name":"N","vendor":"V"})", "missing field `path`"},
        {R"({"identifier":{"format":"VST3","path":"/p","classId":"C"},"name":"N","vendor":"V"})",
         "unknown variant `VST3`, expected `vst3`"},
        {R"({"identifier":{"format":true,"path":"/p","classId":"C"},"name":"N","vendor":"V"})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"identifier":"/p|C","name":"N","vendor":"V"})",
         "invalid type: string \"/p|C\", expected internally tagged enum PluginIdentifier"},
        {R"({"identifier":{"format":"vst3","path":1,"classId":"C"},"name":"N","vendor":"V"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"identifier":)" + id + R"(,"name":"N","vendor":"V","isInstrument":null})",
         "invalid type: null, expected a boolean"},
        {R"({"identifier":)" + id + R"(,"name":"N","vendor":"V","version":null})", "invalid type: null, expected a string"},
        {R"({"identifier":)" + id + R"(,"name":"N","vendor":"V","capabilities":null})",
         "invalid type: null, expected struct PluginCapabilities"},
        {R"({"identifier":)" + id + R"(,"name":"N","vendor":"V","capabilities":{"eventInputBuses":65536}})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"identifier":)" + id + R"(,"name":"N","vendor":"V","capabilities":{"audioInputBuses":-1}})",
         "invalid value: integer `-1`, expected u16"},
        {R"({"identifier":)" + id + R"(,"name":"N","vendor":"V","capabilities":{"audioOutputBuses":2.0}})",
         "invalid type: floating point `2.0`, expected u16"},
        {"7", "invalid type: integer `7`, expected struct PluginInfo"},
        {R"([["vst3","/p","C"],"N"])", "invalid length 2, expected struct PluginInfo with 7 elements"},
        {R"([["vst3","/p","C"],"N","V","","",false,{},0])", "invalid length 8, expected 7 elements in sequence"},
        {R"([["vst3","/p"],"N","V"])", "invalid length 1, expected struct variant PluginIdentifier::Vst3 with 2 elements"},
        {R"([["vst3","/p","C"],"N","V","","",false,[true,true,0,0,0,0,0]])",
         "invalid length 7, expected 6 elements in sequence"},
    };
    for (const auto& c : cases) {
        const auto read = read_text<PluginInfo>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().display(), c.error) << c.text;
    }
    // The largest u16 is still accepted, one below the 65536 refused in the table.
    EXPECT_EQ(read_text<PluginCapabilities>(R"({"eventInputBuses":65535})")->event_input_buses, 65535);
}

TEST(PluginJson, RefusesAKeyGivenTwiceWhenParsedFromText) {
    // The first row repeats a key in the nested identifier with an equal value, the second a
    // top-level key with a different one; both are refused.
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {R"({"identifier":{"format":"vst3","format":"vst3","path":"/p","classId":"C"},"name":"N","vendor":"V"})", "format"},
        {R"({"identifier":{"format":"vst3","path":"/p","classId":"C"},"name":"N","name":"M","vendor":"V"})", "name"},
    };
    for (const auto& c : cases) {
        const auto read = read_text<PluginInfo>(c.text);
        ASSERT_FALSE(read) << c.text;
        // Only the start of the message is compared, so text may follow the key name.
        EXPECT_TRUE(read.error().display().starts_with("duplicate field `" + std::string(c.key) + "`"))
            << read.error().display();
    }
}

} // namespace
