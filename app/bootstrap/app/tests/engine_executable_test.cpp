// The real `korvanel` with its audio engine: the README's "Driving it" on the
// JACK and PulseAudio test servers (ALSA through its PulseAudio plug-in),
// listened to where the device output goes and its exported mixdown read back
// by soxi, and with no audio server it can reach; driven with the real
// `korvanel-ctl`.

#include "ctl_calls.hpp"
#include "executable_sandbox.hpp"
#include "readme_steps.hpp"
#include "spawned_process.hpp"

#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/audio_rtaudio/testing/monitor_recording.hpp"
#include "daw/audio_rtaudio/testing/pulse_test_server.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/testing/signal_measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::ctl_answer;
using testing::with_executable;
using testing::with_option;
using testing::with_variable;
namespace json = daw::core::json;

using korvanel::bootstrap::testing::kReady;

bool wait_for_thread(const SpawnedProcess& process, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!process.has_thread_named(name)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The engine worker, the meter emitter, the panic monitor and the device
// subscriber (its listener, or its polling thread when the host has none).
void expect_engine_threads(const SpawnedProcess& korvanel) {
    for (const char* name : {"daw-engine", "korvanel-meter-emit", "korvanel-panic-monitor"}) {
        EXPECT_TRUE(wait_for_thread(korvanel, name)) << name;
    }
    EXPECT_TRUE(korvanel.has_thread_named("device-event-bridge") ||
                korvanel.has_thread_named("device-event-subscriber-polling"));
}

// The back ends the README's "Driving it" plays on, each on its test server.
struct BackEnd {
    const char* name;           // KORVANEL_AUDIO_BACKEND
    const char* device;         // the first output it lists
    std::uint32_t start_buffer; // the buffer of the engine started at launch
};

void PrintTo(const BackEnd& back_end, std::ostream* out) { *out << back_end.name; }

// What reaches the device's first two channels from just before the
// transport plays.
using Heard = std::vector<std::vector<float>>;

// Listens where the back end's device output goes: on JACK, a recorder
// client on korvanel's ports that feed the server's playback ports; on
// PulseAudio (ALSA plays there through its plug-in), the null sink's monitor.
struct Listener {
    std::function<std::expected<void, std::string>()> arm;
    std::function<std::expected<Heard, std::string>()> take;
};

constexpr std::size_t kHeardFrames = 48'000 * 5 / 2; // five beats at 120 BPM

// A back end's variables for korvanel and its listener, or why it cannot run here.
struct BackEndSetup {
    std::vector<std::pair<std::string, std::string>> variables;
    Listener listener;
};

std::expected<BackEndSetup, std::string> set_up(const BackEnd& back_end, const Sandbox& sandbox) {
    BackEndSetup setup;
    setup.variables.emplace_back("KORVANEL_AUDIO_BACKEND", back_end.name);
    if (std::string(back_end.name) == "jack") {
        auto server = daw::audio_jack::testing::test_jack_server();
        if (!server) return std::unexpected(server.error());
        setup.variables.emplace_back("JACK_DEFAULT_SERVER", *server);
        auto recorder = std::make_shared<std::unique_ptr<daw::audio_jack::testing::JackRecorder>>();
        setup.listener.arm = [server = *server, recorder]() -> std::expected<void, std::string> {
            std::vector<std::string> sources;
            for (const char* playback : {"system:playback_1", "system:playback_2"}) {
                for (const std::string& port : daw::audio_jack::testing::jack_connections(server, playback)) {
                    if (port.starts_with("korvanel")) sources.push_back(port);
                }
            }
            if (sources.size() != 2) return std::unexpected("korvanel feeds " + std::to_string(sources.size()) + " playback ports");
            auto opened = daw::audio_jack::testing::JackRecorder::open(
                daw::audio_jack::testing::unique_client_name("listener"), sources, server);
            if (!opened) return std::unexpected(opened.error());
            *recorder = std::move(*opened);
            (*recorder)->arm(kHeardFrames);
            return {};
        };
        setup.listener.take = [recorder]() -> std::expected<Heard, std::string> {
            auto recording = (*recorder)->wait();
            recorder->reset();
            if (!recording) return std::unexpected("the recorder heard nothing in time");
            return std::move(recording->channels);
        };
        return setup;
    }
    auto server = daw::audio_rtaudio::testing::test_pulse_server();
    if (!server) return std::unexpected(server.error());
    for (auto& variable : server->client_variables()) setup.variables.push_back(std::move(variable));
    if (std::string(back_end.name) == "alsa") {
        const auto config = sandbox.root / "asound.conf";
        std::ofstream(config) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        setup.variables.emplace_back("ALSA_CONFIG_PATH", config.string());
    }
    // libpulse keeps a few blocks of RtAudio's device listings; that is the
    // libraries', not ours.
    const auto suppressions = sandbox.root / "leaks.supp";
    std::ofstream(suppressions) << "leak:libpulse.so\n";
    setup.variables.emplace_back("LSAN_OPTIONS", with_option("LSAN_OPTIONS", "print_suppressions=0:suppressions=" +
                                                                                 suppressions.string()));
    // Recording from before korvanel starts: with a client that reads its
    // monitor at a short latency the null sink keeps time as a sound card
    // would; alone, it serves ALSA's plug-in in bursts far apart.
    auto started = daw::audio_rtaudio::testing::MonitorRecording::start(*server, server->sink, sandbox.root / "monitor.raw");
    if (!started) return std::unexpected(started.error());
    auto recording = std::make_shared<daw::audio_rtaudio::testing::MonitorRecording>(std::move(*started));
    auto from = std::make_shared<std::size_t>(0);
    setup.listener.arm = [recording, from]() -> std::expected<void, std::string> {
        *from = recording->frames();
        return {};
    };
    setup.listener.take = [recording, from]() -> std::expected<Heard, std::string> {
        return recording->read(*from, kHeardFrames);
    };
    return setup;
}

// The metronome in what the device received: whole clicks 24000 frames apart
// (onsets found a frame or two apart for the two click sounds), alike on both
// channels, every fourth (the first beat of a bar) at 1500 Hz with peak 0.5
// and the others at 1000 Hz with peak 0.4.
::testing::AssertionResult metronome_heard(const Heard& heard) {
    const auto& left = heard.at(0);
    const auto& right = heard.at(1);
    std::vector<std::size_t> onsets;
    for (std::size_t onset : daw::testing::click_onsets(left, 1e-3f)) {
        if (onset > 0 && onset + 2400 <= left.size()) onsets.push_back(onset);
    }
    if (onsets.size() < 4) {
        return ::testing::AssertionFailure() << onsets.size() << " whole clicks, peak " << daw::testing::peak(left);
    }
    std::vector<bool> accents;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const std::span<const float> click(left.data() + onsets[i], 2400);
        const double frequency = daw::testing::zero_crossing_frequency(click, 48'000);
        const float peak = daw::testing::peak(click);
        const float right_peak = daw::testing::peak(std::span<const float>(right.data() + onsets[i], 2400));
        const bool accent = std::abs(frequency - 1500.0) < 30.0 && std::abs(peak - 0.5f) < 0.02f;
        const bool plain = std::abs(frequency - 1000.0) < 20.0 && std::abs(peak - 0.4f) < 0.02f;
        if ((!accent && !plain) || std::abs(right_peak - peak) > 0.01f) {
            return ::testing::AssertionFailure() << "click " << i << " at " << onsets[i] << ": " << frequency
                                                 << " Hz, peak " << peak << " (right " << right_peak << ")";
        }
        if (i > 0 && (onsets[i] - onsets[i - 1] < 23'996 || onsets[i] - onsets[i - 1] > 24'004)) {
            return ::testing::AssertionFailure() << "clicks at " << ::testing::PrintToString(onsets);
        }
        accents.push_back(accent);
    }
    const auto first = static_cast<std::size_t>(std::ranges::find(accents, true) - accents.begin());
    for (std::size_t i = 0; i < accents.size(); ++i) {
        if (first >= 4 || accents[i] != ((i + 4 - first % 4) % 4 == 0)) {
            return ::testing::AssertionFailure() << "accents " << ::testing::PrintToString(accents);
        }
    }
    return ::testing::AssertionSuccess();
}

// The README's tone clip in what the device received: 440 Hz, alike on both
// channels, at the level of the centred track (-6 dB, then -3 dB of the pan law).
::testing::AssertionResult tone_heard(const Heard& heard) {
    // Past the first half beat: the registration may land a little after the start.
    const std::size_t from = 12'000;
    const std::span<const float> left(heard.at(0).data() + from, 48'000);
    const std::span<const float> right(heard.at(1).data() + from, 48'000);
    const double frequency = daw::testing::zero_crossing_frequency(left, 48'000);
    const float peak = daw::testing::peak(left);
    if (std::abs(frequency - 440.0) > 5.0 || std::abs(peak - 0.354f) > 0.03f ||
        std::abs(daw::testing::peak(right) - peak) > 0.01f) {
        return ::testing::AssertionFailure() << frequency << " Hz, peak " << peak << " (right "
                                             << daw::testing::peak(right) << ")";
    }
    return ::testing::AssertionSuccess();
}

class DrivingIt : public ::testing::TestWithParam<BackEnd> {};

// Every line of the README's "Driving it", run as a reader would type it, on
// each back end: each answers as the README says, the engine starts silent
// until the configuration line routes the master, the device then receives
// the metronome the README switches on and then the audio clip it registers,
// and the mixdown it exports reads back as the README says.
TEST_P(DrivingIt, EveryStepAnswersAsTheReadmeSaysAndTheDeviceHearsTheMetronome) {
    const BackEnd& back_end = GetParam();
    Sandbox sandbox(true);
    auto setup = set_up(back_end, sandbox);
    if (!setup) GTEST_SKIP() << setup.error();
    auto environment = sandbox.environment();
    for (const auto& [name, value] : setup->variables) environment = with_variable(std::move(environment), name, value);
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();

    const auto lines = testing::readme_block("Driving it");
    ASSERT_FALSE(lines.empty()) << "README.md has no \"Driving it\" block";
    std::filesystem::create_directories(sandbox.root / "tmp");
    testing::ReadmeShell shell(sandbox.root / "checkout",
                               with_variable(sandbox.environment(), "TMPDIR", (sandbox.root / "tmp").string()));
    bool routed = false;
    bool clicking = false;
    bool clip_registered = false;
    std::optional<::testing::AssertionResult> tone;
    std::optional<std::string> exported; // the mixdown's path
    bool read_back = false;
    bool input_config_written = false; // a line wrote a configuration with input channels
    bool inputs_enabled = false;       // and a configuration after it answered no diagnostic
    std::optional<::testing::AssertionResult> heard;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::string command = testing::ctl_command(line);
        if (command == "events") continue; // streams until the back end stops; the meters are read below
        if (command == "transport_play") {
            ASSERT_TRUE(routed && (clicking != clip_registered))
                << "the README plays before it routes the master and switches the metronome on, or plays both at once";
            const auto armed = setup->listener.arm();
            ASSERT_TRUE(armed) << armed.error();
        }
        const testing::ShellStep step = shell.run(line);
        const auto answer = json::parse(step.out);
        input_config_written = input_config_written || line.find("audioInputConfigurations") != std::string::npos;
        if (command == "nope") {
            EXPECT_EQ(step.exit_code, 1);
            EXPECT_NE(step.err.find("Command nope not found"), std::string::npos) << step.err;
            continue;
        }
        ASSERT_EQ(step.exit_code, 0) << step.out << step.err;
        if (command == "commands") {
            EXPECT_NE(step.out.find("\naudio_set_engine_config "), std::string::npos) << step.out;
        } else if (command == "default_project" && !step.out.empty()) {
            EXPECT_EQ(answer.value_or(json::Value())["project"]["formatVersion"], 14) << step.out;
        } else if (command == "file_metadata") {
            EXPECT_TRUE(answer && (*answer)["size"].is_number()) << step.out;
        } else if (command == "audio_engine_status") {
            ASSERT_TRUE(answer && answer->is_object()) << step.out;
            EXPECT_TRUE((*answer)["running"].get<bool>()) << step.out;
            EXPECT_EQ((*answer)["outputRouteState"], routed ? "active" : "unavailable") << "the engine starts silent";
            EXPECT_EQ((*answer)["sampleRate"].get<std::uint32_t>(), 48'000u);
            EXPECT_EQ((*answer)["bufferFrames"].get<std::uint32_t>(), back_end.start_buffer);
            EXPECT_EQ((*answer)["channels"].get<std::uint32_t>(), 2u);
        } else if (command == "audio_engine_epoch") {
            EXPECT_EQ(step.out, "1\n");
        } else if (command == "audio_clock_state") {
            ASSERT_TRUE(answer) << step.out;
            EXPECT_EQ((*answer)["status"], "stopped");
            EXPECT_EQ((*answer)["sampleRate"].get<std::uint32_t>(), 48'000u);
        } else if (command == "audio_list_devices") {
            ASSERT_TRUE(answer && answer->is_array() && !answer->empty()) << step.out;
            EXPECT_EQ((*answer)[0]["name"], back_end.device) << step.out;
            EXPECT_TRUE((*answer)[0]["isDefault"].get<bool>());
        } else if (command == "audio_list_input_devices" && !step.out.empty()) {
            // The device the recording lines take: two channels at least.
            ASSERT_TRUE(answer && answer->is_array() && !answer->empty()) << step.out;
            EXPECT_GE((*answer)[0]["channels"].get<std::uint32_t>(), 2u) << step.out;
        } else if (command == "audio_set_engine_config") {
            EXPECT_EQ(step.out, "{\"routingDiagnostics\":[],\"droppedPluginInstances\":[]}\n");
            routed = true;
            inputs_enabled = inputs_enabled || input_config_written;
        } else if (command == "metronome_set_enabled") {
            EXPECT_EQ(step.out, "null\n");
            clicking = line.find(R"("enabled":true)") != std::string::npos;
        } else if (command == "register_audio_clip") {
            EXPECT_EQ(step.out, "null\n");
            clip_registered = true;
        } else if (command == "set_native_menu_language" || command == "set_recent_projects") {
            EXPECT_EQ(step.out, "null\n");
        } else if (command == "transport_set_project" || command == "transport_stop") {
            EXPECT_EQ(step.out, "null\n");
            clicking = clicking && command != "transport_set_project";
        } else if (command == "transport_play" && clip_registered) {
            EXPECT_EQ(step.out, "null\n");
            const auto taken = setup->listener.take();
            ASSERT_TRUE(taken) << taken.error();
            tone = tone_heard(*taken);
        } else if (command == "transport_play") {
            EXPECT_EQ(step.out, "null\n");
            // A loaded machine may lose a cycle while listening; listen again then.
            for (int attempt = 0; attempt < 3 && !(heard && *heard); ++attempt) {
                if (attempt > 0) {
                    EXPECT_TRUE(ctl_answer(sandbox, "transport_stop").is_null());
                    ASSERT_TRUE(setup->listener.arm());
                    EXPECT_TRUE(ctl_answer(sandbox, "transport_play").is_null());
                }
                const auto taken = setup->listener.take();
                ASSERT_TRUE(taken) << taken.error();
                heard = metronome_heard(*taken);
            }
        } else if (command == "export_audio_mixdown") {
            ASSERT_TRUE(answer && answer->is_object()) << step.out;
            EXPECT_EQ((*answer)["status"], "completed") << step.out;
            EXPECT_EQ((*answer)["totalFrames"], 240'000) << step.out;
            EXPECT_EQ((*answer)["sampleRate"], 48'000) << step.out;
            exported = (*answer)["path"].get<std::string>();
        } else if (line.starts_with("soxi ")) {
            ASSERT_TRUE(exported) << "the README reads the file before exporting it";
            EXPECT_NE(line.find("/mix.wav"), std::string::npos);
            // An independent reader of the WAV file: two channels of 32-bit float at 48000 Hz.
            for (const char* field : {"Channels       : 2\n", "Sample Rate    : 48000\n",
                                      "Duration       : 00:00:05.00 = 240000 samples",
                                      "Sample Encoding: 32-bit Floating Point PCM\n"}) {
                EXPECT_NE(step.out.find(field), std::string::npos) << field << "\n" << step.out;
            }
            read_back = true;
        } else if (command == "transport_initial_snapshot") {
            ASSERT_TRUE(answer && answer->is_object()) << step.out;
            EXPECT_EQ((*answer)["status"], "playing") << step.out;
            EXPECT_GT((*answer).value("positionSamples", std::uint64_t{0}), 0u) << step.out;
            EXPECT_EQ((*answer).value("projectRevision", std::uint64_t{0}), 1u) << step.out;
        }
    }
    ASSERT_TRUE(heard) << "the README never plays";
    EXPECT_TRUE(*heard);
    ASSERT_TRUE(tone) << "the README never plays an audio clip";
    EXPECT_TRUE(*tone);
    EXPECT_TRUE(read_back) << "the README never reads an exported mixdown back";
    EXPECT_TRUE(inputs_enabled) << "the README never enables input channels for recording";
    ASSERT_TRUE(exported);
    EXPECT_TRUE(exported->starts_with((sandbox.root / "tmp").string())) << *exported;
    // The audio thread takes the stop with its next buffer.
    EXPECT_TRUE(daw::testing::eventually([&] { return ctl_answer(sandbox, "audio_clock_state")["status"] == "stopped"; }));
    EXPECT_TRUE(std::filesystem::exists(sandbox.root / "tmp") && !std::filesystem::is_empty(sandbox.root / "tmp"))
        << "the README's files go to a temporary folder";
    EXPECT_FALSE(std::filesystem::exists(sandbox.root / "checkout" / "project.json"));

    // The bus meters were attached: the emitter streams them.
    SpawnedProcess meters({KORVANEL_CTL_EXECUTABLE, "events", "audio:meter-update"}, sandbox.environment());
    ASSERT_TRUE(meters.read_until("\n")) << meters.err_so_far();
    const auto update = json::parse(meters.out_so_far().substr(0, meters.out_so_far().find('\n')));
    ASSERT_TRUE(update && update->is_object()) << meters.out_so_far();
    EXPECT_EQ((*update)["payload"].size(), 34u) << "the master, 16 return and 16 folder buses, and the clip's track";
    EXPECT_TRUE(std::ranges::any_of((*update)["payload"], [](const json::Value& meter) { return meter["key"] == "tone"; }))
        << meters.out_so_far();
    expect_engine_threads(korvanel);

    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    EXPECT_EQ(testing::without_device_lines(finished.err), "");
    EXPECT_TRUE(meters.wait().exited_with(0)) << "the event stream ends with the application";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DrivingIt,
                         ::testing::Values(BackEnd{"jack", "system", 256}, BackEnd{"pulse", "Null Output", 512},
                                           BackEnd{"alsa", "default", 512}),
                         [](const ::testing::TestParamInfo<BackEnd>& info) { return std::string(info.param.name); });

// The sandbox's environment with a JACK server that cannot be reached.
std::vector<std::string> without_a_server(const Sandbox& sandbox) {
    auto environment = with_variable(sandbox.environment(), "JACK_DEFAULT_SERVER",
                                     "korvanel-absent-" + std::to_string(::getpid()));
    environment = with_variable(std::move(environment), "KORVANEL_AUDIO_BACKEND", "jack");
    return testing::with_jack_midi_leak_suppressed(std::move(environment), sandbox);
}

TEST(ExecutableEngine, WithoutAReachableServerItSaysSoAndItsWorkersStillRun) {
    Sandbox sandbox(true);
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), without_a_server(sandbox));
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();
    const std::string meter_line = "\n[meter] attach bus meters failed: audio engine not started\n";
    ASSERT_TRUE(korvanel.read_until(meter_line, true)) << korvanel.err_so_far();
    const std::string& err = korvanel.err_so_far();
    const auto audio_line = err.find("[audio] audio engine start failed: ");
    ASSERT_NE(audio_line, std::string::npos) << err;
    EXPECT_TRUE(audio_line == 0 || err[audio_line - 1] == '\n') << err;
    EXPECT_EQ(err.find('\n', audio_line), err.find(meter_line)) << "the meter line follows the audio line\n" << err;

    const auto status = ctl_answer(sandbox, "audio_engine_status");
    EXPECT_FALSE(status["running"].get<bool>()) << status.dump();
    EXPECT_EQ(ctl_answer(sandbox, "audio_engine_epoch").get<std::uint64_t>(), 0u);
    EXPECT_EQ(ctl_answer(sandbox, "audio_clock_state").dump(), R"({"positionSamples":0,"sampleRate":0,"status":"stopped"})");
    expect_engine_threads(korvanel);

    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
}

// A quit while an export renders a day of audio: the render ends within a
// block, the process ends as quickly as without an export, the file that was
// at the path stays as it was and the render's unfinished file is gone.
TEST(ExecutableEngine, AQuitDuringAnExportEndsTheRenderAndKeepsTheOldFile) {
    Sandbox sandbox(true);
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), without_a_server(sandbox));
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();

    const std::filesystem::path folder = sandbox.root / "exports";
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / "mix.wav";
    std::ofstream(target, std::ios::binary) << "the mix of yesterday";
    // Four beats of a MIDI clip (silence) and a tail of nearly 24 hours, the longest render.
    project::Project project = project::Project::new_default();
    std::get<project::MidiTrack>(project.model.tracks[0]).clips.push_back(
        {.id = "phrase", .start_beat = 0.0, .length_beats = 4.0});
    std::ofstream(sandbox.root / "export.json")
        << R"({"path":)" << json::Value(target.string()).dump() << R"(,"project":)" << json::to_compact_json(project)
        << R"(,"options":{"tailSeconds":86000}})";
    SpawnedProcess call({KORVANEL_CTL_EXECUTABLE, "call", "export_audio_mixdown", "@" + (sandbox.root / "export.json").string()},
                        sandbox.environment());
    const auto rendering = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".mix.wav.tmp-")) return true;
        }
        return false;
    };
    ASSERT_TRUE(daw::testing::eventually(rendering, 30s)) << "the export never started writing";

    const auto quit_at = std::chrono::steady_clock::now();
    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit_at).count();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    std::printf("the process ended %.3f s after the quit\n", took);
    // The whole render would take minutes even at thousands of times real time.
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(testing::read_file(target), "the mix of yesterday");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mix.wav"});
    // The call ends too: answered as cancelled, or refused while the control channel stops.
    const Finished answered = call.wait();
    if (answered.exited_with(0)) {
        EXPECT_NE(answered.out.find(R"("status":"cancelled")"), std::string::npos) << answered.out;
    }
}

} // namespace
} // namespace korvanel::bootstrap
