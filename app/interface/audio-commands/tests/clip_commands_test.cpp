// The clip runtime commands against an engine on the fake back end, whose
// blocks the test renders: a float WAV written here registered and heard at
// track and clip gain, updates and removals in arrival order, the engine
// guard, and what a command ring that stays full leaves behind.

#include "korvanel/audio_commands/clip_commands.hpp"

#include <gtest/gtest.h>

#include "clip_command_rig.hpp"
#include "daw/core/stable_hash.hpp"
#include "korvanel/audio_commands/track_mixer_commands.hpp"

namespace korvanel::audio_commands {
namespace {

using namespace testing;
using ClipCommandsTest = ClipCommandRig;

TEST_F(ClipCommandsTest, ARegisteredClipSoundsAtTrackAndClipGainOnItsTrack) {
    // The two gains sit on different stages, the clip and its track, so a stage that was skipped
    // or applied twice changes the rendered level.
    RegisterAudioClipInput input = clip();
    input.gain_db = -6.0f;
    input.track_gain_db = -3.0f;
    register_now(std::move(input));
    // Failures are what a registration reports as events, so an empty list stands for success
    // here.
    EXPECT_TRUE(events_sent().empty());
    EXPECT_EQ(state->clip_source_id("clip"), daw::core::audio_source_id_for("clip"));
    EXPECT_EQ(state->audio_source_ids_for_track("track"),
              std::vector<daw::core::AudioSourceId>{daw::core::audio_source_id_for("clip")});
    EXPECT_FALSE(queues.holds_queue("clip"));
    // Decibels turn into factors as 10^(dB/20): -6 dB is about 0.501 and -3 dB about 0.708, so the
    // product is about 0.355, the same as -9 dB. The centre pan factor then applies to both
    // channels.
    const float gain = std::pow(10.0f, -6.0f / 20.0f) * std::pow(10.0f, -3.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
    // The track's meter cell hears the clip.
    const auto levels = meters->snapshot_all();
    // Stops the test before levels[0] is read from an empty snapshot.
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].key, "track");
    EXPECT_GT(levels[0].peak_l_db, -20.0f);
}

TEST_F(ClipCommandsTest, WithoutAnEngineTheRegistrationReportsThatNoEngineRuns) {
    (void)state->take_engine();
    // The engine is already gone when the command is issued, yet the error can only come from the
    // queued job. That is why the events are checked once before and once after run_all.
    register_audio_clip(clip(), register_services());
    EXPECT_TRUE(events_sent().empty()) << "the command only queues its job";
    ::testing::internal::CaptureStderr();
    executor->run_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[audio] register_audio_clip failed (clip): audio engine not started\n");
    EXPECT_EQ(events_sent(), std::vector{register_error("audio engine not started")});
    // A registration that fails must not leave the clip in the registry, or later updates would
    // address a source that the mixer does not have.
    EXPECT_FALSE(state->clip_source_id("clip"));
}

TEST_F(ClipCommandsTest, AFileThatCannotBeLoadedIsReportedAndNothingIsSent) {
    RegisterAudioClipInput input = clip();
    input.audio_file = {"absolute", folder.file("missing.wav").string(), std::nullopt};
    ::testing::internal::CaptureStderr();
    register_now(std::move(input));
    const std::string line = ::testing::internal::GetCapturedStderr();
    // Only the start is compared, because the text after the prefix comes from the failed file
    // access.
    EXPECT_TRUE(line.starts_with("[audio] register_audio_clip failed (clip): load_audio_clip: audio io error: ")) << line;
    ASSERT_EQ(events_sent().size(), 1u);
    EXPECT_TRUE(events_sent()[0].second.starts_with(R"({"clip":"clip","message":"load_audio_clip: audio io error: )"))
        << events_sent()[0].second;
    EXPECT_FALSE(state->clip_source_id("clip"));
    // fill_ring counts the commands the ring still takes. The full count of an empty ring
    // therefore shows that the failed registration put nothing in it.
    EXPECT_EQ(fill_ring(), kEmptyRingSlots);
}

TEST_F(ClipCommandsTest, CommandsIssuedBeforeARestartOrAProjectResetDoNothing) {
    // The clip has to exist beforehand, so that a dropped unregistration can be told from one that
    // found nothing. The pump after it empties the ring for the counts below.
    register_now(clip());
    (void)pump(256);
    struct Case {
        const char* name;
        // A plain function pointer, so the cases capture nothing and get the fixture as their
        // argument.
        void (*change)(ClipCommandRig&);
    };
    const Case cases[] = {
        {"engine restarted",
         [](ClipCommandRig& t) {
             (void)t.state->take_engine();
             // An engine runs again by the time the jobs do, so they cannot stop merely because
             // none is there; they have to notice that it is not the one they were issued for.
             t.start_engine();
         }},
        {"project runtime reset", [](ClipCommandRig& t) { t.state->raise_project_runtime_generation(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterAudioClipInput other = clip("other");
        register_audio_clip(std::move(other), register_services());
        update_audio_clip_shape(shape(-20.0f), command_services());
        update_audio_clip_placement({"clip", {4.0, 1.0, 120.0f, {}}, 0}, command_services());
        unregister_audio_clip("clip", command_services());
        // The change falls between issuing the commands and running their jobs, the only moment at
        // which they can become outdated.
        c.change(*this);
        // One job for each command above: registration, shape, placement and unregistration. They
        // all run, and each has to drop its own work.
        EXPECT_EQ(executor->run_all(), 4u);
        EXPECT_TRUE(events_sent().empty());
        EXPECT_FALSE(state->clip_source_id("other"));
        EXPECT_TRUE(state->clip_source_id("clip")) << "the unregistration was dropped";
        // Counting fills the ring, so the pump that follows must drain it before the next case
        // counts again.
        EXPECT_EQ(fill_ring(), kEmptyRingSlots) << "nothing was sent";
        (void)pump(256);
    }
}

TEST_F(ClipCommandsTest, RegisteringAgainReplacesTheSourceWithTheNewSettings) {
    RegisterAudioClipInput first = clip();
    // Track, gain and pan all differ from the second registration, so anything that survives of
    // the first shows up in the track lookup or in the sound.
    first.track_id = "first-track";
    first.track_gain_db = -12.0f;
    first.track_pan = -1.0f;
    register_now(std::move(first));
    RegisterAudioClipInput second = clip();
    second.track_gain_db = -6.0f;
    register_now(std::move(second));
    EXPECT_TRUE(state->audio_source_ids_for_track("first-track").empty());
    EXPECT_EQ(state->audio_source_ids_for_track("track").size(), 1u);
    // Only the second registration's -6 dB, about 0.501, may remain. A first source still playing
    // hard left at -12 dB would add about 0.251 to the left channel alone.
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
}

TEST_F(ClipCommandsTest, UpdatesOfAClipNeverRegisteredSendNothing) {
    update_audio_clip_shape(shape(-6.0f), command_services());
    update_audio_clip_placement({"clip", {4.0, 1.0, 120.0f, {}}, 0}, command_services());
    // Both jobs do run; the missing registry entry is what keeps them from sending.
    EXPECT_EQ(executor->run_all(), 2u);
    EXPECT_EQ(fill_ring(), kEmptyRingSlots);
}

TEST_F(ClipCommandsTest, APlacementMovesAnUnwarpedPlayerButNotAWarpedOne) {
    // Both rounds use the same clip id, so each one ends by unregistering and pumping; otherwise
    // the unwarped player would still be there in the warped round.
    for (bool warped : {false, true}) {
        SCOPED_TRACE(warped ? "warped" : "unwarped");
        RegisterAudioClipInput input = clip();
        if (warped) input.warp = project::AudioClipWarp{project::WarpMode::Follow, 120.0, 1.0, 0, std::nullopt, std::nullopt};
        register_now(std::move(input));
        // Far past the rendered second.
        update_audio_clip_placement({"clip", {16.0, 2.0, 120.0f, {}}, 0}, command_services());
        executor->run_all();
        const std::vector<float> rendered = play_from_start();
        // Beat 16 at 120 bpm is 8 seconds in. The unwarped player moves there and leaves the
        // rendered part silent, while the warped one stays where it was registered and is heard.
        EXPECT_EQ(silent(rendered), !warped);
        unregister_audio_clip("clip", command_services());
        executor->run_all();
        (void)pump(256);
    }
}

TEST_F(ClipCommandsTest, UnregisteringAnUnknownClipRemovesTheSourceOfItsComputedId) {
    // A source under the clip's id that the registry does not know.
    audio_clip::clip_player_factory::ClipPlayerSpec spec;
    spec.samples = std::make_shared<const std::vector<float>>(file_frames);
    spec.length_beats = 2.0;
    spec.length_samples = kFileFrames;
    spec.source_sample_rate = kRate;
    spec.sample_rate = kRate;
    // Sending the source straight to the mixer bypasses the registration, so the state has no id
    // stored for the clip. The unregistration can only reach it by computing the id from the
    // clip's name.
    ASSERT_TRUE(state->send(MasterCommand::AddClipSource{
        daw::core::audio_source_id_for("clip"),
        audio_clip::clip_player_factory::build_clip_player(std::move(spec), daw::transport::TempoMap::constant(120.0),
                                                           false)}));
    unregister_audio_clip("clip", command_services());
    executor->run_all();
    EXPECT_TRUE(silent(play_from_start()));
}

TEST_F(ClipCommandsTest, ARegistrationWaitsForAFullRingToDrainAndStillPlays) {
    (void)fill_ring();
    drain_at_pause = 3; // the player is refused twice, and built again each time
    register_now(clip());
    // The job runs on this thread, so nothing else can drain the ring while it retries. The pause
    // hook does so at the third pause, and the count stops there because the next attempt fits.
    EXPECT_EQ(pauses, 3);
    EXPECT_TRUE(events_sent().empty());
    expect_file_at(play_from_start(), kCentre, kCentre);
}

TEST_F(ClipCommandsTest, ARingFullPastTheRetryBudgetTakesTheSourceBackAndReports) {
    // The player fits, its track does not, and the ring drains only once the
    // retries have given up.
    ASSERT_EQ(kEmptyRingSlots - 1, [&] {
        int sent = 0;
        // Unity master gain fills the slots without changing the level of what is rendered later.
        // One slot stays free, which the player takes, leaving none for the command that follows
        // it.
        for (; sent < kEmptyRingSlots - 1; ++sent) EXPECT_TRUE(state->send(MasterCommand::SetMasterGain{1.0f}));
        return sent;
    }());
    // The first 100 pauses belong to the registration and leave the ring full. The 101st comes
    // while the player is being taken back, and draining there lets the removal through.
    drain_at_pause = 101;
    register_now(clip());
    EXPECT_EQ(pauses, 101) << "100 ms of retries, then the undo's";
    EXPECT_EQ(events_sent(), std::vector{register_error("audio command queue is full")});
    EXPECT_FALSE(state->clip_source_id("clip"));
    EXPECT_TRUE(state->audio_source_ids_for_track("track").empty());
    EXPECT_TRUE(silent(play_from_start())) << "the player stayed in the mixer";
}

TEST_F(ClipCommandsTest, AFailedRegistrationAgainKeepsTheEarlierOneWorking) {
    register_now(clip());
    (void)pump(256);
    (void)fill_ring();
    RegisterAudioClipInput again = clip();
    again.track_gain_db = -20.0f;
    // The ring stays full through all the retries, so this replacement fails as a whole and its
    // -20 dB must never be heard.
    register_now(std::move(again));
    EXPECT_EQ(events_sent(), std::vector{register_error("audio command queue is full")});
    EXPECT_EQ(state->clip_source_id("clip"), daw::core::audio_source_id_for("clip"));
    (void)pump(256);
    // The shape update reaches a source only if the earlier registration is still in place. The
    // expected 0.501 contains the new clip gain, but no factor 0.1 from the failed track gain.
    update_audio_clip_shape(shape(-6.0f), command_services());
    executor->run_all();
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
}

// The left channel's level against the file's, past the strip's settling.
float left_level(const std::vector<float>& rendered, const std::vector<float>& file) {
    double out = 0.0;
    double in = 0.0;
    // Frames are interleaved stereo, so 2 * i picks the left sample of frame i. Absolute values
    // keep the positive and negative halves of the wave from cancelling out in the sums.
    for (std::size_t i = kFileFrames / 4; i < kFileFrames; ++i) {
        out += std::abs(rendered[2 * i]);
        in += std::abs(file[2 * i]);
    }
    return static_cast<float>(out / in);
}

// A track mixer command sets the track's live value whether the clip's
// registration (a job of its own) runs after it or is made again after it:
// the registration's own values, from the document it came with, do not win.
struct OrderCase {
    const char* name;
    // Runs directly on the calling thread rather than as a clip job, which lets the test place it
    // between queuing a registration and running it.
    std::expected<void, std::string> (*command)(AudioEngineState&, const PluginInstanceMap&);
    void (*check)(const ClipCommandRig&, const std::vector<float>&);
};

const OrderCase kOrderCases[] = {
    {"gain", [](AudioEngineState& s, const PluginInstanceMap& p) { return set_track_gain(s, p, "track", -6.0f); },
     [](const ClipCommandRig& t, const std::vector<float>& out) {
         // The registration itself carries no such gain, so a level of plain kCentre would mean
         // that its values overwrote the command's.
         const float gain = std::pow(10.0f, -6.0f / 20.0f) * kCentre;
         t.expect_file_at(out, gain, gain);
     }},
    {"pan", [](AudioEngineState& s, const PluginInstanceMap& p) { return set_track_pan(s, p, "track", -1.0f); },
     [](const ClipCommandRig& t, const std::vector<float>& out) { t.expect_file_at(out, 1.0f, 0.0f); }},
    {"mute", [](AudioEngineState& s, const PluginInstanceMap& p) { return set_track_mute(s, p, "track", true); },
     [](const ClipCommandRig&, const std::vector<float>& out) { EXPECT_TRUE(ClipCommandRig::silent(out)); }},
    {"send",
     [](AudioEngineState& s, const PluginInstanceMap& p) {
         return set_track_send(s, p, "track", std::nullopt, {{0.0f, 0, true}});
     },
     [](const ClipCommandRig& t, const std::vector<float>& out) {
         // The return bus adds the track's signal to the dry one.
         EXPECT_GT(left_level(out, t.file_frames), 1.5f * kCentre);
     }},
};

// The parameters are an index into kOrderCases and whether the clip is already registered when the
// command comes.
class TrackMixerCommandOrder : public ClipCommandRig,
                               public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

TEST_P(TrackMixerCommandOrder, TheCommandHoldsWhateverRegistrationRunsAfterIt) {
    const auto [index, registered_before] = GetParam();
    const OrderCase& c = kOrderCases[index];
    SCOPED_TRACE(std::string(c.name) + (registered_before ? ", registered again" : ", before the job"));
    PluginInstanceMap plugins;
    if (registered_before) register_now(clip());
    // This registration is still queued when the command below runs, in both variants. With
    // registered_before the track already has a clip; without it the command comes before the
    // track's first registration.
    register_audio_clip(clip(), register_services());
    ASSERT_TRUE(c.command(*state, plugins));
    executor->run_all();
    ASSERT_TRUE(events_sent().empty());
    c.check(*this, play_from_start());
}

// Every case is paired with both values of the flag, giving 4 x 2 = 8 tests. The range follows the
// array's size, so an added case is picked up by itself.
INSTANTIATE_TEST_SUITE_P(Commands, TrackMixerCommandOrder,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kOrderCases)), ::testing::Bool()));

} // namespace
} // namespace korvanel::audio_commands
