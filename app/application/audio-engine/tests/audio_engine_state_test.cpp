/*
 * Drives an AudioEngineState with and without a fake engine stored in it. Commands, bus meters and
 * clock readings are asked of the state, which passes them to the stored engine or, with none
 * stored, refuses the work and answers fixed fallbacks. The queue tests fill the engine's command
 * ring with gain commands and take the first refusal as the measure of how many slots were used;
 * the tests pump no device blocks meanwhile. The guard test captures the generations a request was
 * made under and checks that a later teardown or engine start makes its lock attempt fail.
 */
#include "korvanel/audio_engine/audio_engine_state.hpp"

#include <gtest/gtest.h>

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/runtime_generation_guard.hpp"

namespace korvanel::audio_engine {
namespace {

using testing::fake_backend_with_output;
using testing::kOrdinaryRingSlots;
using testing::start_fake_engine;

// The error text of a failed operation; "" when it succeeded.
std::string error_of(const std::expected<void, std::string>& result) { return result ? "" : result.error(); }

TEST(AudioEngineState, BeforeAnyStartEngineWorkFailsAndReadingsFallBack) {
    AudioEngineState state;
    auto sent = state.send(MasterCommand::SetMasterGain{0.5f});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "audio engine not started");
    auto routed = state.apply_output_routing({}, {});
    ASSERT_FALSE(routed);
    EXPECT_EQ(routed.error(), "audio engine not started");
    daw::engine::MeterRegistry meters;
    EXPECT_EQ(error_of(state.attach_bus_meters(meters)), "audio engine not started");
    EXPECT_EQ(state.position_samples(), 0u);
    EXPECT_EQ(state.engine_sample_rate(), 48'000u);
    EXPECT_EQ(state.engine_epoch(), 0u);
    EXPECT_EQ(state.project_runtime_generation(), 0u);
}

TEST(AudioEngineState, AStoredEngineAnswersItsRateAndClockUntilTakenOut) {
    AudioEngineState state;
    // 44.1 kHz differs from the 48 kHz answered without an engine, so the rate read below can only
    // come from the stored one.
    ASSERT_EQ(state.store_engine(start_fake_engine(fake_backend_with_output(44'100), 44'100)), nullptr);
    EXPECT_EQ(state.engine_sample_rate(), 44'100u);
    state.with_engine([](AudioEngine* engine) { engine->clock()->set_position(777); });
    EXPECT_EQ(state.position_samples(), 777u);
    EXPECT_TRUE(state.send(MasterCommand::SetMasterGain{0.5f}));
    EXPECT_EQ(state.with_engine([](const AudioEngine* engine) { return engine->last_master_gain(); }), 0.5f);

    // `taken` keeps the engine alive to the end of the test, so the refusal and the position of 0
    // come from the state having let go of it, not from its destruction.
    auto taken = state.take_engine();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(error_of(state.send(MasterCommand::SetMasterGain{1.0f})), "audio engine not started");
    EXPECT_EQ(state.position_samples(), 0u);
}

TEST(AudioEngineState, AttachingBusMetersQueuesThirtyThreeCommands) {
    AudioEngineState state;
    state.store_engine(start_fake_engine(fake_backend_with_output()));
    daw::engine::MeterRegistry meters;
    ASSERT_TRUE(state.attach_bus_meters(meters));
    // 55 - 33 = 22 gain commands still fit and the 23rd is refused, so the attachment took exactly
    // 33 slots.
    for (int i = 0; i < kOrdinaryRingSlots - 33; ++i) ASSERT_TRUE(state.send(MasterCommand::SetMasterGain{0.5f}));
    EXPECT_EQ(error_of(state.send(MasterCommand::SetMasterGain{0.5f})), "audio command queue is full");
    // The meters the engine holds are the registry's own cells.
    EXPECT_EQ(meters.snapshot_all().size(), 33u);
}

TEST(AudioEngineState, AttachingBusMetersStopsAtTheFirstRefusal) {
    AudioEngineState state;
    state.store_engine(start_fake_engine(fake_backend_with_output()));
    // 45 commands leave 10 of the 55 slots free, fewer than the 33 an attachment needs, so it has
    // to fail part way.
    for (int i = 0; i < kOrdinaryRingSlots - 10; ++i) ASSERT_TRUE(state.send(MasterCommand::SetMasterGain{0.5f}));
    daw::engine::MeterRegistry meters;
    EXPECT_EQ(error_of(state.attach_bus_meters(meters)), "audio command queue is full");
    // Ten slots were free: the master and returns 0 to 8 fit, the cell of
    // return 9 was made before its command was refused, no folder was asked for.
    EXPECT_EQ(meters.snapshot_all().size(), 11u);
}

TEST(RuntimeGenerationGuard, ATeardownOrAnEngineStartAfterTheRequestSupersedesIt) {
    struct Case {
        const char* name;
        void (*change)(AudioEngineState&);
        Superseded expected;
    };
    // The expected numbers come in pairs of captured and current value: first the project runtime
    // generation, then the engine epoch. A teardown moves the first pair from 0 to 1, an engine
    // start the second.
    const Case cases[] = {
        {"project runtime torn down", [](AudioEngineState& s) { s.raise_project_runtime_generation(); }, {0, 1, 0, 0}},
        {"engine started", [](AudioEngineState& s) { s.raise_engine_epoch(); }, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioEngineState state;
        const RuntimeGenerationGuard before(state);
        {
            // The enclosing scope drops this read lock before the change; if it were still held,
            // the exclusive try_lock after the refusal would fail.
            auto current = before.lock_current();
            ASSERT_TRUE(current);
            // The read lock is held while the caller applies its work.
            EXPECT_FALSE(state.lifecycle_lock().try_lock());
        }
        c.change(state);
        const RuntimeGenerationGuard after(state);
        auto superseded = before.lock_current();
        ASSERT_FALSE(superseded);
        EXPECT_EQ(superseded.error(), c.expected);
        ASSERT_TRUE(state.lifecycle_lock().try_lock()); // let go on refusal
        state.lifecycle_lock().unlock();
        // A guard made after the change captured the new numbers, so it still gets its lock.
        EXPECT_TRUE(after.lock_current());
    }
}

TEST(AudioEngineState, SharedPartsAreTheSameObjectsForEveryHolder) {
    AudioEngineState state;
    // Both handles are fetched before the state changes, so seeing the new values through them
    // shows that they share the state's objects.
    const auto sources = state.sources();
    state.register_clip_source("clip", "track", AudioSourceId{5});
    EXPECT_EQ(sources->copy().clip_source_id("clip"), AudioSourceId{5});
    const auto epoch = state.engine_epoch_counter();
    state.raise_engine_epoch();
    EXPECT_EQ(epoch->load(), 1u);
}

} // namespace
} // namespace korvanel::audio_engine
