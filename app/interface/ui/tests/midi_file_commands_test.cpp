// The MIDI file commands through the dispatcher. Every file they write is read
// back by mido under /usr/bin/python3.

#include "command_app.hpp"

#include "smf_interop.hpp"

#include "korvanel/project/default_project.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace korvanel::ui {
namespace {

using testing::CommandApp;
using testing::json_text;
namespace json = daw::core::json;

// Writes MIDI files through the commands and checks them from the outside, with mido's JSON
// reading of the tracks, or by reading them back with read_midi_file. The fixture's helper splices
// raw JSON for notes and tempo into a payload, so tests can use either spelling of a note, and it
// reuses one path in the app's scratch folder. Tests of refused calls look at the file system
// afterwards, since a rejection must leave the earlier file, or no file, behind.
class MidiFileCommands : public ::testing::Test {
protected:
    // Writes the notes at the tempo and answers mido's reading of the file.
    json::Value write_and_read(const std::string& notes, const std::string& tempo = "120") {
        // The path is the same for each call, so a new clip replaces the previous one. The
        // overlong-gap and reading tests rely on finding the file here.
        const auto path = app_.scratch() / "clip.mid";
        const auto written = app_.value("write_midi_file", R"({"path":)" + json_text(path.string()) +
                                                               R"(,"notes":)" + notes + R"(,"tempoBpm":)" + tempo + "}");
        EXPECT_EQ(written.dump(), "null");
        return midi_file::testing::mido_read(path);
    }

    // GoogleTest builds a new fixture object for each test, so files and state do not carry over
    // between tests.
    CommandApp app_;
};

// Each channel event as "tick type note velocity".
std::vector<std::string> channel_events(const json::Value& file) {
    // Looks at the first track only, which suits the single-track clip files. Tempo and
    // end-of-track events are skipped, so the expected lists hold notes alone.
    std::vector<std::string> events;
    for (const auto& event : file["tracks"][0]) {
        const std::string type = event["type"];
        if (type != "note_on" && type != "note_off") continue;
        events.push_back(std::to_string(event["tick"].get<int>()) + " " + type + " " +
                         std::to_string(event["note"].get<int>()) + " " + std::to_string(event["velocity"].get<int>()));
    }
    return events;
}

TEST_F(MidiFileCommands, ClipNotesAreWrittenAsTheClipWriterPlacesThem) {
    struct Case {
        const char* what;
        std::string notes;
        std::vector<std::string> events;
    };
    // With 480 ticks to a beat, a note at beat 1 of length 1 runs from tick 480 to 960. Rounding:
    // 0.001 beats is 0.48 ticks and becomes 0, while 0.00105 is 0.504 and becomes 1. In the case
    // of two notes on pitch 60 meeting at tick 480, the off must precede the on, or it would end
    // the note just begun. Note-offs carry velocity 64 whatever the note's own velocity, and the
    // unknown field "x" is ignored.
    const std::vector<Case> cases = {
        {"pitch 128 and a negative start are left out",
         R"([[128,100,0,1],{"pitch":60,"velocity":90,"startBeat":-0.5,"lengthBeats":1},[61,90,1.0,1]])",
         {"480 note_on 61 90", "960 note_off 61 64"}},
        {"a zero or negative length is one tick", R"([[60,90,0,0],[62,90,1,-3]])",
         {"0 note_on 60 90", "1 note_off 60 64", "480 note_on 62 90", "481 note_off 62 64"}},
        {"velocities are limited to 1..127", R"([[60,0,0,1],[62,200,0,1]])",
         {"0 note_on 60 1", "0 note_on 62 127", "480 note_off 60 64", "480 note_off 62 64"}},
        {"at one tick the note-off comes first", R"([[60,90,1,1],[60,90,0,1]])",
         {"0 note_on 60 90", "480 note_off 60 64", "480 note_on 60 90", "960 note_off 60 64"}},
        {"ticks round to the nearest", R"([[60,90,0.001,1],[62,90,0.00105,1]])",
         {"0 note_on 60 90", "1 note_on 62 90", "480 note_off 60 64", "481 note_off 62 64"}},
        {"the first delta is the first tick", R"([{"pitch":60,"velocity":90,"startBeat":2,"lengthBeats":1,"x":1}])",
         {"960 note_on 60 90", "1440 note_off 60 64"}},
    };
    for (const Case& c : cases) {
        const auto file = write_and_read(c.notes);
        EXPECT_EQ(file["format"], 0) << c.what;
        EXPECT_EQ(file["ticksPerBeat"], 480) << c.what;
        EXPECT_EQ(channel_events(file), c.events) << c.what;
    }
}

TEST_F(MidiFileCommands, TempoAndEmptyClips) {
    struct Case {
        std::string tempo;
        int microseconds;
    };
    // The tempo is stored as microseconds per beat, 60000000 / BPM: 120 gives 500000, and 90.5
    // gives 662983.4, written as 662983. At 1 BPM the result, 60000000, does not fit the three
    // bytes a MIDI tempo event has, so it is held at 16777215.
    for (const Case& c : std::vector<Case>{{"120", 500000}, {"1", 16777215}, {"90.5", 662983}}) {
        const auto file = write_and_read("[]", c.tempo);
        ASSERT_EQ(file["tracks"].size(), 1u);
        const auto& track = file["tracks"][0];
        // Only the tempo and the end of the track.
        ASSERT_EQ(track.size(), 2u) << track.dump();
        EXPECT_EQ(track[0]["type"], "set_tempo");
        EXPECT_EQ(track[0]["tempo"], c.microseconds) << c.tempo;
        EXPECT_EQ(track[1]["type"], "end_of_track");
    }
}

// A gap too long for one delta time refuses the file instead of moving every
// later note earlier; the previous file stays.
TEST_F(MidiFileCommands, OverlongGapsAreRefusedAndNothingIsWritten) {
    const auto path = app_.scratch() / "clip.mid";
    // Puts a good file at the path first, so that the refused write has something it could damage.
    write_and_read("[[60,90,0,1]]");
    const auto before = testing::read_text(path);
    // 268435456 ticks after the previous event.
    const std::string notes = R"([[60,90,0,1],[62,90,)" + std::to_string((268435456.0 + 480) / 480) + ",1]]";
    // The first note ends at tick 480 and the second starts at 268435456 + 480, so the gap between
    // them is 268435456. A delta time has at most four bytes of seven bits each, which ends at
    // 2^28 - 1 = 268435455, one less than this gap.
    EXPECT_EQ(app_.rejection("write_midi_file",
                             R"({"path":)" + json_text(path.string()) + R"(,"notes":)" + notes + R"(,"tempoBpm":120})"),
              "Failed to encode MIDI: delta time 268435456 exceeds 268435455");
    EXPECT_EQ(testing::read_text(path), before);

    // The largest delta that fits is written.
    const std::string fits = R"([[60,90,0,1],[62,90,)" + std::to_string((268435455.0 + 480) / 480) + ",1]]";
    const auto file = write_and_read(fits);
    // The events are on, off, on, so index 2 is the second note's start: 480 + 268435455 =
    // 268435935.
    EXPECT_EQ(channel_events(file)[2], "268435935 note_on 62 90");
}

TEST_F(MidiFileCommands, ArgumentsAreCheckedBeforeAnythingIsWritten) {
    const auto path = json_text((app_.scratch() / "bad.mid").string());
    struct Case {
        std::string payload;
        std::string text;
    };
    // Pitch 300 is refused here because it does not fit a u8, whereas 128 fits and is dropped
    // later by the writer. A bad value is located by field name, as in [0].pitch, even when the
    // note came as an array. The tempo text shows 0.0 for a payload of 0, as the number is read as
    // floating point.
    const std::vector<Case> cases = {
        {R"({"path":)" + path + R"(,"notes":[[60,90,0]],"tempoBpm":120})",
         "invalid args `notes` for command `write_midi_file`: invalid length 3, expected struct MidiFileNote with 4 "
         "elements at [0]"},
        {R"({"path":)" + path + R"(,"notes":[[300,90,0,1]],"tempoBpm":120})",
         "invalid args `notes` for command `write_midi_file`: invalid value: integer `300`, expected u8 at [0].pitch"},
        {R"({"path":)" + path + R"(,"notes":[{"pitch":60,"velocity":90,"startBeat":0}],"tempoBpm":120})",
         "invalid args `notes` for command `write_midi_file`: missing field `lengthBeats` at [0]"},
        {R"({"path":)" + path + R"(,"notes":[]})",
         "invalid args `tempoBpm` for command `write_midi_file`: command write_midi_file missing required key tempoBpm"},
        {R"({"path":)" + path + R"(,"notes":[],"tempoBpm":0})",
         "invalid args `tempoBpm` for command `write_midi_file`: invalid value: floating point `0.0`, expected a tempo "
         "from 1 to 960 BPM"},
        {R"({"path":)" + path + R"(,"notes":[],"tempoBpm":0.5})",
         "invalid args `tempoBpm` for command `write_midi_file`: invalid value: floating point `0.5`, expected a tempo "
         "from 1 to 960 BPM"},
    };
    for (const Case& c : cases) EXPECT_EQ(app_.rejection("write_midi_file", c.payload), c.text) << c.payload;
    // One look after the loop covers all the cases, as they share this path and a write by any of
    // them would have left the file.
    EXPECT_FALSE(std::filesystem::exists(app_.scratch() / "bad.mid"));
}

TEST_F(MidiFileCommands, ReadingAnswersTheClipAndRefusesWhatIsNotAMidiFile) {
    const auto path = app_.scratch() / "clip.mid";
    // These values survive the trip exactly: 0.5 and 1.5 beats are 240 and 720 ticks, and 100 BPM
    // is 600000 microseconds per beat.
    write_and_read(R"([[60,100,0.5,1.5]])", "100");
    const auto clip = app_.value("read_midi_file", R"({"path":)" + json_text(path.string()) + "}");
    EXPECT_EQ(clip["notes"], *json::parse(R"([{"pitch":60,"velocity":100,"startBeat":0.5,"lengthBeats":1.5}])"));
    EXPECT_EQ(clip["tempoMap"][0]["bpm"], 100.0);

    const auto at_cap = app_.scratch() / "at-cap.mid";
    const auto above_cap = app_.scratch() / "above-cap.mid";
    // The comma expression creates the empty file before yielding its path, because resize_file
    // needs an existing file. The sizes are the cap itself, 8 MiB, and one byte more, which pins
    // the limit as inclusive.
    std::filesystem::resize_file((testing::write_text(at_cap, ""), at_cap), 8388608);
    std::filesystem::resize_file((testing::write_text(above_cap, ""), above_cap), 8388609);
    const auto fifo = app_.scratch() / "pipe.mid";
    // The test opens no writing end, and an ordinary blocking open for reading would wait for one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::write_text(app_.scratch() / "text.mid", "hello");

    struct Case {
        std::filesystem::path path;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {above_cap, "MIDI file too large (8388609 bytes; max 8388608)"},
        // Read whole, then refused by the decoder, not by the cap.
        {at_cap, "Failed to parse MIDI: "},
        // A FIFO without a writer answers at once instead of blocking the command thread.
        {fifo, "not a regular file"},
        {app_.scratch(), "Is a directory (os error 21)"},
        {app_.scratch() / "none.mid", "No such file or directory (os error 2)"},
        {app_.scratch() / "text.mid", "Failed to parse MIDI: "},
    };
    for (const Case& c : cases) {
        const auto text = app_.rejection("read_midi_file", R"({"path":)" + json_text(c.path.string()) + "}");
        // Failures of the file name it; the decoder's do not need to.
        const std::string named = c.prefix.starts_with("Failed to parse")
                                      ? c.prefix
                                      : "read MIDI file " + c.path.string() + ": " + c.prefix;
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // room for the decoder's own detail after the expected text.
        EXPECT_EQ(text.rfind(named, 0), 0u) << c.path << ": " << text;
    }
}

TEST_F(MidiFileCommands, ExportProjectWritesTheProjectsMidiTracks) {
    auto project = project::Project::new_default();
    // The default project's own tracks are removed so that the track counts below depend only on
    // the two added here.
    project.model.tracks.clear();
    auto track = project::default_midi_track("m1", "Lead", "#fff", 0);
    project::MidiClip clip;
    clip.id = "c1";
    clip.length_beats = 4.0;
    clip.notes.push_back({});
    clip.notes.back().pitch = 64;
    clip.notes.back().velocity = 100;
    clip.notes.back().length_beats = 1.0;
    track.clips.push_back(clip);
    project.model.tracks.push_back(track);
    auto muted = project::default_midi_track("m2", "Muted", "#000", 1);
    // The muted track gets the same clip as the first, so only the mute flag can keep it out of
    // the export.
    muted.mute = true;
    muted.clips.push_back(clip);
    project.model.tracks.push_back(muted);

    // The test does not create the "out" folder; the export has to do so.
    const auto path = app_.scratch() / "out" / "project.mid";
    // The JSON object is left open here; each call below appends its options and the closing
    // brace.
    const std::string head = R"({"path":)" + json_text(path.string()) + R"(,"project":)" + json::to_compact_json(project);
    struct Case {
        std::string options;
        std::size_t tracks; // the conductor track and the exported ones
    };
    // Without options the file has the conductor track and "Lead", hence 2; including muted tracks
    // makes 3. Options may also be an array, where the third element takes the place of
    // includeMuted. Picking only "m2" gives 2 again, and it needs includeMuted as well because
    // that track is muted.
    const std::vector<Case> cases = {
        {"{}", 2}, {R"({"includeMuted":true})", 3}, {R"(["rendered",null,true])", 3}, {R"({"trackIds":["m2"],"includeMuted":true})", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_.value("export_project_midi", head + R"(,"options":)" + c.options + "}").dump(), "null");
        const auto file = midi_file::testing::mido_read(path);
        EXPECT_EQ(file["format"], 1) << c.options;
        EXPECT_EQ(file["tracks"].size(), c.tracks) << c.options;
    }
    EXPECT_EQ(app_.rejection("export_project_midi", head + R"(,"options":["source",null,false,[],1]})"),
              "invalid args `options` for command `export_project_midi`: invalid length 5, expected 4 elements in "
              "sequence");
}

} // namespace
} // namespace korvanel::ui
