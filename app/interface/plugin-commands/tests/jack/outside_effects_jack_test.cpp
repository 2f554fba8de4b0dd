// The effects built outside the project from the public SDKs, loaded from the
// shared plug-in folder through the real loader, on audio tracks that play
// files written here, heard on the shared JACK test server by a recorder
// client downstream of the engine: AGain's gain through its gain parameter,
// its bypass and its state, ADelay in a chain with AGain, DPF's "Info" and
// "Meters" reporting through their output parameters, and inserts with
// latency (JUCE's and DPF's) compensated to the frame, also after a change.

#include "jack_engine.hpp"

#include "korvanel/audio_commands/clip_commands.hpp"
#include "korvanel/audio_engine/transport_mirror.hpp"
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"
#include "korvanel/plugin_runtime/plugin_target.hpp"

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "daw/core/plugin_slot_kind.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "korvanel/audio_clip/testing/held_job_executor.hpp"

#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include "daw/core/base64.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "outside_bundles.hpp"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <dlfcn.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using daw::engine::MasterCommand;
namespace vst3_testing = daw::plugin_vst3::testing;

constexpr int kRate = 48'000;
constexpr float kBpm = 120.0f; // a beat is half a second
// 750 Hz: a whole number of periods in every recording of a multiple of 64 frames.
constexpr int kTonePeriod = 64;
constexpr double kToneAmplitude = 0.5;

class NoClipErrors final : public audio_commands::ClipEventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        const std::scoped_lock lock(mutex_);
        ADD_FAILURE() << name << " " << payload;
    }

private:
    std::mutex mutex_;
};

class OutsideEffectsOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        DAW_REQUIRE_TEST_JACK_SERVER(server);
        ASSERT_TRUE(vst3_testing::outside_bundles_present({"again.vst3", "adelay.vst3"}));
        auto started = start_jack_engine(rig, server);
        ASSERT_TRUE(started) << started.error();
        recorder = std::move(*started);
    }
    void TearDown() override { (void)rig.engine_state.take_engine(); }

    // A stereo float WAV with `sample(frame)` on both channels, played on
    // `track` from the first beat with the track's pan at `pan`.
    void add_clip(const std::string& track, std::size_t frames, const std::function<double(std::size_t)>& sample,
                  float pan = 0.0f) {
        std::vector<double> interleaved(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) interleaved[2 * i] = interleaved[2 * i + 1] = sample(i);
        const std::string name = track + ".wav";
        daw::audio_graph::testing::write_float_with_sndfile(folder, name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kRate,
                                                           interleaved);
        audio_commands::RegisterAudioClipInput input;
        input.clip_id = track + "-clip";
        input.track_id = track;
        input.audio_file = {"absolute", folder.file(name).string(), std::nullopt};
        input.timeline = {0.0, static_cast<double>(frames) * kBpm / 60.0 / kRate, kBpm, {}};
        input.track_pan = pan;
        audio_commands::ClipRegisterServices services;
        services.commands = {std::shared_ptr<audio_engine::AudioEngineState>(std::shared_ptr<void>(), &rig.engine_state),
                             executor, &queues};
        services.meters = std::shared_ptr<daw::engine::MeterRegistry>(std::shared_ptr<void>(), &rig.meters);
        services.folders = {std::unexpected("no data folder"), std::unexpected("no cache folder"),
                            std::unexpected("no resource folder")};
        services.events = std::make_shared<NoClipErrors>();
        services.cache = &cache;
        audio_commands::register_audio_clip(std::move(input), services);
        executor->run_all();
    }
    void add_tone(const std::string& track, double seconds) {
        add_clip(track, static_cast<std::size_t>(seconds * kRate), [](std::size_t frame) {
            return kToneAmplitude * std::sin(2.0 * std::numbers::pi * double(frame % kTonePeriod) / kTonePeriod);
        });
    }
    void play_from_start() {
        ASSERT_EQ(audio_engine::dispatch_audio_mirror(playback::audio_intent::Play{.seconds = 0.0}, rig.engine_state),
                  std::nullopt);
    }
    // Plays from the start while recording `frames` frames, and runs `then`
    // once the transport has passed `position`.
    daw::audio_jack::testing::JackRecording play_recorded(std::size_t frames, std::uint64_t position,
                                                          const std::function<void()>& then) {
        EXPECT_EQ(audio_engine::dispatch_audio_mirror(playback::audio_intent::Stop{}, rig.engine_state), std::nullopt);
        recorder->arm(frames);
        play_from_start();
        while (rig.engine_state.position_samples() <= position) std::this_thread::sleep_for(1ms);
        then();
        auto recording = recorder->wait();
        EXPECT_TRUE(recording) << "the recording did not end";
        return recording ? std::move(*recording) : daw::audio_jack::testing::JackRecording{};
    }
    std::string insert(const std::string& track, const PluginIdentifier& plugin, const std::string& id,
                       std::optional<std::string> state = std::nullopt) {
        auto created = rig.create(
            {.track_id = track, .plugin_id = plugin_id_of(plugin), .slot = "insert", .state_base64 = state, .instance_id = id});
        EXPECT_TRUE(created) << created.error();
        return id;
    }
    // What automation sends: the parameter named `name` of the instance to `value`.
    void set_parameter(const std::string& instance, std::string_view name, float value) {
        const auto entry = rig.params.find(source_of(instance));
        ASSERT_NE(entry, nullptr) << instance;
        const auto param = std::ranges::find(entry->params, name, &daw::plugin_api::PluginParamMeta::name);
        ASSERT_NE(param, entry->params.end()) << name;
        const auto target = plugin_runtime::resolve_plugin_target(rig.instance_map, source_of(instance), instance);
        ASSERT_TRUE(target) << target.error();
        ASSERT_TRUE(rig.engine_state.send(MasterCommand::SetPluginParameter{
            daw::core::PluginSlotKind::effect(target->index), param->id, value, 0, target->source_id}));
    }

    // The level of both outputs against the tone on a centred track, in dB, a
    // moment after the last change reached the audio thread. The loaded dummy
    // server often reports overruns; a level that is off in a recording with
    // one is measured again.
    void expect_tone_at(double expected_db, const char* what) {
        constexpr std::size_t kFrames = 48 * kTonePeriod;
        const double centred = kToneAmplitude / std::numbers::sqrt2 * std::cos(std::numbers::pi / 4);
        const auto db = [&](const std::vector<float>& channel) {
            double sum = 0.0;
            for (const float v : channel) sum += double(v) * double(v);
            return 20.0 * std::log10(std::sqrt(sum / double(channel.size())) / centred);
        };
        std::this_thread::sleep_for(60ms);
        double left = 0.0;
        double right = 0.0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const auto recording = recorder->record(kFrames);
            ASSERT_TRUE(recording) << what;
            left = db(recording->channels[0]);
            right = db(recording->channels[1]);
            const bool right_level = std::abs(left - expected_db) < 0.005 && std::abs(right - expected_db) < 0.005;
            if (right_level || recording->xruns == 0) break;
        }
        EXPECT_NEAR(left, expected_db, 0.005) << what;
        EXPECT_NEAR(right, expected_db, 0.005) << what;
        std::printf("[ figures  ] %s: %.3f dB, %.3f dB\n", what, left, right);
    }

    InstanceCommandRig rig{true, false};
    std::unique_ptr<daw::audio_jack::testing::JackRecorder> recorder;
    daw::audio_graph::testing::TempFolder folder;
    std::shared_ptr<audio_clip::testing::HeldJobExecutor> executor = std::make_shared<audio_clip::testing::HeldJobExecutor>();
    audio_clip::ClipRegisterQueues queues;
    audio_files::PcmCache cache;
};

TEST_F(OutsideEffectsOnJack, AGainSetsItsGainBypassesAndRestoresItsState) {
    add_tone("vox", 30.0);
    insert("vox", vst3_testing::again_class(), "gain");
    play_from_start();

    const struct {
        float normalized;
        double db;
        const char* what;
    } gains[] = {{1.0f, 0.0, "gain 1.0"}, {0.5f, -6.0206, "gain 0.5"}, {0.1f, -20.0, "gain 0.1"}};
    for (const auto& gain : gains) {
        set_parameter("gain", "Gain", gain.normalized);
        expect_tone_at(gain.db, gain.what);
    }

    ASSERT_TRUE(plugin_instance_set_bypass(rig.bypass_services(), "gain", std::nullopt, true));
    expect_tone_at(0.0, "bypassed at gain 0.1");
    ASSERT_TRUE(plugin_instance_set_bypass(rig.bypass_services(), "gain", std::nullopt, false));
    expect_tone_at(-20.0, "enabled again");

    // The state at gain 0.1, read back into the live instance and into a new one.
    const auto saved = plugin_instance_get_state(rig.state_services(), "gain");
    ASSERT_TRUE(saved) << saved.error();
    set_parameter("gain", "Gain", 1.0f);
    expect_tone_at(0.0, "before the state is set");
    ASSERT_TRUE(plugin_instance_set_state(rig.state_services(), "gain", *saved));
    expect_tone_at(-20.0, "state set");
    ASSERT_TRUE(plugin_instance_remove(rig.remove_services(), "gain"));
    expect_tone_at(0.0, "removed");
    insert("vox", vst3_testing::again_class(), "restored", *saved);
    expect_tone_at(-20.0, "created from the state");
}

// An impulse on a track panned hard right, heard against the same impulse on
// a track panned hard left. ADelay's echo comes exactly its "Delay" (in
// seconds) later and nothing else; with AGain before ADelay, a gain dropped to
// zero once the impulse has passed leaves the echo, with AGain after ADelay
// it silences the echo still in the delay line.
TEST_F(OutsideEffectsOnJack, ADelayEchoesWhereItsDelaySaysAndTheChainOrderDecidesWhatAGainReaches) {
    constexpr std::size_t kImpulseAt = 12'000;
    constexpr std::size_t kDelayFrames = kRate / 2;
    const auto impulse = [](std::size_t frame) { return frame == kImpulseAt ? 0.5 : 0.0; };
    add_clip("dry", 2 * kRate, impulse, -1.0f);
    add_clip("wet", 2 * kRate, impulse, 1.0f);
    insert("wet", vst3_testing::again_class(), "gain");
    insert("wet", vst3_testing::adelay_class(), "delay");
    set_parameter("delay", "Delay", 0.5f);

    const struct {
        const char* order;
        std::vector<std::string> chain;
        float echo;
    } runs[] = {{"AGain, then ADelay", {"gain", "delay"}, 0.5f}, {"ADelay, then AGain", {"delay", "gain"}, 0.0f}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.order);
        ASSERT_TRUE(plugin_instance_reorder(rig.reorder_services(), "wet", std::nullopt, run.chain));
        set_parameter("gain", "Gain", 1.0f);
        // The samples heard on one side, with where they are.
        const auto heard = [](const std::vector<float>& channel) {
            std::vector<std::pair<std::size_t, float>> samples;
            for (std::size_t i = 0; i < channel.size(); ++i) {
                if (std::abs(channel[i]) > 1e-4f) samples.emplace_back(i, channel[i]);
            }
            return samples;
        };
        const auto is = [](const std::pair<std::size_t, float>& sample, std::size_t at, float value) {
            return sample.first == at && std::abs(sample.second - value) < 1e-6f;
        };
        const auto fault = [&](const daw::audio_jack::testing::JackRecording& recording) -> std::optional<std::string> {
            const auto dry = heard(recording.channels[0]);
            const auto wet = heard(recording.channels[1]);
            if (dry.size() != 1 || std::abs(dry[0].second - 0.5f) > 1e-6f) {
                return "dry side " + ::testing::PrintToString(dry);
            }
            const bool right = run.echo == 0.0f ? wet.empty()
                                                : wet.size() == 1 && is(wet[0], dry[0].first + kDelayFrames, run.echo);
            if (right) return std::nullopt;
            return "wet side " + ::testing::PrintToString(wet) + " against the dry impulse at " +
                   std::to_string(dry[0].first);
        };
        std::optional<std::string> found;
        for (int attempt = 0; attempt < 4; ++attempt) {
            // The gain drops past the impulse, well before its echo.
            const auto recording =
                play_recorded(2 * kRate, kImpulseAt + kRate / 10, [&] { set_parameter("gain", "Gain", 0.0f); });
            found = fault(recording);
            if (!found) break;
            ASSERT_GT(recording.xruns, 0) << *found;
            set_parameter("gain", "Gain", 1.0f);
        }
        EXPECT_FALSE(found) << "in every attempt with server overruns: " << *found;
    }
}

// A click on a track panned hard left and the same click on a track panned
// hard right through an insert with latency: the frames where each side
// sounds. The loaded dummy server may overrun; a recording with overruns
// whose sides differ is taken again.
class LatentInsertsOnJack : public OutsideEffectsOnJack {
protected:
    static constexpr std::size_t kClickAt = 12'000;

    void SetUp() override {
        OutsideEffectsOnJack::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(vst3_testing::outside_bundles_present({"LatJuce.vst3", "d_latency.vst3"}));
        const auto click = [](std::size_t frame) { return frame == kClickAt ? 0.5 : 0.0; };
        add_clip("dry", 3 * kRate, click, -1.0f);
        add_clip("wet", 3 * kRate, click, 1.0f);
    }

    // Frames from the dry click to the wet one (negative: the wet is early).
    std::optional<long> wet_after_dry(std::string& seen) {
        const auto first = [](const std::vector<float>& channel) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < channel.size(); ++i) {
                if (std::abs(channel[i]) > 1e-4f) return i;
            }
            return std::nullopt;
        };
        for (int attempt = 0; attempt < 4; ++attempt) {
            const auto recording = play_recorded(3 * kRate, 0, [] {});
            const auto dry = first(recording.channels[0]);
            const auto wet = first(recording.channels[1]);
            seen = "dry " + (dry ? std::to_string(*dry) : "none") + ", wet " + (wet ? std::to_string(*wet) : "none");
            if (dry && wet && (recording.xruns == 0 || *dry == *wet)) return long(*wet) - long(*dry);
        }
        return std::nullopt;
    }

    // What the latency follower does once the main thread has restarted an
    // instance that reported a new latency: waits at most 2 s for the report.
    void follow_reported_latencies() {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!rig.latencies.has_reported_changes() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(plugin_runtime::follow_reported_latencies(
            rig.latencies, rig.instance_map, rig.worker,
            [this](MasterCommand command) { return audio_engine::send_whole(rig.engine_state, std::move(command)); }));
    }
};

TEST_F(LatentInsertsOnJack, TheClickThroughAnInsertMeetsTheDryClickOnTheSameFrame) {
    // LatJuce reports 480 from its activation; DPF's Latency a second at the
    // rate it was set up with, or what its restored "latency" parameter says.
    using namespace std::string_literals;
    const std::string half_second = "__dpf_parameters_begin__\0latency\0"
                                    "0.5"
                                    "\0__dpf_parameters_end__\0\xfe\0"s;
    const auto dpf = vst3_testing::outside_class("d_latency.vst3", "2046504473616C6374614C6400000000");
    const struct {
        const char* name;
        PluginIdentifier plugin;
        std::optional<std::string> state;
    } inserts[] = {
        {"LatJuce", vst3_testing::outside_class("LatJuce.vst3", "ABCDEF019182FAEB467874724C744A63"), std::nullopt},
        {"d_latency", dpf, std::nullopt},
        {"d_latency-half", dpf,
         daw::core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(half_second.data()), half_second.size()))},
    };
    for (const auto& [name, plugin, state] : inserts) {
        SCOPED_TRACE(name);
        insert("wet", plugin, name, state);
        std::string seen;
        EXPECT_EQ(wet_after_dry(seen), 0) << seen;
        ASSERT_TRUE(plugin_instance_remove(rig.remove_services(), name));
    }

    // A new state on the live instance changes DPF's latency without the
    // plug-in saying so; the host asks after the state and the plan follows.
    insert("wet", dpf, "d_latency-live");
    const auto& half = inserts[2].state;
    ASSERT_TRUE(plugin_instance_set_state(rig.state_services(), "d_latency-live", *half));
    follow_reported_latencies();
    std::string seen;
    EXPECT_EQ(wet_after_dry(seen), 0) << seen;
    ASSERT_TRUE(plugin_instance_remove(rig.remove_services(), "d_latency-live"));
}

// d_latency's latency automated while it runs: its processor tells its
// controller through a read-only output parameter (the same value each
// time), the controller asks for the restart from the main thread, inside
// its own setParamNormalized, and the plan follows the latency read then.
TEST_F(LatentInsertsOnJack, AnAutomatedLatencyOfDLatencyMovesTheCompensation) {
    const auto dpf = vst3_testing::outside_class("d_latency.vst3", "2046504473616C6374614C6400000000");
    const std::string id = insert("wet", dpf, "d_latency-automated");
    std::string seen;
    EXPECT_EQ(wet_after_dry(seen), 0) << seen;

    // 0.25 s of the parameter's 0 to 5 s (its id follows DPF's own readout, also named "Latency").
    constexpr std::uint32_t kLatencySeconds = 1;
    const auto target = plugin_runtime::resolve_plugin_target(rig.instance_map, source_of(id), id);
    ASSERT_TRUE(target) << target.error();
    ASSERT_TRUE(rig.engine_state.send(MasterCommand::SetPluginParameter{
        daw::core::PluginSlotKind::effect(target->index), kLatencySeconds, 0.05f, 0, target->source_id}));
    // The parameter throttle's passes tell the controller what the processor reported.
    plugin_runtime::testing::RecordingEventSink sink;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!rig.latencies.has_reported_changes() && std::chrono::steady_clock::now() < deadline) {
        plugin_runtime::poll_param_changes_once(rig.params, sink);
        std::this_thread::sleep_for(10ms);
    }
    follow_reported_latencies();
    EXPECT_EQ(wet_after_dry(seen), 0) << seen;
    ASSERT_TRUE(plugin_instance_remove(rig.remove_services(), id));
}

// The test Gain reports a latency it does not apply, so the wet click comes
// as early as the reported latency; when the plug-in reports a new one and
// asks for a restart, the running plan follows it.
TEST_F(LatentInsertsOnJack, ALatencyChangeReportedWhilePlayingMovesTheCompensation) {
    auto module = daw::plugin_vst3::process_module_cache()->load(vst3_testing::test_bundle("Gain"));
    ASSERT_TRUE(module);
    const auto set_latency =
        reinterpret_cast<void (*)(std::int64_t)>(::dlsym((*module)->library().handle(), "dtp_test_set_latency"));
    ASSERT_NE(set_latency, nullptr);
    insert("wet", vst3_testing::gain_class(), "gain");
    std::string seen;
    EXPECT_EQ(wet_after_dry(seen), -16) << seen;

    set_latency(2000);
    const auto restart = vst3_testing::edit_hooks("Gain").restart_component;
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, daw::plugin_vst3::abi::kLatencyChanged), 0);
    follow_reported_latencies();
    set_latency(-1);
    EXPECT_EQ(wet_after_dry(seen), -2000) << seen;
}

// Read-only displays and meters learn what they show from output parameters:
// "Info" the running sample rate and transport, "Meters" the level that
// passes. What they report reaches the store and "plugin:param-changed".
TEST_F(OutsideEffectsOnJack, DpfInfoAndMetersReportThroughTheirOutputParameters) {
    ASSERT_TRUE(vst3_testing::outside_bundles_present({"d_info.vst3", "d_meters.vst3"}));
    add_tone("vox", 30.0);
    insert("vox", vst3_testing::outside_class("d_info.vst3", "2046504473616C636F664E6472747344"), "info");
    insert("vox", vst3_testing::outside_class("d_meters.vst3", "2046504473616C6372744D6472747344"), "meters");
    play_from_start();
    while (rig.engine_state.position_samples() < kRate / 4) std::this_thread::sleep_for(1ms);

    plugin_runtime::testing::RecordingEventSink sink;
    plugin_runtime::poll_param_changes_once(rig.params, sink);
    std::map<std::string, std::map<std::uint32_t, float>> reported;
    for (const auto& event : sink.take()) {
        if (const auto* changed = std::get_if<korvanel::engine_event::PluginEvent::ParamChanged>(&event.value)) {
            for (const auto& item : changed->payload.params) {
                reported[changed->payload.instance_id][item.param_id] = item.normalized_value;
            }
        }
    }
    // Info: the framework's sample-rate readout (0..384000 Hz), its own
    // buffer size and playing flag.
    ASSERT_TRUE(reported.contains("info"));
    EXPECT_FLOAT_EQ(reported["info"][1], 48000.0f / 384000.0f);
    EXPECT_GT(reported["info"][2], 0.0f);
    EXPECT_FLOAT_EQ(reported["info"][4], 1.0f);
    // Meters: the tone's peak on both sides (inserts come before the pan).
    ASSERT_TRUE(reported.contains("meters"));
    EXPECT_NEAR(reported["meters"][3], kToneAmplitude, 0.02);
    EXPECT_NEAR(reported["meters"][4], kToneAmplitude, 0.02);
}

} // namespace
} // namespace korvanel::ui::plugin_commands
