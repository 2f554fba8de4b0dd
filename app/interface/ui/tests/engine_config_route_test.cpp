// "audio_set_engine_config" through the dispatcher: its argument is read
// strictly before anything else is looked at, and a configuration answers
// the routing diagnostics with the registered engine state and services.

#include "dispatcher_app.hpp"

#include "daw/audio_device/fake_audio_backend.hpp"
#include "korvanel/audio_commands/engine_config_command.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/engine_restart_double.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace korvanel::ui {
namespace {

using shell::CommandOutcome;

// The app is given no engine state or services, so an error about the argument shows that reading
// it comes first. A lookup made earlier would have failed with another text.
TEST(EngineConfigRoute, RefusesAnUnreadableConfigurationBeforeLookingForState) {
    testing::DispatcherApp app;
    // Only the letter case of "samplerate" is wrong. An unknown key is refused instead of ignored,
    // though a required key is missing as well.
    const CommandOutcome unknown = app.call("audio_set_engine_config", R"({"config":{"samplerate":48000,"bufferSize":256}})");
    EXPECT_FALSE(unknown.resolved);
    EXPECT_EQ(unknown.json,
              "\"invalid args `config` for command `audio_set_engine_config`: unknown field `samplerate`, expected one "
              "of `outputDevice`, `sampleRate`, `bufferSize`, `outputPortDescriptors`, `inputPortDescriptors`, "
              "`logicalInputPortIds`, `logicalOutputRouting`, `deviceRouting`, `audioOutputConfigurations`, "
              "`audioInputConfigurations`\"");
    const CommandOutcome missing = app.call("audio_set_engine_config", R"({"config":{"sampleRate":48000}})");
    EXPECT_EQ(missing.json,
              "\"invalid args `config` for command `audio_set_engine_config`: missing field `bufferSize`\"");
}

TEST(EngineConfigRoute, AnswersTheRoutingDiagnostics) {
    auto fake = std::make_shared<daw::audio_device::FakeAudioBackend>();
    // The 48000 asked for below lies between this card's 44100 and 96000.
    fake->add_device(daw::audio_device::fake_output_device("Card", 2, {{2, 44'100, 96'000, std::nullopt}}, true));
    auto state = std::make_shared<audio_engine::AudioEngineState>();
    auto runtime = std::make_shared<audio_engine::SystemAudioEngineDeviceRuntime>(
        audio_engine::testing::counting_factory(fake, std::make_shared<std::atomic<int>>(0)));
    // Stands in for the real restart. It refers to the state and the runtime by reference, so both
    // must outlive it.
    audio_engine::testing::EngineRestartDouble restarts(*state, *runtime, daw::audio_device::AudioDeviceId{"name:v1:out:Card"});
    auto services = std::make_shared<audio_engine::EngineConfigTransitionServices>();
    services->restart = restarts.restart();
    testing::DispatcherApp app({}, [&](shell::AppBuilder& builder) {
        builder.manage(state);
        // Registered under the base type, as state is looked up by type and the concrete class
        // would be a different entry.
        builder.manage<audio_engine::AudioEngineDeviceRuntime>(runtime);
        builder.manage(services);
    });
    // Only the port "main" is described, while the track's route names "solo". That gives exactly
    // one diagnostic, and the configuration is still accepted.
    const CommandOutcome outcome = app.call("audio_set_engine_config", R"({"config":{
        "sampleRate":48000,"bufferSize":256,
        "outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],
        "logicalOutputRouting":{"masterOutputPortId":"main","routes":[
            {"sourceKind":"track","trackId":"t1","outputPortId":"solo"}]},
        "deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})");
    EXPECT_TRUE(outcome.resolved) << outcome.json;
    EXPECT_EQ(outcome.json, R"({"routingDiagnostics":[{"portKind":"output","portId":"solo","reason":"unmapped"}],)"
                            R"("droppedPluginInstances":[]})");
    // Shows that the restart acted on the registered state and not on a copy.
    EXPECT_EQ(state->engine_epoch(), 1u);
    // Stopped while the restart double and the state it refers to are still alive.
    app.stop();
}

} // namespace
} // namespace korvanel::ui
