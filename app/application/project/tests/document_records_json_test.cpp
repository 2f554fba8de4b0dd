// Track groups, macros, library references, the scale and the routing map:
// every key always written, defaults, array forms and error texts.

#include "korvanel/project/document_records.hpp"
#include "korvanel/project/project_mixer_routing.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// Only collapsed has a default, so an array needs at least three elements: three give false, and a
// fourth sets it. Too short and too long arrays fail with different texts, the first naming the
// struct and the second just the number of elements.
TEST(DocumentRecordsJson, TrackGroup) {
    const Case cases[] = {
        {R"({"color":"#fff","name":"Drums","id":"g","extra":1})",
         R"({"id":"g","name":"Drums","color":"#fff","collapsed":false})"},
        {R"(["g","Drums","#fff"])", R"({"id":"g","name":"Drums","color":"#fff","collapsed":false})"},
        {R"(["g","Drums","#fff",true])", R"({"id":"g","name":"Drums","color":"#fff","collapsed":true})"},
        {R"(["g"])", "invalid length 1, expected struct TrackGroup with 4 elements"},
        {R"(["g","n","c",true,1])", "invalid length 5, expected 4 elements in sequence"},
        {R"({"id":"g","name":"Drums"})", "missing field `color`"},
        {R"({"id":"g","name":"Drums","color":"#fff","collapsed":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"(3)", "invalid type: integer `3`, expected struct TrackGroup"},
    };
    check_cases<TrackGroup>(cases);
}

// No field has a default here. An array of five therefore fails for lack of max, where a track
// group would accept one element less than its full length.
TEST(DocumentRecordsJson, ProjectMacro) {
    const Case cases[] = {
        // Kept as read: min above max, value outside the range, integers as floats.
        {R"({"id":"m","name":"Cutoff","value":5,"defaultValue":0.5,"min":1,"max":0})",
         R"({"id":"m","name":"Cutoff","value":5.0,"defaultValue":0.5,"min":1.0,"max":0.0})"},
        {R"(["m","n",0,0,0,1])", R"({"id":"m","name":"n","value":0.0,"defaultValue":0.0,"min":0.0,"max":1.0})"},
        {R"(["m","n",0,0,0])", "invalid length 5, expected struct ProjectMacro with 6 elements"},
        {R"({"id":"m","name":"n","value":0,"defaultValue":0})", "missing field `min`"},
        {R"({"id":"m","name":"n","value":"0.5","defaultValue":0,"min":0,"max":1})",
         R"(invalid type: string "0.5", expected f64)"},
    };
    check_cases<ProjectMacro>(cases);
}

TEST(DocumentRecordsJson, LoadedLibRefAndScale) {
    // The file name is kept as written, so "../b.js" comes back unchanged and is not resolved as a
    // path.
    const Case libs[] = {
        {R"({"filename":"a.js","source":"project"})", R"({"source":"project","filename":"a.js"})"},
        {R"(["app","../b.js"])", R"({"source":"app","filename":"../b.js"})"},
        {R"(["app"])", "invalid length 1, expected struct LoadedLibRef with 2 elements"},
        {R"({"source":"app"})", "missing field `filename`"},
        {R"({"source":1,"filename":"a"})", "invalid type: integer `1`, expected a string"},
    };
    check_cases<LoadedLibRef>(libs);
    // The bounds on root are those of a u8: 255 is accepted and 256 and -1 are not. A float is
    // refused even when its value is whole, as with 1.0.
    const Case scales[] = {
        {R"({"mode":"dorian","root":255})", R"({"root":255,"mode":"dorian"})"},
        {R"([0,"major"])", R"({"root":0,"mode":"major"})"},
        {R"([0,"major",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"root":256,"mode":"major"})", "invalid value: integer `256`, expected u8"},
        {R"({"root":-1,"mode":"major"})", "invalid value: integer `-1`, expected u8"},
        {R"({"root":1.0,"mode":"major"})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"root":1})", "missing field `mode`"},
    };
    check_cases<ProjectScale>(scales);
}

// The outputs key is written even when the map is empty. Reading {} or [] gives an empty map, not
// the default routing, so a document without outputs does not gain the master entry by being read.
TEST(DocumentRecordsJson, MixerRouting) {
    // In the ordering case the input runs track-2, __master__, space. The output is sorted by the
    // first bytes 0x20, 0x5F and 0x74, so the text does not depend on the order of insertion. An
    // empty output name is kept.
    const Case cases[] = {
        {R"({})", R"({"outputs":{}})"},
        {R"([])", R"({"outputs":{}})"},
        {R"([{"a":"main"}])", R"({"outputs":{"a":"main"}})"},
        {R"([{},{}])", "invalid length 2, expected 1 element in sequence"},
        // Written in byte order of the node ids, whatever the order read.
        {R"({"outputs":{"track-2":"out-2","__master__":"main"," ":""}})",
         R"({"outputs":{" ":"","__master__":"main","track-2":"out-2"}})"},
        {R"({"outputs":[]})", "invalid type: sequence, expected a map"},
        {R"({"outputs":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {R"("main")", R"(invalid type: string "main", expected struct ProjectMixerRouting)"},
    };
    check_cases<ProjectMixerRouting>(cases);
    // The default entry comes from this function alone and connects the master bus to "main", as
    // the new project's expected text also shows.
    EXPECT_EQ(json::to_compact_json(ProjectMixerRouting::default_routing()), R"({"outputs":{"__master__":"main"}})");
}

} // namespace
} // namespace korvanel::project
