// What the export of tracks that take another track's output holds against
// what the live engine plays on the shared JACK test server (skipped without
// one): the live side built by the clip, track input and mixer command bodies
// the user interface calls, heard by a recorder client downstream of the
// engine's ports; the export rendered off line from the project that
// describes the same mix. Constant clips make the levels comparable wherever
// the recording starts. Also what the engine plays once the upstream track's
// clip is taken away while it plays, and that a track no strip command has
// touched plays as its export from the start.

#include "mixdown_rig.hpp"

#include "korvanel/audio_commands/clip_commands.hpp"
#include "korvanel/audio_commands/track_input_commands.hpp"
#include "korvanel/audio_commands/track_mixer_commands.hpp"
#include "korvanel/audio_clip/testing/held_job_executor.hpp"
#include "korvanel/audio_engine/testing/jack_engine_start.hpp"
#include "korvanel/audio_engine/transport_mirror.hpp"

#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace korvanel::mixdown_commands {
namespace {

using namespace mixdown::testing;
using daw::audio_jack::testing::JackRecorder;
using daw::audio_jack::testing::unique_client_name;
using daw::engine::MasterCommand;

constexpr double kBeats = 8.0; // four seconds, longer than everything the test listens to

class NoClipEvents final : public audio_commands::ClipEventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        ADD_FAILURE() << name << " " << payload;
    }
};

// What a case puts on track "b", which takes the output of track "a".
struct Mix {
    const char* name;
    bool own_clip;
    bool insert;
    bool untouched = false; // no strip command for "a" or "b": they play from the strips they start with
};

void PrintTo(const Mix& mix, std::ostream* out) { *out << mix.name; }

class TrackInputOnJack : public ::testing::Test {
protected:
    fs::path constant(const std::string& name, float value) {
        return constant_clip(folder_.path() / name, static_cast<std::uint64_t>(kBeats) * kFramesPerBeat, value);
    }

    // "a" plays 0.5; "b" takes its output and, as the mix says, plays 0.25 and doubles through an insert.
    project::Project project(const Mix& mix) {
        project::Project p = empty_project();
        p.model.tracks.push_back(audio_track("a", {mixdown::testing::audio_clip("ca", 0, kBeats, constant("a.wav", 0.5f))}));
        project::AudioTrack b = audio_track("b", {});
        if (mix.own_clip) b.clips.push_back(mixdown::testing::audio_clip("cb", 0, kBeats, constant("b.wav", 0.25f)));
        if (mix.insert) b.effects.push_back(plugin_slot("double", "/double.vst3"));
        b.mixer_input = project::MixerOutputInput{project::MixerOutputKind::Track, "a"};
        p.model.tracks.push_back(b);
        return p;
    }

    audio_commands::ClipCommandServices clip_services() const { return {state_, executor_}; }

    // Starts the engine on `server` playing the project's mix; the recorder hears its ports.
    std::unique_ptr<JackRecorder> play_live(const std::string& server, const project::Project& p,
                                            bool untouched = false) {
        const std::string client = unique_client_name("engine");
        auto started = audio_engine::testing::start_on_jack(*state_, server, client);
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (!started) return nullptr;
        auto recorder = JackRecorder::open(unique_client_name("recorder"), {client + ":out_1", client + ":out_2"}, server);
        EXPECT_TRUE(recorder) << (recorder ? "" : recorder.error());
        if (!recorder) return nullptr;

        // The clips, as the user interface registers them.
        audio_commands::ClipRegisterServices services;
        services.commands = clip_services();
        services.meters = meters_;
        services.folders = {std::unexpected("no data folder"), std::unexpected("no cache folder"),
                            std::unexpected("no resource folder")};
        services.events = std::make_shared<NoClipEvents>();
        for (const project::Track& track : p.model.tracks) {
            const auto& audio = std::get<project::AudioTrack>(track);
            for (const project::AudioClip& clip : audio.clips) {
                audio_commands::RegisterAudioClipInput input;
                input.clip_id = clip.id;
                input.track_id = audio.id;
                input.audio_file = clip.audio_file;
                input.timeline = {clip.start_beat, clip.length_beats, 120.0f, {}};
                audio_commands::register_audio_clip(std::move(input), services);
            }
        }
        executor_->run_all();
        // Then the input, the insert and the strip of the track that takes it.
        const project::AudioTrack& b = std::get<project::AudioTrack>(p.model.tracks[1]);
        EXPECT_TRUE(audio_commands::set_track_input(*state_, *meters_, plugins_, factory_,
                                                    {"b", *b.mixer_input, std::nullopt, std::nullopt}));
        if (!b.effects.empty()) {
            auto gain = FakePlugin::make({.name = "Gain", .process = FakePlugin::gain(2.0f)});
            EXPECT_TRUE(gain->activate(kRate, 1024));
            EXPECT_TRUE(state_->send(MasterCommand::AppendPluginSlot{
                0, true, daw::engine::track_input_source_id("b"), std::move(gain)}));
        }
        for (const char* track : {"a", "b"}) {
            if (untouched) break;
            EXPECT_TRUE(audio_commands::set_track_gain(*state_, plugins_, track, 0.0f));
            EXPECT_TRUE(audio_commands::set_track_pan(*state_, plugins_, track, 0.0f));
        }
        EXPECT_EQ(audio_engine::dispatch_audio_mirror(playback::audio_intent::Play{.seconds = 0.0}, *state_),
                  std::nullopt);
        return std::move(*recorder);
    }

    // The left channel of a quarter second heard once what was sent has settled.
    static std::vector<float> heard(JackRecorder& recorder) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto recording = recorder.record(kRate / 4);
        EXPECT_TRUE(recording);
        return recording ? recording->channels[0] : std::vector<float>{};
    }

    // The left channel once the live engine plays the project's mix.
    float live_level(const std::string& server, const project::Project& p, bool untouched) {
        const std::unique_ptr<JackRecorder> recorder = play_live(server, p, untouched);
        const std::vector<float> left = recorder ? heard(*recorder) : std::vector<float>{};
        (void)state_->take_engine();
        return left.empty() ? 0.0f : left[left.size() / 2];
    }

    float exported_level(const project::Project& p) {
        FakePluginHost host;
        host.add_gain("/double.vst3", 2.0f);
        const fs::path out = folder_.path() / "mix.wav";
        auto rendered = Render{p, host}.into(out);
        EXPECT_TRUE(rendered) << (rendered ? "" : rendered.error());
        return read_rendered(out).left(2 * kFramesPerBeat);
    }

    daw::testing::TemporaryFolder folder_{"track-input-export"};
    std::shared_ptr<audio_engine::AudioEngineState> state_ = std::make_shared<audio_engine::AudioEngineState>();
    std::shared_ptr<audio_clip::testing::HeldJobExecutor> executor_ = std::make_shared<audio_clip::testing::HeldJobExecutor>();
    std::shared_ptr<daw::engine::MeterRegistry> meters_ = std::make_shared<daw::engine::MeterRegistry>();
    plugin_runtime::PluginInstanceMap plugins_;
    audio_engine::RealMixerInputSourceFactory factory_{std::make_shared<audio_engine::GuardedInputRingHub>(
        daw::audio_graph::InputRingHub(nullptr, kRate))};
};

class TrackInputExportOnJack : public TrackInputOnJack, public ::testing::WithParamInterface<Mix> {};

TEST_P(TrackInputExportOnJack, TheExportHoldsWhatTheEnginePlays) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    const project::Project p = project(GetParam());
    const float live = live_level(server, p, GetParam().untouched);
    const float exported = exported_level(p);
    // "a" alone would be 0.5 at the centre's -3 dB: the input is heard on both sides.
    EXPECT_GT(live, 0.5f);
    EXPECT_NEAR(exported, live, 1e-5f);
}

// While "b" listens to "a", "a"'s only clip is unregistered: from then on "b"
// hears silence, not "a"'s last block over and over.
TEST_F(TrackInputOnJack, WhenTheUpstreamClipGoesTheListenerFallsSilent) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    const std::unique_ptr<JackRecorder> recorder = play_live(server, project({"input", false, false}));
    ASSERT_TRUE(recorder);
    const std::vector<float> before = heard(*recorder);
    ASSERT_FALSE(before.empty());
    EXPECT_GT(before[before.size() / 2], 0.5f) << "\"a\" and \"b\" sound";

    audio_commands::unregister_audio_clip("ca", clip_services());
    executor_->run_all();
    const std::vector<float> after = heard(*recorder);
    (void)state_->take_engine();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(*std::max_element(after.begin(), after.end()), 0.0f);
    EXPECT_EQ(*std::min_element(after.begin(), after.end()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Mixes, TrackInputExportOnJack,
                         ::testing::Values(Mix{"input", false, false}, Mix{"input_and_clip", true, false},
                                           Mix{"input_through_insert", false, true},
                                           Mix{"input_and_clip_through_insert", true, true},
                                           Mix{"untouched_input", false, false, true},
                                           Mix{"untouched_input_through_insert", false, true, true}),
                         [](const ::testing::TestParamInfo<Mix>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvanel::mixdown_commands
