// A compile that reuses what the compiles before it left in the cache gives
// the snapshot a fresh compile gives, event for event, edit after edit; and
// the content hashes it is keyed by tell apart what plays differently.

#include "korvanel/playback_compiler/compile_cache.hpp"
#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"
#include "korvanel/playback_compiler/playback_content_hash.hpp"

#include "project_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <variant>

namespace {

using namespace korvanel::playback;
using namespace korvanel::playback::testing;

// Instrument and MIDI tracks with notes, lanes and "midiCc" automation, an
// audio track, and gain, pan and plug-in parameter automation.
Project varied_project() {
    // The order of the tracks matters to the tests below: the loop alternates instrument and MIDI
    // tracks, so track 0 is "keys-0", track 1 is "out-0", and the audio track comes last as number
    // 6.
    ProjectBuilder builder;
    for (int t = 0; t < 3; ++t) {
        InstrumentTrack keys = instrument_track("keys-" + std::to_string(t), {crowded_clip(t), crowded_clip(t + 3)},
                                                "synth-" + std::to_string(t));
        // The second clip starts at beat 8, exactly where the tempo changes below.
        keys.clips[1].start_beat = 8.0;
        keys.effects = {plugin("fx-" + std::to_string(t))};
        builder.track(keys);
        MidiTrack out = midi_track("out-" + std::to_string(t), {crowded_clip(t + 6)}, static_cast<std::uint8_t>(t));
        // "out-0" keeps the output it was built with, while the other two name different ports.
        if (t > 0) out.midi_output = t == 1 ? "Synth A" : "Synth B";
        builder.track(out);
    }
    builder.track(audio_track("audio"));
    builder.automation_clip("keys-0", automation(midi_cc_target("keys-0", 7), 0.0, 2.0, {point(0.0, 0.2), point(2.0, 0.9)}));
    builder.automation_clip("out-1", automation(midi_cc_target("out-1", 7, 1), 0.0, 3.0, {point(0.0, 0.1), point(3.0, 0.7, "exp")}));
    builder.automation_clip("audio", automation(target("audio", "gain"), 0.0, 16.0, {point(0.0, 0.0), point(16.0, 1.0)}));
    builder.automation_clip("keys-1", automation(target("keys-1", "pan"), 4.0, 8.0, {point(0.0, 1.0), point(8.0, 0.0, "scurve")}));
    builder.automation_clip("keys-2", automation(plugin_target("keys-2", "fx-2", 9), 0.0, 12.0,
                                                 {point(0.0, 0.3), point(6.0, 0.8, "expInv"), point(12.0, 0.1)}));
    Project project = builder.build();
    // Several automation clips run across beat 8, so their positions depend on both tempo entries.
    project.model.tempo_map = {{0.0, 120.0, daw::transport::TempoCurve::Step}, {8.0, 90.0, daw::transport::TempoCurve::Linear}};
    return project;
}

// Compares field by field, so that a failure names the part that differs along with the edit that
// led to it.
void expect_same_snapshot(const CompiledRuntimeSnapshot& reused, const CompiledRuntimeSnapshot& fresh,
                          const std::string& after) {
    EXPECT_EQ(reused.tempo_map, fresh.tempo_map) << after;
    EXPECT_EQ(reused.midi_events, fresh.midi_events) << after;
    EXPECT_EQ(reused.sequencer_events, fresh.sequencer_events) << after;
    EXPECT_EQ(reused.automation_events, fresh.automation_events) << after;
    EXPECT_EQ(reused.instrument_sources, fresh.instrument_sources) << after;
    EXPECT_EQ(reused.sample_rate, fresh.sample_rate) << after;
    EXPECT_EQ(reused.bpm_millis, fresh.bpm_millis) << after;
}

// The pointers lead into the project's own track list. Adding or removing a track invalidates
// them, so each edit collects them anew.
template <typename Kind>
std::vector<Kind*> tracks_of(Project& project) {
    std::vector<Kind*> found;
    for (Track& track : project.model.tracks) {
        if (auto* t = std::get_if<Kind>(&track)) found.push_back(t);
    }
    return found;
}

// Null for a track that is neither MIDI nor instrument, such as an audio track; callers have to
// check. The pointer lasts only as long as the track list is left alone.
std::vector<MidiClip>* clips_of(Track& track) {
    if (auto* midi = std::get_if<MidiTrack>(&track)) return &midi->clips;
    if (auto* instrument = std::get_if<InstrumentTrack>(&track)) return &instrument->clips;
    return nullptr;
}

// Edits pile up on one project while one cache lives through all the rounds. After each edit the
// compile with the cache is compared with one that has none, so anything kept too long shows up in
// the round that made it wrong.
TEST(CompileCache, ReusingCompilesTheSnapshotOfAFreshCompileOverRandomEdits) {
    using Edit = std::function<void(Project&, std::mt19937&)>;
    // The list must not be empty, as size() - 1 would wrap round; the edits check this first where
    // it can happen. Returning decltype(auto) hands back a reference, so an edit changes the
    // project and not a copy.
    const auto pick = [](auto& items, std::mt19937& random) -> decltype(auto) {
        return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
    };
    // An edit that finds nothing to change, such as a note move on an audio track, leaves the
    // project alone. That is a useful round too: like "nothing", it compiles unchanged content
    // again.
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"a note moved",
         [&](Project& p, std::mt19937& r) {
             auto* clips = clips_of(pick(p.model.tracks, r));
             if (clips && !clips->empty() && !clips->front().notes.empty()) clips->front().notes.front().start_beat += 0.25;
         }},
        {"a clip added",
         [&](Project& p, std::mt19937& r) {
             if (auto* clips = clips_of(pick(p.model.tracks, r))) {
                 clips->push_back(crowded_clip(static_cast<int>(r() % 9)));
                 // The start is a whole beat from 0 to 31, so clips land on either side of the
                 // tempo change and may overlap others.
                 clips->back().start_beat = static_cast<double>(r() % 32);
             }
         }},
        {"a solo", [&](Project& p, std::mt19937& r) { std::visit([](auto& t) { t.solo = !t.solo; }, pick(p.model.tracks, r)); }},
        {"a mute", [&](Project& p, std::mt19937& r) { std::visit([](auto& t) { t.mute = !t.mute; }, pick(p.model.tracks, r)); }},
        {"an output",
         [&](Project& p, std::mt19937& r) {
             // No output and an empty name are separate states, and "Synth C" is a port that no
             // track uses at the start.
             const std::optional<std::string> outputs[] = {std::nullopt, "", "Synth A", "Synth C",
                                                           std::string(korvanel::project::midi_output_off)};
             auto midi = tracks_of<MidiTrack>(p);
             if (!midi.empty()) pick(midi, r)->midi_output = outputs[r() % std::size(outputs)];
         }},
        {"a channel",
         [&](Project& p, std::mt19937& r) {
             auto midi = tracks_of<MidiTrack>(p);
             // Goes up to 19, beyond 15, the last MIDI channel, so values out of range have to
             // compile alike both ways too.
             if (!midi.empty()) pick(midi, r)->midi_channel = static_cast<std::uint8_t>(r() % 20);
         }},
        {"an automation point",
         [&](Project& p, std::mt19937& r) {
             auto& entries = p.model.arrangements.front().clips_by_track;
             if (entries.empty()) return;
             // Relies on each entry holding at least one automation clip, which varied_project
             // sees to by creating entries only along with a clip.
             auto& clip = pick(entries, r).automation_clips.front();
             if (!clip.points.empty()) pick(clip.points, r).value = static_cast<double>(r() % 100) / 100.0;
         }},
        {"a lane event",
         [&](Project& p, std::mt19937& r) {
             auto* clips = clips_of(pick(p.model.tracks, r));
             if (clips && !clips->empty() && !clips->front().cc_lanes.empty()) {
                 clips->front().cc_lanes.front().events.back().value = static_cast<std::uint16_t>(r() % 128);
             }
         }},
        {"a track duplicated",
         [&](Project& p, std::mt19937& r) {
             // The copy keeps its id, so two tracks can share one id and the same content until a
             // later edit parts them. Passing push_back an element of the same vector is allowed,
             // even if it has to grow.
             if (p.model.tracks.size() < 12) p.model.tracks.push_back(pick(p.model.tracks, r));
         }},
        {"a track removed",
         [&](Project& p, std::mt19937& r) {
             // Automation for the removed track stays in the arrangement and then points at a
             // track that is gone.
             if (p.model.tracks.size() > 3) p.model.tracks.erase(p.model.tracks.begin() + static_cast<long>(r() % p.model.tracks.size()));
         }},
        {"an instrument slot",
         [&](Project& p, std::mt19937& r) {
             auto keys = tracks_of<InstrumentTrack>(p);
             // Ids run from "synth-0" to "synth-4", so a slot may get an id it had before or one
             // that another track uses.
             if (!keys.empty()) pick(keys, r)->instrument = plugin("synth-" + std::to_string(r() % 5));
         }},
        {"the tempo", [&](Project& p, std::mt19937& r) { p.model.tempo_map[0].bpm = r() % 2 == 0 ? 120.0 : 100.0; }},
        {"the active arrangement",
         [&](Project& p, std::mt19937&) { p.model.active_arrangement_id = p.model.active_arrangement_id == "arr" ? "none" : "arr"; }},
        {"nothing", [](Project&, std::mt19937&) {}},
    };

    // A fixed seed repeats the same edits on each run with a given standard library.
    std::mt19937 random(7);
    Project project = varied_project();
    CompileCache cache;
    std::uint32_t rate = 48000;
    for (int round = 0; round < 300; ++round) {
        const auto& [name, edit] = pick(edits, random);
        edit(project, random);
        // Switches between 48000 and 44100 in rounds 36, 73, 110 and so on, eight times in all.
        // The edit of that round comes on top, so the cache meets a new rate and new content at
        // once.
        if (round % 37 == 36) rate = rate == 48000 ? 44100 : 48000;
        const std::string after = std::string(name) + " in round " + std::to_string(round);
        // The digest is taken after the edit, so here it always belongs to the project being
        // compiled.
        const CompiledRuntimeSnapshot reused =
            PlaybackCompiler::compile_runtime_snapshot(project, playback_digest(project), rate, cache);
        expect_same_snapshot(reused, PlaybackCompiler::compile_runtime_snapshot(project, rate), after);
        // Later rounds build on this project and cache, so one mismatch would probably be reported
        // over and over.
        if (HasFailure()) return;
    }
    // What is left is this project's alone: one part per track at most.
    EXPECT_LE(cache.track_count(), project.model.tracks.size());
}

// A digest that is not the project's own is not trusted: the tracks are hashed afresh.
TEST(CompileCache, ADigestOfAnotherProjectIsNotTrusted) {
    Project project = varied_project();
    CompileCache cache;
    (void)PlaybackCompiler::compile_runtime_snapshot(project, playback_digest(project), 48000, cache);
    // Matches what the cache now holds. If the compile took it at its word, it would find the old
    // parts and play the old pitch.
    const ProjectPlaybackDigest stale = playback_digest(project);
    // Changes content while the track count stays the same, which a check on the count alone would
    // miss.
    std::get<MidiTrack>(project.model.tracks[1]).clips[0].notes[0].pitch = 30;
    // Also leaves the digest one track short of the project.
    project.model.tracks.push_back(audio_track("more"));
    expect_same_snapshot(PlaybackCompiler::compile_runtime_snapshot(project, stale, 48000, cache),
                         PlaybackCompiler::compile_runtime_snapshot(project, 48000), "a stale digest");
}

// Edits a copy of the base project and checks whether the track's hash changes. A hash that misses
// a difference would let the cache replay old events; one that reacts to names or note ids would
// only cost needless compiles.
TEST(PlaybackContentHash, TellsApartWhatPlaysDifferentlyAndOnlyThat) {
    const Project base = varied_project();
    const auto hash_of = [](const Project& p, std::size_t track) { return track_playback_hash(p.model.tracks[track]); };
    // The flag says whether the edited track must still count as the same content.
    struct Case {
        const char* name;
        std::function<void(Project&)> edit;
        bool same;
    };
    // Names and note ids do not count, and -0.0 equals 0.0. A difference is enough to expect
    // another hash for a lane label, for rendered notes that are present but empty, and for an
    // empty output name in place of none.
    const Case cases[] = {
        {"a note id", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].notes[0].id = "other"; }, true},
        {"a clip name", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].name = "A"; }, true},
        {"a track name", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).name = "Lead"; }, true},
        {"a negative zero start", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].start_beat = -0.0; }, true},
        {"a note's pitch", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].notes[0].pitch = 1; }, false},
        {"a note's start", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].notes[0].start_beat = 0.125; }, false},
        {"notes swapped",
         [](Project& p) {
             auto& notes = std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].notes;
             // The same notes in another order count as different content.
             std::swap(notes[0], notes[1]);
         },
         false},
        {"a note moved to the next clip",
         [](Project& p) {
             auto& clips = std::get<InstrumentTrack>(p.model.tracks[0]).clips;
             // Takes the last note of one clip to the front of the next, so the notes read in a
             // row stay the same. Only a hash that marks where each clip ends can tell the
             // difference.
             clips[1].notes.insert(clips[1].notes.begin(), clips[0].notes.back());
             clips[0].notes.pop_back();
         },
         false},
        {"empty rendered notes", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].rendered_notes.emplace(); }, false},
        {"a lane label", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).clips[0].cc_lanes[0].label = "Mod"; }, false},
        {"an effect slot id", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).effects[0].id = "fx-9"; }, false},
        {"an effect state", [](Project& p) { std::get<InstrumentTrack>(p.model.tracks[0]).effects[0].state_base64 = "AAAA"; }, true},
        {"an empty output for none", [](Project& p) { std::get<MidiTrack>(p.model.tracks[1]).midi_output = ""; }, false},
        {"the track's kind",
         [](Project& p) {
             const auto& keys = std::get<InstrumentTrack>(p.model.tracks[0]);
             // The new track copies the id and clips before the assignment replaces the variant's
             // content, which is what the reference above points into. Afterwards that reference
             // must not be used.
             p.model.tracks[0] = MidiTrack{.id = keys.id, .clips = keys.clips};
         },
         false},
    };
    for (const Case& c : cases) {
        Project edited = base;
        c.edit(edited);
        // One case edits track 1 and the others track 0. The choice goes by the case's name, so
        // renaming that case means changing it here as well.
        const std::size_t track = c.name == std::string("an empty output for none") ? 1 : 0;
        EXPECT_EQ(same_content(hash_of(edited, track), hash_of(base, track)), c.same) << c.name;
    }
    // A value that is not a number never equals itself, so its track never plays alike.
    Project nan = base;
    std::get<InstrumentTrack>(nan.model.tracks[0]).clips[0].notes[0].length_beats = std::numeric_limits<double>::quiet_NaN();
    // Both sides hash the very same track, so it is the value alone that keeps them apart.
    EXPECT_FALSE(same_content(hash_of(nan, 0), hash_of(nan, 0)));
    // The effect stays within the one track: its neighbour still matches and can be reused.
    EXPECT_TRUE(same_content(hash_of(nan, 1), hash_of(base, 1)));
}

} // namespace
