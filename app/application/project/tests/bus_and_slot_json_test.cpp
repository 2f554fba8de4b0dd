/*
 * Checks the JSON form of plugin slots, buses, folder buses and sends by pairing inputs with the
 * text they must lead to. The second string of a pair is the compact form written back when the
 * input is accepted, or the error text when it is refused. check_cases runs a table for the record
 * type given as its template argument. The records nest: a bus holds plugin slots and sends, and a
 * folder bus holds sends, so a change to an inner record shows up in several tables. Two more
 * tests use values built in code, the default master bus and a copied bus.
 */
#include "korvanel/project/bus_track.hpp"
#include "korvanel/project/folder_bus_track.hpp"
#include "korvanel/project/send_amount.hpp"
#include "korvanel/project/track_plugin.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// Keys may come in any order and unknown ones are dropped, but the written order is fixed. The key
// "bypass" in the second case is such an unknown key, so its false does not disturb
// "bypassed":true. Records are also accepted as arrays in field order, where trailing fields that
// have defaults may be left out: ["s",{...}] is complete, while ["s"] lacks the required
// identifier.
TEST(TrackPluginJson, ReadAndWrittenBack) {
    // Null and empty are not treated alike. A null stateBase64 or windowState counts as absent and
    // is not written back, yet an empty stateBase64 string is kept. An empty paramSnapshot is left
    // out on writing, while null for it or for bypassed is an error. Values are kept as read: "not
    // base64" is not decoded, normalizedValue -2 is not clamped, and two snapshots with paramId
    // 4294967295 both stay, in order. The window limits are exact: y takes -2147483648, but x
    // refuses 2147483648, one above the i32 maximum.
    const Case cases[] = {
        {R"({"id":"s","identifier":{"classId":"abc","path":"/a.vst3","format":"vst3","x":1}})",
         R"({"id":"s","identifier":{"format":"vst3","path":"/a.vst3","classId":"abc"},"bypassed":false})"},
        {R"({"paramSnapshot":[{"paramId":4294967295,"normalizedValue":0.1},{"paramId":4294967295,)"
         R"("normalizedValue":1},{"paramId":0,"normalizedValue":-2}],"windowState":{"open":true,"height":0,)"
         R"("width":4294967295,"y":-2147483648,"x":-20},"vendorName":"V","pluginName":"P","displayName":"D",)"
         R"("bypassed":true,"controllerStateBase64":"not base64","stateBase64":"","bypass":false,)"
         R"("identifier":["vst3","/b.vst3","00"],"id":""})",
         R"({"id":"","identifier":{"format":"vst3","path":"/b.vst3","classId":"00"},"stateBase64":"",)"
         R"("controllerStateBase64":"not base64","bypassed":true,"displayName":"D","pluginName":"P",)"
         R"("vendorName":"V","windowState":{"x":-20,"y":-2147483648,"width":4294967295,"height":0,"open":true},)"
         R"("paramSnapshot":[{"paramId":4294967295,"normalizedValue":0.1},{"paramId":4294967295,)"
         R"("normalizedValue":1.0},{"paramId":0,"normalizedValue":-2.0}]})"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"stateBase64":null,)"
         R"("windowState":null,"paramSnapshot":[]})",
         R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
        {R"({"id":"s","identifier":{"format":0,"path":"p","classId":"c"}})",
         R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
        {R"(["s",{"format":"vst3","path":"p","classId":"c"}])",
         R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
        {R"({"identifier":{"format":"vst3","path":"p","classId":"c"}})", "missing field `id`"},
        {R"({"id":"s"})", "missing field `identifier`"},
        {R"({"id":"s","identifier":{"path":"p","classId":"c"}})", "missing field `format`"},
        {R"({"id":"s","identifier":{"format":"VST3","path":"p","classId":"c"}})",
         "unknown variant `VST3`, expected `vst3`"},
        {R"({"id":"s","identifier":{"format":"vst3","classId":"c"}})", "missing field `path`"},
        {R"({"id":"s","identifier":"p|c"})", R"(invalid type: string "p|c", expected internally tagged enum PluginIdentifier)"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"paramSnapshot":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},)"
         R"("windowState":{"x":0,"y":0,"width":800,"height":600}})",
         "missing field `open`"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},)"
         R"("windowState":{"x":0,"y":0,"width":800.0,"height":600,"open":true}})",
         "invalid type: floating point `800.0`, expected u32"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},)"
         R"("windowState":{"x":0,"y":0,"width":-1,"height":600,"open":true}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},)"
         R"("windowState":{"x":2147483648,"y":0,"width":1,"height":600,"open":true}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"windowState":[0,0,1,1]})",
         "invalid length 4, expected struct PluginWindowState with 5 elements"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"paramSnapshot":[{"paramId":1}]})",
         "missing field `normalizedValue`"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"paramSnapshot":[[1]]})",
         "invalid length 1, expected struct PluginParamSnapshot with 2 elements"},
        {R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"paramSnapshot":[3]})",
         "invalid type: integer `3`, expected struct PluginParamSnapshot"},
        {R"(["s"])", "invalid length 1, expected struct TrackPlugin with 10 elements"},
        {"null", "invalid type: null, expected struct TrackPlugin"},
    };
    // The template argument picks the record the inputs are read as; the table itself does not
    // name it except in its error texts.
    check_cases<TrackPlugin>(cases);
}

// The role is a tagged object whose kind may be a name or a variant index, so 1 reads as "return"
// and 2 is out of range. It may also be an array, as in ["return",7], but not a bare string. A
// return_index given with the master kind is ignored and not written, and a return without one
// gets 0.
TEST(BusTrackJson, ReadAndWrittenBack) {
    // Leaves out "bypassed" on purpose for the nested case: the slot written back inside the bus
    // must show the default false that was filled in.
    constexpr const char* effect = R"({"id":"e","identifier":{"format":"vst3","path":"p","classId":"c"}})";
    // Gives the keys in the reverse of the written order and whole numbers for the gains, so the
    // expected text can only match if fields are found by name and floats are written with a
    // decimal point (-6 becomes -6.0). The index 255 is the largest a u8 holds; 256 is refused
    // further down.
    const std::string full_input = std::string(R"({"sends":[{"targetBusId":"r2","gainDb":-3,"postFader":false}],)"
                                               R"("effects":[)") +
                                   effect +
                                   R"(],"solo":true,"mute":true,"pan":-1,"gainDb":-6,"role":{"kind":"return",)"
                                   R"("return_index":255},"color":"#123456","name":"Return A","id":"r1"})";
    // Kept in a named string, like the input, because the table takes c_str() pointers, which stay
    // valid only while the strings live.
    const std::string full_written =
        R"({"id":"r1","name":"Return A","color":"#123456","role":{"kind":"return","return_index":255},)"
        R"("gainDb":-6.0,"pan":-1.0,"mute":true,"solo":true,"effects":[{"id":"e","identifier":{"format":"vst3",)"
        R"("path":"p","classId":"c"},"bypassed":false}],"sends":[{"targetBusId":"r2","gainDb":-3.0,)"
        R"("postFader":false}]})";
    // Empty effects and sends are left out on writing, so the third case gives the same shape as a
    // bus that never had them. Numbers are not taken for booleans (mute 1 fails) nor strings for
    // numbers (gainDb "0" fails).
    const Case cases[] = {
        {R"({"id":"m","name":"M","color":"c","role":{"kind":"master","return_index":3,"x":1}})",
         R"({"id":"m","name":"M","color":"c","role":{"kind":"master"},"gainDb":0.0,"pan":0.0,"mute":false,)"
         R"("solo":false})"},
        {full_input.c_str(), full_written.c_str()},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"return"},"effects":[],"sends":[]})",
         R"({"id":"r","name":"R","color":"c","role":{"kind":"return","return_index":0},"gainDb":0.0,"pan":0.0,)"
         R"("mute":false,"solo":false})"},
        // Only the snake-case key is the index; another spelling is a foreign key.
        {R"({"id":"r","name":"R","color":"c","role":{"kind":1,"returnIndex":4}})",
         R"({"id":"r","name":"R","color":"c","role":{"kind":"return","return_index":0},"gainDb":0.0,"pan":0.0,)"
         R"("mute":false,"solo":false})"},
        {R"({"id":"r","name":"R","color":"c","role":["return",7]})",
         R"({"id":"r","name":"R","color":"c","role":{"kind":"return","return_index":7},"gainDb":0.0,"pan":0.0,)"
         R"("mute":false,"solo":false})"},
        {R"({"id":"r","name":"R","color":"c"})", "missing field `role`"},
        {R"({"id":"r","name":"R","role":{"kind":"master"}})", "missing field `color`"},
        {R"({"id":"r","name":"R","color":"c","role":{}})", "missing field `kind`"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"Return"}})",
         "unknown variant `Return`, expected `master` or `return`"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":2}})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"return","return_index":256}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"return","return_index":-1}})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"id":"r","name":"R","color":"c","role":"master"})",
         R"(invalid type: string "master", expected internally tagged enum BusRole)"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"master"},"mute":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"master"},"gainDb":"0"})",
         R"(invalid type: string "0", expected f32)"},
        {R"({"id":"r","name":"R","color":"c","role":{"kind":"master"},"sends":null})",
         "invalid type: null, expected a sequence"},
    };
    check_cases<BusTrack>(cases);
}

// Pins the values of the built-in master bus. Its id "__master__" is also the key under which the
// default mixer routing sends the master to "main", so the two have to change together.
TEST(BusTrackJson, DefaultMaster) {
    EXPECT_EQ(daw::core::json::to_compact_json(BusTrack::default_master()),
              R"({"id":"__master__","name":"Master","color":"#888888","role":{"kind":"master"},"gainDb":0.0,)"
              R"("pan":0.0,"mute":false,"solo":false})");
}

// Changes a plugin slot inside the copy and looks at the original. If the effects were held
// through a shared pointer, "BBBB" would show up in both buses.
TEST(BusTrackJson, ACopySharesNoStorage) {
    BusTrack bus = BusTrack::default_master();
    bus.effects.push_back(TrackPlugin{.id = "e", .state_base64 = "AAAA"});
    BusTrack copy = bus;
    copy.effects[0].state_base64 = "BBBB";
    EXPECT_EQ(bus.effects[0].state_base64, "AAAA");
}

// A null parentFolderId means no parent and is dropped on writing, while null for collapsed is an
// error. The "role" key belongs to other buses and is ignored here. The nested send has no
// postFader, so it comes back with the default true.
TEST(FolderBusTrackJson, ReadAndWrittenBack) {
    const Case cases[] = {
        {R"({"id":"f","name":"F","color":"c","parentFolderId":null})",
         R"({"id":"f","name":"F","color":"c","collapsed":false,"gainDb":0.0,"pan":0.0,"mute":false,"solo":false})"},
        {R"({"sends":[{"targetBusId":"r","gainDb":2.5}],"solo":true,"mute":true,"pan":0.5,"gainDb":-1,)"
         R"("collapsed":true,"parentFolderId":"f0","color":"c","name":"F","id":"f","role":{"kind":"master"}})",
         R"({"id":"f","name":"F","color":"c","parentFolderId":"f0","collapsed":true,"gainDb":-1.0,"pan":0.5,)"
         R"("mute":true,"solo":true,"sends":[{"targetBusId":"r","gainDb":2.5,"postFader":true}]})"},
        {R"({"name":"F","color":"c"})", "missing field `id`"},
        {R"({"id":"f","name":"F","color":"c","parentFolderId":3})", "invalid type: integer `3`, expected a string"},
        {R"({"id":"f","name":"F","color":"c","collapsed":null})", "invalid type: null, expected a boolean"},
    };
    check_cases<FolderBusTrack>(cases);
}

// postFader defaults to true when absent, in the array form as well: ["r",3] gives gain 3.0 and
// postFader true. An explicit null is refused rather than taken as the default. The gain 0.1 must
// come back as 0.1, without extra digits from its binary form.
TEST(SendAmountJson, ReadAndWrittenBack) {
    const Case cases[] = {
        {R"({"targetBusId":"r","gainDb":-6})", R"({"targetBusId":"r","gainDb":-6.0,"postFader":true})"},
        {R"({"targetBusId":"r","gainDb":0.1,"postFader":false})",
         R"({"targetBusId":"r","gainDb":0.1,"postFader":false})"},
        {R"(["r",3])", R"({"targetBusId":"r","gainDb":3.0,"postFader":true})"},
        {R"({"targetBusId":"r"})", "missing field `gainDb`"},
        {R"({"gainDb":1})", "missing field `targetBusId`"},
        {R"({"targetBusId":"r","gainDb":1,"postFader":null})", "invalid type: null, expected a boolean"},
    };
    check_cases<SendAmount>(cases);
}

} // namespace
} // namespace korvanel::project
