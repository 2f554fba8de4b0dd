/*
 * Checks how the three kinds of track are read from JSON and written back. Most tests are tables
 * of an input and an expected text, and `check_cases` sends each row through the same path: parse,
 * read, write compactly, write as a project file, then read both outputs again. The expected text
 * is the compact form for an accepted track and the error message for a refused one. The shared
 * constants hold the shortest accepted tracks and a plug-in slot as they look after writing, so a
 * change to a default or to the member order shows up in several tables at once.
 */
#include "korvanel/project/track.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// Four keys go in and this comes out: the members that are written even when unset. Unset
// optionals such as `midiOutput` and `initialProgram` appear as null, while others, such as
// `description` and `automationMode`, and empty lists such as `clips` and `sends` leave no key.
constexpr const char* minimal_midi_written =
    R"({"trackKind":"midi","id":"t","name":"n","color":"c","soloSafe":false,"midiChannel":0,"midiOutput":null,)"
    R"("midiInput":null,"midiInputChannel":null,"armed":false,"mute":false,"solo":false,"thumbnail":null,)"
    R"("keyLabels":{},"foldMode":false,"showLabels":false,"initialProgram":null,"gainDb":0.0,"pan":0.0})";
// An unset `thumbnail` is left out here, although a MIDI track writes it as null. The omission
// rule therefore belongs to each kind of track and not to the member's name.
constexpr const char* minimal_audio_written =
    R"({"trackKind":"audio","id":"t","name":"n","color":"c","soloSafe":false,"gainDb":0.0,"pan":0.0,)"
    R"("mute":false,"solo":false,"armed":false})";
// Of the optionals only `initialProgram` is written as null; an unset `midiInput` or `thumbnail`
// has no key, unlike in a MIDI track.
constexpr const char* minimal_instrument_written =
    R"({"trackKind":"instrument","id":"t","name":"n","color":"c","soloSafe":false,"armed":false,"mute":false,)"
    R"("solo":false,"gainDb":0.0,"pan":0.0,"initialProgram":null})";

// Leaves out `bypassed` on purpose of the default: the written form below adds it as false, so the
// two texts must be changed together.
constexpr const char* slot = R"({"id":"s","identifier":{"format":"vst3","path":"/p.vst3","classId":"AB"}})";
constexpr const char* slot_written =
    R"({"id":"s","identifier":{"format":"vst3","path":"/p.vst3","classId":"AB"},"bypassed":false})";

TEST(TrackJson, MinimalTracksOfEachKind) {
    // Rows that share an expected text show that their inputs are equivalent. The kind need not be
    // the first key, and indexes 0 and 2 stand for `midi` and `instrument`. In the array form the
    // missing values at the end take their defaults. A `scoreRollBasePitch` of 60 is the default
    // and is dropped. Members that belong to another kind are not even checked: `"instrument":7`
    // passes in a MIDI track, and a null `keyLabels` passes in an audio track though a MIDI track
    // refuses it.
    const Case cases[] = {
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c"})", minimal_midi_written},
        {R"({"id":"t","name":"n","color":"c","trackKind":"audio"})", minimal_audio_written},
        {R"({"color":"c","name":"n","id":"t","trackKind":"instrument"})", minimal_instrument_written},
        // In a project document the kind may also be given by its index.
        {R"({"trackKind":0,"id":"t","name":"n","color":"c"})", minimal_midi_written},
        {R"({"trackKind":2,"id":"t","name":"n","color":"c"})", minimal_instrument_written},
        // The array form: the kind, then the values in member order.
        {R"(["audio","t","n","c"])", minimal_audio_written},
        // Null optionals, default values and the own-source input are not written back.
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","description":null,"midiOutput":null,)"
         R"("scoreRollBasePitch":60,"thumbnail":null,"initialProgram":null,"automationMode":null})",
         minimal_midi_written},
        {R"({"trackKind":"audio","id":"t","name":"n","color":"c","mixerInput":{"kind":"trackSource"},)"
         R"("thumbnail":null,"monitorMode":null,"effects":[],"clips":[]})",
         minimal_audio_written},
        {R"({"trackKind":"instrument","id":"t","name":"n","color":"c","midiInput":null,"instrument":null,)"
         R"("mixerInput":null,"scoreRollBasePitch":60})",
         minimal_instrument_written},
        // Members of another kind are skipped.
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","effects":[{"bad":1}],"instrument":7,)"
         R"("monitorMode":"auto","mixerInput":{"kind":"inputPort","inputPortId":"in"}})",
         minimal_midi_written},
        {R"({"trackKind":"audio","id":"t","name":"n","color":"c","midiChannel":3,"keyLabels":null})",
         minimal_audio_written},
    };
    // No context is passed, so the reads use the document mode, in which the kind may be an index.
    check_cases<Track>(cases);
}

TEST(TrackJson, FullTracksKeepMemberOrderAndOmissionRules) {
    // After the kind, all 28 members come in exactly the reverse of the order in which they are
    // written, so the output cannot simply follow the input. The numbers are whole, such as
    // `"gainDb":3`, and the key labels are out of order.
    const std::string full_midi_input = std::string(R"({"trackKind":"midi","sends":[{"targetBusId":"r","gainDb":-6}],)"
                                                    R"("pan":-0.5,"gainDb":3,"initialProgram":{"enabled":true,)"
                                                    R"("program":5},"automationMode":"latch","automationLanes":[)"
                                                    R"({"id":"al","target":{"trackId":"t","kind":"gain"}}],)"
                                                    R"("ccLanes":[{"id":"cl","ccNumber":1}],)"
                                                    R"("scoreRollBasePitch":61,"showLabels":true,"foldMode":true,)"
                                                    R"("keyLabels":{"60":"Kick","38":"Snare"},)"
                                                    R"("thumbnail":{"source":"app","filename":"a.png"},)"
                                                    R"("solo":true,"mute":true,"armed":true,"midiInputChannel":9,)"
                                                    R"("midiInput":"__all__","midiOutput":"__off__",)"
                                                    R"("midiChannel":16,"clips":[{"id":"m","startBeat":0,)"
                                                    R"("lengthBeats":4,"notes":[]}],"soloSafe":true,)"
                                                    R"("outputBusId":"o","folderBusId":"f","groupId":"g",)"
                                                    R"("description":"d","color":"c","name":"n","id":"t"})");
    // Whole numbers come back as floats where the field is one: 3 becomes 3.0 and -6 becomes -6.0,
    // while `midiChannel` stays 16. Key labels are sorted, "38" before "60". Nested records gain
    // their own defaults, such as `postFader` in the send, `messageType` in the controller lane
    // and the null members of the clip.
    const std::string full_midi_written =
        R"({"trackKind":"midi","id":"t","name":"n","color":"c","description":"d","groupId":"g",)"
        R"("folderBusId":"f","outputBusId":"o","soloSafe":true,"clips":[{"id":"m","startBeat":0.0,)"
        R"("lengthBeats":4.0,"notes":[],"name":null,"code":null,"renderedNotes":null,"renderSnapshot":null,)"
        R"("ccLanes":[],"renderedCcLanes":null}],"midiChannel":16,"midiOutput":"__off__","midiInput":"__all__",)"
        R"("midiInputChannel":9,"armed":true,"mute":true,"solo":true,"thumbnail":{"source":"app",)"
        R"("filename":"a.png"},"keyLabels":{"38":"Snare","60":"Kick"},"foldMode":true,"showLabels":true,)"
        R"("scoreRollBasePitch":61,"ccLanes":[{"id":"cl","messageType":"cc","ccNumber":1}],)"
        R"("automationLanes":[{"id":"al","target":{"trackId":"t","kind":"gain"}}],"automationMode":"latch",)"
        R"("initialProgram":{"enabled":true,"bankMsb":null,"bankLsb":null,"program":5},"gainDb":3.0,"pan":-0.5,)"
        R"("sends":[{"targetBusId":"r","gainDb":-6.0,"postFader":true}]})";

    // The automation lane has an empty `name`, unlike the lane of the MIDI track, which has none.
    // `"postFader":false` is the opposite of the default, so losing it would show.
    const std::string full_audio_input =
        std::string(R"({"trackKind":"audio","automationMode":"read","automationLanes":[{"id":"al","name":"",)"
                    R"("target":{"trackId":"t","kind":"pan"}}],"monitorMode":"auto","mixerInput":{"kind":"inputPort",)"
                    R"("inputPortId":"in-1"},"sends":[{"targetBusId":"r","gainDb":0,"postFader":false}],"effects":[)") +
        slot +
        R"(],"clips":[{"id":"a","startBeat":0,"lengthBeats":1,"audioFile":{"source":"project","path":"a.wav"}}],)"
        R"("armed":true,"thumbnail":{"source":"factory","filename":"f.png"},"solo":true,"mute":true,"pan":1,)"
        R"("gainDb":-0.1,"soloSafe":true,"outputBusId":"o","id":"t","name":"n","color":"c"})";
    // The empty lane name is kept, so empty and absent are told apart there. -0.1 must come back
    // in its short form and not with the extra digits that a float shows when widened to double.
    // The audio clip gains `sourceOffsetSamples` and `gainDb`.
    const std::string full_audio_written =
        std::string(R"({"trackKind":"audio","id":"t","name":"n","color":"c","outputBusId":"o","soloSafe":true,)"
                    R"("gainDb":-0.1,"pan":1.0,"mute":true,"solo":true,"thumbnail":{"source":"factory",)"
                    R"("filename":"f.png"},"armed":true,"clips":[{"id":"a","startBeat":0.0,"lengthBeats":1.0,)"
                    R"("audioFile":{"source":"project","path":"a.wav"},"sourceOffsetSamples":0,"gainDb":0.0}],)"
                    R"("effects":[)") +
        slot_written +
        R"(],"sends":[{"targetBusId":"r","gainDb":0.0,"postFader":false}],"mixerInput":{"kind":"inputPort",)"
        R"("inputPortId":"in-1"},"monitorMode":"auto","automationLanes":[{"id":"al","name":"","target":)"
        R"({"trackId":"t","kind":"pan"}}],"automationMode":"read"})";

    // Uses values at the edges: `paramId` 4294967295 is the largest 32-bit unsigned number,
    // `program` is 255, and `midiInputChannel`, `bankMsb` and `scoreRollBasePitch` are 0, which
    // must not be mistaken for unset. The same slot serves as two processors, the instrument and
    // an effect, so equal ids within one track are accepted.
    const std::string full_instrument_input =
        std::string(R"({"trackKind":"instrument","id":"t","name":"n","color":"c","groupId":"g","midiProcessors":[)") +
        slot + "," + slot + R"(],"instrument":)" + slot + R"(,"effects":[)" + slot +
        R"(],"clips":[{"id":"m","startBeat":1,"lengthBeats":2,"notes":[]}],"midiInput":"Keys","midiInputChannel":0,)"
        R"("armed":false,"mute":false,"solo":true,"thumbnail":{"source":"app","filename":"i.png"},"gainDb":0.5,)"
        R"("pan":0.25,"sends":[{"targetBusId":"r","gainDb":1}],"scoreRollBasePitch":0,"ccLanes":[{"id":"cl",)"
        R"("messageType":"pitchBend","ccNumber":0,"label":"Bend"}],"initialProgram":{"enabled":false,)"
        R"("bankMsb":0,"bankLsb":127,"program":255},"mixerInput":{"kind":"mixerOutput","sourceKind":"return",)"
        R"("sourceId":"r"},"automationLanes":[{"id":"al","target":{"trackId":"t","kind":"pluginParam",)"
        R"("pluginInstanceId":"s","paramId":4294967295}}],"automationMode":"touch"})";
    // The pitch of 0 is written because only the default 60 is dropped. `soloSafe` was not in the
    // input and appears as false. The slots keep their three separate places: processors, then
    // instrument, then effects.
    const std::string full_instrument_written =
        std::string(R"({"trackKind":"instrument","id":"t","name":"n","color":"c","groupId":"g","soloSafe":false,)"
                    R"("midiProcessors":[)") +
        slot_written + "," + slot_written + R"(],"instrument":)" + slot_written + R"(,"effects":[)" + slot_written +
        R"(],"clips":[{"id":"m","startBeat":1.0,"lengthBeats":2.0,"notes":[],"name":null,"code":null,)"
        R"("renderedNotes":null,"renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null}],"midiInput":"Keys",)"
        R"("midiInputChannel":0,"armed":false,"mute":false,"solo":true,"thumbnail":{"source":"app",)"
        R"("filename":"i.png"},"gainDb":0.5,"pan":0.25,"sends":[{"targetBusId":"r","gainDb":1.0,"postFader":true}],)"
        R"("scoreRollBasePitch":0,"ccLanes":[{"id":"cl","messageType":"pitchBend","ccNumber":0,"label":"Bend"}],)"
        R"("initialProgram":{"enabled":false,"bankMsb":0,"bankLsb":127,"program":255},"mixerInput":{)"
        R"("kind":"mixerOutput","sourceKind":"return","sourceId":"r"},"automationLanes":[{"id":"al","target":{)"
        R"("trackId":"t","kind":"pluginParam","pluginInstanceId":"s","paramId":4294967295}}],)"
        R"("automationMode":"touch"})";

    // A Case holds bare pointers, so the six strings above must outlive this table and stay
    // unmodified; a temporary string in a row would leave its pointer dangling.
    const Case cases[] = {
        {full_midi_input.c_str(), full_midi_written.c_str()},
        {full_audio_input.c_str(), full_audio_written.c_str()},
        {full_instrument_input.c_str(), full_instrument_written.c_str()},
    };
    check_cases<Track>(cases);
}

TEST(TrackJson, Refused) {
    // The kind must match in case, and a wrong one fails in different ways: 3 is an integer
    // outside the three indexes, whereas -1 and 1.0 are not accepted as an identifier at all.
    // `["midi","t"]` has length 1 of 28 because the kind is not counted. Clips are read as the
    // track's own clip type, so a clip with notes in an audio track lacks its `audioFile`.
    // Messages carry no path here, since the track is read on its own and not through the project
    // reader.
    const Case cases[] = {
        {R"({"id":"t","name":"n","color":"c"})", "missing field `trackKind`"},
        {R"({"trackKind":"MIDI","id":"t","name":"n","color":"c"})",
         "unknown variant `MIDI`, expected one of `midi`, `audio`, `instrument`"},
        {R"({"trackKind":"Midi","id":"t","name":"n","color":"c"})",
         "unknown variant `Midi`, expected one of `midi`, `audio`, `instrument`"},
        {R"({"trackKind":3,"id":"t","name":"n","color":"c"})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"trackKind":-1,"id":"t","name":"n","color":"c"})",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"trackKind":1.0,"id":"t","name":"n","color":"c"})",
         "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"trackKind":null,"id":"t","name":"n","color":"c"})", "invalid type: null, expected variant identifier"},
        {R"("midi")", R"(invalid type: string "midi", expected internally tagged enum Track)"},
        {R"({"trackKind":"midi"})", "missing field `id`"},
        {R"({"trackKind":"audio","id":"t","name":"n","mute":true,"solo":true})", "missing field `color`"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","midiChannel":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","midiChannel":-1})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","midiChannel":1.0})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","gainDb":null})",
         "invalid type: null, expected f32"},
        {R"({"trackKind":"audio","id":"t","name":"n","color":"c","pan":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","armed":null})",
         "invalid type: null, expected a boolean"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","keyLabels":null})",
         "invalid type: null, expected a map"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","keyLabels":{"60":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","midiOutput":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"trackKind":"instrument","id":"t","name":"n","color":"c","midiProcessors":null})",
         "invalid type: null, expected a sequence"},
        {R"({"trackKind":"instrument","id":"t","name":"n","color":"c","instrument":{"id":"s"}})",
         "missing field `identifier`"},
        {R"({"trackKind":"audio","id":"t","name":"n","color":"c","clips":[{"id":"m","startBeat":0,)"
         R"("lengthBeats":4,"notes":[]}]})",
         "missing field `audioFile`"},
        {R"({"trackKind":"midi","id":"t","name":"n","color":"c","automationMode":"off"})",
         "unknown variant `off`, expected one of `read`, `write`, `touch`, `latch`"},
        {R"(["midi","t"])", "invalid length 1, expected struct MidiTrack with 28 elements"},
        {"[]", "missing field `trackKind`"},
    };
    // A row that is accepted by mistake fails as well: its compact text is then compared with the
    // error message.
    check_cases<Track>(cases);
}

TEST(TrackJson, AnInstrumentTrackTakesAnyNumberOfMidiProcessors) {
    std::string text = R"({"trackKind":"instrument","id":"t","name":"n","color":"c","midiProcessors":[)";
    // The comma goes before every slot but the first, which keeps the array valid. All 17 slots
    // have the same id, and the reader takes them without complaint.
    for (int i = 0; i < 17; ++i) text += std::string(i == 0 ? "" : ",") + slot;
    text += "]}";
    auto track = testing::read_text<Track>(text);
    // Has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(track.has_value()) << track.error().display();
    EXPECT_EQ(std::get<InstrumentTrack>(*track).midi_processors.size(), 17u);
}

TEST(TrackJson, TracksFieldWritesEveryTrackAndAnEmptyList) {
    // `write_tracks_field` writes a key together with its value, so it needs an object that is
    // already open. The order matters: open, write the field, close, then finish, whose result
    // reports whether the writing succeeded. The writer puts its text into `out`, which is read
    // only after that.
    auto write = [](const std::vector<Track>& tracks) {
        std::string out;
        auto writer = daw::core::json::JsonWriter::compact(out);
        writer.begin_object();
        write_tracks_field(writer, tracks);
        writer.end_object();
        EXPECT_TRUE(writer.finish().has_value());
        return out;
    };
    // An empty list keeps its key, unlike the empty lists inside a track, which are left out.
    EXPECT_EQ(write({}), R"({"tracks":[]})");
    // Tracks of different kinds stay in list order, each with its own `trackKind`. The MIDI track
    // has only an id, so `name` and `color` are written as empty strings; the reader treats at
    // least `color` as required, so leaving it out would make the text unreadable.
    EXPECT_EQ(write({AudioTrack{.id = "a", .name = "A", .color = "#fff"}, MidiTrack{.id = "m"}}),
              R"({"tracks":[{"trackKind":"audio","id":"a","name":"A","color":"#fff","soloSafe":false,)"
              R"("gainDb":0.0,"pan":0.0,"mute":false,"solo":false,"armed":false},)"
              R"({"trackKind":"midi","id":"m","name":"","color":"","soloSafe":false,"midiChannel":0,)"
              R"("midiOutput":null,"midiInput":null,"midiInputChannel":null,"armed":false,"mute":false,)"
              R"("solo":false,"thumbnail":null,"keyLabels":{},"foldMode":false,"showLabels":false,)"
              R"("initialProgram":null,"gainDb":0.0,"pan":0.0}]})");
}

} // namespace
} // namespace korvanel::project
