// A take recorded back from the engine's own output on the shared JACK test
// server (skipped without one): the engine plays a click at a known timeline
// sample into a loopback card whose outputs are cabled to its inputs with the
// latencies the card states to JACK; the recording start captures the card's
// inputs through the device input ring into a take file, and the committed
// clip must put the click back on the sample it was played at. The latency
// figures come from the recording start's profile, never from this test.

#include "support/fake_playback_session.hpp"
#include "support/jack_engine.hpp"
#include "support/wav_left_channel.hpp"

#include "korvanel/engine_worker/capture_runtime_adapter.hpp"
#include "korvanel/engine_worker/mixer_input_factory_port.hpp"
#include "korvanel/engine_worker/recording_start.hpp"

#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/playback/playback_session_state.hpp"
#include "korvanel/playback/recording_commit.hpp"

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_loopback_card.hpp"
#include "daw/audio_jack/testing/jack_test_client.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/scheduler/testing/recording_midi_command_sink.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::JackLoopbackCard;
using daw::audio_jack::testing::unique_client_name;
using daw::engine::MasterCommand;
using testing::eventually;
using testing::read_left_channel;

constexpr std::uint32_t kRate = 48'000;

std::optional<std::size_t> first_sound(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) return i;
    }
    return std::nullopt;
}

daw::audio_graph::InputPortTable stereo_input(const std::string& port, const std::string& device) {
    const daw::core::InputPortId id{port};
    std::map<daw::core::InputPortId, daw::audio_graph::InputPortBinding> bindings;
    bindings.emplace(id, daw::audio_graph::InputPortBinding{{id, port, {daw::audio_graph::InputPortLayoutKind::Stereo, 0}},
                                                            daw::audio_device::AudioDeviceId{device},
                                                            daw::audio_graph::StereoInput{0, 1}});
    return daw::audio_graph::InputPortTable(std::move(bindings));
}

using korvanel::audio_engine::testing::master_to_main;

struct LoopbackTake {
    std::int64_t misplaced = 0; // where the click was heard on the timeline minus where it was played
    std::int64_t shift = 0;
    std::int64_t captured_at = 0;
    bool xrun = false; // a cycle overran while recording: a period may be lost
};

// One recording of the engine's click back through a loopback card; `out`
// stays empty when a step failed.
void record_loopback(const std::string& server, std::optional<LoopbackTake>& out) {
    auto backend = std::make_shared<daw::audio_jack::JackAudioBackend>(
        daw::audio_jack::JackBackendOptions{server, unique_client_name("loopback-engine")});
    auto period_probe = daw::audio_jack::testing::JackTestClient::open(unique_client_name("loopback-probe").c_str());
    ASSERT_TRUE(period_probe) << period_probe.error();
    const jack_nframes_t period = (*period_probe)->buffer_size();
    period_probe->reset();
    // A card as a driver states it: one period out, one period in.
    auto card = JackLoopbackCard::open(unique_client_name("loopback-card"), 2, period, period, server);
    ASSERT_TRUE(card) << card.error();
    const std::string card_name = (*card)->name();

    audio_engine::AudioEngineState audio;
    {
        const daw::audio_device::AudioDeviceId out{"name:v1:out:" + card_name};
        auto [routing, ports] = master_to_main();
        ::testing::internal::CaptureStderr();
        auto started = daw::engine::AudioEngine::start_with_backend_and_device_selection(
            backend, out, out, {kRate, period, 2}, {kRate, period, 2}, std::move(routing), std::move(ports));
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started) << started.error().display();
        audio.store_engine(std::move(*started));
    }
    audio.input_port_table()->store(stereo_input("in-1", "name:v1:in:" + card_name));
    auto hub = std::make_shared<audio_engine::GuardedInputRingHub>(daw::audio_graph::InputRingHub(backend, kRate));
    auto inputs = real_mixer_input_factory_port(std::make_shared<audio_engine::RealMixerInputSourceFactory>(hub));
    auto registry = std::make_shared<RecordingLatencyRegistry>();
    daw::testing::TemporaryFolder folder("loopback-take");
    CaptureRuntimeAdapter capture(folder.path());

    testing::RecordingEventSink events;
    auto log = std::make_shared<testing::SessionLog>();
    testing::FakePlaybackSession session(log, testing::FakeProject{{testing::FakeTrack{"vox", "in-1", true}}});
    daw::midi::Recorder recorder;
    bool dirty = false;
    Channel<Command> channel = make_channel<Command>();
    daw::scheduler::testing::RecordingMidiCommandSink midi_out;
    AutoInputSelection auto_input;
    SteadyInstant now{};
    MidiInputActivityEmitter activity{[&] { return now; }};
    MappingRouter router;
    PluginMusicalContextRegistry musical_contexts;
    DispatchContext context{events,   session,  recorder,   dirty,    channel.sender,   midi_out,     auto_input,
                            audio,    activity, router,     capture,  musical_contexts, inputs.get(), registry.get()};

    ::testing::internal::CaptureStderr();
    start_recording(Command::RecordingStart{0.0, std::nullopt, std::nullopt}, context);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(capture.running_workers(), 1u) << lines;

    // The click plays an eighth of a second into the timeline, once the transport runs.
    const std::uint64_t click_at = kRate / 8;
    const auto clock = audio.with_engine([](auto* engine) { return engine->clock(); });
    audio.with_engine([&](daw::engine::AudioEngine* engine) {
        const daw::engine::MetronomeClickList clicks = std::make_shared<const std::vector<daw::engine::MetronomeClick>>(
            std::vector{daw::engine::MetronomeClick{click_at, false}});
        ASSERT_TRUE(engine->send(MasterCommand::ConfigureMetronome{true, 4, 120.0f, false, clicks}));
        ASSERT_TRUE(engine->send(MasterCommand::TransportPlay{0}));
    });
    // Overruns from here on may cost the take a period; those of the graph
    // changes before (the input stream joining) cannot.
    ASSERT_TRUE(eventually([&] { return clock->position() > 0; }, 60s));
    const int xruns_before = (*card)->xruns();
    const std::uint64_t heard_by = click_at + daw::engine::Metronome::kClickFrames + (*card)->delay() + 4 * period;
    ASSERT_TRUE(eventually(
        [&] {
            capture.place_capture_starts(audio);
            return clock->position() > heard_by;
        },
        60s));
    const bool xrun = (*card)->xruns() != xruns_before;
    capture.stop(inputs.get(), audio);
    std::vector<RecordedTakeFile> takes;
    ASSERT_TRUE(eventually(
        [&] {
            capture.tick_wav_writer(folder.path());
            for (auto& take : capture.take_finished_takes()) takes.push_back(std::move(take));
            return !takes.empty();
        },
        60s));
    const RecordedTakeFile& take = takes.front();
    ASSERT_TRUE(take.captured_at_sample) << "the take's first frame was placed on the timeline";

    // The figures the recording start derived are the latencies JACK states for the engine's ports.
    const auto profile = registry->profile_for("vox");
    const std::vector<std::string> engine_inputs = (*card)->connections("capture_1");
    const std::vector<std::string> engine_outputs = (*card)->connections("playback_1");
    ASSERT_EQ(engine_inputs.size(), 1u);
    ASSERT_EQ(engine_outputs.size(), 1u);
    const auto input_latency = (*card)->latency_range(engine_inputs.front(), JackCaptureLatency);
    const auto output_latency = (*card)->latency_range(engine_outputs.front(), JackPlaybackLatency);
    ASSERT_TRUE(input_latency && output_latency);
    EXPECT_EQ(profile.input_latency, input_latency->max);
    EXPECT_EQ(profile.output_latency, output_latency->max);
    EXPECT_EQ(profile.plugin_delay, 0u);

    playback::PlaybackSessionState commit_session;
    commit_session.recording_latency = std::make_unique<audio_recording::RegistryRecordingLatencyProvider>(registry);
    const auto commit_context = commit_session.recording_commit_context("vox");
    const auto commit = playback::build_recorded_clip_commit(
        {take.track_id, take.path.generic_string(), take.start_beat, take.recording, take.captured_at_sample},
        commit_context, {});
    ASSERT_TRUE(commit);

    const std::vector<float> recorded = read_left_channel(folder.path() / take.path);
    const auto heard = first_sound(recorded);
    ASSERT_TRUE(heard) << "the click came back through the card";
    const auto played = first_sound(daw::engine::generate_click(kRate, 1000.0f, 0.4f));
    ASSERT_TRUE(played);
    const std::int64_t clip_start = static_cast<std::int64_t>(
        std::llround(commit_context.tempo_map.beats_to_seconds(commit->clip.start_beat) * kRate));
    const std::int64_t heard_on_timeline =
        clip_start + static_cast<std::int64_t>(*heard) - commit->clip.source_offset_samples;
    const std::int64_t played_on_timeline = static_cast<std::int64_t>(click_at + *played / 2);
    out = LoopbackTake{heard_on_timeline - played_on_timeline, commit->applied_shift_samples, *take.captured_at_sample,
                       xrun};
}

using RecordingLoopbackOnJack = testing::JackServerTest;

TEST_F(RecordingLoopbackOnJack, ATakeOfTheEnginesOwnOutputLandsOnTheSampleItWasPlayedAt) {
    std::optional<LoopbackTake> take;
    // A server overrun may cost a client a period; such a take is recorded again.
    for (int attempt = 0; attempt < 8 && (!take || take->xrun); ++attempt) {
        take.reset();
        record_loopback(server, take);
        ASSERT_TRUE(take);
    }
    ASSERT_FALSE(take->xrun) << "every attempt overran";
    EXPECT_EQ(take->misplaced, 0) << "shift " << take->shift << ", captured at " << take->captured_at;
}

} // namespace
} // namespace korvanel::engine_worker
