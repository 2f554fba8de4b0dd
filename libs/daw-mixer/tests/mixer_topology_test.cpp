// Topology and control operations of the mixer: sources, tracks, taps, strips,
// folders, inputs, the compiler mirror and the offline preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "mixer_test_support.hpp"

namespace daw::mixer {
namespace {

using namespace testing;

// One mixer is carried from start to end, so each check depends on the calls before it: source 3's
// latency gives the earlier sources their lines, and replacing source 1 takes its declick state
// away.
TEST(MixerSources, DeclickStatesAndDelayLinesFollowTheSourcesAdded) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(0), 0, true));
    EXPECT_TRUE(mixer.has_declick_state(1_id));
    mixer.add_source(2_id, source(constant(0)));
    EXPECT_FALSE(mixer.has_delay_line(2_id)) << "latency 0 and no lines yet";
    mixer.add_source(3_id, source(constant(0), 1));
    // A single source with a latency of 1 brings delay lines for the two sources added before it
    // as well, not just for itself.
    EXPECT_TRUE(mixer.has_delay_line(1_id) && mixer.has_delay_line(2_id) && mixer.has_delay_line(3_id));
    // Adding under an id already in use replaces the source and hands the old one back, so the
    // result is non-null here.
    EXPECT_FALSE(mixer.add_source(1_id, source(constant(0))) == nullptr);
    EXPECT_FALSE(mixer.has_declick_state(1_id)) << "an ungated replacement drops the state";

    EXPECT_EQ(mixer.remove_source(99_id), nullptr);
    // Preparing first clears the dirty flag, so the check two lines down shows that removing an
    // unknown id does not mark the plan for a rebuild.
    mixer.prepare_realtime_state();
    EXPECT_FALSE(mixer.remove_source(99_id));
    EXPECT_FALSE(mixer.plan_dirty());
    auto plugin = gain_plugin(1.0f);
    // Fetched before the plug-in is moved into the chain; the destroy count is read through it at
    // the end, once the chain has left the mixer.
    const auto probe = plugin->probe();
    mixer.source_chain_mut(2_id)->append(std::move(plugin));
    EXPECT_NE(mixer.remove_source(2_id), nullptr);
    EXPECT_EQ(mixer.get_source_mut(2_id), nullptr);
    EXPECT_NE(mixer.source_chain_mut(2_id), nullptr) << "removing a source keeps its chain";
    // The source was already taken out by remove_source, so the retired path carries the chain
    // alone.
    auto retired = mixer.remove_track_signal_path(2_id);
    ASSERT_TRUE(retired);
    EXPECT_FALSE(retired->source);
    EXPECT_TRUE(retired->effect_chain);
    EXPECT_EQ(mixer.source_chain_mut(2_id), nullptr);
    // Plug-ins of a retired path are destroyed by this explicit call. A count of exactly 1 also
    // rules out a second destroy along the way.
    retired->destroy_plugins();
    EXPECT_EQ(probe->destroy_calls.load(), 1u);
}

// The mute is set while the track has no source at all, so source 5 can only be silent because
// binding copies the track's strip onto it.
TEST(MixerSources, BoundSourcesCopyTheTrackStripAndBusesAreRetiredWhole) {
    Mixer mixer = make_mixer();
    mixer.declare_track_signal_path("t");
    mixer.set_track_mute(track_id("t"), true);
    mixer.add_source(5_id, source(constant(1)));
    mixer.register_source_track(5_id, "t");
    EXPECT_TRUE(mixer.strip(5_id)->muted);
    EXPECT_EQ(render_block(mixer, 0, 48000, 64)[0], 0.0f);

    // Source 5 lives under its own id, so retiring the track's id yields the bus buffer but no
    // source.
    auto retired = mixer.remove_track_signal_path(track_id("t"));
    ASSERT_TRUE(retired);
    EXPECT_FALSE(retired->source);
    EXPECT_TRUE(retired->bus_buffer);
    // The buffer has its full size although only 64 frames were rendered: it is sized for the
    // largest block, not for the current one.
    EXPECT_EQ(retired->bus_buffer->size(), kMaxBlockSamples);
}

// A constant source whose silence can be switched between blocks.
class SwitchedSource final : public AudioSource {
public:
    explicit SwitchedSource(float value) : value_(value) {}
    void render(std::uint64_t, std::uint32_t, std::span<float> out) noexcept override {
        // Adds to the buffer instead of assigning, because sources that share a track bus are
        // summed in it; an assignment would erase whatever was rendered there before.
        for (float& x : out) x += value_;
    }
    // Answers from the flag whatever the window, so the test decides block by block whether the
    // mixer may skip this source.
    [[nodiscard]] bool is_silent_for_window(std::uint64_t, std::uint64_t) const noexcept override { return silent; }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "switched"; }

    bool silent = false;

private:
    float value_;
};

TEST(MixerSources, TrackBusSumsTheSourcesOfEachBlockThroughTheBusChain) {
    Mixer mixer = make_mixer();
    auto a = std::make_unique<SwitchedSource>(0.25f);
    auto b = std::make_unique<SwitchedSource>(0.5f);
    // The references are taken before ownership moves to the mixer and stay valid because the test
    // never removes these sources. They are how the flags are flipped between blocks.
    SwitchedSource& first = *a;
    SwitchedSource& second = *b;
    mixer.add_source(1_id, std::move(a));
    mixer.add_source(2_id, std::move(b));
    mixer.register_source_track(1_id, "t");
    mixer.register_source_track(2_id, "t");
    // The gain of 2 makes the number of chain runs visible: with both sources playing, 0.25 + 0.5
    // = 0.75 must come out as 1.5. Running the chain once per source would double part of the sum
    // again.
    mixer.source_chain_mut(track_id("t"))->append(gain_plugin(2.0f));
    // Whichever source the plan puts last finalises the bus; silencing each in
    // turn leaves the other as the bus's only content, and a block in which
    // both are silent must not hear the previous block's sum.
    struct Case {
        bool first_silent, second_silent;
        float sum;
    };
    std::uint64_t start = 0;
    // The order matters: the all-silent block follows blocks with sound, so a bus that was not
    // cleared would show up there, and the last case checks that both sources come back
    // afterwards.
    for (Case c : {Case{false, false, 0.75f}, Case{true, false, 0.5f}, Case{false, true, 0.25f},
                   Case{true, true, 0.0f}, Case{false, false, 0.75f}}) {
        first.silent = c.first_silent;
        second.silent = c.second_silent;
        const std::vector<float> out = render_block(mixer, start, 48000, 64);
        start += 64;
        EXPECT_FLOAT_EQ(out[0], 2.0f * c.sum) << c.first_silent << c.second_silent;
        EXPECT_FLOAT_EQ(out.back(), 2.0f * c.sum) << c.first_silent << c.second_silent;
    }
}

TEST(MixerSources, TrackTapsFollowInstrumentsAndAreReleasedWhenNobodyListens) {
    Mixer mixer = make_mixer();
    auto tap = OutputTap::create(kOutputTapSamples);
    // Registered under the track's own id while no instrument exists yet; binding the instrument
    // below moves the tap to source 7 and leaves none on the track's id.
    mixer.register_track_output_tap(track_id("synth"), tap);
    mixer.add_source(7_id, source(constant(0.5f)));
    mixer.register_instrument_source_track("synth", 7_id);
    EXPECT_TRUE(mixer.has_track_output_tap(7_id));
    EXPECT_FALSE(mixer.has_track_output_tap(track_id("synth")));
    EXPECT_EQ(mixer.resolve_upstream_track_source("synth"), std::optional<AudioSourceId>{7_id});
    EXPECT_FALSE(mixer.topo_sort_with_extra_inputs(7_id));

    // Another track listens to the tap through its input source.
    mixer.set_track_input(track_id("listener"), GraphInput::track("synth"),
                          AudioSourceUpdate::replace(std::make_unique<TrackOutputTapSource>("TrackOutputTap(upstream=synth)", tap)));
    // Drops the test's own reference. The listener's source still holds the tap, so the release
    // that follows must count nothing.
    tap.reset();
    EXPECT_EQ(mixer.release_unreferenced_taps(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // Clearing the input hands its source back in the first element. That source keeps the tap
    // referenced until it is reset, and only then does the release count 1.
    auto [first, second] = mixer.set_track_input(track_id("listener"), GraphInput::none(), AudioSourceUpdate::clear());
    EXPECT_TRUE(first);
    first.reset();
    EXPECT_EQ(mixer.release_unreferenced_taps().first, 1u);

    // The last return is 15, so index 16 is out of range; it must be ignored, not clamped onto
    // return 15.
    mixer.register_return_output_tap(16, OutputTap::create(16));
    EXPECT_FALSE(mixer.has_return_output_tap(15));
}

// The tap a track input registers sits on the upstream track's bus, as the
// input commands register it: it carries every clip on that bus within the
// block, wherever their ids sort beside the listener's.
TEST(MixerSources, ATrackInputHearsEveryClipOnTheUpstreamBusInTheSameBlock) {
    Mixer mixer = make_mixer();
    const AudioSourceId listener = track_id("b");
    // The second clip's id sorts directly after the listener's. Rendering in plain id order would
    // run the listener before that clip, and its impulse would be missing from this block.
    const AudioSourceId early{1}, late{listener.value + 1};
    // Different frames and different values tell the two clips apart in the output: 1.0 at frame 3
    // and 0.5 at frame 5.
    mixer.add_source(early, source(impulse_at(3, 1.0f)));
    mixer.add_source(late, source(impulse_at(5, 0.5f)));
    mixer.register_source_track(early, "a");
    mixer.register_source_track(late, "a");
    mixer.set_track_mute(early, true); // taps are fed before the strip
    auto tap = OutputTap::create(kOutputTapSamples);
    mixer.register_track_output_tap(track_id("a"), tap);
    mixer.set_track_input(listener, GraphInput::track("a"),
                          AudioSourceUpdate::replace(std::make_unique<TrackOutputTapSource>("TrackOutputTap(upstream=a)", tap)));
    mixer.register_source_track(listener, "b");
    const std::vector<float> out = render_block(mixer, 0, 48000, 64);
    EXPECT_EQ(first_nonzero_frame(out), 3u);
    // Output is interleaved stereo, so index 6 is the left sample of frame 3 and index 10 that of
    // frame 5. The mute keeps the direct path out of the master, otherwise the impulses would
    // arrive twice and read 2.0 and 1.0.
    EXPECT_FLOAT_EQ(out[6], 1.0f);
    EXPECT_FLOAT_EQ(out[10], 0.5f);
}

// Track "b" listens to track "a" (muted, so only "b" reaches the master).
// Whichever way "a"'s bus loses what it renders, "b" hears silence from the
// next block on, not "a"'s last block over and over; while the bus is kept,
// a clip put back on it is heard again.
TEST(MixerSources, AListenerFallsSilentWhenTheUpstreamBusHasNothingLeftToRender) {
    struct Case {
        const char* name;
        bool upstream_input; // "a" plays its own input rather than a clip
        std::function<void(Mixer&)> take_away;
        // False when the bus itself is taken away; the last part of the test, which puts a clip
        // back, is then skipped.
        bool bus_kept;
    };
    const Case cases[] = {
        {"its last clip removed", false, [](Mixer& m) { (void)m.remove_source(1_id); }, true},
        {"its input cleared", true,
         [](Mixer& m) { (void)m.set_track_input(track_id("a"), GraphInput::none(), AudioSourceUpdate::clear()); },
         true},
        {"its bus removed", false, [](Mixer& m) { (void)m.remove_track_signal_path(track_id("a")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer = make_mixer();
        // Both branches put a constant 0.5 on the bus of "a", one from the track's own input and
        // one from a clip, so the checks below serve every case.
        if (c.upstream_input) {
            (void)mixer.set_track_input(track_id("a"), GraphInput::input_port(),
                                        AudioSourceUpdate::replace(source(constant(0.5f))));
            mixer.register_source_track(track_id("a"), "a");
        } else {
            mixer.add_source(1_id, source(constant(0.5f)));
            mixer.register_source_track(1_id, "a");
        }
        mixer.set_track_mute(track_id("a"), true);
        auto tap = OutputTap::create(kOutputTapSamples);
        mixer.register_track_output_tap(track_id("a"), tap);
        (void)mixer.set_track_input(track_id("b"), GraphInput::track("a"),
                                    AudioSourceUpdate::replace(
                                        std::make_unique<TrackOutputTapSource>("TrackOutputTap(upstream=a)", tap)));
        mixer.register_source_track(track_id("b"), "b");
        // With "a" muted, 0.5 is the listener alone; if "a" were audible too, the sum would be
        // 1.0.
        EXPECT_FLOAT_EQ(render_block(mixer, 0, 48000, 64)[0], 0.5f) << "the listener hears the bus";

        c.take_away(mixer);
        // Three blocks in a row, because a tap that still held the last block would repeat it.
        // first_nonzero_frame returns the frame count, 64, when nothing in the block sounds.
        for (std::uint64_t block = 1; block <= 3; ++block) {
            const std::vector<float> out = render_block(mixer, 64 * block, 48000, 64);
            EXPECT_EQ(first_nonzero_frame(out), 64u) << "block " << block;
        }
        if (!c.bus_kept) continue;
        mixer.add_source(2_id, source(constant(0.25f)));
        mixer.register_source_track(2_id, "a");
        // The block starts at 256, right after the three silent ones. Reading 0.25 and not 0.5
        // also shows that the mute of "a" applies to the new clip, leaving only the path through
        // the listener.
        EXPECT_FLOAT_EQ(render_block(mixer, 256, 48000, 64)[0], 0.25f) << "a clip put back is heard";
    }
}

// Here the tap is registered under the clip's id, not the track bus's, and the listener is never
// bound to its track. The impulse must still arrive at frame 3 of the same block, which requires
// the upstream clip to render before the listener.
TEST(MixerSources, TrackInputCarriesTheUpstreamTracksCurrentBlock) {
    Mixer mixer = make_mixer();
    auto tap = OutputTap::create(kOutputTapSamples);
    mixer.add_source(1_id, source(impulse_at(3, 1.0f)));
    mixer.register_source_track(1_id, "a");
    mixer.register_track_output_tap(1_id, tap);
    mixer.set_track_mute(track_id("a"), true); // taps are fed before the strip
    const AudioSourceId listener = track_id("b");
    mixer.set_track_input(listener, GraphInput::track("a"),
                          AudioSourceUpdate::replace(std::make_unique<TrackOutputTapSource>("TrackOutputTap(upstream=a)", tap)));
    const std::vector<float> out = render_block(mixer, 0, 48000, 64);
    EXPECT_EQ(first_nonzero_frame(out), 3u);
    EXPECT_FLOAT_EQ(out[6], 1.0f);
}

TEST(MixerControls, GainPanAndMasterLaws) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1)));
    struct GainCase {
        float db;
        float linear;
    };
    // Decibels become 10^(dB/20): 12 dB gives 3.981. 13 dB would give about 4.467 and is held at
    // the ceiling of 4.0, while minus infinity must give exactly 0.
    for (GainCase c : {GainCase{-INFINITY, 0.0f}, GainCase{0.0f, 1.0f}, GainCase{12.0f, 3.9810717f}, GainCase{13.0f, 4.0f}}) {
        mixer.set_track_gain_db(1_id, c.db);
        EXPECT_FLOAT_EQ(mixer.strip(1_id)->gain, c.linear) << c.db;
    }
    mixer.set_track_gain_db(1_id, 0.0f);
    // Pan is clamped to 1.0, where the left gain is the cosine of pi/2. The nearest float to pi/2
    // lies slightly above it, so the result is about -4.4e-8 and not 0; the expectation pins that
    // tiny negative value.
    mixer.set_track_pan(1_id, 2.0f);
    EXPECT_EQ(mixer.strip(1_id)->pan, 1.0f);
    EXPECT_NEAR(mixer.strip(1_id)->pan_left, -4.4e-8f, 1e-8f);
    mixer.set_track_pan(1_id, 0.0f);
    EXPECT_FLOAT_EQ(mixer.strip(1_id)->target_left, kCentre);
    // Buses use the balance law: at +0.5 the left side is 1 - 0.5 and the right stays at 1. The
    // constant-power law of track strips would give about 0.38 and 0.92.
    mixer.set_track_pan(return_bus_id(2), 0.5f);
    EXPECT_EQ(mixer.strip(return_bus_id(2))->pan_left, 0.5f);
    EXPECT_EQ(mixer.strip(return_bus_id(2))->pan_right, 1.0f);
    // The master takes a linear gain, not decibels, and clamps it at both ends: 5.0 becomes 4.0
    // and -1.0 becomes 0.
    mixer.set_master_gain(5.0f);
    EXPECT_EQ(mixer.strip(kMasterId)->gain, 4.0f);
    mixer.set_master_gain(-1.0f);
    EXPECT_EQ(mixer.strip(kMasterId)->target_left, 0.0f);
}

// The live engine's mixer starts a track's strip where the offline render
// puts a track at 0 dB and centred, from its first block: an instrument bound
// to its track, a track input. A source of no track (the
// metronome) and every strip of a mixer that did not ask keep unity; a strip
// already set keeps its values.
TEST(MixerControls, TrackStripsAskedToStartCentredPlayUnderThePanLawFromTheFirstBlock) {
    for (const bool centred : {true, false}) {
        SCOPED_TRACE(centred ? "centred" : "unity");
        // The factor expected on a track strip that nobody has set yet: the centre gain when the
        // mixer was asked for it, unity otherwise.
        const float law = centred ? kCentre : 1.0f;
        Mixer mixer = make_mixer();
        if (centred) mixer.start_track_strips_centred();
        mixer.add_source(1_id, source(constant(0.5f))); // an instrument
        mixer.register_instrument_source_track("keys", 1_id);
        std::vector<float> out = render_block(mixer, 0, 48000, 64);
        EXPECT_FLOAT_EQ(out[0], 0.5f * law);
        // Index 127 is the right sample of the last frame. Matching the first sample shows that
        // the strip starts on its target and does not glide there from unity.
        EXPECT_FLOAT_EQ(out[127], 0.5f * law);

        (void)mixer.set_track_input(track_id("vox"), GraphInput::input_port(),
                                    AudioSourceUpdate::replace(source(constant(0.25f))));
        // The input's source is already in the mixer when it is bound to "vox", so the strip has
        // to take its centred start from this binding.
        mixer.register_source_track(track_id("vox"), "vox");
        out = render_block(mixer, 64, 48000, 64);
        EXPECT_FLOAT_EQ(out[0], (0.5f + 0.25f) * law);

        mixer.add_source(0_id, source(constant(0.125f))); // bound to no track
        // Setting the gain makes the strip compute its targets with the pan law even in the unity
        // run, which is why the final expectation uses kCentre for this source and law for "vox".
        mixer.set_track_gain_db(1_id, -6.0f);
        // Binding the same instrument again must not restart its strip: the -6 dB has to survive.
        mixer.register_instrument_source_track("keys", 1_id);
        // 8192 frames are about 170 ms at 48 kHz, long enough for the five-millisecond glide to
        // the new gain to settle.
        out = render_frames(mixer, 48000, 64, 8192, 128);
        // The centred run sums to about 0.1772 + 0.1768 + 0.125 = 0.479, the unity run to about
        // 0.1772 + 0.25 + 0.125 = 0.552. The source bound to no track adds its 0.125 unscaled in
        // both.
        EXPECT_NEAR(out.back(), 0.5f * kCentre * daw::mixer::gain_db_to_linear(-6.0f) + 0.25f * law + 0.125f, 1e-5f);
    }
}

TEST(MixerControls, MasterAtUnityLeavesTheOutputBitIdenticalAndOtherGainsGlide) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(0.3f)));
    // An exact comparison on purpose: 0.3f has to pass a master at unity without any rounding.
    EXPECT_EQ(render_block(mixer, 0, 48000, 64)[0], 0.3f);
    mixer.set_master_gain(0.999f);
    std::vector<float> out = render_block(mixer, 64, 48000, 64);
    // The glide takes its first step on the first frame, so that sample is already below 0.3, and
    // the next check shows that it is still falling at the end of the block.
    EXPECT_LT(out[0], 0.3f);
    EXPECT_GT(out[0], out.back());
    out = render_frames(mixer, 48000, 64, 8192, 128);
    EXPECT_NEAR(out.back(), 0.3f * 0.999f, 1e-5f);
    mixer.set_track_mute(kMasterId, true);
    // Unlike a gain change, a mute does not glide: the very first sample is already exactly zero.
    EXPECT_EQ(render_block(mixer, 0, 48000, 64)[0], 0.0f);
}

TEST(MixerControls, QueuedChangesTouchOnlyTheirStripAndAFullQueueAppliesAtOnce) {
    Mixer mixer = make_mixer();
    mixer.declare_track_signal_path("t");
    for (AudioSourceId id : {AudioSourceId{1}, AudioSourceId{2}, AudioSourceId{3}}) {
        mixer.add_source(id, source(constant(1)));
        mixer.register_source_track(id, "t");
    }
    // Offset 0 reaches the track's input strip too.
    mixer.set_track_gain_db(1_id, -6.0f);
    EXPECT_FLOAT_EQ(mixer.strip(track_id("t"))->gain, gain_db_to_linear(-6.0f));

    // Id 99 has no strip, so these changes serve only to take up places: 4093 of the 4096 are
    // filled before the interesting call.
    for (int i = 0; i < 4093; ++i) mixer.set_track_pan_at(99_id, 5, 0.0f);
    // Three places left: the input and two of the three sources are queued,
    // then all three sources take the gain now.
    mixer.set_track_owner_gain_db_at("t", 10, -12.0f);
    // 4093 + 3 fills the queue. The two source changes that did get a place remain in it although
    // all three sources have taken the gain as well.
    EXPECT_EQ(mixer.automation_queue_len(), 4096u);
    for (AudioSourceId id : {AudioSourceId{1}, AudioSourceId{2}, AudioSourceId{3}}) {
        EXPECT_FLOAT_EQ(mixer.strip(id)->gain, gain_db_to_linear(-12.0f)) << id.display();
    }
    EXPECT_FLOAT_EQ(mixer.strip(track_id("t"))->gain, gain_db_to_linear(-6.0f)) << "queued, not applied";

    // Full queue: a sample-offset change applies at once and is not mirrored.
    mixer.set_track_gain_db_at(1_id, 100, 0.0f);
    // The offset of 100 is lost when the queue is full and the gain takes effect straight away.
    // The track's input strip stays at -6 dB, whereas the same kind of change without an offset
    // reached it at the top of the test.
    EXPECT_FLOAT_EQ(mixer.strip(1_id)->gain, 1.0f);
    EXPECT_FLOAT_EQ(mixer.strip(track_id("t"))->gain, gain_db_to_linear(-6.0f));

    // A bus has no place in the queue: its offset change applies now.
    render_block(mixer, 0, 48000, 64);
    mixer.set_track_gain_db_at(folder_bus_id(4), 30, -INFINITY);
    EXPECT_EQ(mixer.automation_queue_len(), 0u);
    EXPECT_EQ(mixer.strip(folder_bus_id(4))->gain, 0.0f);
}

TEST(MixerControls, SoloBookkeepingCountsTrackAndFolderStripsOnly) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1)));
    // The return and the folder share the index 3 so that confusing the two kinds of bus would be
    // noticed: a soloed return must not count, a soloed folder must.
    mixer.set_track_solo(return_bus_id(3), true);
    EXPECT_FALSE(mixer.any_solo());
    mixer.set_track_solo(folder_bus_id(3), true);
    EXPECT_TRUE(mixer.any_solo());
    mixer.set_track_solo(folder_bus_id(3), false);
    mixer.set_track_solo(1_id, true);
    EXPECT_TRUE(mixer.any_solo());
    mixer.set_track_solo(1_id, false);
    EXPECT_FALSE(mixer.any_solo());

    // Muting an id without a strip that is bound to a track still mutes the track.
    mixer.declare_track_signal_path("t");
    mixer.register_source_track(42_id, "t");
    mixer.remove_source(42_id);
    // Id 43 never had a source, so it has no strip of its own; the mute can reach the track only
    // through this binding.
    mixer.register_source_track(43_id, "t");
    mixer.set_track_mute(43_id, true);
    EXPECT_TRUE(mixer.strip(track_id("t"))->muted);
}

TEST(MixerControls, SendListsAreMirroredToTheTrackInputOnce) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1)));
    mixer.register_source_track(1_id, "t");
    mixer.set_track_sends(1_id, std::vector<RenderSend>{{0.5f, 1, true}, {0.5f, 20, false}});
    ASSERT_NE(mixer.sends_of(track_id("t")), nullptr);
    // Both sends are stored, even the one naming return 20, which is beyond the last return: the
    // list is kept as given.
    EXPECT_EQ(mixer.sends_of(track_id("t"))->size(), 2u);
    // Clearing through the single-send call empties the source's list and its mirror on the track.
    mixer.set_track_send(1_id, std::nullopt);
    EXPECT_EQ(mixer.sends_of(1_id), nullptr);
    EXPECT_EQ(mixer.sends_of(track_id("t")), nullptr);
    // Mirroring runs one way, from a source to its track's input; a list set on the track itself
    // must not appear on the source.
    mixer.set_track_sends(track_id("t"), std::vector<RenderSend>{{1.0f, 0, true}});
    EXPECT_EQ(mixer.sends_of(1_id), nullptr);
}

TEST(MixerFolders, ParentsAreOrderedDeepestFirstAndCyclesRefused) {
    Mixer mixer = make_mixer();
    // The child link is set before its parent's own link, so the order has to be recomputed from
    // the whole tree: 2 under 1 under 0 gives 2, 1, 0, and the unrelated folders follow by index.
    mixer.set_folder_parent(2, true, 1);
    mixer.set_folder_parent(1, true, 0);
    const std::array<std::uint8_t, 16> expected{2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(mixer.folder_order(), expected);
    mixer.prepare_realtime_state();
    // This would close the loop 0, 2, 1, 0. It is refused as a whole: the order and parent are
    // unchanged, and the plan prepared just above stays clean.
    mixer.set_folder_parent(0, true, 2);
    EXPECT_EQ(mixer.folder_order(), expected);
    EXPECT_FALSE(mixer.folder_parent(0));
    EXPECT_FALSE(mixer.plan_dirty());
    mixer.set_folder_parent(5, true, 5);
    EXPECT_FALSE(mixer.folder_parent(5));
    // A parent out of range does not leave the old one in place: folder 2 had parent 1 and ends
    // with none. Source folders behave the same way below, where 16 clears folder 3.
    mixer.set_folder_parent(2, true, 16);
    EXPECT_FALSE(mixer.folder_parent(2));

    mixer.add_source(1_id, source(constant(1)));
    mixer.set_source_folder(1_id, 3);
    mixer.set_source_folder(1_id, 16);
    EXPECT_FALSE(mixer.source_folder(1_id));
}

TEST(MixerFolders, CompiledFolderPlanSetsOrderAndLatencyFloor) {
    Mixer mixer = make_mixer();
    mixer.folder_chain(1).append(latent_delay_plugin(20));
    // Holds a duplicate and an index out of range. Both are dropped, leaving 3 and 1, and the
    // folders not named are appended in ascending order.
    const std::uint8_t order[] = {3, 3, 20, 1};
    const std::pair<std::uint8_t, std::uint32_t> latencies[] = {{1, 100}, {3, 50}, {40, 1000}};
    mixer.install_compiled_folder_plan(order, latencies);
    const std::array<std::uint8_t, 16> expected{3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(mixer.folder_order(), expected);
    // Folder 1 decides the floor with its compiled 100 plus the 20 of its own chain. Folder 3
    // stays below that with 50, and the entry for 40 names no folder, so its 1000 must not count.
    EXPECT_EQ(mixer.latency_floor_samples(), 120u);
    EXPECT_EQ(mixer.folder_chain_latency_samples(1), 20u);
    EXPECT_EQ(mixer.folder_chain_latency_samples(16), 0u);
    mixer.add_source(1_id, source(constant(1)));
    mixer.prepare_realtime_state();
    // The source has no latency and sits in no folder, so the 120 comes from the floor alone.
    EXPECT_EQ(mixer.render_plan().max_latency_samples, 120u);
}

TEST(MixerInputs, InputDescriptorsAndSourcesAreSetKeptAndHandedBack) {
    Mixer mixer = make_mixer();
    const AudioSourceId id = track_id("in");
    mixer.register_source_track(id, "in");
    // Keep changes the descriptor without touching the source, so neither element of the result
    // holds anything.
    auto [a, b] = mixer.set_track_input(id, GraphInput::track("other"), AudioSourceUpdate::keep());
    EXPECT_FALSE(a || b);
    EXPECT_EQ(mixer.track_input(id), GraphInput::track("other"));

    auto [kept, none] = mixer.set_track_input(id, GraphInput::none(), AudioSourceUpdate::replace(source(constant(1))));
    EXPECT_TRUE(kept) << "a source offered with no input is handed straight back";
    EXPECT_EQ(mixer.get_source_mut(id), nullptr);
    EXPECT_FALSE(mixer.source_track(id)) << "clearing the input drops the binding";
    // Bound again because the previous call dropped the binding; the check after
    // clear_track_input_source relies on it.
    mixer.register_source_track(id, "in");

    mixer.set_track_input(id, GraphInput::input_port(), AudioSourceUpdate::replace(source(constant(1), 512)));
    EXPECT_TRUE(mixer.has_delay_line(id));
    // Takes the source out but, with true as its second argument, leaves the binding to the track.
    // Clearing through set_track_input further down drops the descriptor and the binding too.
    EXPECT_TRUE(mixer.clear_track_input_source(id, true));
    EXPECT_TRUE(mixer.source_track(id));
    mixer.set_track_input(id, GraphInput::input_port(), AudioSourceUpdate::replace(source(constant(1))));
    auto [removed, unused] = mixer.set_track_input(id, GraphInput::none(), AudioSourceUpdate::clear());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(mixer.track_input(id));
    EXPECT_FALSE(mixer.source_track(id));
}

TEST(MixerInputs, LiveInputDrainRendersEveryInputSourceAtMostOneBuffer) {
    Mixer mixer = make_mixer();
    auto input = source(constant(1));
    // Plain pointers kept for reading the render counters; the mixer owns both sources from here
    // on and must outlive these reads.
    SignalSource* live = input.get();
    mixer.set_track_input(track_id("mic"), GraphInput::input_port(), AudioSourceUpdate::replace(std::move(input)));
    auto other = source(constant(1));
    SignalSource* plain = other.get();
    mixer.add_source(3_id, std::move(other));
    DAW_EXPECT_NO_ALLOCATION(mixer.drain_live_inputs_only(0, 48000, 0));
    EXPECT_EQ(live->renders, 0);
    // 20000 exceeds one buffer. The request is cut to a single render and not worked off in
    // several, and the source that is no track input is left alone.
    DAW_EXPECT_NO_ALLOCATION(mixer.drain_live_inputs_only(0, 48000, 20000));
    EXPECT_EQ(live->renders, 1);
    EXPECT_EQ(plain->renders, 0);
}

TEST(MixerPlan, InvalidBlocksRenderSilenceAndChangeNothing) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1), 0, true));
    mixer.add_source(2_id, source(constant(1), 10));
    render_block(mixer, 0, 48000, 64);
    // A copy, not a reference, so that it still holds the state from before the rejected blocks.
    const std::optional<SourceDeclickState> before = mixer.declick_state(1_id);
    // One case has a sample rate of zero; the others are too long. 8192 samples, or 4096 stereo
    // frames, is the limit, so 8194 is too long by a single frame.
    for (auto [rate, samples] : {std::pair<std::uint32_t, std::size_t>{0, 128}, {48000, 8194}, {48000, 20000}}) {
        // Filled with ones so that the zeros expected below must have been written by the mixer.
        std::vector<float> out(samples, 1.0f);
        DAW_EXPECT_NO_ALLOCATION(mixer.render_realtime_transport(64, rate, out, TransportPhase::Playing));
        EXPECT_EQ(out, std::vector<float>(samples, 0.0f)) << rate << " " << samples;
    }
    // The expected start must not move: a rejected block does not count as played, so the next
    // valid one at 64 still follows on from the first.
    EXPECT_EQ(mixer.declick_state(1_id)->expected_start, before->expected_start);
    // The largest valid block still renders.
    const std::vector<float> full = render_block(mixer, 64, 48000, 4096);
    EXPECT_NE(full.back(), 0.0f);
}

TEST(MixerPlan, EmptyPlanStillRunsTheMasterChainAndMeter) {
    Mixer mixer = make_mixer();
    auto meter = std::make_shared<Meter>();
    mixer.set_master_meter(meter);
    mixer.master_chain().append(gain_plugin(2.0f));
    const std::vector<float> out = render_block(mixer, 0, 48000, 64);
    // render_block fills the buffer with 0.5 beforehand, so a zero shows that the output is
    // cleared even with no entry to render.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(meter->peek().peak_left, 0.0f);
    EXPECT_TRUE(mixer.render_plan().entries.empty());
}

TEST(MixerPlan, ResetRestartsDelayedPathsFromSilence) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1)));
    mixer.add_source(2_id, source(constant(0), 32)); // every other source is delayed by 32 frames
    // Fills the delay line of source 1 with ones. Without the reset, those old frames would be
    // heard in the first 32 frames of the next block.
    render_frames(mixer, 48000, 64, 256);
    mixer.reset_transport_state();
    const std::vector<float> out = render_block(mixer, 0, 48000, 64);
    // Frame 31 is the last one still covered by the 32-frame delay; frame 32 carries the first
    // sample rendered after the reset.
    EXPECT_EQ(out[2 * 31], 0.0f);
    EXPECT_EQ(out[2 * 32], 1.0f);
}

TEST(MixerPlan, ReturnAlignmentTailIsFlushedInWholeBlocks) {
    Mixer mixer = make_mixer();
    mixer.return_chain(1).append(latent_delay_plugin(300));
    mixer.add_source(1_id, source(impulse_at(10, 1.0f)));
    mixer.set_track_send(1_id, RenderSend{1.0f, 0, true});
    auto meter = std::make_shared<Meter>();
    mixer.register_source_meter(return_bus_id(0), meter);
    std::vector<float> out = render_block(mixer, 0, 48000, 128);
    // The dry path is aligned by 300 frames too: nothing is heard in this block.
    EXPECT_EQ(first_nonzero_frame(out), 128u);
    // The send is removed while its impulse is still waiting in return 0's alignment delay. That
    // tail has to be played out although nothing feeds the return any more.
    mixer.set_track_send(1_id, std::nullopt);
    out = render_frames(mixer, 48000, 128, 3 * 128, 128);
    // The impulse at 10 is delayed by 300 to frame 310. This output starts at frame 128, so it
    // appears at index 182, inside the second of the three blocks.
    EXPECT_EQ(first_nonzero_frame(out), 310u - 128u) << "the dry impulse";
    EXPECT_FLOAT_EQ(out[2 * (310 - 128)], 2.0f) << "dry and the flushed return, aligned";
    EXPECT_EQ(meter->peek().rms_left, 0.0f);
}

TEST(MixerPlan, PreparedDelayLinesLetTheFirstLatentPlanInstallWithoutAllocating) {
    Mixer mixer = make_mixer();
    for (std::uint64_t v = 1; v <= 8; ++v) mixer.add_source(AudioSourceId{v}, source(constant(0)));
    // The effects are appended to this snapshot only and the mixer's own chains stay empty, so the
    // lines checked below come from installing the compiled plan.
    RenderPlanCompiler compiler = mixer.render_plan_compiler_snapshot();
    ASSERT_TRUE(compiler.append_effect(3_id, 64));
    ASSERT_TRUE(compiler.append_effect(return_bus_id(0), 16));
    CompiledMixerGraph plan = compiler.compile();
    // The count is exact: with fewer lines the install would have to allocate, and the last check
    // shows that none are left over.
    mixer.swap_delay_line_reserve(DelayLineReserve::with_lines(8 + kReturnBusCount + 1));
    // Declared outside the trapped statement so that the replaced plan is kept until the end of
    // the test instead of being freed during the install.
    CompiledMixerGraph previous;
    DAW_EXPECT_NO_ALLOCATION(previous = mixer.install_render_plan(std::move(plan)));
    for (std::uint64_t v = 1; v <= 8; ++v) EXPECT_TRUE(mixer.has_delay_line(AudioSourceId{v}));
    EXPECT_TRUE(mixer.has_return_alignment());
    EXPECT_EQ(mixer.swap_delay_line_reserve({}).size(), 0u);
}

// An insert whose plug-in reports a new latency moves the compensation of
// every other source with it, on any kind of strip.
TEST(MixerCompiler, AnEffectsNewLatencyMovesTheCompensation) {
    RenderPlanCompiler compiler = RenderPlanCompiler::with_track_input_source_id_resolver(default_track_input_source_id);
    compiler.add_source(1_id, 0, false);
    compiler.register_source_track(1_id, "latent");
    compiler.add_source(2_id, 0, false);
    ASSERT_TRUE(compiler.append_effect(track_id("latent"), 480));
    // Source 1 goes through 480 frames of effect latency, so source 2, which has none, must be
    // held back by the same amount.
    EXPECT_EQ(compiler.compile().compensation_for(2_id), 480u);
    EXPECT_TRUE(compiler.set_effect_latency(track_id("latent"), 0, 48000));
    EXPECT_EQ(compiler.compile().compensation_for(2_id), 48000u);
    EXPECT_EQ(compiler.compile().compensation_for(1_id), 0u);
    // Unchanged or missing slots change nothing.
    EXPECT_FALSE(compiler.set_effect_latency(track_id("latent"), 0, 48000));
    // There is just one effect on the track, so slot 1 does not exist; on the next line, source 3
    // has no chain at all. Both calls report that nothing changed.
    EXPECT_FALSE(compiler.set_effect_latency(track_id("latent"), 1, 5));
    EXPECT_FALSE(compiler.set_effect_latency(3_id, 0, 5));
    for (const AudioSourceId bus : {kMasterId, return_bus_id(2), folder_bus_id(3)}) {
        ASSERT_TRUE(compiler.append_effect(bus, 5));
        EXPECT_TRUE(compiler.set_effect_latency(bus, 0, 9));
    }
    // The new value replaces the old one: 9, not 5 + 9.
    EXPECT_EQ(compiler.graph().master_chain().latency_samples(), 9u);
    EXPECT_EQ(compiler.graph().return_chains()[2].latency_samples(), 9u);
    EXPECT_EQ(compiler.graph().folder_chains()[3].latency_samples(), 9u);
}

TEST(MixerCompiler, MirrorDispatchesEffectsByBusIdAndMatchesTheSnapshot) {
    RenderPlanCompiler compiler = RenderPlanCompiler::with_track_input_source_id_resolver(default_track_input_source_id);
    EXPECT_TRUE(compiler.graph().sources().contains(0_id));
    EXPECT_TRUE(compiler.append_effect(kMasterId, 5));
    EXPECT_TRUE(compiler.append_effect(return_bus_id(15), 5));
    EXPECT_TRUE(compiler.append_effect(folder_bus_id(15), 7));
    // Folder 15 holds a single effect in slot 0, so bypassing slot 1 must be refused.
    EXPECT_FALSE(compiler.set_effect_bypassed(folder_bus_id(15), 1, true));
    EXPECT_EQ(compiler.graph().return_chains()[15].slots.size(), 1u);
    EXPECT_EQ(compiler.graph().folder_chains()[15].latency_samples(), 7u);

    // The same topology built through the mixer and through commands compiles alike.
    Mixer mixer = make_mixer();
    RenderPlanCompiler commands = RenderPlanCompiler::with_track_input_source_id_resolver(default_track_input_source_id);
    // A fresh compiler already contains source 0. It is removed so that both sides hold the same
    // sources, otherwise the entry counts would differ.
    commands.remove_source(0_id);
    mixer.add_source(1_id, source(constant(1), 3));
    commands.add_source(1_id, 3, false);
    mixer.register_source_track(1_id, "t");
    commands.register_source_track(1_id, "t");
    mixer.source_chain_mut(track_id("t"))->append(latent_delay_plugin(40));
    commands.append_effect(track_id("t"), 40);
    mixer.set_track_send(1_id, RenderSend{0.5f, 2, true});
    commands.set_track_sends(1_id, {RenderSend{0.5f, 2, true}});
    mixer.set_source_folder(1_id, 4);
    commands.set_source_folder(1_id, 4);
    const CompiledMixerGraph a = mixer.render_plan_compiler_snapshot().compile();
    const CompiledMixerGraph b = commands.compile();
    // An assertion and not an expectation, since the next line indexes into the entries.
    ASSERT_EQ(a.entries.size(), b.entries.size());
    EXPECT_EQ(a.entries[0].sends, b.entries[0].sends);
    EXPECT_EQ(a.source_latency_samples, b.source_latency_samples);
    // The source's own 3 frames plus the 40 of the track's chain. The mixer reads them from the
    // live objects, the command side is told the numbers, and both must reach 43.
    EXPECT_EQ(a.max_latency_samples, 43u);
    EXPECT_EQ(b.max_latency_samples, 43u);
}

} // namespace
} // namespace daw::mixer

namespace daw::mixer {
namespace {

using namespace testing;

// The plan is built by hand so that an entry can claim to finalise a track bus without naming the
// track that owns it. The render must stop with the message below and not go on with a bus it
// cannot find.
TEST(MixerPlanDeathTest, AFinalisingEntryWithoutOwnerStops) {
    Mixer mixer = make_mixer();
    mixer.add_source(AudioSourceId{1}, source(constant(0), 0, false, true)); // silent: skipped, then finalised
    CompiledMixerGraph plan = CompiledMixerGraph::empty(kReturnBusCount);
    audio_graph::RenderPlanEntry entry;
    entry.source = AudioSourceId{1};
    entry.finalizes_track_bus = true;
    plan.entries.push_back(entry);
    mixer.install_render_plan(std::move(plan));
    std::vector<float> out(128);
    // Calls the render directly, since render_block would first run prepare_realtime_state, which
    // could put a newly compiled plan in place of this one. The death test runs the statement in a
    // child process, so the test program itself carries on.
    EXPECT_DEATH(mixer.render_realtime_transport(0, 48000, out, TransportPhase::Playing),
                 "finalized track bus entry has owner");
}

} // namespace
} // namespace daw::mixer
