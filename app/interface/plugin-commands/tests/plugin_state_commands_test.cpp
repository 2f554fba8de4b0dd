// The state commands through the engine's real plug-in control worker, with
// the audio thread running: round trips, the refusals and their order, and the
// 5 s limit.

#include "instance_command_rig.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/json_write.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const PluginIdentifier kFakeClass = PluginIdentifier::vst3("/fake/Stateful.vst3", "FAKE");

class PluginStateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f)});
        rig.fakes->offer("Stateful", {.has_controller = true});
        rig.fakes->offer("Plain", {});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        rig.add("keys", "Stateful", kInsertSlot, "fx");
        rig.add("keys", "Plain", kInsertSlot, "plain");
        rig.run_audio();
    }
    PluginStateServices services() { return rig.state_services(); }

    InstanceCommandRig rig;
};

TEST_F(PluginStateCommands, WrittenStateReadsBackAndTheBundleCarriesBothParts) {
    const std::string bytes = daw::core::base64_encode(std::string("\x01\x02\x03\xff", 4));
    ASSERT_TRUE(plugin_instance_set_state(services(), "fx", bytes));
    EXPECT_EQ(plugin_instance_get_state(services(), "fx"), bytes);
    EXPECT_EQ(plugin_instance_get_state(services(), "synth"), "") << "an instrument's empty state";

    // The fake's controller state is empty until restored: null, as without a controller.
    for (const std::string id : {"fx", "plain"}) {
        const auto controller = plugin_instance_get_controller_state(services(), id);
        ASSERT_TRUE(controller) << controller.error();
        EXPECT_EQ(*controller, std::nullopt) << id;
    }
    const auto bundle = plugin_instance_get_state_bundle(services(), "fx", kFakeClass);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(json::to_compact_json(*bundle), R"({"stateBase64":"AQID/w==","controllerStateBase64":null})");
    EXPECT_EQ(json::to_compact_json(PluginStateBundleResponse{"", "AQ=="}), R"({"stateBase64":"","controllerStateBase64":"AQ=="})");
}

TEST_F(PluginStateCommands, RefusalsInTheOrderTheStepsCheck) {
    const auto set_error = [&](const std::string& id, const std::string& chunk) {
        auto done = plugin_instance_set_state(services(), id, chunk);
        return done ? std::string() : done.error();
    };
    EXPECT_EQ(set_error("nobody", "not base64!"), "plugin not registered: nobody") << "the target before the chunk";
    EXPECT_EQ(set_error("fx", "QUI"), "invalid base64 chunk: invalid length 3");
    EXPECT_EQ(set_error("fx", "QR=="), "invalid base64 chunk: non-zero trailing bits at offset 1");

    const auto bundle_error = [&](const std::string& id, const PluginIdentifier& expected) {
        auto bundle = plugin_instance_get_state_bundle(services(), id, expected);
        return bundle ? std::string() : bundle.error();
    };
    EXPECT_EQ(bundle_error("fx", PluginIdentifier::vst3("/fake/Stateful.vst3", "OTHER")),
              "plugin runtime definition changed before state capture: fx");
    EXPECT_EQ(bundle_error("fx", PluginIdentifier::vst3("/fake/Moved.vst3", "FAKE")),
              "plugin runtime definition changed before state capture: fx");
    EXPECT_EQ(bundle_error("nobody", kFakeClass), "plugin not registered: nobody");
    const auto read = plugin_instance_get_state(services(), "nobody");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "plugin not registered: nobody");

    rig.stop_engine();
    EXPECT_EQ(plugin_instance_get_state(services(), "fx").error(), "audio engine not started");
    EXPECT_EQ(plugin_instance_get_controller_state(services(), "fx").error(), "audio engine not started");
    EXPECT_EQ(bundle_error("fx", kFakeClass), "audio engine not started");
    EXPECT_EQ(set_error("fx", "AAEC"), "audio engine not started");
}

// Right after a creation the engine may have queued a MIDI epoch that reaches
// the audio thread after the state request was sent: the audio thread refuses
// to lend the instance for the old epoch, and the body asks again.
TEST_F(PluginStateCommands, AStateRequestOvertakenByANewMidiEpochIsSentAgain) {
    rig.stop_audio(); // blocks on the test's thread, so the epoch's order is the test's
    const std::string bytes = daw::core::base64_encode(std::string("\x05\x06", 2));
    auto set = std::async(std::launch::async, [&] { return plugin_instance_set_state(services(), "fx", bytes); });
    // The request carries the epoch queued when it was sent; let it go first.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(rig.engine_state.with_engine([](daw::engine::AudioEngine* engine) {
        return engine->send_transport(daw::engine::MasterCommand::AdvanceMidiEpoch{engine->last_midi_generation() + 1})
            .has_value();
    }));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (set.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) rig.pump(1);
    ASSERT_EQ(set.wait_for(0s), std::future_status::ready);
    const auto written = set.get();
    EXPECT_TRUE(written) << written.error();
    rig.run_audio();
    EXPECT_EQ(plugin_instance_get_state(services(), "fx"), bytes);
}

TEST_F(PluginStateCommands, AReplyLaterThanFiveSecondsFailsAndTheInstanceReturnsToItsSlot) {
    rig.fakes->offer("Slow", {.state_delay = 6s});
    rig.add("keys", "Slow", kInsertSlot, "slow");
    const auto started = std::chrono::steady_clock::now();
    const auto late = plugin_instance_get_state(services(), "slow");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "audio io error: plugin control timed out: no answer in time");
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 6s);
    // Lent to the worker, the instance processes on in its slot, before and
    // after the slow call ends.
    const auto probe = rig.fakes->probes().back();
    const std::uint64_t while_lent = probe->process_calls.load();
    EXPECT_TRUE(daw::testing::eventually([&] { return probe->process_calls.load() > while_lent + 10; }, 10s));
}

// Reading a state while playing leaves the sound alone: a muting insert
// stays muting through every read.
TEST(PluginStateReads, NoReadLetsTheDrySignalThrough) {
    InstanceCommandRig rig;
    rig.fakes->offer("Tone", {.process = writes(0.25f)});
    rig.fakes->offer("Mute", {.process = writes(0.0f), .has_controller = true});
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    rig.run_audio();
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.take_audio_peak() > 0.1f; })) << "the tone is heard";
    rig.add("keys", "Mute", kInsertSlot, "mute");
    PluginStateServices services = rig.state_services();
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.fakes->probes().back()->process_calls.load() > 10; }));
    (void)rig.take_audio_peak();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto state = plugin_instance_get_state(services, "mute");
        ASSERT_TRUE(state) << state.error();
        const auto controller = plugin_instance_get_controller_state(services, "mute");
        ASSERT_TRUE(controller) << controller.error();
        const auto bundle =
            plugin_instance_get_state_bundle(services, "mute", PluginIdentifier::vst3("/fake/Mute.vst3", "FAKE"));
        ASSERT_TRUE(bundle) << bundle.error();
    }
    EXPECT_EQ(rig.take_audio_peak(), 0.0f) << "no block of the dry tone";
}

} // namespace
} // namespace korvanel::ui::plugin_commands
