// The engine configuration command: what it builds from a configuration, the
// duplicates it refuses, and whole configurations on the fake back end with
// the restart double, and once with the real restart.

#include "korvanel/audio_commands/engine_config_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/engine_config_restart_rig.hpp"
#include "korvanel/audio_engine/testing/engine_restart_double.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_engine::DeviceRoutingDiagnostic;
using audio_engine::DeviceRoutingPortKind;
using audio_engine::DeviceRoutingReason;
using daw::audio_device::AudioDeviceId;
using daw::core::OutputPortId;
using daw::mixer::LogicalOutputSource;

// Reads the text in argument mode, as a command's arguments are read. ADD_FAILURE is used because
// ASSERT macros need a function returning void; the test is marked failed and goes on with an
// empty configuration, so later mismatches in the same test may only be follow-ups of a bad text.
EngineConfigInput config_of(std::string_view text) {
    auto value = json::parse(text);
    if (!value) {
        ADD_FAILURE() << value.error().message;
        return {};
    }
    auto config = json::read<EngineConfigInput>(*value, json::ReadContext{json::ReadMode::argument});
    if (!config) {
        ADD_FAILURE() << config.error().message;
        return {};
    }
    // The dereferenced value is an lvalue, so without the move the whole configuration would be
    // copied.
    return std::move(*config);
}

// Wraps members in an object that already has a sample rate and a buffer size. Pass them without
// braces or a leading comma, and never pass nothing, since the comma after 256 would then end the
// object: "a":1 becomes {"sampleRate":48000,"bufferSize":256,"a":1}.
std::string with(std::string_view members) {
    return std::string(R"({"sampleRate":48000,"bufferSize":256,)") + std::string(members) + "}";
}

// Answers "ok" for a request that could be built, so that accepted and refused configurations fit
// in one table of expected texts.
std::string request_error(std::string_view text) {
    const auto request = engine_config_request(config_of(text));
    return request ? std::string("ok") : request.error();
}

// Two routes clash when their sources are equal, whatever ports they lead to: the return case
// sends index 0 to ports a and b and is still refused. The last case holds both kinds of duplicate
// at once, and the message for the source must win, which fixes the order of the two checks.
TEST(EngineConfigRequest, RefusesDuplicateSourcesBeforeDuplicateDescriptors) {
    struct Case {
        std::string text;
        const char* message;
    };
    const std::string track = R"({"sourceKind":"track","trackId":"t1","outputPortId":"a"})";
    const std::string folder = R"({"sourceKind":"folder","folderIndex":3,"outputPortId":"a"})";
    // Two descriptors with one id but different layouts. The first, discrete with two channels, is
    // of the kind that yields no port, so a check run only over the ports kept would miss the
    // clash.
    const std::string twice_a = R"("outputPortDescriptors":[{"id":"a","label":"A","layout":{"kind":"discrete","channels":2}},
                                                           {"id":"a","label":"A","layout":{"kind":"stereo"}}])";
    const Case cases[] = {
        {with(R"("logicalOutputRouting":{"routes":[)" + track + "," + track + "]}"),
         "duplicate logical output source: Track { track_id: \"t1\" }"},
        {with(R"("logicalOutputRouting":{"routes":[)" + folder + "," + folder + "]}"),
         "duplicate logical output source: Folder { folder_index: 3 }"},
        {with(R"("logicalOutputRouting":{"routes":[{"sourceKind":"return","returnIndex":0,"outputPortId":"a"},
                                                  {"sourceKind":"return","returnIndex":0,"outputPortId":"b"}]})"),
         "duplicate logical output source: Return { return_index: 0 }"},
        // A folder and a return with one index, or a track named like a bus, are different sources.
        {with(R"("logicalOutputRouting":{"masterOutputPortId":"a","routes":[
                 {"sourceKind":"return","returnIndex":3,"outputPortId":"a"},)" + folder +
              R"(,{"sourceKind":"track","trackId":"master","outputPortId":"a"}]})"),
         "ok"},
        // The earlier descriptor left out for its layout still counts.
        {with(twice_a), "duplicate output port descriptor: a"},
        {with(R"("inputPortDescriptors":[{"id":"i","label":"I","layout":{"kind":"mono"}},
                                         {"id":"i","label":"I","layout":{"kind":"mono"}}])"),
         "duplicate input port descriptor: i"},
        {with(twice_a + R"(,"logicalOutputRouting":{"routes":[)" + track + "," + track + "]}"),
         "duplicate logical output source: Track { track_id: \"t1\" }"},
    };
    for (const Case& c : cases) EXPECT_EQ(request_error(c.text), c.message) << c.text;
}

// One configuration with a port for each outcome: "main" and "six" are routed and kept, "narrow"
// is routed but has a layout that is left out, "missing" is routed without a descriptor, and
// "unused" has a descriptor but no route. On the input side "mic" is complete and listed twice,
// while "ghost" is listed with no descriptor.
TEST(EngineConfigRequest, BuildsTheRoutingThePortsAndTheUnmappedDiagnostics) {
    const auto request = engine_config_request(config_of(with(R"(
        "outputDevice": "",
        "outputPortDescriptors": [
            {"id":"main","label":"Main","layout":{"kind":"stereo"}},
            {"id":"narrow","label":"Narrow","layout":{"kind":"discrete","channels":2}},
            {"id":"six","label":"Six","layout":{"kind":"discrete","channels":6}},
            {"id":"unused","label":"Unused","layout":{"kind":"mono"}}],
        "inputPortDescriptors": [{"id":"mic","label":"Mic","layout":{"kind":"mono"}}],
        "logicalInputPortIds": ["mic", "ghost", "mic"],
        "logicalOutputRouting": {"masterOutputPortId":"main","routes":[
            {"sourceKind":"return","returnIndex":1,"outputPortId":"six"},
            {"sourceKind":"track","trackId":"tb","outputPortId":"narrow"},
            {"sourceKind":"folder","folderIndex":2,"outputPortId":"missing"},
            {"sourceKind":"track","trackId":"ta","outputPortId":"main"}]},
        "deviceRouting": {"outputs": {"main":{"kind":"explicit","deviceId":"card","endpoint":{"kind":"stereo","left":2,"right":3}},
                                      "six":{"kind":"deviceDefault"}},
                          "inputs": {"mic":{"deviceId":"in","channelIndex":1,"channelCount":1}}},
        "audioOutputConfigurations": {"card":{"enabledMonoChannels":[5],"enabledStereoPairs":[{"left":2,"right":3}]}},
        "audioInputConfigurations": {"in":{"enabledChannels":[1]}})")));
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->requested_output_device, AudioDeviceId{""});
    // The 2 is not in the text: the request asks for two channels although the port "six" has six.
    // Widening the stream is left to a later step, as the command test below shows with
    // open_channels.
    EXPECT_EQ(request->requested_config, (daw::audio_device::DeviceConfig{48'000, 256, 2}));

    // Master, then tracks by id, folders and returns by index.
    const std::vector<std::pair<std::string, std::string>> expected_routes{
        {"Master", "main"}, {"Track { track_id: \"ta\" }", "main"}, {"Track { track_id: \"tb\" }", "narrow"},
        {"Folder { folder_index: 2 }", "missing"}, {"Return { return_index: 1 }", "six"}};
    // Flattened to pairs of text so that a mismatch prints readably. The routes in the text are
    // deliberately out of order, so the comparison proves the sorting and not just the content.
    std::vector<std::pair<std::string, std::string>> routes;
    for (const auto& route : request->logical_routing) routes.emplace_back(route.source.debug_text(), route.port->value);
    EXPECT_EQ(routes, expected_routes);

    // Of four descriptors two remain, in the order of the text: "narrow" falls out for its layout
    // and "unused" because no route leads to it.
    ASSERT_EQ(request->output_ports.size(), 2u);
    EXPECT_EQ(request->output_ports[0].id, OutputPortId{"main"});
    EXPECT_EQ(request->output_ports[0].display_name, "Main");
    EXPECT_EQ(request->output_ports[1].layout, (daw::audio_api::AudioPortLayout{daw::audio_api::AudioPortLayout::Kind::Discrete, 6}));
    ASSERT_EQ(request->input_ports.size(), 1u);
    EXPECT_EQ(request->input_ports[0].label, "Mic");
    // Outputs come before inputs, and the outputs go by port id, not by route: "missing" precedes
    // "narrow" although its folder route sorts after the track's. The second "mic" adds neither a
    // port nor a diagnostic.
    EXPECT_EQ(request->command_diagnostics, (std::vector<DeviceRoutingDiagnostic>{
                                                {DeviceRoutingPortKind::Output, "missing", DeviceRoutingReason::Unmapped},
                                                {DeviceRoutingPortKind::Output, "narrow", DeviceRoutingReason::Unmapped},
                                                {DeviceRoutingPortKind::Input, "ghost", DeviceRoutingReason::Unmapped},
                                            }));

    using daw::audio_api::PhysicalOutputEndpoint;
    // Both entries under the device routing's outputs are carried over, the explicit one for
    // "main" and the device default for "six".
    EXPECT_EQ(request->mapping.outputs.size(), 2u);
    EXPECT_EQ(*request->mapping.output(OutputPortId{"main"}),
              (daw::audio_graph::OutputPortDeviceMapping{
                  daw::audio_graph::ExplicitOutput{AudioDeviceId{"card"}, PhysicalOutputEndpoint::stereo_pair(2, 3)}}));
    EXPECT_EQ(*request->mapping.input(daw::core::InputPortId{"mic"}),
              (daw::audio_graph::InputPortDeviceMapping{AudioDeviceId{"in"}, 1, 1}));
    // Pairs and single channels are allowed separately. Enabling the pair 2 and 3 does not open
    // channel 2 on its own, while channel 5 is open because it is listed as mono.
    EXPECT_TRUE(request->allowlist.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::stereo_pair(2, 3)));
    EXPECT_TRUE(request->allowlist.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::channel(5)));
    EXPECT_FALSE(request->allowlist.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::channel(2)));
    EXPECT_TRUE(request->allowlist.input_range_enabled(AudioDeviceId{"in"}, 1, 1));
}

// Runs the whole command on a fake back end, with a restart double in place of the real restart. A
// test passes configuration text to run() and then looks at three places: the answer, the state,
// and the calls the double has recorded.
class EngineConfigCommandTest : public ::testing::Test {
protected:
    EngineConfigCommandTest()
        : fake_(std::make_shared<daw::audio_device::FakeAudioBackend>()),
          runtime_(audio_engine::testing::counting_factory(fake_, std::make_shared<std::atomic<int>>(0))),
          restarts_(state_, runtime_, kCard) {
        fake_->add_device(daw::audio_device::fake_output_device("Card", 2, {{8, 44'100, 96'000, std::nullopt}}, true));
        // The hook captures the fixture, so services_ must not be used after it is gone. It checks
        // the lock at the moment of the restart, which the test body could not do once the command
        // has returned.
        services_.restart = [this](const audio_engine::EngineRestartRequest& request) {
            // The command holds the lifecycle lock for writing throughout.
            EXPECT_FALSE(state_.lifecycle_lock().try_lock_shared());
            return restarts_(request);
        };
    }

    // Gives the answer as compact JSON, so a test compares key names and their order along with
    // the values. An error is passed on unchanged.
    std::expected<std::string, std::string> run(std::string_view text) {
        auto result = audio_set_engine_config(state_, config_of(text), runtime_, services_);
        if (!result) return std::unexpected(result.error());
        return json::to_compact_json(*result);
    }

    // Members are built in this order, whatever the constructor's list says. The double takes the
    // state, the runtime and the card's id, so all three must stay declared before it.
    const AudioDeviceId kCard{"name:v1:out:Card"};
    std::shared_ptr<daw::audio_device::FakeAudioBackend> fake_;
    audio_engine::SystemAudioEngineDeviceRuntime runtime_;
    audio_engine::AudioEngineState state_;
    audio_engine::testing::EngineRestartDouble restarts_;
    audio_engine::EngineConfigTransitionServices services_;
};

TEST_F(EngineConfigCommandTest, AnswersTheDiagnosticsOfTheRoutingStored) {
    // "main" follows the device default, while "side" asks for mono channel 5 of the card. That
    // channel also has to be enabled in the card's output configuration for the routing to resolve
    // without diagnostics.
    const std::string resolved = with(R"(
        "outputPortDescriptors": [{"id":"main","label":"Main","layout":{"kind":"stereo"}},
                                  {"id":"side","label":"Side","layout":{"kind":"mono"}}],
        "logicalOutputRouting": {"masterOutputPortId":"main","routes":[
            {"sourceKind":"track","trackId":"t1","outputPortId":"side"}]},
        "deviceRouting": {"outputs": {"main":{"kind":"deviceDefault"},
                                      "side":{"kind":"explicit","deviceId":"name:v1:out:Card","endpoint":{"kind":"mono","channel":5}}}},
        "audioOutputConfigurations": {"name:v1:out:Card":{"enabledMonoChannels":[5]}})");
    EXPECT_EQ(run(resolved), std::string(R"({"routingDiagnostics":[],"droppedPluginInstances":[]})"));
    EXPECT_EQ(restarts_.calls.size(), 1u);
    // Channels count from 0, so reaching channel 5 takes a stream of 5 + 1 = 6 channels, more than
    // the two that the request itself asks for.
    EXPECT_EQ(restarts_.calls[0].open_channels, 6);
    EXPECT_EQ(state_.engine_epoch(), 1u);
    EXPECT_EQ(state_.compiled_routing()->copy().output_bindings.size(), 2u);
    // The same again keeps the engine.
    EXPECT_EQ(run(resolved), std::string(R"({"routingDiagnostics":[],"droppedPluginInstances":[]})"));
    // An epoch still at 1 shows that the second run did not restart: an unchanged configuration
    // must not interrupt the sound.
    EXPECT_EQ(state_.engine_epoch(), 1u);

    // The compiler's diagnostics first, then the ports without a descriptor.
    EXPECT_EQ(run(with(R"(
        "outputPortDescriptors": [{"id":"main","label":"Main","layout":{"kind":"stereo"}},
                                  {"id":"pair","label":"Pair","layout":{"kind":"discrete","channels":2}}],
        "logicalInputPortIds": ["in"],
        "logicalOutputRouting": {"masterOutputPortId":"main","routes":[
            {"sourceKind":"track","trackId":"t1","outputPortId":"pair"},
            {"sourceKind":"folder","folderIndex":0,"outputPortId":"nowhere"}]})")),
              std::string(R"({"routingDiagnostics":[)"
                          R"({"portKind":"output","portId":"main","reason":"unmapped"},)"
                          R"({"portKind":"output","portId":"nowhere","reason":"unmapped"},)"
                          R"({"portKind":"output","portId":"pair","reason":"unmapped"},)"
                          R"({"portKind":"input","portId":"in","reason":"unmapped"}],"droppedPluginInstances":[]})"));
}

TEST_F(EngineConfigCommandTest, FailuresChangeNothing) {
    // A first success gives the failures something to damage: a stored routing, epoch 1 and one
    // recorded restart. The three failing runs then stop at successive stages, building the
    // request, listing the devices and restarting the engine.
    ASSERT_TRUE(run(with(R"("outputDevice":"name:v1:out:Card")")).has_value());
    const auto stored = state_.compiled_routing()->copy();

    const std::string track = R"({"sourceKind":"track","trackId":"t1","outputPortId":"a"})";
    EXPECT_EQ(run(with(R"("logicalOutputRouting":{"routes":[)" + track + "," + track + "]}")),
              std::unexpected(std::string("duplicate logical output source: Track { track_id: \"t1\" }")));
    const auto listing_error = daw::audio_api::AudioError::io_error("listing refused");
    fake_->set_listing_failure(listing_error);
    EXPECT_EQ(run(with(R"("bufferSize":1024)")), std::unexpected(listing_error.display()));
    // Cleared so that the next run gets past the device listing and reaches the restart, where the
    // scripted failure waits.
    fake_->set_listing_failure(std::nullopt);
    restarts_.failure = "audio engine restart: scripted";
    EXPECT_EQ(run(with(R"("outputDevice":"name:v1:out:Card","sampleRate":96000)")),
              std::unexpected(std::string("audio engine restart: scripted")));

    // The last failing run got as far as the restart, so this also shows that the new routing is
    // not left stored when the restart fails.
    EXPECT_EQ(state_.compiled_routing()->copy().requested_output_device, stored.requested_output_device);
    EXPECT_EQ(state_.engine_epoch(), 1u);
    // The double does not record a call it answers with its scripted failure, so the count stays
    // at the one successful restart.
    EXPECT_EQ(restarts_.calls.size(), 1u);
}

TEST(EngineConfigCommandRestart, ANewBufferSizeTearsTheEngineDownAndOpensItAgain) {
    auto fake = std::make_shared<daw::audio_device::FakeAudioBackend>();
    fake->add_device(daw::audio_device::fake_output_device("Card", 2, {{2, 44'100, 96'000, std::nullopt}}, true));
    // Shared because the rig is built on the same runtime that is passed to the command, so both
    // reach one fake device.
    auto runtime = std::make_shared<audio_engine::SystemAudioEngineDeviceRuntime>(
        audio_engine::testing::counting_factory(fake, std::make_shared<std::atomic<int>>(0)));
    audio_engine::testing::EngineConfigRestartRig rig(runtime);
    // Runs the command on the rig's command thread and with the rig's services, whose restart is
    // the real one and not the double used above.
    const auto run = [&](std::string_view text) {
        return rig.on_command_thread(
            [&] { return audio_set_engine_config(*rig.state, config_of(text), *runtime, rig.services); });
    };
    // Members only, without braces, rate or buffer size, so the same routing can be combined with
    // 256 through with() or with 1024 written out by hand. The buffer size is then the one
    // difference between the first two runs.
    const std::string main = R"(
        "outputPortDescriptors": [{"id":"main","label":"Main","layout":{"kind":"stereo"}}],
        "logicalOutputRouting": {"masterOutputPortId":"main","routes":[]},
        "deviceRouting": {"outputs": {"main":{"kind":"deviceDefault"}}})";

    ASSERT_TRUE(run(with(main)).has_value());
    const auto* first = rig.with_engine([](const audio_engine::AudioEngine* e) { return e; });
    ASSERT_NE(first, nullptr);
    // Counts teardowns by an entry in the plugin journal. It stands at 1 after the first
    // configuration, so what matters below is the step to 2 at the restart and no step after it.
    const auto teardowns = [&] { return std::ranges::count(rig.plugins->journal()->calls(), "windows committed"); };
    EXPECT_EQ(teardowns(), 1);

    // The answer names what the restart drops; a configuration that keeps the engine names nothing.
    rig.plugins->live = {{"fx-1", "t1"}, {"synth-1", "t1"}};
    const auto restarted = run(R"({"sampleRate":48000,"bufferSize":1024,)" + main + "}");
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_EQ(restarted->routing_diagnostics.size(), 0u);
    EXPECT_EQ(restarted->dropped_plugin_instances,
              (std::vector<DroppedPluginInstanceDto>{{"fx-1", "t1"}, {"synth-1", "t1"}}));
    EXPECT_EQ(rig.state->engine_epoch(), 2u);
    EXPECT_EQ(teardowns(), 2);
    // The new engine must have both the larger buffer and the port "main"; a restart that lost the
    // output port table would run but leave the port unresolved.
    rig.with_engine([](const audio_engine::AudioEngine* e) {
        EXPECT_EQ(e->requested_config().buffer_frames, 1024u);
        EXPECT_NE(e->output_port_table().resolve(OutputPortId{"main"}), nullptr);
    });
    // The same text as the run before, 1024 included, so nothing differs from the running engine:
    // no names, no new epoch and no further teardown.
    const auto kept = run(R"({"sampleRate":48000,"bufferSize":1024,)" + main + "}");
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->dropped_plugin_instances.empty());
    EXPECT_EQ(rig.state->engine_epoch(), 2u);
    EXPECT_EQ(teardowns(), 2);
}

} // namespace
} // namespace korvanel::audio_commands
