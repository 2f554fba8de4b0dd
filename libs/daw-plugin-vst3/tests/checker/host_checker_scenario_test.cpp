// The VST3 SDK's Host Checker, hosted through a whole session: an audio insert
// and an instrument over play, seek, loop, stop and pause, automation, state
// round trips, an offline render, its editor (with an X display) and removal.
// The plug-in checks every call it gets and the session fails on any Error or
// Warning it logs. It reports what its processor found as bits of its
// "ProcessWarn" output parameters at the end of each process call (log id =
// 24 x parameter offset + bit), and calls on a wrong thread on standard error.
// The "LogEvent" messages its processor sends its controller at setActive pass
// the host's connection proxy unseen; the shared build of the bundle prints
// every log entry, those included, which the session reads as well.
// The threads are those of the application: a main thread (an executor of its
// own, installed in the host) that creates the instance and serves the
// editor, the test's thread for the operations a user's commands start, and a
// thread of its own for each run of blocks, as under a real driver.
//
// Built only without sanitizers: the plug-in's activation asks the C library
// for aligned memory of a size the C standard does not allow, which glibc
// grants and the sanitizers' allocators refuse by aborting.

#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include "outside_bundles.hpp"
#include "thread_executor.hpp"
#include "x11_parent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginInstance;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_vst3::testing::ThreadExecutor;
using namespace daw::plugin_vst3::testing;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 256;

// The plug-in's parameter ids (its controller's list) and its report layout.
constexpr abi::ParamID kGeneratePeaks = 1001;
constexpr abi::ParamID kBypass = 1003;
constexpr abi::ParamID kProcessWarnFirst = 1027;
constexpr std::uint32_t kProcessWarnCount = 8;
constexpr std::uint32_t kProcessWarnBits = 24;
// Information the plug-in logs on each offline process call.
constexpr int kLogOfflineProcessing = 113;

// The log ids that are Errors or Warnings, grouped as the plug-in groups
// them; every other id is information about what the host supports.
struct LogRange {
    int first, last;
    const char* severity;
    const char* what;
};
constexpr std::array kFaults{
    LogRange{0, 0, "Warn", "set-up: processor and controller connected without a host proxy"},
    LogRange{1, 1, "Error", "set-up: an unknown bus activated"},
    LogRange{2, 8, "Error", "call order: a state skipped or a call out of order (8: latency not read after setActive)"},
    LogRange{9, 13, "Warn", "call order: a redundant call, or the latency never read"},
    LogRange{14, 14, "Warn", "process data: no process context"},
    LogRange{15, 17, "Error", "process data: sample size, process mode or block size unlike the set-up"},
    LogRange{22, 23, "Error", "process context: sample rate unlike the set-up, or system time not increasing"},
    LogRange{24, 29, "Error", "audio buffers: a missing buffer or a bus or channel count unlike the component's"},
    LogRange{30, 37, "Error", "event list: an event of no type, or out of range"},
    LogRange{38, 41, "Warn", "event list: too many, unreadable or unsorted events"},
    LogRange{43, 45, "Warn", "event list: a note id repeated, or a note off without its note on"},
    LogRange{46, 46, "Error", "event list: a note expression value not normalized"},
    LogRange{47, 50, "Error", "parameter changes: a value, count or id the controller does not give"},
    LogRange{51, 51, "Warn", "parameter changes: no list"},
    LogRange{52, 53, "Error", "parameter changes: a null queue, or points out of order"},
    LogRange{54, 54, "Warn", "parameter changes: points at the same offset"},
    LogRange{56, 57, "Warn", "host context: its interfaces do not round-trip through FUnknown"},
    LogRange{58, 89, "Error", "thread: an edit controller call off the main thread"},
    LogRange{90, 93, "Error", "thread: a component call off the main thread"},
    LogRange{108, 108, "Error", "host context: no IPlugInterfaceSupport"},
    LogRange{158, 158, "Error", "host editing: beginEditFromHost/endEditFromHost misused"},
    LogRange{171, 175, "Error", "editor view: calls out of order"},
};

const LogRange* fault_of(int id) {
    for (const LogRange& range : kFaults) {
        if (id >= range.first && id <= range.last) return &range;
    }
    return nullptr;
}

// What the processor reported, by log id, and in which phase first.
class Findings {
public:
    explicit Findings(const daw::plugin_api::PluginDescriptor& descriptor) {
        for (std::uint32_t offset = 0; offset < kProcessWarnCount; ++offset) {
            for (std::size_t index = 0; index < descriptor.params.size(); ++index) {
                if (descriptor.params[index].id == kProcessWarnFirst + offset) report_indices_[offset] = index;
            }
        }
    }

    // Decodes and clears the report parameters the last process call set.
    void collect(daw::plugin_api::PluginParamStore& store, const std::string& phase) {
        for (std::uint32_t offset = 0; offset < kProcessWarnCount; ++offset) {
            const std::size_t index = report_indices_[offset];
            const auto bits = static_cast<std::uint32_t>(std::lround(store.get_or_zero(index) * (1u << kProcessWarnBits)));
            if (bits == 0) continue;
            for (std::uint32_t bit = 0; bit < kProcessWarnBits; ++bit) {
                if ((bits & (1u << bit)) == 0) continue;
                const int id = static_cast<int>(offset * kProcessWarnBits + bit);
                if (first_phase_.try_emplace(id, phase).second) ids_seen_.push_back(id);
            }
            store.set(index, 0.0f);
        }
    }

    [[nodiscard]] bool saw(int id) const { return first_phase_.contains(id); }

    // One line per Error or Warning, empty when there was none.
    [[nodiscard]] std::string faults() const {
        std::ostringstream out;
        for (const int id : ids_seen_) {
            if (const LogRange* fault = fault_of(id)) {
                out << "log id " << id << " (" << fault->severity << ", " << fault->what << "), first in "
                    << first_phase_.at(id) << "\n";
            }
        }
        return out.str();
    }

private:
    std::array<std::size_t, kProcessWarnCount> report_indices_{};
    std::map<int, std::string> first_phase_;
    std::vector<int> ids_seen_;
};

// One instance of the Host Checker and the blocks it is played with: a sine
// on both channels (silence for an instrument), notes, and the transport,
// advanced block by block as a timeline would (a loop jumps back at its end).
struct Session {
    explicit Session(ThreadExecutor& main_thread) : main(main_thread), input(2 * kFrames), output(2 * kFrames) {
        context.sample_rate = kRate;
        context.frames = kFrames;
        context.tempo_bpm = 120.0f;
        context.musical = daw::transport::ProcessContext::Musical{};
    }

    // False (with a failure) when the bundle is missing or the host does not
    // build the instance or its report parameters are not where they are read.
    bool create(daw::plugin_vst3::Vst3Host& host) {
        const auto present = outside_bundles_present({"host-checker.vst3"});
        if (!present) {
            ADD_FAILURE() << present.message();
            return false;
        }
        auto built = host.instantiate(outside_class("host-checker.vst3", "23FC190E02DD4499A8D2230E50617DA3"));
        if (!built) {
            ADD_FAILURE() << built.error().display();
            return false;
        }
        instance = std::move(*built);
        findings.emplace(instance->descriptor());
        const auto& params = instance->descriptor().params;
        const bool found = std::ranges::any_of(params, [](const auto& p) {
            return p.id == kProcessWarnFirst && p.name == "ProcessWarn1";
        });
        EXPECT_TRUE(found) << "the report parameters are where this test reads them";
        return found;
    }

    void set_tone(float peak) {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const float s = peak * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / kRate);
            input[2 * i] = input[2 * i + 1] = s;
        }
    }

    void seek(std::uint64_t sample) {
        context.sample_position = sample;
        context.musical->quarters = quarters_at(sample);
        context.musical->bar_start_quarters = std::floor(context.musical->quarters / 4.0) * 4.0;
    }

    // Runs `job` on a thread of its own, as the audio thread.
    static void on_audio_thread(const std::function<void()>& job) { std::thread(job).join(); }

    // Renders `blocks` blocks on the audio thread; `before_block` may change
    // the set-up (notes, automation) for each. Then the main thread tells the
    // controller what the processor reported, as the application's does.
    void render(const std::string& phase, int blocks, const std::function<void(int)>& before_block = {}) {
        on_audio_thread([&] {
            for (int b = 0; b < blocks; ++b) {
                if (before_block) before_block(b);
                auto block = PluginProcessBlock::create(
                    context, *daw::audio_api::InputAudioBuffer::create(input, kFrames, 2),
                    *daw::audio_api::OutputAudioBuffer::create(output, kFrames, 2), midi, midi_out);
                ASSERT_TRUE(block) << phase;
                const auto rendered = instance->process_audio(*block);
                ASSERT_TRUE(rendered) << phase << ": " << rendered.error().code;
                findings->collect(*instance->parameter_store(), phase);
                midi.clear();
                if (context.playing) advance();
            }
        });
        instance->controller_param_sync()->post_changes();
    }

    void advance() {
        std::uint64_t next = context.sample_position + kFrames;
        const auto& cycle = context.musical->cycle;
        if (cycle && cycle->active && quarters_at(next) >= cycle->end_quarters) next = sample_at(cycle->start_quarters);
        seek(next);
    }

    [[nodiscard]] double quarters_at(std::uint64_t sample) const {
        return static_cast<double>(sample) * context.tempo_bpm / 60.0 / kRate;
    }
    [[nodiscard]] std::uint64_t sample_at(double quarters) const {
        return static_cast<std::uint64_t>(std::llround(quarters * 60.0 / context.tempo_bpm * kRate));
    }

    ThreadExecutor& main;
    std::unique_ptr<PluginInstance> instance;
    std::optional<Findings> findings;
    std::vector<float> input, output;
    std::vector<TimedMidiEvent> midi;
    daw::audio_api::FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
};

// Play from the start, seek, loop over a bar, stop, return to the start,
// play, pause and resume.
void transport(Session& s, const std::string& role) {
    s.context.playing = true;
    s.seek(0);
    s.render(role + " play", 40);
    s.seek(10 * kRate);
    s.render(role + " seek", 20);
    s.context.musical->cycle = daw::transport::CycleRange{.start_quarters = 4.0, .end_quarters = 8.0, .active = true};
    s.seek(s.sample_at(4.0));
    s.render(role + " loop", 3 * 94);
    s.context.musical->cycle.reset();
    s.context.playing = false;
    s.render(role + " stop", 10);
    s.seek(0);
    s.render(role + " return to start", 10);
    s.context.playing = true;
    s.render(role + " play again", 20);
    s.context.playing = false;
    s.render(role + " pause", 10);
    s.context.playing = true;
    s.render(role + " resume", 20);
}

// Several points for a parameter within blocks, in order, and changes
// handed over without samples by the audio thread's flush.
void automation(Session& s, const std::string& role) {
    s.render(role + " automation", 20, [&](int b) {
        for (const std::uint32_t offset : {0u, 64u, 200u}) {
            s.instance->set_parameter_normalized_at(kGeneratePeaks, offset,
                                                    static_cast<float>((b + offset) % 10) / 10.0f);
        }
        if (b % 5 == 0) s.instance->set_parameter_normalized_at(kBypass, 17, b % 10 == 0 ? 1.0f : 0.0f);
    });
    Session::on_audio_thread([&] {
        s.instance->set_parameter_normalized_at(kGeneratePeaks, 0, 0.0f);
        s.instance->set_parameter_normalized_at(kBypass, 0, 0.0f);
        EXPECT_TRUE(s.instance->flush_pending_state_changes());
        s.findings->collect(*s.instance->parameter_store(), role + " flush");
    });
    s.render(role + " after the flush", 4);
}

// Component and controller state out and back in while active, as saving
// and loading a project do, from the thread of the user's commands; then
// blocks that carry what the processor saw.
void state_round_trip(Session& s, const std::string& role) {
    const auto component = s.instance->get_state();
    ASSERT_TRUE(component) << component.error().display();
    const auto controller = s.instance->get_controller_state();
    ASSERT_TRUE(controller) << controller.error().display();
    const auto bundle = s.instance->get_state_bundle();
    ASSERT_TRUE(bundle) << bundle.error().display();
    s.render(role + " after saving", 4);
    const auto restored = s.instance->set_state(*component);
    EXPECT_TRUE(restored) << restored.error().display();
    if (*controller) {
        const auto restored_controller = s.instance->set_controller_state(**controller);
        EXPECT_TRUE(restored_controller) << restored_controller.error().display();
    }
    const auto restored_bundle = s.instance->set_state_bundle(*bundle);
    EXPECT_TRUE(restored_bundle) << restored_bundle.error().display();
    s.render(role + " after loading", 4);
}

// The editor opened on the main thread while the session plays, its run loop
// served there between runs of blocks, then closed.
void editor(Session& s, const std::string& role) {
    X11Parent x;
    if (!x.available()) {
        ADD_FAILURE() << "no X display: the editor part of the session needs one (run under xvfb-run)";
        return;
    }
    auto factory = s.instance->detach_view_factory();
    ASSERT_TRUE(factory);
    auto view = on_main_thread(s.main, [&] { return factory->open_view(x.parent()); });
    ASSERT_TRUE(view) << view.error().display();
    s.context.playing = true;
    const auto loop = daw::plugin_vst3::process_run_loop();
    for (int round = 0; round < 20; ++round) {
        s.render(role + " with the editor open", 4);
        on_main_thread(s.main, [&] { return loop->run_once(10ms), 0; });
    }
    // Six resizes from the host, then the close: nothing the view registered
    // with the run loop, during its teardown too, is called after it.
    for (std::uint32_t step = 1; step <= 6; ++step) {
        const auto resized = on_main_thread(s.main, [&] { return (*view)->resize(400 + 40 * step, 300 + 30 * step); });
        EXPECT_TRUE(resized) << resized.error().display();
        on_main_thread(s.main, [&] { return loop->run_once(10ms), 0; });
    }
    s.context.playing = false;
    on_main_thread(s.main, [&] { return (*view)->close(), 0; });
    for (int round = 0; round < 40; ++round) on_main_thread(s.main, [&] { return loop->run_once(10ms), 0; });
}

// The lines of standard error that tell of a fault, each once: the calls
// the plug-in saw on a wrong thread, and the Errors and Warnings of its own
// log lines ("HCLOG ... [Error] [category] text"), which the shared build of
// the bundle also prints, its controller's and the messages it got included.
std::string fault_lines(const std::string& errors) {
    std::set<std::string> seen;
    std::string faults;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        std::string key;
        if (line.find("in the wrong thread context") != std::string::npos) {
            key = line;
        } else if (line.starts_with("HCLOG") &&
                   (line.find("[Error]") != std::string::npos || line.find("[Warn]") != std::string::npos)) {
            key = line.substr(line.find('['));
        }
        if (!key.empty() && seen.insert(key).second) faults += key + "\n";
    }
    return faults;
}

// Any Error or Warning, and any call the plug-in saw on a wrong thread.
void expect_a_clean_log(const Session& s, const std::string& errors) {
    EXPECT_EQ(s.findings->faults(), "");
    EXPECT_EQ(fault_lines(errors), "");
}

class HostCheckerSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.install_main_thread_executor(main)); }

    // Creates the plug-in and activates it with `tone` at its input, runs
    // `body`, deactivates and removes it, then checks all it logged.
    void run_session(float tone, daw::plugin_api::AudioInputRole input_role, const std::function<void(Session&)>& body) {
        ::testing::internal::CaptureStderr();
        Session s(*main);
        if (s.create(host)) {
            s.set_tone(tone);
            s.instance->set_audio_input_role(input_role);
            [&] {
                const auto activated = s.instance->activate(kRate, kFrames);
                ASSERT_TRUE(activated) << activated.error().display();
                body(s);
                EXPECT_TRUE(s.instance->deactivate());
                EXPECT_TRUE(s.instance->destroy());
            }();
            s.instance.reset();
        }
        const std::string errors = ::testing::internal::GetCapturedStderr();
        if (s.findings) expect_a_clean_log(s, errors);
    }

    const std::shared_ptr<ThreadExecutor> main = std::make_shared<ThreadExecutor>();
    daw::plugin_vst3::Vst3Host host;
};

TEST_F(HostCheckerSession, AnInsertThroughTransportAutomationStateEditorExportAndRemovalLogsNoFault) {
    run_session(0.25f, daw::plugin_api::AudioInputRole::Main, [](Session& s) {
        // Its class is an instrument too, yet as an insert it gets the track
        // on its main input and passes it on.
        s.render("insert first blocks", 4);
        const float peak = std::ranges::max(s.output, {}, [](float v) { return std::abs(v); });
        EXPECT_GT(std::abs(peak), 0.2f) << "the insert passes its track's tone";
        transport(s, "insert");
        automation(s, "insert");
        state_round_trip(s, "insert");
        editor(s, "insert");

        // The export: the same plug-in set up again for offline rendering.
        ASSERT_TRUE(s.instance->deactivate());
        const auto offline = s.instance->activate_offline(kRate, kFrames);
        ASSERT_TRUE(offline) << offline.error().display();
        s.context.playing = true;
        s.seek(0);
        s.render("insert export", 100);
        EXPECT_TRUE(s.findings->saw(kLogOfflineProcessing)) << "the reports are read where the plug-in writes them";
    });
}

TEST_F(HostCheckerSession, AnInstrumentPlayingNotesThroughTransportStateAndRemovalLogsNoFault) {
    run_session(0.0f, daw::plugin_api::AudioInputRole::SideChain, [](Session& s) {
        s.context.playing = true;
        s.seek(0);
        // A chord struck and released every eight blocks, and a note that
        // ends in the block it starts in.
        s.render("instrument notes", 64, [&](int b) {
            if (b % 8 == 0) {
                for (const std::uint8_t key : {60, 64, 67}) s.midi.push_back(TimedMidiEvent::note_on(0, key, 100, 10));
                s.midi.push_back(TimedMidiEvent::note_on(0, 72, 90, 100));
                s.midi.push_back(TimedMidiEvent::note_off(0, 72, 0, 200));
            } else if (b % 8 == 4) {
                for (const std::uint8_t key : {60, 64, 67}) s.midi.push_back(TimedMidiEvent::note_off(0, key, 0, 30));
            }
        });
        transport(s, "instrument");
        state_round_trip(s, "instrument");
    });
}

} // namespace
