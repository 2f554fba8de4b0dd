// Renders through real VST3 test bundles: the Synth instrument plays the
// project's notes, the Gain effect (16 samples of reported latency) moves
// the instrument's MIDI earlier by that much, and the Latent effects delay an
// audio track's clicks by what they report; a range starting on a note of a
// latent instrument track, and AGain automated on an audio track.
#include "mixdown_rig.hpp"

#include "korvanel/mixdown/clip_bounce_render.hpp"
#include "korvanel/mixdown/stems_render.hpp"

#include "daw/core/base64.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/transport/tempo_map.hpp"
#include "outside_bundles.hpp"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace korvanel::mixdown {
namespace {

using namespace testing;

project::TrackPlugin bundle_slot(const std::string& id, const std::string& bundle, const std::string& class_id) {
    project::TrackPlugin slot;
    slot.id = id;
    slot.identifier = daw::plugin_vst3::testing::test_class(bundle, class_id.c_str());
    return slot;
}

project::TrackPlugin outside_slot(const std::string& id, const std::string& bundle, const std::string& class_id) {
    project::TrackPlugin slot;
    slot.id = id;
    slot.identifier = daw::plugin_vst3::testing::outside_class(bundle, class_id);
    return slot;
}

// One instrument track playing A4 from beat 1 for a beat, over four beats.
project::Project synth_project() {
    project::Project p = empty_project();
    project::InstrumentTrack keys;
    keys.id = "keys";
    keys.name = "Keys";
    keys.instrument = bundle_slot("synth", "Synth", DTP_SYNTH_CID);
    project::MidiClip clip{.id = "phrase", .start_beat = 0.0, .length_beats = 4.0};
    clip.notes.push_back({.id = "a4", .pitch = 69, .velocity = 100, .start_beat = 1.0, .length_beats = 1.0});
    keys.clips.push_back(clip);
    p.model.tracks.push_back(keys);
    return p;
}

class MixdownVst3Test : public ::testing::Test {
protected:
    RenderedFile render(const project::Project& p) {
        const fs::path out = folder_.path() / "mix.wav";
        auto outcome = Render{p, host_}.into(out);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
        return read_rendered(out);
    }

    daw::testing::TemporaryFolder folder_{"mixdown-vst3"};
    daw::plugin_vst3::Vst3Host host_;
};

TEST_F(MixdownVst3Test, TheSynthSoundsFromItsNote) {
    const RenderedFile out = render(synth_project());
    ASSERT_EQ(out.frames, 4 * kFramesPerBeat);
    const std::uint64_t onset = out.first_sound();
    EXPECT_GE(onset + 1024, kFramesPerBeat);
    EXPECT_LE(onset, kFramesPerBeat + 1024);
    EXPECT_GT(out.peak(0), 0.1f);
}

TEST_F(MixdownVst3Test, AnInstrumentEffectsLatencyMovesItsNotesEarlier) {
    project::Project p = synth_project();
    const std::uint64_t plain = render(p).first_sound();
    std::get<project::InstrumentTrack>(p.model.tracks[0]).effects.push_back(
        bundle_slot("gain", "Gain", DTP_GAIN_COMPONENT_CID));
    const std::uint64_t compensated = render(p).first_sound();
    ASSERT_LT(plain, 4 * kFramesPerBeat);
    EXPECT_EQ(compensated + 16, plain);
}

// An instrument track behind a latent insert is sent its MIDI that much
// early: a render of a range that starts on a note, its stem and the same
// track without the insert all sound the note on the same frame.
TEST_F(MixdownVst3Test, ARangeThatStartsOnANoteHearsItOnTimeBehindALatentInsert) {
    const project::Project dry = synth_project();
    project::Project latent = dry;
    std::get<project::InstrumentTrack>(latent.model.tracks[0]).effects.push_back(
        bundle_slot("delay", "Latent", DTP_PLAIN_EFFECT_CID));
    const auto render_range = [&](const project::Project& p, double start) {
        const fs::path out = folder_.path() / "range.wav";
        auto outcome = Render{p, host_, {.range = std::pair{start, 4.0}}}.into(out);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
        return read_rendered(out).first_sound();
    };
    for (const double start : {1.0, 1.0 - 20.0 / kFramesPerBeat}) {
        SCOPED_TRACE(start);
        const std::uint64_t on_time = render_range(dry, start);
        ASSERT_LT(on_time, kFramesPerBeat);
        EXPECT_EQ(render_range(latent, start), on_time);

        const fs::path stems = folder_.path() / "stems";
        std::atomic<bool> cancel{false};
        OfflineRenderOptions options;
        options.range = std::pair{start, 4.0};
        auto outcome = render_stems_to_wavs(latent, host_, {}, kRate, options, stems, cancel, {}, RenderClock::steady());
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(read_rendered(stems / "01 Keys.wav").first_sound(), on_time);
    }
}

// An AGain insert on an audio track, its gain automated from 1 to 0 at beat
// 8.01 (a hold): the level steps on that sample, whichever frame the range
// starts at. AGain takes one value per process call.
TEST_F(MixdownVst3Test, AnAudioTracksInsertAutomationStepsOnItsSample) {
    ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({"again.vst3"}));
    constexpr double kStepBeat = 8.01;
    const std::uint64_t step = daw::transport::TempoMap::constant(120.0).beats_to_samples(kRate, kStepBeat);
    project::Project p = empty_project();
    project::AudioTrack voice =
        audio_track("voice", {audio_clip("tone", 0.0, 9.0, constant_clip(folder_.path() / "tone.wav", 9 * kFramesPerBeat, 0.5f))});
    voice.effects.push_back(outside_slot("again", "again.vst3", "84E8DE5F92554F5396FAE4133C935A18"));
    p.model.tracks.push_back(voice);
    project::AutomationClip lane{.id = "gain-lane",
                                 .target = {.track_id = "voice", .kind = "pluginParam", .plugin_instance_id = "again",
                                            .param_id = 0},
                                 .start_beat = 0.0,
                                 .length_beats = 9.0,
                                 .points = {{.beat = 0.0, .value = 1.0}, {.beat = kStepBeat, .value = 0.0, .curve = "hold"}}};
    p.model.arrangements[0].clips_by_track.push_back({.track_id = "voice", .automation_clips = {lane}});

    for (const double start : {0.0, 1.0 + 333.0 / kFramesPerBeat}) {
        SCOPED_TRACE(start);
        const fs::path out = folder_.path() / "mix.wav";
        auto outcome = Render{p, host_, {.range = std::pair{start, 9.0}}}.into(out);
        ASSERT_TRUE(outcome) << outcome.error();
        const RenderedFile mix = read_rendered(out);
        const std::uint64_t first = daw::transport::TempoMap::constant(120.0).beats_to_samples(kRate, start);
        const std::uint64_t at = step - first;
        ASSERT_LT(at, mix.frames);
        EXPECT_EQ(mix.left(at - 1), 0.5f * 0.70710677f) << "full gain up to the point";
        EXPECT_EQ(mix.left(at), 0.0f) << "silent from the point's sample";
    }
}

constexpr float kClick = 0.5f;
constexpr float kClickCentre = 0.70710677f; // the track pan law at the centre
// The second click is the last frame but four of a four-beat render.
constexpr std::uint64_t kLastClick = 3 * kFramesPerBeat - 5;

// Two audio tracks playing the same clicks from beat 1 (frame 24000) to the
// end, the second through `latent`.
project::Project click_tracks(const fs::path& folder, const project::TrackPlugin& latent) {
    const fs::path clicks = write_clip(folder / "clicks.wav", 3 * kFramesPerBeat, [](std::uint64_t frame) {
        const float value = frame == 0 || frame == kLastClick ? kClick : 0.0f;
        return std::pair{value, value};
    });
    project::Project p = empty_project();
    p.model.tracks.push_back(audio_track("dry", {audio_clip("dry-clicks", 1.0, 3.0, clicks)}));
    project::AudioTrack wet = audio_track("wet", {audio_clip("wet-clicks", 1.0, 3.0, clicks)});
    wet.effects.push_back(latent);
    p.model.tracks.push_back(wet);
    return p;
}

// The frames where the left channel sounds, with their values.
std::vector<std::pair<std::uint64_t, float>> sounding(const RenderedFile& file) {
    std::vector<std::pair<std::uint64_t, float>> frames;
    for (std::uint64_t f = 0; f < file.frames; ++f) {
        if (file.left(f) != 0.0f) frames.emplace_back(f, file.left(f));
    }
    return frames;
}

// Frame 0 of every render is the start of its range, a latent track meets the
// dry one at the master on the same frame, and the end is not cut.
TEST_F(MixdownVst3Test, ALatentInsertIsAlignedWithTheDryTrackFromTheFirstFrameToTheLast) {
    ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({"d_latency.vst3", "LatJuce.vst3"}));
    // 37 and 1024 frames, and DPF's 48000 (a second at the render's rate, known once set up).
    // DPF's saved state holding its "latency" parameter at half a second.
    using namespace std::string_literals;
    const std::string half_second = "__dpf_parameters_begin__\0latency\0"
                                    "0.5"
                                    "\0__dpf_parameters_end__\0\xfe\0"s;
    project::TrackPlugin restored = outside_slot("delay", "d_latency.vst3", "2046504473616C6374614C6400000000");
    restored.state_base64 = daw::core::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(half_second.data()), half_second.size()));
    const std::pair<const char*, project::TrackPlugin> effects[] = {
        {"Latent", bundle_slot("delay", "Latent", DTP_PLAIN_EFFECT_CID)},
        {"LatentBlock", bundle_slot("delay", "LatentBlock", DTP_PLAIN_EFFECT_CID)},
        {"d_latency", outside_slot("delay", "d_latency.vst3", "2046504473616C6374614C6400000000")},
        {"d_latency at half a second", restored},
        {"LatJuce", outside_slot("delay", "LatJuce.vst3", "ABCDEF019182FAEB467874724C744A63")},
    };
    for (const auto& [bundle, slot] : effects) {
        SCOPED_TRACE(bundle);
        const project::Project p = click_tracks(folder_.path(), slot);
        const RenderedFile mix = render(p);
        ASSERT_EQ(mix.frames, 4 * kFramesPerBeat);
        const float both = 2 * kClick * kClickCentre;
        EXPECT_EQ(sounding(mix), (std::vector<std::pair<std::uint64_t, float>>{
                                     {kFramesPerBeat, both}, {kFramesPerBeat + kLastClick, both}}));

        const fs::path stems = folder_.path() / "stems" / bundle;
        std::atomic<bool> cancel{false};
        auto outcome = render_stems_to_wavs(p, host_, {}, kRate, {}, stems, cancel, {}, RenderClock::steady());
        ASSERT_TRUE(outcome) << outcome.error();
        for (const char* stem : {"01 dry.wav", "02 wet.wav"}) {
            SCOPED_TRACE(stem);
            const RenderedFile alone = read_rendered(stems / stem);
            ASSERT_EQ(alone.frames, 4 * kFramesPerBeat);
            const float one = kClick * kClickCentre;
            EXPECT_EQ(sounding(alone), (std::vector<std::pair<std::uint64_t, float>>{
                                           {kFramesPerBeat, one}, {kFramesPerBeat + kLastClick, one}}));
        }

        // The bounce of the latent clip, raw at unity and centre, from beat
        // 0.5 to 4 (DPF's example drops what its first block brings).
        const fs::path bounced = folder_.path() / "bounce.wav";
        auto bounce = render_clips_raw_to_wav(p, {.track_id = "wet", .clip_ids = {"wet-clicks"}, .start_beat = 0.5,
                                                  .end_beat = 4.0},
                                              host_, {}, kRate, bounced, cancel);
        ASSERT_TRUE(bounce) << bounce.error();
        const RenderedFile raw = read_rendered(bounced);
        const std::uint64_t half = kFramesPerBeat / 2;
        ASSERT_EQ(raw.frames, 3 * kFramesPerBeat + half);
        EXPECT_EQ(sounding(raw),
                  (std::vector<std::pair<std::uint64_t, float>>{{half, kClick}, {half + kLastClick, kClick}}));
    }
}

// With a main thread, as the application has: a restart the plug-in asks
// for, and the values its processor reports to its controller, run there
// while the render waits for them.
class MixdownVst3MainThreadTest : public MixdownVst3Test {
protected:
    MixdownVst3MainThreadTest() { EXPECT_TRUE(host_.install_main_thread_executor(executor_)); }

    std::shared_ptr<daw::plugin_vst3::testing::ThreadExecutor> executor_ =
        std::make_shared<daw::plugin_vst3::testing::ThreadExecutor>();
};

// Gain reports no latency when it is set up and 16 from its first process
// call on, asking for the restart from the render thread, as JUCE plug-ins
// that set their latency while processing do.
class FirstProcessLatency {
public:
    FirstProcessLatency() {
        auto module = daw::plugin_vst3::process_module_cache()->load(daw::plugin_vst3::testing::test_bundle("Gain"));
        if (!module) return;
        void* handle = (*module)->library().handle();
        set_latency_ = reinterpret_cast<void (*)(std::int64_t)>(::dlsym(handle, "dtp_test_set_latency"));
        from_first_process_ =
            reinterpret_cast<void (*)(std::int64_t)>(::dlsym(handle, "dtp_test_latency_from_first_process"));
    }
    ~FirstProcessLatency() {
        if (set_latency_ != nullptr) set_latency_(-1);
        if (from_first_process_ != nullptr) from_first_process_(-1);
    }
    [[nodiscard]] bool ready() const { return set_latency_ != nullptr && from_first_process_ != nullptr; }
    // For the next render.
    void arm(std::int64_t latency) {
        set_latency_(0);
        from_first_process_(latency);
    }

private:
    void (*set_latency_)(std::int64_t) = nullptr;
    void (*from_first_process_)(std::int64_t) = nullptr;
};

TEST_F(MixdownVst3MainThreadTest, ALatencySetInTheFirstProcessCallMovesTheNotesEarlier) {
    project::Project p = synth_project();
    const std::uint64_t plain = render(p).first_sound();
    std::get<project::InstrumentTrack>(p.model.tracks[0]).effects.push_back(
        bundle_slot("gain", "Gain", DTP_GAIN_COMPONENT_CID));
    FirstProcessLatency gain;
    ASSERT_TRUE(gain.ready());
    gain.arm(16);
    const std::uint64_t compensated = render(p).first_sound();
    ASSERT_LT(plain, 4 * kFramesPerBeat);
    EXPECT_EQ(compensated + 16, plain);
}

// On an audio track the longer compensation delays the other track from the
// second block on: the frames that repeats are dropped, so its click stays
// on the frame of its beat and the file keeps its length.
TEST_F(MixdownVst3MainThreadTest, ALatencySetInTheFirstProcessCallKeepsTheFileOnTheRangesTimeline) {
    const project::Project p = click_tracks(folder_.path(), bundle_slot("gain", "Gain", DTP_GAIN_COMPONENT_CID));
    FirstProcessLatency gain;
    ASSERT_TRUE(gain.ready());
    gain.arm(16);
    const RenderedFile mix = render(p);
    ASSERT_EQ(mix.frames, 4 * kFramesPerBeat);
    // Gain, compensated for a latency it does not have, sounds 16 frames early.
    const float one = kClick * kClickCentre;
    EXPECT_EQ(sounding(mix), (std::vector<std::pair<std::uint64_t, float>>{{kFramesPerBeat - 16, one},
                                                                           {kFramesPerBeat, one},
                                                                           {kFramesPerBeat + kLastClick - 16, one},
                                                                           {kFramesPerBeat + kLastClick, one}}));
}

// d_latency's latency automated from its second to a quarter of a second at
// beat 0.5: its processor reports that to its controller, which asks for the
// restart, and the instrument's later note goes ahead by the new latency, so
// it sounds where it does without the effect (not 36000 frames early).
TEST_F(MixdownVst3MainThreadTest, AnAutomatedLatencyOfDLatencyIsFollowed) {
    ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({"d_latency.vst3"}));
    project::Project p = synth_project();
    auto& keys = std::get<project::InstrumentTrack>(p.model.tracks[0]);
    keys.clips[0].notes[0].start_beat = 3.0;
    keys.clips[0].notes[0].length_beats = 0.5;
    const std::uint64_t plain = render(p).first_sound();
    std::get<project::InstrumentTrack>(p.model.tracks[0]).effects.push_back(
        outside_slot("delay", "d_latency.vst3", "2046504473616C6374614C6400000000"));
    // 0.25 s of the parameter's 0 to 5 s.
    constexpr std::uint32_t kLatencySeconds = 1;
    project::AutomationClip lane{
        .id = "a",
        .target = {.track_id = "keys", .kind = "pluginParam", .plugin_instance_id = "delay", .param_id = kLatencySeconds},
        .start_beat = 0,
        .length_beats = 4,
        .points = {{0.0, 0.2, std::nullopt}, {0.5, 0.05, "hold"}}};
    p.model.arrangements[0].clips_by_track.push_back({.track_id = "keys", .automation_clips = {lane}});
    const std::uint64_t followed = render(p).first_sound();
    ASSERT_GT(plain, 3 * kFramesPerBeat - 1024);
    ASSERT_LT(plain, 4 * kFramesPerBeat);
    EXPECT_EQ(followed, plain);
}

} // namespace
} // namespace korvanel::mixdown
