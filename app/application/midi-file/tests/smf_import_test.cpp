/*
 * Tests how Standard MIDI Files become a MidiFileClip with notes, a tempo map, time signatures and
 * a length in beats. The input is written by mido, built with SmfTrackWriter and write_smf, or
 * spelled out byte by byte where the writer cannot produce the case, such as running status or a
 * chunk with a false length. decode returns either a clip or an error text, and refusals are
 * compared word for word, with the byte offset where the text has one. Deltas are ticks at 480 per
 * beat. The last test writes clips as JSON and decodes nothing.
 */
#include "korvanel/midi_file/smf_import.hpp"
#include "korvanel/midi_file/smf_reader.hpp"
#include "korvanel/midi_file/smf_writer.hpp"

#include "smf_interop.hpp"

#include <gtest/gtest.h>

namespace korvanel::midi_file {
namespace {

using daw::transport::TempoPoint;
using daw::transport::TimeSignaturePoint;

// On a failure the test is marked as failed and goes on with a default clip, so the later
// comparisons have something to read.
MidiFileClip decoded(const std::vector<std::uint8_t>& bytes) {
    auto clip = decode(bytes);
    EXPECT_TRUE(clip.has_value()) << clip.error();
    return clip ? *clip : MidiFileClip{};
}

// Does not end the tracks itself, so a test can hand in one without an end-of-track event.
std::vector<std::uint8_t> file_of(std::vector<SmfTrackWriter> tracks, std::uint16_t division = 480,
                                  std::uint16_t format = 1) {
    auto bytes = write_smf(format, division, tracks);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// The channel goes into the low four bits, so it has to be 0 to 15: channel 1 gives the status
// 0x91.
void note_on(SmfTrackWriter& t, std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    t.channel(delta, static_cast<std::uint8_t>(0x90 | channel), key, velocity);
}
void note_off(SmfTrackWriter& t, std::uint32_t delta, std::uint8_t channel, std::uint8_t key) {
    t.channel(delta, static_cast<std::uint8_t>(0x80 | channel), key, 0);
}
// Three bytes, most significant first: 500000 becomes 0x07 0xA1 0x20. Bits above the 24th would be
// lost.
void tempo(SmfTrackWriter& t, std::uint32_t delta, std::uint32_t micros) {
    const std::uint8_t payload[] = {std::uint8_t(micros >> 16), std::uint8_t(micros >> 8), std::uint8_t(micros)};
    t.meta(delta, meta_set_tempo, payload);
}
// The denominator is stored as a power of two, so 3 stands for 8 and signature(t, 0, 6, 3) means
// 6/8.
void signature(SmfTrackWriter& t, std::uint32_t delta, std::uint8_t numerator, std::uint8_t power) {
    const std::uint8_t payload[] = {numerator, power, 24, 8};
    t.meta(delta, meta_time_signature, payload);
}

// A file written by an independent writer (mido, with running status and
// note-offs as zero-velocity note-ons) imports with the right notes, tempo
// changes and signature bars.
TEST(SmfImport, FileWrittenByMidoImportsItsNotesTempoAndSignatures) {
    const auto path = testing::scratch_file("mido-written.mid");
    testing::run_interop("write", path);
    const MidiFileClip clip = decoded(testing::read_file(path));
    std::filesystem::remove(path);

    const std::vector<MidiFileNote> notes = {
        {60, 100, 0.0, 1.0}, {64, 90, 0.0, 1.5}, {67, 80, 2.0, 1.0}, {67, 70, 2.25, 0.25}, {36, 127, 3.0, 0.25},
    };
    EXPECT_EQ(clip.notes, notes);
    // The last note ends at beat 3.25, yet the clip is 6 beats long: the length follows the last
    // event and not the last note.
    EXPECT_EQ(clip.length_beats, 6.0);
    EXPECT_EQ(clip.tempo_map, (std::vector<TempoPoint>{{0.0, 100.0}, {3.0, 150.0}}));
    // Signature points count bars from 0, unlike tempo points, which count beats.
    EXPECT_EQ(clip.time_signature_map, (std::vector<TimeSignaturePoint>{{0, 3, 4}, {2, 6, 8}}));
}

// The events fall on ticks 0, 10, 10, 20, 30, 35, 40, 40 and 40. Pairing the last opened note
// first gives velocity 90 a length of 10 ticks and velocity 100 one of 30; first in, first out
// would give both 20.
TEST(SmfImport, NotesPairLastInFirstOutPerChannelAndKey) {
    SmfTrackWriter t;
    note_on(t, 0, 0, 60, 100);
    note_on(t, 10, 0, 60, 90);
    note_on(t, 0, 1, 60, 80); // same key, other channel
    note_off(t, 10, 0, 60);   // closes the note of velocity 90
    note_off(t, 10, 0, 60);   // closes the note of velocity 100
    note_off(t, 5, 0, 60);    // nothing open: ignored
    note_on(t, 5, 1, 60, 0);  // velocity 0 closes channel 1's note
    note_on(t, 0, 2, 70, 50);
    note_off(t, 0, 2, 70); // same tick: one tick long
    t.end_of_track(0);
    const MidiFileClip clip = decoded(file_of({t}));
    // Ordered by start, and notes that start on the same tick keep the order of the file, here
    // velocity 90 before 80.
    const std::vector<MidiFileNote> expected = {
        {60, 100, 0.0, 30.0 / 480}, {60, 90, 10.0 / 480, 10.0 / 480}, {60, 80, 10.0 / 480, 30.0 / 480},
        {70, 50, 40.0 / 480, 1.0 / 480},
    };
    EXPECT_EQ(clip.notes, expected);
}

// The first track ends at tick 480 + 480 = 960, so its open note lasts 2 beats. The second has no
// end event, so the tick of its last event, 240, closes the note after half a beat.
TEST(SmfImport, OpenNotesCloseAtTheTracksEnd) {
    SmfTrackWriter with_end;
    note_on(with_end, 0, 0, 60, 100);
    with_end.channel(480, 0xB0, 7, 90);
    with_end.end_of_track(480);
    SmfTrackWriter without_end; // cut off before its end-of-track event
    note_on(without_end, 0, 3, 62, 100);
    // A program change has one data byte, so no second value is given.
    without_end.channel(240, 0xC3, 1, std::nullopt);
    const MidiFileClip clip = decoded(file_of({with_end, without_end}));
    const std::vector<MidiFileNote> expected = {{60, 100, 0.0, 2.0}, {62, 100, 0.0, 0.5}};
    EXPECT_EQ(clip.notes, expected);
    // The longest track sets the length of the clip.
    EXPECT_EQ(clip.length_beats, 2.0);
}

TEST(SmfImport, ClipLengthRoundsTheLastTickUpToWholeBeats) {
    struct Case {
        std::uint32_t last_tick;
        double length;
    };
    // 576 ticks are 1.2 beats and round up to 2, and a single tick already makes a whole beat. An
    // exact 480 stays 1. A last tick of 0 gives the default of 4 beats, not an empty clip.
    for (const Case c : {Case{0, 4.0}, Case{576, 2.0}, Case{480, 1.0}, Case{1, 1.0}, Case{4800, 10.0}}) {
        SmfTrackWriter t;
        t.channel(c.last_tick, 0xB0, 1, 2);
        // A delta of 0 leaves the last tick where the controller event put it.
        t.end_of_track(0);
        EXPECT_EQ(decoded(file_of({t})).length_beats, c.length) << c.last_tick;
    }
    // A file without any track gets the same 4 beats.
    EXPECT_EQ(decoded(file_of({})).length_beats, 4.0);
}

TEST(SmfImport, TempoChangesBecomeStepPointsAndZeroTemposAreSkipped) {
    SmfTrackWriter conductor;
    tempo(conductor, 0, 500000);
    // A tempo of 0 would mean dividing by zero in 60,000,000 / micros. The event is dropped but
    // its delta still counts, so the next change falls on tick 960, beat 2.
    tempo(conductor, 480, 0);
    tempo(conductor, 480, 250000);
    conductor.end_of_track(0);
    SmfTrackWriter other; // a tempo in a later track sorts by tick
    // Tick 480 lies between the two conductor changes that are kept, so this point has to land in
    // the middle of the map: 60,000,000 / 1000000 is 60 bpm at beat 1.
    tempo(other, 480, 1000000);
    const MidiFileClip clip = decoded(file_of({conductor, other}));
    EXPECT_EQ(clip.tempo_map, (std::vector<TempoPoint>{{0.0, 120.0}, {1.0, 60.0}, {2.0, 240.0}}));
}

// A bar of n/d lasts 480 * 4 * n / d ticks, so the bar number of a change depends on the
// signatures before it.
TEST(SmfImport, SignaturesLandOnTheNearestBar) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::pair<std::uint8_t, std::uint8_t>>> changes; // delta, (nn, power)
        std::vector<TimeSignaturePoint> expected;
    };
    // A 4/4 bar is 1920 ticks, so tick 2000 rounds to bar 1, and ticks 1920 and 2020 meet on bar
    // 1, where 5/8 wins. In the fourth case two 3/4 bars of 1440 ticks lead to bar 2, and one 7/8
    // bar of 1680 ticks then leads to bar 3.
    const Case cases[] = {
        {"4/4 then 3/4 two bars later", {{0, {4, 2}}, {3840, {3, 2}}}, {{0, 4, 4}, {2, 3, 4}}},
        {"a change inside a bar rounds to its nearest bar line", {{0, {4, 2}}, {2000, {3, 2}}}, {{0, 4, 4}, {1, 3, 4}}},
        {"two changes on one bar keep the later", {{0, {4, 2}}, {1920, {3, 2}}, {100, {5, 3}}}, {{0, 4, 4}, {1, 5, 8}}},
        {"bars count in the signature in force", {{0, {3, 2}}, {2880, {7, 3}}, {1680, {2, 2}}}, {{0, 3, 4}, {2, 7, 8}, {3, 2, 4}}},
        {"a denominator power above 7 is 128", {{0, {4, 9}}}, {{0, 4, 128}}},
        {"a zero numerator is skipped", {{0, {0, 2}}, {0, {6, 3}}}, {{0, 6, 8}}},
    };
    for (const auto& c : cases) {
        SmfTrackWriter t;
        for (const auto& [delta, sig] : c.changes) signature(t, delta, sig.first, sig.second);
        t.end_of_track(0);
        EXPECT_EQ(decoded(file_of({t})).time_signature_map, c.expected) << c.what;
    }
}

// SmfTrackWriter puts a status byte in front of every channel event, so running status has to be
// spelled out here.
TEST(SmfImport, RunningStatusAndSystemExclusiveAreRead) {
    // One note-on status, then two notes in running status; a system-exclusive
    // event and an unknown meta event in between do not break it.
    const std::vector<std::uint8_t> track = {
        0x00, 0x90, 60, 100,             // note-on
        0x00, 64, 90,                    // running status: note-on
        0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, // system exclusive
        0x00, 0xFF, 0x7F, 0x01, 0x00,    // sequencer-specific meta
        0x83, 0x60, 60, 0,               // delta 480, running status: note-on velocity 0
        0x00, 64, 0,                     // running status
        0x00, 0xFF, 0x2F, 0x00,
    };
    // Format 0, one track, and a division of 0x01E0 = 480. The track length is put in the lowest
    // byte alone, so the data has to stay under 256 bytes.
    std::vector<std::uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                       'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(track.size())};
    bytes.insert(bytes.end(), track.begin(), track.end());
    const MidiFileClip clip = decoded(bytes);
    EXPECT_EQ(clip.notes, (std::vector<MidiFileNote>{{60, 100, 0.0, 1.0}, {64, 90, 0.0, 1.0}}));
}

TEST(SmfImport, RefusalsHaveTheirTexts) {
    // Stops before the division, which with_division adds to complete the 6 bytes declared. The
    // track count is 0, so a case without a track chunk gets past the check for absent tracks.
    const std::vector<std::uint8_t> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0};
    const auto with_division = [&](std::uint8_t high, std::uint8_t low) {
        auto bytes = header;
        bytes.push_back(high);
        bytes.push_back(low);
        return bytes;
    };
    // The chunk goes beyond the 0 tracks declared and is read all the same. Its data starts at
    // byte 14 + 8 = 22, the base for the offsets in the expected texts.
    const auto with_track = [&](std::vector<std::uint8_t> data) {
        auto bytes = with_division(0x01, 0xE0);
        const std::uint8_t head[] = {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(data.size())};
        bytes.insert(bytes.end(), std::begin(head), std::end(head));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // In the division, the top bit of 0xE7 marks SMPTE time. For track data, add 22 to the index
    // of the byte: the invalid 0xF4 at index 1 is byte 23, and the fourth 0x80 at index 3 is byte
    // 25. In the last case the payload starts at index 4, byte 26, and holds one byte of the five
    // declared.
    const Case cases[] = {
        {with_division(0xE7, 0x28), "SMPTE timecode MIDI files are not supported"},
        {with_division(0x00, 0x00), "Invalid MIDI tick division"},
        {{'R', 'I', 'F', 'F'}, "Failed to parse MIDI: missing MThd header chunk at byte 0"},
        {with_track({0x00, 40, 1}), "Failed to parse MIDI: data byte without a running status at byte 23"},
        {with_track({0x00, 0x90, 60}), "Failed to parse MIDI: track data ends inside a channel message at byte 24"},
        {with_track({0x00, 0xF4}), "Failed to parse MIDI: invalid status byte 0xF4 at byte 23"},
        // A status byte where a channel message's data byte must stand, in
        // either place, with its own status byte or by running status.
        {with_track({0x00, 0x90, 60, 0x93}), "Failed to parse MIDI: status byte 0x93 where a data byte must stand at byte 25"},
        {with_track({0x00, 0x90, 0x80, 100}), "Failed to parse MIDI: status byte 0x80 where a data byte must stand at byte 24"},
        {with_track({0x00, 0x90, 60, 100, 0x00, 62, 0xFF}), "Failed to parse MIDI: status byte 0xFF where a data byte must stand at byte 28"},
        {with_track({0x00, 0xC0, 0xB0}), "Failed to parse MIDI: status byte 0xB0 where a data byte must stand at byte 24"},
        {with_track({0x80, 0x80, 0x80, 0x80, 0x00}), "Failed to parse MIDI: variable-length quantity longer than 4 bytes at byte 25"},
        {with_track({0x00, 0xFF, 0x03, 0x05, 'a'}), "Failed to parse MIDI: event data runs past the end of the track at byte 26"},
    };
    for (const auto& c : cases) {
        const auto clip = decode(c.bytes);
        // An ASSERT, because error() may only be read from a result without a value.
        ASSERT_FALSE(clip.has_value()) << c.error;
        EXPECT_EQ(clip.error(), c.error);
    }
}

// A chunk whose declared length runs past the end swallows whatever follows
// it; when that leaves fewer track chunks than the header declares, the import
// fails instead of answering an empty clip. Extra chunks after the declared
// tracks, and a last declared track cut short, still import.
TEST(SmfImport, MissingTrackChunksAreRefused) {
    // A complete track of one note: note-on at 0, note-off after 0x83 0x60 = 480 ticks, then the
    // end of the track. It is 13 bytes long, so with its head the chunk takes 21.
    const std::vector<std::uint8_t> note = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    const auto header = [](std::uint8_t tracks) {
        return std::vector<std::uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, 0x01, 0xE0};
    };
    // A chunk that declares `declared` bytes (its own length when none is given).
    const auto chunk = [](const char* id, const std::vector<std::uint8_t>& data,
                          std::optional<std::uint32_t> declared = std::nullopt) {
        const std::uint32_t length = declared.value_or(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> bytes(id, id + 4);
        // Writes the length most significant byte first, in the order the reader expects.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(length >> shift));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> bytes;
        for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    // Claims far more than the file holds and is not a track, so the reader takes everything after
    // its head as its data and finds no further MTrk.
    const std::vector<std::uint8_t> overlong_unknown = chunk("XFIH", {1, 2, 3}, 0x7FFFFFFF);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string error; // empty: imports one note
    };
    // For a cut chunk the offset is that of its length field: 14 + 4 = 18 for the first chunk, and
    // 14 + 21 + 4 = 39 after one complete track. When no chunk was cut it is the size of the file,
    // 14 + 21 + 8 = 43 with an empty second track. In the last case the data is complete and only
    // the declared length is too large, so the note still imports.
    const Case cases[] = {
        {"an unknown chunk before the only track runs past the end",
         join({header(1), overlong_unknown, chunk("MTrk", note)}),
         "Failed to parse MIDI: chunk runs past the end of the file before track chunk 1 of 1 at byte 18"},
        {"an unknown chunk between two tracks runs past the end",
         join({header(2), chunk("MTrk", note), overlong_unknown, chunk("MTrk", note)}),
         "Failed to parse MIDI: chunk runs past the end of the file before track chunk 2 of 2 at byte 39"},
        {"a track that claims more than the file holds before a declared one",
         join({header(2), chunk("MTrk", note, 4096), chunk("MTrk", note)}),
         "Failed to parse MIDI: chunk runs past the end of the file before track chunk 2 of 2 at byte 18"},
        {"the file ends before the declared tracks", join({header(3), chunk("MTrk", note), chunk("MTrk", {})}),
         "Failed to parse MIDI: file ends before track chunk 3 of 3 at byte 43"},
        {"an overlong unknown chunk after every declared track", join({header(1), chunk("MTrk", note), overlong_unknown}),
         ""},
        {"the last declared track cut short", join({header(1), chunk("MTrk", note, 4096)}), ""},
    };
    // Damage alone is no reason to refuse a file; what counts is whether as many tracks were found
    // as the header declares.
    for (const Case& c : cases) {
        const auto clip = decode(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(clip.has_value()) << c.what << ": " << clip.error();
            EXPECT_EQ(clip->notes, (std::vector<MidiFileNote>{{60, 100, 0.0, 1.0}})) << c.what;
        } else {
            ASSERT_FALSE(clip.has_value()) << c.what;
            EXPECT_EQ(clip.error(), c.error) << c.what;
        }
    }
}

TEST(SmfImport, ClipJsonLeavesOutEmptyMaps) {
    std::string out;
    auto writer = daw::core::json::JsonWriter::compact(out);
    // The length is not set here, so the 4.0 in the text is the default of the clip.
    MidiFileClip clip;
    clip.notes = {{60, 100, 0.5, 1.0}};
    writer.value(clip);
    EXPECT_EQ(out, R"({"notes":[{"pitch":60,"velocity":100,"startBeat":0.5,"lengthBeats":1.0}],"lengthBeats":4.0})");
    out.clear();
    auto full = daw::core::json::JsonWriter::compact(out);
    // An empty notes list is still written, as [], while the two maps appear only when they hold
    // points.
    clip.notes.clear();
    clip.tempo_map = {{0.0, 120.0}};
    clip.time_signature_map = {{0, 3, 4}};
    full.value(clip);
    EXPECT_EQ(out, R"({"notes":[],"lengthBeats":4.0,"tempoMap":[{"beat":0.0,"bpm":120.0}],)"
                   R"("timeSignatureMap":[{"bar":0,"numerator":3,"denominator":4}]})");
}

} // namespace
} // namespace korvanel::midi_file
