// The VST3 SDK's Host Checker, hosted through a whole session: an audio insert
// and an instrument over play, seek, loop, stop and pause, automation, state
// round trips, an offline render, its editor (with an X display) and removal.
// The plug-in checks every call it gets and the session fails on any Error or
// Warning it logs. It reports what its processor found as bits of its
// "ProcessWarn" output parameters at the end of each process call (log id =
// 24 x parameter offset + bit), and calls on a wrong thread on standard error.
// The main thread is the test's, which creates the instance; processing runs
// on a thread of its own, as under a real driver.
//
// Built only without sanitizers: the plug-in's activation asks the C library
// for aligned memory of a size the C standard does not allow, which glibc
// grants and the sanitizers' allocators refuse by aborting.

#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "outside_bundles.hpp"
#include "x11_parent.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_vst3::Vst3PluginInstance;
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
    // Decodes and clears the report parameters the last process call set.
    void collect(Vst3PluginInstance& instance, const std::string& phase) {
        auto store = instance.parameter_store();
        for (std::uint32_t offset = 0; offset < kProcessWarnCount; ++offset) {
            const std::size_t index = instance.param_index_by_id().at(kProcessWarnFirst + offset);
            const auto bits = static_cast<std::uint32_t>(std::lround(store->get_or_zero(index) * (1u << kProcessWarnBits)));
            for (std::uint32_t bit = 0; bit < kProcessWarnBits; ++bit) {
                if ((bits & (1u << bit)) == 0) continue;
                const int id = static_cast<int>(offset * kProcessWarnBits + bit);
                if (const auto [it, added] = first_phase_.try_emplace(id, phase); !added) continue;
                ids_seen_.push_back(id);
            }
            store->set(index, 0.0f);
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
    std::map<int, std::string> first_phase_;
    std::vector<int> ids_seen_;
};

// Audio blocks for one instance: a sine on both channels (silence for an
// instrument), notes, and the transport, advanced block by block as a
// timeline would (a loop jumps back at its end).
struct Session {
    explicit Session(Vst3PluginInstance& plugin) : instance(plugin), input(2 * kFrames), output(2 * kFrames) {
        context.sample_rate = kRate;
        context.frames = kFrames;
        context.tempo_bpm = 120.0f;
        context.musical = daw::transport::ProcessContext::Musical{};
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

    // Renders `blocks` blocks on a thread of its own; `before_block` may
    // change the set-up (notes, automation) for each.
    void render(const std::string& phase, int blocks, const std::function<void(int)>& before_block = {}) {
        std::thread audio([&] {
            for (int b = 0; b < blocks; ++b) {
                if (before_block) before_block(b);
                auto block = PluginProcessBlock::create(
                    context, *daw::audio_api::InputAudioBuffer::create(input, kFrames, 2),
                    *daw::audio_api::OutputAudioBuffer::create(output, kFrames, 2), midi, midi_out);
                ASSERT_TRUE(block) << phase;
                const auto rendered = instance.process_audio(*block);
                ASSERT_TRUE(rendered) << phase << ": " << rendered.error().code;
                findings.collect(instance, phase);
                midi.clear();
                if (context.playing) advance();
            }
        });
        audio.join();
        // The main thread tells the controller what the processor reported.
        instance.controller_param_sync()->post_changes();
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

    Vst3PluginInstance& instance;
    std::vector<float> input, output;
    std::vector<TimedMidiEvent> midi;
    daw::audio_api::FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
    Findings findings;
};

std::unique_ptr<Vst3PluginInstance> host_checker() {
    const auto present = outside_bundles_present({"host-checker.vst3"});
    if (!present) {
        ADD_FAILURE() << present.message();
        return nullptr;
    }
    auto built = daw::plugin_vst3::Vst3Host().instantiate_impl(
        outside_class("host-checker.vst3", "23FC190E02DD4499A8D2230E50617DA3"));
    if (!built) {
        ADD_FAILURE() << built.error().display();
        return nullptr;
    }
    return std::move(*built);
}

// Play from the start, seek, loop over a bar, stop, pause and resume.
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

// Several points for a parameter within blocks, in order, and a change
// handed over without samples while processing is stopped.
void automation(Session& s, const std::string& role) {
    s.render(role + " automation", 20, [&](int b) {
        for (std::uint32_t offset : {0u, 64u, 200u}) {
            s.instance.set_parameter_normalized_at(kGeneratePeaks, offset, static_cast<float>((b + offset) % 10) / 10.0f);
        }
        if (b % 5 == 0) s.instance.set_parameter_normalized_at(kBypass, 17, b % 10 == 0 ? 1.0f : 0.0f);
    });
    s.instance.set_parameter_normalized_at(kGeneratePeaks, 0, 0.0f);
    s.instance.set_parameter_normalized_at(kBypass, 0, 0.0f);
    EXPECT_TRUE(s.instance.flush_pending_state_changes());
    s.render(role + " after the flush", 4);
}

// Component and controller state out and back in, while active, as a save
// and a load of the project do; then blocks to carry what the processor saw.
void state_round_trip(Session& s, const std::string& role) {
    const auto component = s.instance.get_state();
    ASSERT_TRUE(component) << component.error().display();
    const auto controller = s.instance.get_controller_state();
    ASSERT_TRUE(controller) << controller.error().display();
    const auto bundle = s.instance.get_state_bundle();
    ASSERT_TRUE(bundle) << bundle.error().display();
    s.render(role + " after saving", 4);
    const auto restored = s.instance.set_state(*component);
    EXPECT_TRUE(restored) << restored.error().display();
    if (*controller) {
        const auto restored_controller = s.instance.set_controller_state(**controller);
        EXPECT_TRUE(restored_controller) << restored_controller.error().display();
    }
    const auto restored_bundle = s.instance.set_state_bundle(*bundle);
    EXPECT_TRUE(restored_bundle) << restored_bundle.error().display();
    s.render(role + " after loading", 4);
}

// The editor open while the session plays, its run loop served by the main
// thread, then closed.
void editor(Session& s, const std::string& role) {
    X11Parent x;
    if (!x.available()) {
        ADD_FAILURE() << "no X display: the editor part of the session needs one (run under xvfb-run)";
        return;
    }
    auto factory = s.instance.detach_view_factory();
    ASSERT_TRUE(factory);
    auto view = factory->open_view(x.parent());
    ASSERT_TRUE(view) << view.error().display();
    s.context.playing = true;
    const auto loop = daw::plugin_vst3::process_run_loop();
    for (int round = 0; round < 20; ++round) {
        s.render(role + " with the editor open", 4);
        loop->run_once(10ms);
    }
    s.context.playing = false;
    (*view)->close();
}

void expect_a_clean_log(const Findings& findings, const std::string& errors) {
    EXPECT_EQ(findings.faults(), "");
    EXPECT_EQ(errors.find("in the wrong thread context"), std::string::npos) << errors;
}

TEST(HostCheckerSession, AnInsertThroughTransportAutomationStateExportEditorAndRemovalLogsNoFault) {
    ::testing::internal::CaptureStderr();
    {
        auto instance = host_checker();
        ASSERT_TRUE(instance);
        ASSERT_EQ(instance->descriptor().params.at(instance->param_index_by_id().at(kProcessWarnFirst)).name,
                  "ProcessWarn1")
            << "the report parameters are where this test reads them";
        Session s(*instance);
        s.set_tone(0.25f);
        const auto activated = instance->activate(kRate, kFrames);
        ASSERT_TRUE(activated) << activated.error().display();
        transport(s, "insert");
        automation(s, "insert");
        state_round_trip(s, "insert");
        editor(s, "insert");

        // The export: the same plug-in set up again for offline rendering.
        ASSERT_TRUE(instance->deactivate());
        const auto offline = instance->activate_offline(kRate, kFrames);
        ASSERT_TRUE(offline) << offline.error().display();
        s.context.playing = true;
        s.seek(0);
        s.render("insert export", 100);
        ASSERT_TRUE(instance->deactivate());
        EXPECT_TRUE(s.findings.saw(kLogOfflineProcessing)) << "the reports are read where the plug-in writes them";
        EXPECT_TRUE(instance->destroy());
        const std::string errors = ::testing::internal::GetCapturedStderr();
        expect_a_clean_log(s.findings, errors);
    }
}

TEST(HostCheckerSession, AnInstrumentPlayingNotesThroughTransportStateAndRemovalLogsNoFault) {
    ::testing::internal::CaptureStderr();
    auto instance = host_checker();
    ASSERT_TRUE(instance);
    Session s(*instance);
    s.set_tone(0.0f);
    const auto activated = instance->activate(kRate, kFrames);
    ASSERT_TRUE(activated) << activated.error().display();
    s.context.playing = true;
    s.seek(0);
    // A chord struck and released every eight blocks, some notes ending in
    // the block they start in.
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
    ASSERT_TRUE(instance->deactivate());
    EXPECT_TRUE(instance->destroy());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    expect_a_clean_log(s.findings, errors);
}

} // namespace
