/*
 * Tests how a project's tempo map, time signatures and MIDI tracks come out as a Standard MIDI
 * File. The file tests build a Project in memory, pass it to encode and read the bytes back,
 * either with mido through a scratch file, so that an independent reader judges them, or with
 * parse_smf and a cursor. Track 0 of the result is the conductor track with the tempo and
 * signature changes, and the MIDI tracks follow from index 1. Beats go in and ticks come out, at
 * 480 per beat. The last test reads the options from JSON and writes no file.
 */
#include "korvanel/midi_file/project_smf_export.hpp"
#include "korvanel/midi_file/smf_reader.hpp"

#include "smf_interop.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

namespace korvanel::midi_file {
namespace {

using daw::core::json::Value;
using daw::transport::TempoCurve;
using project::CcCurveKind;
using project::ClipCcLane;
using project::MessageType;
using project::MidiClip;
using project::MidiTrack;
using project::Project;

// Everything else keeps its default, which the tests build on: with no channel set, the events are
// expected on channel 0.
MidiTrack midi_track(std::string id, std::string name) {
    MidiTrack track;
    track.id = std::move(id);
    track.name = std::move(name);
    return track;
}

ClipCcLane lane(MessageType type, std::uint8_t number, std::vector<project::MidiCcEvent> events) {
    ClipCcLane l;
    l.message_type = type;
    l.cc_number = number;
    l.events = std::move(events);
    return l;
}

// Exports and reads the file back with mido.
Value exported_through_mido(const Project& project, const ExportProjectMidiOptions& options, const std::string& name) {
    const auto bytes = encode(project, options);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    const auto path = testing::scratch_file(name);
    // A failed EXPECT does not stop the function, so a failed encode goes on here with an empty
    // file and the missing value is not dereferenced.
    testing::write_file(path, bytes ? *bytes : std::vector<std::uint8_t>{});
    Value file = testing::mido_read(path);
    std::filesystem::remove(path);
    return file;
}

// Events of one track as "tick type field=value ..." lines, end of track left out.
std::vector<std::string> lines(const Value& track) {
    std::vector<std::string> out;
    for (const auto& event : track) {
        if (event["type"] == "end_of_track") continue;
        std::string line = std::to_string(event["tick"].get<std::uint64_t>());
        line += ' ';
        line += event["type"].get<std::string>();
        // The fields follow the order of items(), and the expected lines have them alphabetically,
        // as in channel, note, velocity.
        for (const auto& [key, value] : event.items()) {
            if (key == "tick" || key == "type") continue;
            line += ' ';
            line += key;
            line += '=';
            // dump() would put quotes around a string, giving name="Lead" where name=Lead is
            // expected.
            line += value.is_string() ? value.get<std::string>() : value.dump();
        }
        out.push_back(std::move(line));
    }
    return out;
}

// The clip starts at beat 1, so clip beat b lands on tick 480 + 480 * b. Note "c" at 3.5 begins at
// 2160, and its end is cut from clip beat 5.5 to 4, which is tick 2400.
TEST(ProjectSmfExport, MidoReadsTheTempoSignaturesAndNotesBack) {
    Project project;
    project.model.bpm = 120.0F;
    project.model.tempo_map = {{0.0, 120.0, TempoCurve::Linear}, {1.0, 60.0, TempoCurve::Step}, {4.0, 90.0}};
    // Bar 2 begins after two bars of 4/4, at beat 8, which is tick 3840.
    project.model.time_signature_map = {{0, 4, 4}, {2, 6, 8}};

    MidiTrack lead = midi_track("t1", "Lead");
    // The file has 16 channels, and 19 comes out as 19 - 16 = 3.
    lead.midi_channel = 19; // channel 3
    // Bank 1 and 2 go out as controllers 0 and 32 ahead of the program change, since a program
    // change applies to the bank selected before it. All three are expected at tick 0, although
    // the clip begins later.
    lead.initial_program = project::InitialProgram{true, 1, 2, 5};
    MidiClip clip;
    clip.start_beat = 1.0;
    clip.length_beats = 4.0;
    clip.notes = {
        {"a", 60, 100, 0.0, 1.0},  // ends where the next one of its pitch begins
        {"b", 60, 200, 1.0, 1.0},  // velocity limited to 127
        {"c", 62, 0, 3.5, 2.0},    // velocity 0 written as 1; cut at the clip end
        {"d", 64, 90, 4.0, 1.0},   // starts at the clip end: skipped
        {"e", 65, 90, -0.5, 1.0},  // starts before the clip: skipped
    };
    // With a linear curve just the two points are expected, at ticks 480 and 960, and no steps
    // between them.
    clip.cc_lanes = {lane(MessageType::Cc, 11, {{"p", 0.0, 0, CcCurveKind::Linear}, {"q", 1.0, 127, CcCurveKind::Linear}})};
    lead.clips = {clip};
    project.model.tracks = {lead};

    const Value file = exported_through_mido(project, {}, "export-main.mid");
    ASSERT_EQ(file["format"], 1);
    ASSERT_EQ(file["ticksPerBeat"], 480);
    // An ASSERT, because the checks below index both tracks.
    ASSERT_EQ(file["tracks"].size(), 2U);

    // Tempos are microseconds per beat, 60,000,000 / bpm. The ramp loses 15 bpm every quarter
    // beat, or 120 ticks: 105 bpm gives 571429, 90 gives 666667 and 75 gives 800000.
    const std::vector<std::string> conductor = {
        "0 set_tempo tempo=500000",
        "0 time_signature clocks=24 denominator=4 numerator=4 thirtySeconds=8",
        "120 set_tempo tempo=571429", // the ramp from 120 to 60 bpm in quarter-beat steps
        "240 set_tempo tempo=666667",
        "360 set_tempo tempo=800000",
        "480 set_tempo tempo=1000000",
        "1920 set_tempo tempo=666667",
        "3840 time_signature clocks=24 denominator=8 numerator=6 thirtySeconds=8",
    };
    EXPECT_EQ(lines(file["tracks"][0]), conductor);

    // The order within tick 960 matters: the note-off of the first note stands before the note-on
    // of the second. The other way round, the note-off would end the new note of the same pitch.
    const std::vector<std::string> notes = {
        "0 track_name name=Lead",
        "0 control_change channel=3 control=0 value=1",
        "0 control_change channel=3 control=32 value=2",
        "0 program_change channel=3 program=5",
        "480 control_change channel=3 control=11 value=0",
        "480 note_on channel=3 note=60 velocity=100",
        "960 control_change channel=3 control=11 value=127",
        "960 note_off channel=3 note=60 velocity=64",
        "960 note_on channel=3 note=60 velocity=127",
        "1440 note_off channel=3 note=60 velocity=64",
        "2160 note_on channel=3 note=62 velocity=1",
        "2400 note_off channel=3 note=62 velocity=64",
    };
    EXPECT_EQ(lines(file["tracks"][1]), notes);
}

// A note that starts inside the loop region and ends after it gets its
// note-off at the region's end; notes that start outside are left out whole.
TEST(ProjectSmfExport, LoopRegionLeavesNoHangingNotes) {
    // With an empty name no track_name event is expected.
    MidiTrack track = midi_track("t1", "");
    // The expected lines hold no program change, so this one is left out of a region that starts
    // at beat 4.
    track.initial_program = project::InitialProgram{true, std::nullopt, std::nullopt, 9};
    MidiClip clip;
    clip.length_beats = 16.0;
    // Ticks count from the start of the region: "in" begins at (5 - 4) * 480 = 480, and "past-end"
    // is cut at beat 8, tick 1920. "from-before" is left out although it sounds until beat 6,
    // inside the region.
    clip.notes = {
        {"in", 60, 100, 5.0, 1.0},
        {"past-end", 62, 100, 6.0, 4.0},
        {"from-before", 64, 100, 2.0, 4.0},
        {"after", 65, 100, 9.0, 1.0},
    };
    // The point at beat 3 is left out, while the one exactly on the region's end at beat 8 is
    // kept, at tick 1920.
    clip.cc_lanes = {lane(MessageType::Cc, 1, {{"x", 3.0, 10}, {"y", 8.0, 20}})};
    track.clips = {clip};
    Project project;
    project.model.tracks = {track};
    ExportProjectMidiOptions options;
    options.loop_region = std::array<double, 2>{4.0, 8.0};

    const Value file = exported_through_mido(project, options, "export-loop.mid");
    ASSERT_EQ(file["tracks"].size(), 2U);
    const std::vector<std::string> expected = {
        "480 note_on channel=0 note=60 velocity=100",
        "960 note_off channel=0 note=60 velocity=64",
        "960 note_on channel=0 note=62 velocity=100",
        "1920 control_change channel=0 control=1 value=20",
        "1920 note_off channel=0 note=62 velocity=64",
    };
    EXPECT_EQ(lines(file["tracks"][1]), expected);
}

// A 24th of a beat is 480 / 24 = 20 ticks, the grid that the controller steps are checked against.
TEST(ProjectSmfExport, ShapedLanesStepEveryTwentyFourthOfABeat) {
    MidiClip clip;
    clip.length_beats = 2.0;
    // The curve is set on the later point of each pair, and the steps are expected between the
    // two. Bend values have 14 bits with the centre at 8192: 20000 is limited to 16383, which mido
    // reports as 8191, and 0 comes back as -8192.
    clip.cc_lanes = {
        lane(MessageType::Cc, 7, {{"a", 0.0, 0}, {"b", 1.0, 127, CcCurveKind::Scurve}}),
        lane(MessageType::PitchBend, 0, {{"c", 0.0, 20000}, {"d", 0.5, 0, CcCurveKind::Hold}}),
    };
    // Rendered lanes win over the source lanes in the default mode.
    clip.rendered_cc_lanes = clip.cc_lanes;
    // With the source lanes emptied, an event found in the default mode can only come from the
    // rendered ones, and source mode has nothing to export.
    clip.cc_lanes = {};
    MidiTrack track = midi_track("t", "");
    track.clips = {clip};
    Project project;
    project.model.tracks = {track};

    const Value file = exported_through_mido(project, {}, "export-lanes.mid");
    std::vector<std::pair<std::uint64_t, int>> controller;
    std::vector<std::pair<std::uint64_t, int>> bend;
    for (const auto& event : file["tracks"][1]) {
        if (event["type"] == "control_change") controller.emplace_back(event["tick"], event["value"]);
        if (event["type"] == "pitchwheel") bend.emplace_back(event["tick"], event["pitch"]);
    }
    // Ticks 0 to 480 hold 25 grid positions, but a step that repeats the value before it is
    // skipped, so the count is only bounded from below. front() and back() also need the list not
    // to be empty.
    ASSERT_GE(controller.size(), 12U);
    EXPECT_EQ(controller.front(), (std::pair<std::uint64_t, int>{0, 0}));
    EXPECT_EQ(controller.back(), (std::pair<std::uint64_t, int>{480, 127}));
    // Stops before the last point, whose tick and value are checked exactly above.
    for (std::size_t i = 1; i + 1 < controller.size(); ++i) {
        EXPECT_EQ(controller[i].first % 20, 0U);
        EXPECT_GT(controller[i].second, controller[i - 1].second) << "repeated values are skipped";
    }
    // Pitch bend is limited to 14 bits; "hold" jumps without steps.
    EXPECT_EQ(bend, (std::vector<std::pair<std::uint64_t, int>>{{0, 8191}, {240, -8192}}));

    ExportProjectMidiOptions source;
    source.source_mode = ExportSourceMode::Source;
    const auto bytes = encode(project, source);
    ASSERT_TRUE(bytes.has_value());
    const auto parsed = parse_smf(*bytes);
    ASSERT_TRUE(parsed.has_value());
    auto cursor = parsed->cursor(1);
    std::size_t channel_events = 0;
    // Two layers to test: the outer result is false on a read error, and the inner optional is
    // empty at the end of the track.
    while (auto event = cursor.next()) {
        if (!*event) break;
        if ((*event)->kind == SmfEventKind::Channel) ++channel_events;
    }
    EXPECT_EQ(channel_events, 0U) << "source mode exports the empty source lanes";
}

// Which MIDI tracks are exported, by their names in the file.
TEST(ProjectSmfExport, TrackSelection) {
    // Relies on the track name being the first event of an exported track, and starts at 1 to pass
    // over the conductor track. The payload points into bytes, so the names are copied out before
    // the lambda returns.
    const auto names_of = [](const Project& project, const ExportProjectMidiOptions& options) {
        const auto bytes = encode(project, options);
        EXPECT_TRUE(bytes.has_value());
        const auto file = parse_smf(*bytes);
        EXPECT_TRUE(file.has_value());
        std::vector<std::string> names;
        for (std::size_t t = 1; t < file->tracks.size(); ++t) {
            auto cursor = file->cursor(t);
            const auto first = cursor.next();
            const auto& payload = (**first).payload;
            names.emplace_back(payload.begin(), payload.end());
        }
        return names;
    };
    MidiTrack lead = midi_track("lead", "Lead");
    MidiTrack muted = midi_track("muted", "Muted");
    muted.mute = true;
    MidiTrack off = midi_track("off", "Off");
    // This output keeps a track out in every case below, even when track_ids names it and muted
    // tracks are included.
    off.midi_output = "__off__";
    project::InstrumentTrack instrument;
    instrument.id = "inst";
    instrument.solo = true; // solo on another kind of track does not count
    Project project;
    project.model.tracks = {lead, muted, off, instrument};

    ExportProjectMidiOptions options;
    EXPECT_EQ(names_of(project, options), (std::vector<std::string>{"Lead"}));
    options.include_muted = true;
    EXPECT_EQ(names_of(project, options), (std::vector<std::string>{"Lead", "Muted"}));
    // include_muted is still true from above, and that is what lets "muted" through here.
    options.track_ids = {"off", "muted"};
    EXPECT_EQ(names_of(project, options), (std::vector<std::string>{"Muted"}));
    options.track_ids = {"lead"};
    EXPECT_EQ(names_of(project, options), (std::vector<std::string>{"Lead"}));

    // Once a MIDI track is soloed, "Lead" drops out.
    std::get<MidiTrack>(project.model.tracks[1]).solo = true;
    options = {};
    // Solo does not override mute: "Lead" is not soloed and "Muted" is muted, so no name is left.
    EXPECT_EQ(names_of(project, options), (std::vector<std::string>{})) << "the soloed track is muted";
    options.include_muted = true;
    EXPECT_EQ(names_of(project, options), (std::vector<std::string>{"Muted"}));
}

TEST(ProjectSmfExport, ProjectWithoutMidiTracksGivesOnlyTheConductorTrack) {
    Project project;
    project.model.bpm = 400.0F;
    // 60,000,000 / 3.5 is about 17142857, more than the 16777215 that fit in the three bytes of a
    // tempo event.
    project.model.tempo_map = {{0.0, 400.0}, {4.0, 3.5}};
    project.model.time_signature_map = {{0, 6, 8}};
    const Value file = exported_through_mido(project, {}, "export-empty.mid");
    ASSERT_EQ(file["tracks"].size(), 1U);
    const std::vector<std::string> expected = {
        "0 set_tempo tempo=150000",
        "0 time_signature clocks=24 denominator=8 numerator=6 thirtySeconds=8",
        "1920 set_tempo tempo=16777215", // below about 3.58 bpm the tempo is limited
    };
    EXPECT_EQ(lines(file["tracks"][0]), expected);
}

TEST(ProjectSmfExport, OptionsReadEveryKeyAsOptional) {
    // The parse result is dereferenced without a check, so the texts have to be well-formed JSON;
    // the errors tested come from reading the values.
    const auto read = [](std::string_view text) {
        return daw::core::json::read<ExportProjectMidiOptions>(*daw::core::json::parse(text), {});
    };
    // An expected equals a plain value only when it holds one, so this also checks that reading
    // succeeded.
    EXPECT_EQ(read("{}"), ExportProjectMidiOptions{});
    // The key "x" belongs to no option and is ignored.
    const auto full = read(R"({"sourceMode":"source","loopRegion":[4,8.5],"includeMuted":true,"trackIds":["a"],"x":1})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (ExportProjectMidiOptions{ExportSourceMode::Source, std::array<double, 2>{4.0, 8.5}, true, {"a"}}));
    // null counts the same as leaving the key out, whereas a value of the wrong shape is an error
    // and does not fall back to the default.
    EXPECT_EQ(read(R"({"loopRegion":null})"), ExportProjectMidiOptions{});
    EXPECT_EQ(read(R"({"loopRegion":[1]})").error().display(), "invalid length 1, expected an array of length 2");
    EXPECT_EQ(read(R"({"includeMuted":"yes"})").error().display(), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(read(R"({"sourceMode":"live"})").error().display(),
              "unknown variant `live`, expected `rendered` or `source`");
}

} // namespace
} // namespace korvanel::midi_file
