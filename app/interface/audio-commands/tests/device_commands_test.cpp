/*
 * Exercises device listing, engine status and clock reading against a fake back end, so no sound
 * card or audio server takes part. The listing tests go through a cache built on a counting
 * factory, which shows when an answer came from a new scan and when from the stored lists. The
 * status tests change what an AudioEngineState holds, its engine or its compiled routing, and read
 * the whole status again after each change. Both sources matter: the route states come from the
 * stored routing, while rate, buffer and channels come from the engine, and a lost stream
 * overrides an otherwise active route.
 */
#include "korvanel/audio_commands/device_commands.hpp"

#include <gtest/gtest.h>

#include "daw/core/json_parse.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_engine::CompiledDeviceRouting;
using audio_engine::DeviceRoutingReason;
using audio_engine::RouteState;
using audio_engine::testing::fake_backend_with_output;
using audio_engine::testing::start_fake_engine;
using daw::audio_device::AudioDeviceId;
namespace json = daw::core::json;

// Must equal the id under which the fake back end lists its output: the status tests put it into
// routes and use it to pick the streams that fail.
const AudioDeviceId kFakeOut{"name:v1:out:Fake Out"};

TEST(DeviceListCommands, ScanOnceUntilForcedAndAnswerTheirDirection) {
    auto fake = fake_backend_with_output();
    daw::audio_device::FakeDevice input;
    input.info = {AudioDeviceId{"name:v1:in:Mic"}, "Mic", 1, 1, daw::audio_device::AudioDeviceDirection::Input, true};
    fake->add_device(std::move(input));
    // Shared with the counting factory, so the test sees listings made inside the cache. One scan
    // adds 2, one for each direction.
    auto lists = std::make_shared<std::atomic<int>>(0);
    AudioDeviceListCache cache(audio_engine::testing::counting_factory(fake, lists));

    struct Step {
        std::optional<bool> force;
        int lists_after;
    };
    // Absent and null both mean false; every scan lists both directions.
    const Step steps[] = {{std::nullopt, 2}, {false, 2}, {true, 4}, {std::nullopt, 4}};
    // The count runs 0, 2, 2, 4, 4: the first call scans because nothing is stored yet, false is
    // answered from the cache, true scans again, and the last call reuses that second scan.
    for (const Step& step : steps) {
        auto outputs = audio_list_devices(cache, step.force);
        ASSERT_TRUE(outputs) << outputs.error();
        ASSERT_EQ(outputs->size(), 1u);
        EXPECT_EQ(outputs->front().id, kFakeOut.value);
        EXPECT_EQ(lists->load(), step.lists_after);
    }
    // The forced output scan has already refreshed the inputs too, so this first input request
    // leaves the count at 4.
    auto inputs = audio_list_input_devices(cache, std::nullopt);
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ(inputs->front().name, "Mic");
    EXPECT_EQ(lists->load(), 4);

    // The cache still holds a good input list here. A forced call must hand back the scan's error
    // as display text and not fall back on that list.
    fake->set_listing_failure(daw::audio_api::AudioError::io_error("enumerate Input audio devices: gone"));
    auto failed = audio_list_input_devices(cache, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), daw::audio_api::AudioError::io_error("enumerate Input audio devices: gone").display());
}

TEST(DeviceListCommands, AForceThatIsNotABooleanIsRefusedByTheArgumentReader) {
    // The command surface reads "force" with the toolkit in argument mode.
    const auto value = json::parse(R"("yes")");
    // The text is valid JSON, a string, so the refusal below can only come from reading it as a
    // boolean.
    ASSERT_TRUE(value);
    auto force = json::read<std::optional<bool>>(*value, {json::ReadMode::argument});
    ASSERT_FALSE(force);
    EXPECT_EQ(force.error().display(), R"(invalid type: string "yes", expected a boolean)");
}

TEST(EngineStatusCommand, WithoutAnEngineReportsZerosButFollowsTheStoredInputRouting) {
    AudioEngineState state;
    const AudioEngineStatus idle = audio_engine_status(state);
    // With no routes stored, the output counts as unavailable but the input as active, since no
    // input port is in trouble.
    EXPECT_EQ(idle, (AudioEngineStatus{false, std::nullopt, "unavailable", "active", 0, 0, 0, std::nullopt}));

    CompiledDeviceRouting routing;
    // One unavailable input port is enough to turn the whole input state, even with no engine
    // present.
    routing.input_route_states.emplace(daw::core::InputPortId{"in"},
                                       RouteState<daw::audio_graph::InputPortDeviceMapping>{
                                           {AudioDeviceId{"mic"}, 0, 1}, DeviceRoutingReason::DeviceUnavailable});
    state.compiled_routing()->store(routing);
    EXPECT_EQ(audio_engine_status(state).input_route_state, "unavailable");

    EXPECT_EQ(audio_clock_state(state), (AudioClockState{"stopped", 0, 0}));
    EXPECT_EQ(audio_position_samples(state), 0u);
    EXPECT_EQ(audio_engine_epoch(state), 0u);
}

TEST(EngineStatusCommand, ARunningEngineReportsItsDeviceOnlyWhileTheOutputRouteIsActive) {
    AudioEngineState state;
    auto backend = fake_backend_with_output(44'100, 256);
    state.store_engine(start_fake_engine(backend, 44'100));

    // No compiled output route yet: running, numbers filled, no device id. The
    // buffer is the one the callback receives, not the 512 asked for.
    EXPECT_EQ(audio_engine_status(state),
              (AudioEngineStatus{true, std::nullopt, "unavailable", "active", 44'100, 256, 2, std::nullopt}));

    CompiledDeviceRouting routing;
    routing.output_device_route = RouteState<AudioDeviceId>{kFakeOut};
    state.compiled_routing()->store(routing);
    EXPECT_EQ(audio_engine_status(state),
              (AudioEngineStatus{true, kFakeOut.value, "active", "active", 44'100, 256, 2, std::nullopt}));

    // The route still names the device, but the reason attached to it makes it inactive, so the
    // status must hold the id back.
    routing.output_device_route = RouteState<AudioDeviceId>{kFakeOut, DeviceRoutingReason::DeviceUnavailable};
    state.compiled_routing()->store(routing);
    EXPECT_EQ(audio_engine_status(state).resolved_output_device_id, std::nullopt);

    // A stream the device dropped is not an active route, and an engine that
    // plays nothing does not run: the status says why, the clock stands.
    routing.output_device_route = RouteState<AudioDeviceId>{kFakeOut};
    state.compiled_routing()->store(routing);
    // Raw state 1 reads as "playing". Without it the clock would already be at rest, and the
    // "stopped" expected at the end would prove nothing about the lost stream.
    state.with_engine([](audio_engine::AudioEngine* engine) { engine->clock()->set_raw_state(1); });
    backend->fail_streams(kFakeOut);
    const AudioEngineStatus dropped = audio_engine_status(state);
    EXPECT_FALSE(dropped.running);
    EXPECT_EQ(dropped.stopped_reason, "the audio stream of name:v1:out:Fake Out ended");
    EXPECT_EQ(dropped.output_route_state, "unavailable");
    EXPECT_EQ(dropped.resolved_output_device_id, std::nullopt);
    EXPECT_EQ(audio_clock_state(state).status, "stopped");
}

TEST(EngineStatusCommand, TheStatusIsWrittenWithItsKeysInOrder) {
    std::string out;
    auto writer = json::JsonWriter::compact(out);
    writer.value(AudioEngineStatus{true, std::nullopt, "unavailable", "active", 48'000, 256, 2, std::nullopt});
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out, R"({"running":true,"resolvedOutputDeviceId":null,"outputRouteState":"unavailable",)"
                   R"("inputRouteState":"active","sampleRate":48000,"bufferFrames":256,"channels":2})");

    // The stop reason is written only when there is one, as the last key, unlike the device id,
    // which is written as null when absent.
    out.clear();
    auto ended = json::JsonWriter::compact(out);
    ended.value(AudioEngineStatus{false, std::nullopt, "unavailable", "active", 48'000, 256, 2, "gone"});
    ASSERT_TRUE(ended.finish());
    EXPECT_TRUE(out.ends_with(R"("channels":2,"stoppedReason":"gone"})")) << out;
}

TEST(ClockStateCommand, ReadsTheEngineClockAndTakesUnknownStateBytesAsStopped) {
    AudioEngineState state;
    state.store_engine(start_fake_engine(fake_backend_with_output()));
    // The reference is used outside with_engine, which holds only because the state keeps this
    // same engine until the test ends.
    auto& clock = *state.with_engine([](audio_engine::AudioEngine* engine) { return engine->clock().get(); });
    clock.set_position(4'800);
    struct Case {
        std::uint8_t raw;
        const char* status;
    };
    // 4 is the first byte past the known states and 255 the highest one; both must read as stopped
    // while position and rate stay as they are.
    const Case cases[] = {{0, "stopped"}, {1, "playing"}, {2, "paused"}, {3, "loading"}, {4, "stopped"}, {255, "stopped"}};
    for (const Case& c : cases) {
        clock.set_raw_state(c.raw);
        EXPECT_EQ(audio_clock_state(state), (AudioClockState{c.status, 4'800, 48'000})) << int(c.raw);
    }
    EXPECT_EQ(audio_position_samples(state), 4'800u);
    // One raise gives 1, so storing the engine above did not raise the epoch by itself.
    state.raise_engine_epoch();
    EXPECT_EQ(audio_engine_epoch(state), 1u);
}

} // namespace
} // namespace korvanel::audio_commands
