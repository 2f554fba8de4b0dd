/*
 * Compiles small projects and one stored document into a runtime snapshot, then compares its
 * tables with hand-computed values and with the separate compile functions. A project goes through
 * PlaybackCompiler::compile_runtime_snapshot with a sample rate, and the result holds the routing,
 * tempo map, sample-positioned MIDI lists, beat-positioned sequencer events and automation events.
 * The row helpers flatten those tables so that a mismatch shows as one readable list. The last
 * test hands the MIDI lists to the real InstrumentScheduler, which ties the compiled sample
 * positions to what a block plays.
 */
#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "compiled_rows.hpp"
#include "project_builder.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace korvanel::playback;
using namespace korvanel::playback::testing;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::core::AudioSourceId;
using daw::scheduler::compiled_target::InstrumentTrack;
using daw::scheduler::compiled_target::MidiOutputTrack;
namespace automation_target = daw::scheduler::automation_target;

// The function returns a value, so it reports with ADD_FAILURE: the ASSERT macros return from the
// enclosing function and fit only void ones. When the project reader rejects the content, the
// failure is recorded and an empty Project is returned, so the caller's comparisons run on an
// empty model.
Project read_fixture(const std::string& name) {
    std::ifstream file(std::string(KORVANEL_PLAYBACK_COMPILER_FIXTURES) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = daw::core::json::parse(text.str());
    if (!parsed) ADD_FAILURE() << parsed.error().display();
    auto project = korvanel::project::read_project_from_content(*parsed);
    if (!project) ADD_FAILURE() << project.error();
    return project ? *project : Project{};
}

TEST(CompiledRuntimeSnapshot, BpmMillis) {
    const std::pair<float, std::uint32_t> cases[] = {
        {-5.0F, 0},
        {0.0F, 0},
        {120.0F, 120000},
        {120.0005F, 120001}, // half away from zero
        {std::numeric_limits<float>::quiet_NaN(), 0},
        // Single precision: the product lands on the float just below 2^32 ...
        {4294967.0F, 4294967040u},
        // ... or on 2^32 and saturates.
        {4294967.5F, 4294967295u},
        {std::numeric_limits<float>::infinity(), 4294967295u},
    };
    // Negative, zero and NaN tempos all give 0, and the upper end stops at 4294967295 instead of
    // wrapping. The bpm is streamed so that a failing row can be found.
    for (const auto& [bpm, expected] : cases) EXPECT_EQ(bpm_millis(bpm), expected) << bpm;
}

// Three rules meet here. A track without an instrument gets no entry, a MIDI track gets none
// either, and of two tracks with the same id the first one wins, so "keys" maps to the hash of
// "synth-1" and "synth-2" never shows up.
TEST(CompiledRuntimeSnapshot, RoutingNamesEachInstrumentNodeByItsSlotId) {
    auto bare = instrument_track("bare", {});
    bare.instrument.reset();
    const Project project = ProjectBuilder{}
                                .track(instrument_track("keys", {}, "synth-1"))
                                .track(bare)
                                .track(instrument_track("keys", {}, "synth-2"))
                                .track(midi_track("out", {}))
                                .build();
    EXPECT_EQ(build_routing(project),
              (InstrumentSourceMap{{"keys", AudioSourceId{daw::core::stable_hash_u64("synth-1")}}}));
}

TEST(CompiledRuntimeSnapshot, ADocumentCompilesToTheHandComputedTables) {
    const Project project = read_fixture("two_tempo_project.json");
    // The expected numbers below depend on this rate together with the tempo points in the
    // fixture; changing either means working out every sample position again.
    const CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(project, 48000);
    const AudioSourceId synth{daw::core::stable_hash_u64("synth-1")};
    const CompiledTarget keys = InstrumentTrack{"keys", synth};
    const CompiledTarget out = MidiOutputTrack{"out", "Synth A", 2};

    EXPECT_EQ(snapshot.instrument_sources, (InstrumentSourceMap{{"keys", synth}}));
    EXPECT_EQ(snapshot.sample_rate, 48000u);
    EXPECT_EQ(snapshot.bpm_millis, 120000u);
    // 120 bpm up to beat 4 (24000 samples a beat), 60 bpm after it (48000).
    EXPECT_EQ(snapshot.tempo_map.beats_to_samples(48000, 5.0), 144000u);
    ASSERT_EQ(snapshot.midi_events.size(), 2u) << "one list per track, in document order";
    // The tracks are not merged: "out" comes first because the document lists it first. The key of
    // "keys" goes down at beat 3.5 (3.5 * 24000 = 84000) and up at beat 4.5, past the tempo change
    // (96000 + 0.5 * 48000 = 120000). The bend shares that sample and follows the note-off. The
    // controller and aftertouch messages of "out" are absent here and appear in the sequencer rows
    // instead.
    EXPECT_EQ(midi_rows(snapshot.midi_events), (std::vector<MidiRow>{
                                                   {out, 0, TimedMidiEvent::note_on(2, 48, 127)},
                                                   {out, 24000, TimedMidiEvent::note_off(2, 48)},
                                                   {keys, 84000, TimedMidiEvent::note_on(0, 64, 90)},
                                                   {keys, 120000, TimedMidiEvent::note_off(0, 64)},
                                                   {keys, 120000, {MidiEventKind::PitchBend, 0, 0xFF, 0x3F, 0}},
                                               }));
    EXPECT_EQ(snapshot.sequencer_events.ports, (std::vector<EventTarget>{"Synth A"}));
    // Positions here are beats, so the tempo change leaves them alone. The low four status bits
    // are channel 2, and the last number is the message length: channel aftertouch (0xD2) has two
    // bytes, the others three.
    EXPECT_EQ(sequencer_rows(snapshot.sequencer_events), (std::vector<SequencerRow>{{"Synth A", 0.0, 0x92, 48, 127, 3},
                                                                                    {"Synth A", 0.0, 0xB2, 1, 64, 3},
                                                                                    {"Synth A", 0.5, 0xD2, 90, 0, 2},
                                                                                    {"Synth A", 1.0, 0x82, 48, 0, 3}}));
    const AudioSourceId voice = daw::engine::track_input_source_id("voice");
    // Beat 4 is sample 96000, and beat 5 lies one slow beat later at 144000.
    EXPECT_EQ(automation_rows(snapshot.automation_events),
              (std::vector<AutomationRow>{{automation_target::TrackGain{voice, "voice"}, 96000, 0.25F},
                                          {automation_target::TrackGain{voice, "voice"}, 144000, 0.75F}}));
}

// The snapshot builds its two note lists from one pass; they must equal what
// the separate compiles give.
TEST(CompiledRuntimeSnapshot, ListsEqualTheSeparateCompiles) {
    auto out = midi_track(
        "out",
        {clip(0.0, 8.0, {note(0.0, 1.0, 60), note(2.0, 0.5, 62)}, {lane(MessageType::Cc, 7, {{0.0, 0}, {4.0, 127}})})},
        4);
    // The note of 1e-9 beats is far shorter than a sample at 44100 Hz, so it covers the case where
    // a note stays in a beat list but leaves the sample list.
    auto keys = instrument_track(
        "keys", {clip(1.0, 8.0, {note(0.5, 2.0, 70), note(3.0, 1e-9, 71)},
                      {lane(MessageType::PitchBend, 0, {{0.0, 0}, {2.0, 16383}}, CcCurveKind::Scurve)})});
    keys.midi_processors = {plugin("arp")};
    const Project project =
        ProjectBuilder{}
            .track(out)
            .track(keys)
            .track(audio_track("voice"))
            .automation_clip("out", automation(midi_cc_target("out", 7), 1.0, 2.0, {point(0.0, 0.0), point(2.0, 1.0)}))
            .automation_clip("keys",
                             automation(midi_cc_target("keys", 1), 0.0, 4.0, {point(0.0, 1.0), point(4.0, 0.0, "exp")}))
            .automation_clip("keys",
                             automation(plugin_target("keys", "arp", 2), 0.0, 4.0, {point(0.0, 0.2), point(4.0, 0.9)}))
            .automation_clip("voice",
                             automation(target("voice", "pan"), 0.0, 4.0, {point(0.0, 0.2), point(4.0, 0.9, "expInv")}))
            .build();
    const InstrumentSourceMap routing = build_routing(project);
    const CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(project, 44100);
    // The project has no tempo points of its own, so the fallback of 120 bpm has to match the bpm
    // that ProjectBuilder sets.
    EXPECT_EQ(snapshot.tempo_map, daw::transport::TempoMap::from_points(project.model.tempo_map, 120.0));
    EXPECT_EQ(snapshot.instrument_sources, routing);
    EXPECT_EQ(snapshot.sample_rate, 44100u);

    EXPECT_EQ(snapshot.midi_events, PlaybackCompiler::compile_events(project, snapshot.tempo_map, 44100, routing));
    EXPECT_EQ(snapshot.midi_events.size(), 2u);
    EXPECT_EQ(snapshot.sequencer_events, compile_sequencer_events(project));
    // Two empty lists would also compare equal, so this and the automation check below make sure
    // that the comparisons had something to compare.
    EXPECT_FALSE(snapshot.sequencer_events.events.empty());
    EXPECT_EQ(snapshot.automation_events, compile_project_automation_events(project, snapshot.tempo_map, 44100, routing,
                                                                            daw::engine::track_input_source_id));
    EXPECT_FALSE(snapshot.automation_events.events.empty());
}

TEST(CompiledRuntimeSnapshot, TheInstrumentSchedulerPlaysTheCompiledNotes) {
    const Project project = ProjectBuilder{}
                                .track(instrument_track("keys", {clip(0.0, 4.0, {note(1.0, 1.0, 60, 99)})}))
                                .track(midi_track("out", {clip(0.0, 4.0, {note(0.0, 1.0)})}))
                                .build();
    // Not const, because the MIDI lists are moved out of it below; the tempo map and sample rate
    // are still read from it in that same call.
    CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(project, 48000);
    daw::scheduler::InstrumentScheduler scheduler;
    scheduler.rebuild_from_compiled(std::move(snapshot.midi_events), snapshot.tempo_map, snapshot.sample_rate, 0.0);
    // The note starts at beat 1, which is sample 24000. The block begins at 23936, so the note-on
    // is expected at frame offset 24000 - 23936 = 64, while the note-off at 48000 lies beyond the
    // block's end.
    const auto block = scheduler.schedule_track_block("keys", 23936, 24192, 0, 1, std::nullopt);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->events().size(), 1u);
    EXPECT_EQ(block->events()[0], TimedMidiEvent::note_on(0, 60, 99, 64));
    EXPECT_TRUE(scheduler.track_events("out").empty()) << "MIDI-output events drive nothing there";
}

} // namespace
