/*
 * Checks how clips, notes and controller lanes are read from JSON and written back, using tables
 * that are handed to check_cases with the record type as template argument. A case pairs an input
 * with one string, either the compact text expected back or the message of the refusal, so a table
 * can mix both outcomes. The records differ in what they write: a clip spells out absent optionals
 * as null, whereas a lane leaves out members that hold their default. A change to member order,
 * defaults or message wording therefore shows up here as a text difference.
 */
#include "korvanel/project/midi_clip.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// Shared by the object and the array form of the smallest clip, which must give the same record.
// The whole numbers 0 and 4 come back as 0.0 and 4.0 because the members are floating point, and
// ccLanes becomes [] since it has an empty default instead of a null state.
constexpr const char* minimal_clip_written =
    R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[],"name":null,"code":null,"renderedNotes":null,)"
    R"("renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null})";

// The written member order is fixed, whatever order the input used. Reading checks types but not
// musical sense: pitch 200, a start of -0.5 and a length of -1 all pass unchanged. Notes stay in
// the order given, "n2" before "n1", and a lane without messageType gains "cc" when written.
TEST(MidiClipJson, ReadAndWrittenBack) {
    // In the array form a clip has ten positions. The first four, id, start, length and notes, are
    // required, so four values are enough and the other six take their defaults.
    const Case cases[] = {
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[]})", minimal_clip_written},
        // Keys in any order, a foreign key dropped, every member present.
        {R"({"renderedCcLanes":[],"foo":1,"ccLanes":[{"id":"l","ccNumber":7,"events":[]}],)"
         R"("renderSnapshot":{"notesHash":"n","codeHash":"c","libsHash":"l"},"code":"play",)"
         R"("renderedNotes":[{"id":"r","pitch":64,"velocity":90,"startBeat":0.25,"lengthBeats":0.5}],)"
         R"("name":"Verse","notes":[{"id":"n2","pitch":200,"velocity":0,"startBeat":-0.5,"lengthBeats":0,"x":2},)"
         R"({"id":"n1","pitch":60,"velocity":127,"startBeat":9,"lengthBeats":-1}],)"
         R"("lengthBeats":8.5,"startBeat":-4,"id":"clip-1"})",
         R"({"id":"clip-1","startBeat":-4.0,"lengthBeats":8.5,"notes":[{"id":"n2","pitch":200,"velocity":0,)"
         R"("startBeat":-0.5,"lengthBeats":0.0},{"id":"n1","pitch":60,"velocity":127,"startBeat":9.0,)"
         R"("lengthBeats":-1.0}],"name":"Verse","code":"play","renderedNotes":[{"id":"r","pitch":64,)"
         R"("velocity":90,"startBeat":0.25,"lengthBeats":0.5}],"renderSnapshot":{"codeHash":"c","notesHash":"n",)"
         R"("libsHash":"l"},"ccLanes":[{"id":"l","messageType":"cc","ccNumber":7,"events":[]}],)"
         R"("renderedCcLanes":[]})"},
        // Null gives none for the optionals; an empty rendered list stays present.
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],"name":null,"renderedNotes":[],)"
         R"("renderedCcLanes":null})",
         R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[],"name":null,"code":null,"renderedNotes":[],)"
         R"("renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null})"},
        // A repeated key keeps its last value.
        {R"({"id":"c","name":"a","startBeat":0,"lengthBeats":4,"notes":[],"name":"b"})",
         R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[],"name":"b","code":null,"renderedNotes":null,)"
         R"("renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null})"},
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],"renderSnapshot":{"codeHash":"c","notesHash":"n"}})",
         R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[],"name":null,"code":null,"renderedNotes":null,)"
         R"("renderSnapshot":{"codeHash":"c","notesHash":"n","libsHash":null},"ccLanes":[],"renderedCcLanes":null})"},
        // The array form: values in declaration order, trailing defaults left off.
        {R"(["c",0,4,[]])", minimal_clip_written},
    };
    check_cases<MidiClip>(cases);
}

// Messages are compared as text, so their wording is part of what is tested. Where several keys
// are missing, the first in declaration order is reported: with both id and notes gone, the answer
// names `id`.
TEST(MidiClipJson, Refused) {
    // Key names are case-sensitive, so "StartBeat" counts as an unknown key and startBeat is then
    // missing. Leaving out ccLanes is allowed, but null is refused because the member is a list
    // with a default, not an optional. Array lengths fail in two ways: 3 values stop short of the
    // required notes, and 11 exceed the ten positions, each with its own message. In the last case
    // "lengthBeats" is judged first because "l" sorts before "s", even though startBeat comes
    // earlier in the text.
    const Case cases[] = {
        {R"({"id":"c","startBeat":0,"lengthBeats":4})", "missing field `notes`"},
        {R"({"startBeat":0,"lengthBeats":4})", "missing field `id`"},
        {R"({"id":"c","StartBeat":0,"lengthBeats":4,"notes":[]})", "missing field `startBeat`"},
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],"ccLanes":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"c","startBeat":null,"lengthBeats":4,"notes":[]})", "invalid type: null, expected f64"},
        {R"({"id":"c","startBeat":"0","lengthBeats":4,"notes":[]})", R"(invalid type: string "0", expected f64)"},
        {R"({"id":7,"startBeat":0,"lengthBeats":4,"notes":[]})", "invalid type: integer `7`, expected a string"},
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],"renderSnapshot":{"codeHash":"c"}})",
         "missing field `notesHash`"},
        {"5", "invalid type: integer `5`, expected struct MidiClip"},
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[7]})",
         "invalid type: integer `7`, expected struct MidiNote"},
        {R"({"id":"c","startBeat":0,"lengthBeats":4,"notes":[],"renderSnapshot":"x"})",
         R"(invalid type: string "x", expected struct RenderSnapshot)"},
        {R"(["c",0,4])", "invalid length 3, expected struct MidiClip with 10 elements"},
        {R"(["c",0,4,[],null,null,null,null,[],null,1])", "invalid length 11, expected 10 elements in sequence"},
        // The first bad value in key order wins over a missing key.
        {R"({"startBeat":"x","lengthBeats":"y"})", R"(invalid type: string "y", expected f64)"},
    };
    check_cases<MidiClip>(cases);
}

// Both members are unsigned bytes, so 0 to 255 is accepted, beyond the MIDI limit of 127.
TEST(MidiNoteJson, PitchAndVelocityTakeAnyByte) {
    // A number written with a fraction or an exponent is a floating-point value even when it is
    // whole: 6e1 is refused as `60.0` with "invalid type". An integer outside the range, such as
    // 300 or -1, has the right type and fails with "invalid value" instead.
    const Case cases[] = {
        {R"({"id":"n","pitch":200,"velocity":255,"startBeat":0,"lengthBeats":1})",
         R"({"id":"n","pitch":200,"velocity":255,"startBeat":0.0,"lengthBeats":1.0})"},
        {R"({"id":"n","pitch":60.0,"velocity":1,"startBeat":0,"lengthBeats":1})",
         "invalid type: floating point `60.0`, expected u8"},
        {R"({"id":"n","pitch":6e1,"velocity":1,"startBeat":0,"lengthBeats":1})",
         "invalid type: floating point `60.0`, expected u8"},
        {R"({"id":"n","pitch":300,"velocity":1,"startBeat":0,"lengthBeats":1})",
         "invalid value: integer `300`, expected u8"},
        {R"({"id":"n","pitch":-1,"velocity":1,"startBeat":0,"lengthBeats":1})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"id":"n","pitch":1,"startBeat":0,"lengthBeats":1})", "missing field `velocity`"},
    };
    check_cases<MidiNote>(cases);
}

// messageType is written even when it is the default "cc", while label, hidden and an event's
// curve appear only when they differ from theirs. An empty label is still a label and is written,
// whereas a null one is the same as none.
TEST(ClipCcLaneJson, DefaultsAreReadAndOnlyNonDefaultsWritten) {
    // Events keep their order and may share an id: beat 2 stays ahead of beat -1.5, both called
    // "e". The "linear" curve disappears on writing because it is the default, while "expInv"
    // stays. Controller numbers end at 255 and event values at 65535, one more being refused in
    // each case. For hidden, leaving the key out gives false but null is an error, since a plain
    // boolean has no empty state.
    const Case cases[] = {
        {R"({"id":"l","ccNumber":7,"events":[]})", R"({"id":"l","messageType":"cc","ccNumber":7,"events":[]})"},
        {R"({"id":"l","ccNumber":7,"events":[],"hidden":false,"label":null})",
         R"({"id":"l","messageType":"cc","ccNumber":7,"events":[]})"},
        {R"({"id":"l","messageType":"pitchBend","ccNumber":255,"hidden":true,"label":"",)"
         R"("events":[{"id":"e","beat":2,"value":65535,"curve":"linear"},{"id":"e","beat":-1.5,"value":0,)"
         R"("curve":"expInv","more":{}}]})",
         R"({"id":"l","messageType":"pitchBend","ccNumber":255,"events":[{"id":"e","beat":2.0,"value":65535},)"
         R"({"id":"e","beat":-1.5,"value":0,"curve":"expInv"}],"label":"","hidden":true})"},
        // A plain enumeration may also be a one-member object; in a document also {}.
        {R"({"id":"l","messageType":{"channelAftertouch":null},"ccNumber":0,)"
         R"("events":[{"id":"e","beat":0,"value":1,"curve":{"scurve":{}}}]})",
         R"({"id":"l","messageType":"channelAftertouch","ccNumber":0,"events":[{"id":"e","beat":0.0,"value":1,)"
         R"("curve":"scurve"}]})"},
        {R"({"id":"l","ccNumber":7})", "missing field `events`"},
        {R"({"ccNumber":7,"events":[]})", "missing field `id`"},
        {R"({"id":"l","events":[]})", "missing field `ccNumber`"},
        {R"({"id":"l","ccNumber":256,"events":[]})", "invalid value: integer `256`, expected u8"},
        {R"({"id":"l","ccNumber":-1,"events":[]})", "invalid value: integer `-1`, expected u8"},
        {R"({"id":"l","ccNumber":7.0,"events":[]})", "invalid type: floating point `7.0`, expected u8"},
        {R"({"id":"l","ccNumber":"7","events":[]})", R"(invalid type: string "7", expected u8)"},
        {R"({"id":"l","ccNumber":7,"events":[],"hidden":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"l","ccNumber":7,"events":[],"messageType":"CC"})",
         "unknown variant `CC`, expected one of `cc`, `pitchBend`, `channelAftertouch`"},
        {R"({"id":"l","ccNumber":7,"events":[{"id":"e","beat":0,"value":65536}]})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"id":"l","ccNumber":7,"events":[{"id":"e","beat":0,"value":64.5}]})",
         "invalid type: floating point `64.5`, expected u16"},
        {R"({"id":"l","ccNumber":7,"events":[{"id":"e","beat":0,"value":1,"curve":"Scurve"}]})",
         "unknown variant `Scurve`, expected one of `linear`, `hold`, `exp`, `expInv`, `scurve`"},
        {R"({"id":"l","ccNumber":7,"events":[{"id":"e","value":1}]})", "missing field `beat`"},
    };
    check_cases<ClipCcLane>(cases);
}

} // namespace
} // namespace korvanel::project
