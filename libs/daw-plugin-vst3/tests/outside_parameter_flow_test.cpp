// Parameter values between the host and plug-ins made outside the project:
// what a processor reports back through its output parameter list reaches the
// store and the edit controller, and what the host hands the processor reaches
// a separate controller. The DPF bundles are loaded in place from the shared
// plug-in folder; renders after activation run inside the allocation trap.

#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "outside_bundles.hpp"
#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_vst3::Vst3PluginInstance;
using namespace daw::plugin_vst3::testing;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 256;

struct OutsideClass {
    const char* bundle;
    const char* class_id;
};
constexpr OutsideClass kInfo{"d_info.vst3", "2046504473616C636F664E6472747344"};
constexpr OutsideClass kMeters{"d_meters.vst3", "2046504473616C6372744D6472747344"};
constexpr OutsideClass kStates{"d_states.vst3", "2046504473616C637374536472747344"};
constexpr OutsideClass kEq{"3BandEQ.vst3", "2046504473616C635145334400000000"};
constexpr OutsideClass kLatency{"d_latency.vst3", "2046504473616C6374614C6400000000"};

// The ids the DPF bundles answer: the framework's own set-up readouts first,
// then each example's parameters.
constexpr abi::ParamID kDpfSampleRate = 1;
constexpr abi::ParamID kInfoBufferSize = 2, kInfoPlaying = 4;
constexpr abi::ParamID kMetersLeft = 3, kMetersRight = 4;
constexpr abi::ParamID kStatesProgram = 2;
constexpr abi::ParamID kEqMaster = 6;

std::unique_ptr<Vst3PluginInstance> active(const OutsideClass& which) {
    if (!outside_bundles_present({which.bundle})) {
        ADD_FAILURE() << outside_bundles_present({which.bundle}).message();
        return nullptr;
    }
    auto instance = make_instance(outside_class(which.bundle, which.class_id));
    if (!instance) return nullptr;
    const auto activated = instance->activate(kRate, kFrames);
    EXPECT_TRUE(activated) << activated.error().display();
    return activated ? std::move(instance) : nullptr;
}

// Blocks of a sine of the given peak on both channels, the transport playing
// from frame 0.
struct Playback {
    explicit Playback(float peak) : input(2 * kFrames), output(2 * kFrames) {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const float s = peak * std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(i) / kRate);
            input[2 * i] = input[2 * i + 1] = s;
        }
        context.sample_rate = kRate;
        context.frames = kFrames;
        context.playing = true;
        context.tempo_bpm = 120.0f;
        context.musical = daw::transport::ProcessContext::Musical{};
    }

    void render(Vst3PluginInstance& instance, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            auto block = PluginProcessBlock::create(context, *daw::audio_api::InputAudioBuffer::create(input, kFrames, 2),
                                                    *daw::audio_api::OutputAudioBuffer::create(output, kFrames, 2),
                                                    midi, midi_out);
            ASSERT_TRUE(block);
            std::expected<void, daw::plugin_api::PluginProcessError> rendered;
            DAW_EXPECT_NO_ALLOCATION(rendered = instance.process_audio(*block));
            ASSERT_TRUE(rendered) << rendered.error().code;
            if (context.playing) context.sample_position += kFrames;
        }
    }

    std::vector<float> input, output;
    std::vector<daw::audio_api::TimedMidiEvent> midi;
    daw::audio_api::FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
};

// The store's value of a parameter, in the plug-in's own units.
double stored_plain(Vst3PluginInstance& instance, abi::ParamID id) {
    const auto index = instance.param_index_by_id().at(id);
    return instance.controller()->normalizedParamToPlain(id, instance.parameter_store()->get_or_zero(index));
}

double controller_value(Vst3PluginInstance& instance, abi::ParamID id) {
    return instance.controller()->getParamNormalized(id);
}

double stored_value(Vst3PluginInstance& instance, abi::ParamID id) {
    return instance.parameter_store()->get_or_zero(instance.param_index_by_id().at(id));
}

TEST(OutsideParameterFlow, InfoReportsTheRunningSetUpAndTransportToStoreAndController) {
    auto info = active(kInfo);
    ASSERT_TRUE(info);
    Playback playback(0.0f);
    playback.render(*info, 8);
    EXPECT_DOUBLE_EQ(stored_plain(*info, kDpfSampleRate), kRate);
    EXPECT_DOUBLE_EQ(stored_plain(*info, kInfoBufferSize), kFrames);
    EXPECT_DOUBLE_EQ(stored_plain(*info, kInfoPlaying), 1.0);

    // Without a main-thread executor the post tells the controller at once.
    info->controller_param_sync()->post_changes();
    for (const abi::ParamID id : {kDpfSampleRate, kInfoBufferSize, kInfoPlaying}) {
        EXPECT_DOUBLE_EQ(controller_value(*info, id), stored_value(*info, id)) << "parameter " << id;
    }

    // Stopped, the display holds still, and so does the store's epoch.
    playback.context.playing = false;
    playback.render(*info, 2);
    EXPECT_DOUBLE_EQ(stored_plain(*info, kInfoPlaying), 0.0);
    const std::uint32_t epoch = info->parameter_store()->epoch();
    playback.render(*info, 4);
    EXPECT_EQ(info->parameter_store()->epoch(), epoch);
}

TEST(OutsideParameterFlow, MetersReportTheLevelOfAToneAtMinus12Decibels) {
    auto meters = active(kMeters);
    ASSERT_TRUE(meters);
    Playback playback(0.25f);
    playback.render(*meters, 8);
    for (const abi::ParamID id : {kMetersLeft, kMetersRight}) {
        EXPECT_NEAR(stored_plain(*meters, id), 0.25, 0.02) << "parameter " << id;
    }
}

// 3BandEQ's controller is an object of its own: its editor shows what the
// controller holds, which must follow the automation the processor hears.
TEST(OutsideParameterFlow, AutomationReachesASeparateController) {
    auto eq = active(kEq);
    ASSERT_TRUE(eq);
    ASSERT_TRUE(eq->has_separate_controller());
    EXPECT_DOUBLE_EQ(controller_value(*eq, kEqMaster), 0.5);
    Playback playback(0.25f);
    for (const float value : {0.4f, 0.2f, 0.0f}) ASSERT_TRUE(eq->set_parameter_normalized_at(kEqMaster, 0, value));
    playback.render(*eq, 1);
    EXPECT_DOUBLE_EQ(controller_value(*eq, kEqMaster), 0.5) << "nothing is told before the post";
    eq->controller_param_sync()->post_changes();
    EXPECT_DOUBLE_EQ(controller_value(*eq, kEqMaster), 0.0);
    EXPECT_NEAR(std::abs(playback.output[2 * 100]), 0.0, 0.01) << "-24 dB master";
}

// "States" applies a program change only in its controller: an automated
// change must reach it there, not only the processor that ignores it.
TEST(OutsideParameterFlow, AnAutomatedProgramChangeReachesTheController) {
    auto states = active(kStates);
    ASSERT_TRUE(states);
    ASSERT_TRUE(states->set_parameter_normalized_at(kStatesProgram, 0, 1.0f));
    Playback playback(0.0f);
    playback.render(*states, 1);
    EXPECT_DOUBLE_EQ(controller_value(*states, kStatesProgram), 0.0);
    states->controller_param_sync()->post_changes();
    EXPECT_DOUBLE_EQ(controller_value(*states, kStatesProgram), 1.0);
}

// DPF asserts on every process call that has no output list; a set-up with
// every shared DPF bundle stays quiet through blocks and flushes.
TEST(OutsideParameterFlow, DpfBundlesFindAnOutputListInEveryProcessCall) {
    ::testing::internal::CaptureStderr();
    for (const OutsideClass& which : {kLatency, kMeters, kInfo, kStates, kEq}) {
        auto instance = active(which);
        if (!instance) continue;
        Playback playback(0.25f);
        playback.render(*instance, 4);
        const auto index = instance->param_index_by_id().begin()->second;
        instance->set_parameter_normalized_at(instance->descriptor().params[index].id, 0,
                                              instance->parameter_store()->get_or_zero(index));
        EXPECT_TRUE(instance->flush_pending_state_changes());
        playback.render(*instance, 4);
        EXPECT_TRUE(instance->destroy());
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("outparamsptr"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("assertion"), std::string::npos) << errors;
}

} // namespace
