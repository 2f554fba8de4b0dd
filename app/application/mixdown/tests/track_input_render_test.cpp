// Tracks that take another track's or a return's output, rendered off line as
// the live engine wires them: in the mixdown, with and without clips of their
// own and inserts, in a stem, and left out of a bounce of clips.
#include "mixdown_rig.hpp"

#include "korvanel/mixdown/clip_bounce_render.hpp"
#include "korvanel/mixdown/stems_render.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvanel::mixdown {
namespace {

using namespace testing;

constexpr float kCentred = 0.70710677f; // the track pan law at the centre

project::MixerInput output_of(const std::string& track_id) {
    return project::MixerOutputInput{project::MixerOutputKind::Track, track_id};
}

class TrackInputRenderTest : public ::testing::Test {
public:
    fs::path constant(const std::string& name, float value) {
        return constant_clip(folder_.path() / name, 2 * kFramesPerBeat, value);
    }
    // Track "a" plays 0.5 for two beats; track "b" takes its output.
    project::Project fed() {
        project::Project p = empty_project();
        p.model.tracks.push_back(audio_track("a", {audio_clip("ca", 0, 2, constant("a.wav", 0.5f))}));
        project::AudioTrack b = audio_track("b", {});
        b.mixer_input = output_of("a");
        p.model.tracks.push_back(b);
        return p;
    }
    project::AudioTrack& track(project::Project& p, std::size_t index) {
        return std::get<project::AudioTrack>(p.model.tracks.at(index));
    }
    RenderedFile render(const project::Project& p) {
        const fs::path out = folder_.path() / ("mix-" + std::to_string(renders_++) + ".wav");
        auto outcome = Render{p, host_}.into(out);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
        return read_rendered(out);
    }
    // The left sample in the middle of the rendered beats, where every input has settled.
    static float level(const RenderedFile& file) { return file.left(kFramesPerBeat); }

    daw::testing::TemporaryFolder folder_{"track-input-render"};
    FakePluginHost host_;
    int renders_ = 0;
};

// The two tracks sound as they do live: the input hears the upstream track's
// bus before its fader, mute and pan, and goes on through its own bus.
TEST_F(TrackInputRenderTest, AnInputFedTrackSoundsInTheMixdown) {
    host_.add_gain("/double.vst3", 2.0f);
    const float a = 0.5f * kCentred;
    struct Case {
        const char* name;
        std::function<void(TrackInputRenderTest&, project::Project&)> change;
        float expected;
    };
    const Case cases[] = {
        {"alone on its input", [](auto&, project::Project&) {}, a + a},
        {"with a clip of its own",
         [](auto& t, project::Project& p) {
             t.track(p, 1).clips.push_back(audio_clip("cb", 0, 2, t.constant("b.wav", 0.25f)));
         },
         a + 0.75f * kCentred},
        {"with an insert", [](auto& t, project::Project& p) { t.track(p, 1).effects.push_back(plugin_slot("fx", "/double.vst3")); },
         a + 2 * a},
        {"with a clip and an insert",
         [](auto& t, project::Project& p) {
             t.track(p, 1).clips.push_back(audio_clip("cb", 0, 2, t.constant("b.wav", 0.25f)));
             t.track(p, 1).effects.push_back(plugin_slot("fx", "/double.vst3"));
         },
         a + 1.5f * kCentred},
        {"an upstream insert feeds it too",
         [](auto& t, project::Project& p) { t.track(p, 0).effects.push_back(plugin_slot("fx", "/double.vst3")); },
         2 * a + 2 * a},
        {"a muted upstream still feeds it", [](auto& t, project::Project& p) { t.track(p, 0).mute = true; }, a},
        {"at -6 dB", [](auto& t, project::Project& p) { t.track(p, 1).gain_db = -6.0F; }, a + 0.501187f * a},
        {"upstream after it in the track list",
         [](auto&, project::Project& p) { std::swap(p.model.tracks[0], p.model.tracks[1]); }, a + a},
        {"through a chain of two inputs",
         [](auto&, project::Project& p) {
             project::AudioTrack c = audio_track("c", {});
             c.mixer_input = output_of("b");
             p.model.tracks.push_back(c);
         },
         a + a + a},
        {"taking its own output takes nothing",
         [](auto& t, project::Project& p) { t.track(p, 1).mixer_input = output_of("b"); }, a},
        // "a" takes "b" first, in track order; "b" then cannot take "a", so
        // neither hears the other and nothing feeds back.
        {"an input closing a loop takes nothing",
         [](auto& t, project::Project& p) { t.track(p, 0).mixer_input = output_of("b"); }, a},
        {"an interface input records nothing here",
         [](auto& t, project::Project& p) { t.track(p, 1).mixer_input = project::InputPortInput{"in 1"}; }, a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project::Project p = fed();
        c.change(*this, p);
        const RenderedFile out = render(p);
        ASSERT_EQ(out.frames, 2 * kFramesPerBeat);
        EXPECT_NEAR(level(out), c.expected, 1e-4f);
        EXPECT_NEAR(out.right(kFramesPerBeat), c.expected, 1e-4f);
        EXPECT_NEAR(out.left(100), c.expected, 1e-4f) << "the input hears the block it is rendered in";
    }
}

// An instrument's output feeds the input from the instrument itself.
TEST_F(TrackInputRenderTest, AnInstrumentTracksOutputFeedsAnInput) {
    host_.add("/drone.vst3", [] {
        return FakePlugin::make({.name = "Drone", .process = [](daw::plugin_api::PluginProcessBlock& block) {
                                     for (float& sample : block.audio_output().samples()) sample = 0.5f;
                                     return std::expected<void, daw::plugin_api::PluginProcessError>{};
                                 }});
    });
    project::Project p = fed();
    project::InstrumentTrack drone;
    drone.id = "a";
    drone.name = "Drone";
    drone.instrument = plugin_slot("drone", "/drone.vst3");
    drone.clips.push_back({.id = "phrase", .start_beat = 0.0, .length_beats = 2.0});
    p.model.tracks[0] = drone;
    EXPECT_NEAR(level(render(p)), 2 * 0.5f * kCentred, 1e-4f);
}

// A stem of the input-fed track holds what the input hears and nothing of the
// upstream track's own output; with the upstream's stem the stems add up to the mix.
TEST_F(TrackInputRenderTest, AStemHoldsWhatItsInputHears) {
    project::Project p = fed();
    track(p, 1).clips.push_back(audio_clip("cb", 0, 2, constant("b.wav", 0.25f)));
    std::atomic<bool> cancel{false};
    auto written = render_stems_to_wavs(p, host_, {}, kRate, {}, folder_.path() / "stems", cancel, {});
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->stems.size(), 2u);
    const RenderedFile a = read_rendered(folder_.path() / "stems" / written->stems[0].file_name);
    const RenderedFile b = read_rendered(folder_.path() / "stems" / written->stems[1].file_name);
    EXPECT_NEAR(level(a), 0.5f * kCentred, 1e-4f);
    EXPECT_NEAR(level(b), 0.75f * kCentred, 1e-4f);
    EXPECT_NEAR(level(a) + level(b), level(render(p)), 1e-4f);
}

// A bounce renders the chosen clips: the input plays no part in it.
TEST_F(TrackInputRenderTest, ABounceOfAnInputFedTrackHoldsOnlyItsClips) {
    project::Project p = fed();
    track(p, 1).clips.push_back(audio_clip("cb", 0, 2, constant("b.wav", 0.25f)));
    std::atomic<bool> cancel{false};
    const fs::path out = folder_.path() / "bounce.wav";
    auto bounced = render_clips_raw_to_wav(p, {"b", {"cb"}, 0.0, 2.0, 0.0, 0.0}, host_, {}, kRate, out, cancel);
    ASSERT_TRUE(bounced) << bounced.error();
    EXPECT_NEAR(level(read_rendered(out)), 0.25f, 1e-4f);
}

} // namespace
} // namespace korvanel::mixdown
