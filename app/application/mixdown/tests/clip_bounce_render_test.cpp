// The bounce of chosen clips of one track: what it refuses, what of the
// track it keeps (clips chosen, instrument and inserts) and drops (the other
// clips, sends, mute, solo, gain, pan, automation, the master's effects), and
// the files that name it.
#include "mixdown_rig.hpp"

#include "korvanel/mixdown/bounce_file.hpp"
#include "korvanel/mixdown/clip_bounce_render.hpp"

#include <gtest/gtest.h>

namespace korvanel::mixdown {
namespace {

using namespace testing;

// Holds the folder, the fake host and a small two-track project that the bounce tests change to
// suit. Clips hold constant values, so a single sample tells which clip played and at what gain.
class ClipBounceTest : public ::testing::Test {
protected:
    // One beat is 24000 frames at the 48000 Hz of the rig, so the default length fills a one-beat
    // clip exactly.
    fs::path constant(const std::string& name, float value, std::uint64_t frames = kFramesPerBeat) {
        return constant_clip(folder_.path() / name, frames, value);
    }
    // Audio track "t" with clip "one" (0.5, beat 0) and "two" (0.25, beat 1),
    // and MIDI track "m" with its own clip "mc".
    project::Project project() {
        project::Project p = empty_project();
        p.model.tracks.push_back(audio_track(
            "t", {audio_clip("one", 0, 1, constant("one.wav", 0.5f)), audio_clip("two", 1, 1, constant("two.wav", 0.25f))}));
        project::MidiTrack midi;
        midi.id = "m";
        midi.clips.push_back({.id = "mc", .start_beat = 0.0, .length_beats = 1.0});
        p.model.tracks.push_back(midi);
        return p;
    }
    // Runs one bounce with a cancel flag that is never set and a manual clock, so the result
    // depends on neither another thread nor real time.
    std::expected<MixdownOutcome, std::string> bounce(const project::Project& p, ClipBounce request,
                                                      const fs::path& out) {
        std::atomic<bool> cancel{false};
        ManualRenderClock clock;
        return render_clips_raw_to_wav(p, request, host_, {}, kRate, out, cancel, clock);
    }

    // Declared before the host, so the folder is removed after the host is gone.
    daw::testing::TemporaryFolder folder_{"bounce"};
    FakePluginHost host_;
};

// Runs requests that cannot select anything and compares the whole error text, then looks for
// traces on disk.
TEST_F(ClipBounceTest, RefusesAnEmptyOrUnknownSelectionBeforeWritingAnything) {
    const project::Project p = project();
    struct Case {
        ClipBounce request;
        std::string expected;
    };
    // Every row has the valid range 0 to 2, so only the selection can be at fault. "T" against the
    // track "t" shows that ids are compared with case. The third row names a clip of another track
    // and one that exists nowhere; neither counts as found on "t".
    const Case cases[] = {
        {{"t", {}, 0, 2}, "no clips selected for bounce"},
        {{"T", {"one"}, 0, 2}, "track T not found"},
        {{"t", {"mc", "ghost"}, 0, 2}, "selected clips not found on track"},
        // A MIDI track's own clips do not count.
        {{"m", {"mc"}, 0, 2}, "selected clips not found on track"},
    };
    for (const Case& c : cases) {
        auto outcome = bounce(p, c.request, folder_.path() / "out" / "bounce.wav");
        ASSERT_FALSE(outcome) << c.expected;
        EXPECT_EQ(outcome.error(), c.expected);
    }
    // The output path lies in a folder that does not exist yet, so its absence after all cases
    // shows that not even the folder was made.
    EXPECT_FALSE(fs::exists(folder_.path() / "out"));
}

// Gives the track and its surroundings settings that would each change the sound, then expects the
// level that only the clip and the insert can explain.
TEST_F(ClipBounceTest, PlaysTheChosenClipsRawThroughTheInsertsAndNothingElse) {
    // Two gains that are easy to tell apart in the result: the insert doubles, and the master's
    // effect would turn everything to zero if it were kept.
    host_.add_gain("/double.vst3", 2.0f);
    host_.add_gain("/silence.vst3", 0.0f);
    project::Project p = project();
    project::AudioTrack& t = std::get<project::AudioTrack>(p.model.tracks[0]);
    // Gain, full right pan and mute would lower the level, empty the left channel or silence the
    // track.
    t.gain_db = -12.0F;
    t.pan = 1.0F;
    t.mute = true;
    t.effects.push_back(plugin_slot("double", "/double.vst3"));
    // The send would add a second, doubled copy of the signal through the return below.
    t.sends.push_back({"fx", 0.0F, true});
    project::BusTrack fx = return_bus("fx", 0);
    fx.effects.push_back(plugin_slot("double-fx", "/double.vst3"));
    p.model.return_buses.push_back(fx);
    p.model.master_bus.effects.push_back(plugin_slot("silence", "/silence.vst3"));
    project::AutomationClip lane{.id = "a", .target = {.track_id = "t", .kind = "gain"}, .start_beat = 0,
                                 .length_beats = 2, .points = {{0.0, 0.0, std::nullopt}}};
    p.model.arrangements[0].clips_by_track.push_back({.track_id = "t", .automation_clips = {lane}});
    // A copy to compare against afterwards; the bounce has to make its changes on a project of its
    // own.
    const project::Project before = p;

    const fs::path out = folder_.path() / "bounce.wav";
    auto outcome = bounce(p, {"t", {"one"}, 0.0, 2.0, 0.5, 0.0}, out);
    ASSERT_TRUE(outcome) << outcome.error();
    // Two beats are 48000 frames, and the half second of tail adds 24000, which makes 72000 in
    // all.
    EXPECT_EQ(*outcome, MixdownOutcome::completed(2 * kFramesPerBeat + kRate / 2));
    EXPECT_EQ(p, before) << "the caller's project is left alone";
    const RenderedFile file = read_rendered(out);
    // Clip "one" doubled by the insert on both channels; clip "two" is not there.
    EXPECT_NEAR(file.left(10), 1.0f, 1e-5f);
    EXPECT_NEAR(file.right(10), 1.0f, 1e-5f);
    EXPECT_NEAR(file.peak(0), 1.0f, 1e-5f);
    // Clip "two" would sound here at 0.25 times 2, that is 0.5, if it had been kept.
    EXPECT_EQ(file.left(kFramesPerBeat + 10), 0.0f);
}

// Looks at the reduced project itself first, then renders the same kind of request.
TEST_F(ClipBounceTest, TheReducedCopyKeepsOnlyTheTrackAndTheClipsChosen) {
    project::Project p = project();
    p.model.folder_buses.push_back(folder_bus("group"));
    p.model.return_buses.push_back(return_bus("fx", 0));
    p.model.master_bus.gain_db = -20.0F;
    // The clips sit in the arrangement entry, not on the MIDI track itself. This is what lets them
    // be chosen, where the track's own clip "mc" is refused.
    project::ArrangementClipsForTrack entry{.track_id = "m"};
    entry.midi_clips.push_back({.id = "arranged", .start_beat = 0.0, .length_beats = 1.0});
    entry.midi_clips.push_back({.id = "other", .start_beat = 1.0, .length_beats = 1.0});
    // Belongs to the chosen track, so it is its kind, and not its target, that gets it dropped.
    entry.automation_clips.push_back({.id = "a", .target = {.track_id = "m", .kind = "gain"}});
    p.model.arrangements[0].clips_by_track.push_back(entry);

    auto reduced = clip_bounce_project(p, {"m", {"arranged"}, 0, 1});
    ASSERT_TRUE(reduced) << reduced.error();
    ASSERT_EQ(reduced->model.tracks.size(), 1u);
    EXPECT_EQ(project::track_id(reduced->model.tracks[0]), "m");
    // Comparing the whole bus covers the -20 dB gain set above and every other master setting.
    EXPECT_EQ(reduced->model.master_bus, project::BusTrack::default_master());
    EXPECT_TRUE(reduced->model.return_buses.empty());
    // The folder bus survives the reduction, unlike the return.
    EXPECT_EQ(reduced->model.folder_buses.size(), 1u);
    const auto& kept = reduced->model.arrangements[0].clips_by_track[0];
    ASSERT_EQ(kept.midi_clips.size(), 1u);
    EXPECT_EQ(kept.midi_clips[0].id, "arranged");
    EXPECT_TRUE(kept.automation_clips.empty());

    // A MIDI track chosen through its arrangement entry renders silence.
    const fs::path out = folder_.path() / "midi.wav";
    auto outcome = bounce(p, {"m", {"arranged"}, 0.0, 1.0}, out);
    ASSERT_TRUE(outcome) << outcome.error();
    const RenderedFile file = read_rendered(out);
    EXPECT_EQ(file.frames, kFramesPerBeat);
    // With no sound in the file, first_sound() equals the frame count.
    EXPECT_EQ(file.first_sound(), file.frames);
}

// An instrument track keeps its instrument, MIDI processors and inserts.
TEST_F(ClipBounceTest, AnInstrumentTrackKeepsItsInstrumentAndInserts) {
    // Writes 0.25 to every output sample whatever notes arrive, so the test needs no real MIDI
    // playback to hear the instrument.
    host_.add("/tone.vst3", [] {
        return FakePlugin::make({.name = "Tone", .process = [](daw::plugin_api::PluginProcessBlock& block) {
                                     for (float& sample : block.audio_output().samples()) sample = 0.25f;
                                     return std::expected<void, daw::plugin_api::PluginProcessError>{};
                                 }});
    });
    host_.add_gain("/double.vst3", 2.0f);
    // Named by the track's MIDI processor slot; without this entry the host would have no plug-in
    // for it.
    host_.add("/arp.vst3", [] { return FakePlugin::make({.name = "Arp"}); });
    project::Project p = empty_project();
    project::InstrumentTrack keys;
    keys.id = "keys";
    keys.name = "Keys";
    keys.instrument = plugin_slot("tone", "/tone.vst3");
    keys.midi_processors.push_back(plugin_slot("arp", "/arp.vst3"));
    keys.effects.push_back(plugin_slot("double", "/double.vst3"));
    // Strip settings the bounce has to ignore: -6 dB would halve the level, and full left pan
    // would empty the right channel.
    keys.gain_db = -6.0F;
    keys.pan = -1.0F;
    keys.solo = true;
    keys.clips.push_back({.id = "phrase", .start_beat = 0.0, .length_beats = 1.0});
    p.model.tracks.push_back(keys);

    const fs::path out = folder_.path() / "keys.wav";
    auto outcome = bounce(p, {"keys", {"phrase"}, 0.0, 1.0}, out);
    ASSERT_TRUE(outcome) << outcome.error();
    const RenderedFile file = read_rendered(out);
    // The tone's 0.25 doubled by the insert, the same on both channels.
    EXPECT_NEAR(file.left(100), 0.5f, 1e-5f);
    EXPECT_NEAR(file.right(100), 0.5f, 1e-5f);
}

// Follows names from reservation to removal. While both are held, the second request with the same
// stamp has to move on to a suffix.
TEST_F(ClipBounceTest, TwoBouncesOfOneMillisecondGetTwoFiles) {
    const fs::path audio = folder_.path() / "audio";
    const auto reserve = [&](std::uint64_t stamp) {
        auto reserved = BounceFile::reserve(audio, stamp);
        EXPECT_TRUE(reserved) << reserved.error();
        // Gives an empty optional on failure, so that the ASSERT after the calls can end the test;
        // a lambda that returns a value cannot use ASSERT itself.
        return reserved ? std::optional<BounceFile>(std::move(*reserved)) : std::nullopt;
    };
    // The first reservation is still held, and not yet rendered, when the second is made, so the
    // name is taken from the moment it is reserved.
    std::optional<BounceFile> first = reserve(1234);
    std::optional<BounceFile> second = reserve(1234);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->relative_path(), "bounces/bounce-1234.wav");
    EXPECT_EQ(first->clip_id(), "clip-bounce-1234");
    EXPECT_EQ(second->relative_path(), "bounces/bounce-1234-1.wav");
    EXPECT_EQ(second->clip_id(), "clip-bounce-1234-1");
    EXPECT_EQ(first->path(), audio / "bounces" / "bounce-1234.wav");

    // A render takes the reserved name's place; a bounce kept stays, one given up goes.
    const project::Project p = project();
    ASSERT_TRUE(bounce(p, {"t", {"one"}, 0.0, 1.0}, first->path()));
    first->keep();
    ASSERT_TRUE(bounce(p, {"t", {"two"}, 1.0, 2.0}, second->path()));
    // Resetting the optional destroys the object. The second was never kept and so takes its file
    // with it, while the first was kept and leaves its file.
    second.reset();
    first.reset();
    EXPECT_EQ(folder_entries(audio / "bounces"), std::vector<std::string>{"bounce-1234.wav"});
    // The peak of 0.5 is clip "one", so the file that stayed is the first bounce and not the
    // second, whose clip plays at 0.25.
    EXPECT_NEAR(read_rendered(audio / "bounces" / "bounce-1234.wav").peak(0), 0.5f, 1e-5f);
    // The name stays taken by the kept bounce.
    const std::optional<BounceFile> third = reserve(1234);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->relative_path(), "bounces/bounce-1234-1.wav");

    // A plain file stands where the parent folder is expected, so "bounces" cannot be created
    // under it.
    std::ofstream(folder_.path() / "plain") << "a file";
    auto blocked = BounceFile::reserve(folder_.path() / "plain", 1);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create export dir " + (folder_.path() / "plain" / "bounces").string() + ": "))
        << blocked.error();
}

} // namespace
} // namespace korvanel::mixdown
