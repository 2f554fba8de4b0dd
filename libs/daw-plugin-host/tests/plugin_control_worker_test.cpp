/*
 * Runs state transactions against plug-ins held by an instrument node and a separate effect chain,
 * where a worker borrows an instance from its slot and audio blocks serve the borrowing and the
 * return. A test asks through the worker handle, then renders blocks until the completion answers.
 * The test thread plays both the caller and the audio callback, so a transaction that needs the
 * audio side stands still unless a block runs. Changing the epoch or the slots between two blocks
 * produces the refusals. The last tests leave the worker out and drive the audio port and its
 * rings by hand.
 */
#include "daw/plugin_host/plugin_control_worker.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "instrument_node_fixture.hpp"
#include "plugin_control_fixture.hpp"

namespace {

using namespace daw::plugin_host;
using namespace daw::plugin_host::testing;
using namespace std::chrono_literals;
using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;
using SlotKind = PluginControlTarget::SlotKind;

// Requests name this revision and blocks report it as their epoch, so a transaction goes through
// while the two agree. Tests make one stale by changing either side, such as asking with 2 or
// raising the epoch to 4.
constexpr std::uint64_t kRevision = 3;

// Owns both ends of the protocol and the plug-ins between them. The probes are shared with the
// fake plug-ins, so their counters can still be read after an instance has been destroyed.
class PluginControlWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Builds the whole rig anew. A test that needs its own options calls this again after SetUp
    // has built a default rig, and must do so before it makes requests, because the earlier
    // worker, node and chain are replaced.
    void start(PluginControlWorkerOptions options, FakePlugin::Options instrument_options = {}) {
        audio.reset();
        worker.reset();
        auto spawned = spawn_plugin_control_worker(options);
        ASSERT_TRUE(spawned);
        worker = std::make_unique<PluginControlWorkerHandle>(std::move(spawned->handle));
        audio = std::make_unique<AudioSide>(std::move(spawned->port), 64);

        auto instrument = FakePlugin::make(std::move(instrument_options));
        // The probe has to be taken before the instance is moved into the node, since the local
        // pointer is empty afterwards.
        instrument_probe = instrument->probe();
        node = std::make_unique<PluginInstrumentNode>(std::move(instrument), 64, "Synth");
        auto processor = midi_thru();
        processor_probe = processor->probe();
        ASSERT_TRUE(node->append_midi_processor(std::move(processor)));
        auto node_effect = FakePlugin::make();
        node_effect_probe = node_effect->probe();
        node->append_effect(std::move(node_effect));
        chain = daw::plugin_api::new_plugin_effect_chain(64);
        auto effect = FakePlugin::make();
        effect_probe = effect->probe();
        chain->append(std::move(effect));
        // The slots hold plain pointers to objects the fixture owns, so they must be set again
        // whenever the node and chain are rebuilt.
        slots.node = node.get();
        slots.chain = chain.get();
    }

    void TearDown() override {
        // The worker stops before the audio side goes away.
        if (worker) worker->stop();
        audio.reset();
    }

    // Runs audio blocks until the answer arrives.
    template <typename T>
    std::expected<T, AudioError> await(PluginControlCompletion<T>& completion,
                                       const std::function<void()>& between_blocks = {}) {
        // The bound turns a lost answer into a test failure instead of a hang: up to 5000 rounds,
        // each one block and a wait of 1 ms.
        for (int i = 0; i < 5000; ++i) {
            audio->block(slots, epoch);
            // Runs after the block and before the wait, so it sees the slots exactly as that block
            // left them. Tests use this point to count lent blocks or to change the project under
            // a running transaction.
            if (between_blocks) between_blocks();
            std::expected<T, AudioError> result = completion.wait_timeout(1ms);
            // Just the timeout keeps the loop going. Other errors are real answers and go back to
            // the test, which is how refusals are checked.
            if (!still_waiting(result)) return result;
        }
        ADD_FAILURE() << "no answer";
        return std::unexpected(AudioError::io_error("test gave up"));
    }

    // Runs audio blocks until `done` holds.
    void run_blocks_until(const std::function<bool()>& done) {
        // The condition is tested before each block, so no further block runs once it holds. Tests
        // rely on that to freeze a transaction at a chosen point.
        for (int i = 0; i < 5000 && !done(); ++i) {
            audio->block(slots, epoch);
            std::this_thread::sleep_for(1ms);
        }
        // A fatal assertion leaves this helper, not the test that called it, so the caller
        // continues after a failure here.
        ASSERT_TRUE(done());
    }

    std::unique_ptr<PluginControlWorkerHandle> worker;
    std::unique_ptr<AudioSide> audio;
    std::unique_ptr<PluginInstrumentNode> node;
    std::unique_ptr<daw::plugin_api::PluginEffectChainProcessor> chain;
    TestSlots slots;
    // Passed to each block as the current project revision. Raising it while an instance is lent
    // acts as a project change in the middle of a transaction.
    std::uint64_t epoch = kRevision;
    std::shared_ptr<FakePluginProbe> instrument_probe, processor_probe, node_effect_probe, effect_probe;
};

struct TargetCase {
    const char* name;
    PluginControlTarget target;
};

// One target per slot kind, and later tests pick entries by position, so the order matters. The
// instrument entry carries index 9 although a node has one instrument, which shows that the index
// is ignored for that kind. The insert and the chain effect share a kind and an index and differ
// in the source id alone.
const TargetCase kTargets[] = {
    {"Instrument", {kNodeId, SlotKind::Instrument, 9}},
    {"MidiProcessor", {kNodeId, SlotKind::MidiProcessor, 0}},
    {"InstrumentInsert", {kNodeId, SlotKind::Effect, 0}},
    {"ChainEffect", {kChainId, SlotKind::Effect, 0}},
};

TEST_F(PluginControlWorkerTest, StateRoundTripsThroughEverySlotKindAndTheInstanceReturns) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.name);
        auto set = worker->set_state(c.target, kRevision, {1, 2, 3});
        ASSERT_TRUE(set);
        EXPECT_TRUE(await(*set));
        auto get = worker->get_state(c.target, kRevision);
        ASSERT_TRUE(get);
        EXPECT_EQ(await(*get), (StateBytes{1, 2, 3}));
        auto bundle = worker->get_state_bundle(c.target, kRevision);
        ASSERT_TRUE(bundle);
        // The second part of the bundle is the controller state, empty here because the fake has
        // no separate controller.
        EXPECT_EQ(await(*bundle), (PluginStateBundle{{1, 2, 3}, std::nullopt}));
        auto controller = worker->get_controller_state(c.target, kRevision);
        ASSERT_TRUE(controller);
        const auto controller_state = await(*controller);
        ASSERT_TRUE(controller_state);
        EXPECT_FALSE(controller_state->has_value()) << "no separate controller";
    }
    // The state calls must run on the worker's thread, not on the thread that renders the blocks.
    EXPECT_EQ(instrument_probe->last_state_thread_role(), "plugin-control");
    // A non-null pointer means the slot holds its instance again. This can be checked without
    // running more blocks because the answer comes after the return.
    EXPECT_NE(node->instrument_mut(), nullptr);
    EXPECT_NE(node->midi_processor_mut(0), nullptr);
    EXPECT_NE(node->effect_mut(0), nullptr);
    EXPECT_NE(chain->slot_instance_mut(0), nullptr);
    for (const auto& probe : {instrument_probe, processor_probe, node_effect_probe, effect_probe}) {
        // Each target went through four transactions, namely set, get, bundle and controller
        // state, and each one flushes once.
        EXPECT_EQ(probe->flush_calls.load(), 4u) << "parameters are flushed before every hand-over";
        EXPECT_EQ(probe->destroy_calls.load(), 0u);
    }
    const std::uint64_t calls = instrument_probe->process_calls.load();
    audio->block(slots, epoch);
    EXPECT_EQ(instrument_probe->process_calls.load(), calls + 1) << "the instrument plays again";
}

TEST_F(PluginControlWorkerTest, EveryLentSlotPlaysOnThroughItsTransaction) {
    struct Case {
        const char* name;
        PluginControlTarget target;
        // True while the slot's accessor yields no instance, which is how a lend shows from
        // outside.
        std::function<bool()> lent;
        std::shared_ptr<FakePluginProbe> probe;
    };
    const Case cases[] = {
        {"Instrument", kTargets[0].target, [&] { return node->instrument_mut() == nullptr; }, instrument_probe},
        {"MidiProcessor", kTargets[1].target, [&] { return node->midi_processor_mut(0) == nullptr; },
         processor_probe},
        {"InstrumentInsert", kTargets[2].target, [&] { return node->effect_mut(0) == nullptr; }, node_effect_probe},
        {"ChainEffect", kTargets[3].target, [&] { return chain->slot_instance_mut(0) == nullptr; }, effect_probe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int lent_blocks = 0;
        int silent_lent_blocks = 0;
        std::uint64_t calls = c.probe->process_calls.load();
        // Compares the process count with the one after the previous block. If it was 10 and is
        // now 11, the plug-in ran in this block; if it is still 10 while the slot is lent, the
        // block was silent for it.
        const auto count = [&] {
            const std::uint64_t now = c.probe->process_calls.load();
            if (c.lent()) {
                ++lent_blocks;
                if (now == calls) ++silent_lent_blocks;
            }
            // Updated for blocks outside the lend too, so the first lent block is measured against
            // the block right before it.
            calls = now;
        };
        auto get = worker->get_state(c.target, kRevision);
        ASSERT_TRUE(get);
        EXPECT_TRUE(await(*get, count));
        auto set = worker->set_state(c.target, kRevision, {7});
        ASSERT_TRUE(set);
        EXPECT_TRUE(await(*set, count));
        // Without at least one block seen during the lend, the check for silent blocks would pass
        // while proving nothing.
        EXPECT_GT(lent_blocks, 0);
        EXPECT_EQ(silent_lent_blocks, 0) << "a lent slot still processes every block";
    }
}

TEST_F(PluginControlWorkerTest, RefusedTransactionsAnswerTheirCodeAndTouchNothing) {
    struct Case {
        const char* name;
        PluginControlTarget target;
        std::uint64_t revision;
        const char* text;
    };
    // The node has one MIDI processor and the chain one effect, so indices 5 and 1 are past the
    // end. Source 1 matches neither known id, and the stale case asks with revision 2 while blocks
    // run at 3.
    const Case cases[] = {
        {"IndexOutOfRange", {kNodeId, SlotKind::MidiProcessor, 5}, kRevision, "plugin control target not found"},
        {"UnknownSource", {AudioSourceId{1}, SlotKind::Instrument, 0}, kRevision, "plugin control target not found"},
        {"EffectIndexOutOfRange", {kChainId, SlotKind::Effect, 1}, kRevision, "plugin control target not found"},
        {"StaleRevision", {kNodeId, SlotKind::Instrument, 0}, kRevision - 1,
         "plugin target project revision changed during state transaction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto get = worker->get_state(c.target, c.revision);
        ASSERT_TRUE(get);
        const auto answer = await(*get);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().display(), std::string("audio io error: ") + c.text);
    }
    // The two instrument requests among these cases must be refused before the parameter flush, so
    // the plug-in notices nothing.
    EXPECT_EQ(instrument_probe->flush_calls.load(), 0u);
    EXPECT_NE(node->instrument_mut(), nullptr);
}

TEST_F(PluginControlWorkerTest, ASlotLentToAnotherTransactionIsNotFound) {
    // Lends the instrument directly under token 999, which differs from the worker's tokens; those
    // start at 1. The worker's own detach then meets a slot that is already lent.
    auto lent = node->detach_instrument_for_control(999);
    ASSERT_TRUE(lent);
    auto get = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(get);
    EXPECT_EQ(await(*get).error().display(), "audio io error: plugin control target not found");
    // The return has to carry the same token as the lend, otherwise the slot refuses it.
    ASSERT_TRUE(node->restore_instrument_from_control(999, std::move(*lent)));
}

TEST_F(PluginControlWorkerTest, FailedParameterFlushRefusesTheHandOver) {
    FakePlugin::Options options;
    // Makes the flush that precedes the hand-over fail, so the instance must never leave its slot.
    options.flush_error = 5;
    start({}, std::move(options));
    auto get = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(get);
    EXPECT_EQ(await(*get).error().display(), "audio io error: plugin parameter flush failed before state capture");
    EXPECT_NE(node->instrument_mut(), nullptr);
}

TEST_F(PluginControlWorkerTest, PluginErrorIsAnsweredAfterTheInstanceIsBack) {
    FakePlugin::Options options;
    options.state_error = PluginError{PluginErrorKind::StateFailed, "get state: boom"};
    start({}, std::move(options));
    auto get = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(get);
    EXPECT_EQ(await(*get).error().display(), "audio io error: StateFailed: get state: boom");
    // The plug-in's error does not cost the slot its instance. The worker returns it first and
    // answers afterwards, so the slot is already filled when the error arrives.
    EXPECT_NE(node->instrument_mut(), nullptr);
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 0u);
}

TEST_F(PluginControlWorkerTest, RevisionChangeWhileLentDestroysTheInstanceOnTheWorker) {
    auto set = worker->set_state({kNodeId, SlotKind::Instrument, 0}, kRevision, {4});
    ASSERT_TRUE(set);
    const auto answer = await(*set, [&] {
        // The accessor turns null after the block that served the detach. Raising the epoch at
        // that moment means the restore still names revision 3 while the blocks now run at 4, and
        // it is refused.
        if (node->instrument_mut() == nullptr) epoch = kRevision + 1; // the project was reinstalled
    });
    EXPECT_EQ(answer.error().display(),
              "audio io error: plugin target project revision changed during state transaction");
    // The refused instance has no slot to go back to, so it is destroyed, and exactly once.
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u);
    EXPECT_EQ(node->instrument_mut(), nullptr) << "the lend is ended and the slot falls silent";
    const std::uint64_t calls = instrument_probe->process_calls.load();
    audio->block(slots, epoch);
    EXPECT_EQ(instrument_probe->process_calls.load(), calls);
}

TEST_F(PluginControlWorkerTest, SlotRemovedWhileLentDestroysTheInstance) {
    // The chain's slot goes away while its instance is with the worker.
    auto get = worker->get_state({kChainId, SlotKind::Effect, 0}, kRevision);
    ASSERT_TRUE(get);
    bool removed = false;
    const auto answer = await(*get, [&] {
        // The flag keeps the removal to a single call, because this callback runs again after each
        // later block until the answer comes.
        if (!removed && chain->slot_instance_mut(0) == nullptr) {
            // The removal returns null because the instance is with the worker at this time, not
            // in the slot.
            EXPECT_EQ(chain->remove(0), nullptr);
            removed = true;
        }
    });
    EXPECT_EQ(answer.error().display(), "audio io error: plugin control target not found");
    EXPECT_EQ(effect_probe->destroy_calls.load(), 1u);

    // The whole node goes away while its instrument is lent.
    auto instrument = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(instrument);
    const auto gone = await(*instrument, [&] {
        // Clears the lookup pointer alone. The fixture still owns the node, so the node id stops
        // resolving without anything dangling.
        if (slots.node != nullptr && node->instrument_mut() == nullptr) slots.node = nullptr;
    });
    EXPECT_EQ(gone.error().display(), "audio io error: plugin control target not found");
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u);
}

TEST_F(PluginControlWorkerTest, CallerThatTimesOutLeavesTheTransactionToFinish) {
    FakePlugin::Options options;
    // The state call takes 200 ms and the caller waits 20 ms, so the caller gives up while the
    // worker is still inside the plug-in.
    options.state_delay = 200ms;
    start({}, std::move(options));
    auto get = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(get);
    run_blocks_until([&] { return node->instrument_mut() == nullptr; });
    const auto answer = get->wait_timeout(20ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "audio io error: plugin control timed out: no answer in time");
    // Giving up cancels nothing: further blocks serve the restore, and the instance comes back
    // undestroyed.
    run_blocks_until([&] { return node->instrument_mut() != nullptr; });
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 0u);

    auto next = worker->set_state({kNodeId, SlotKind::Instrument, 0}, kRevision, {9});
    ASSERT_TRUE(next);
    EXPECT_TRUE(await(*next)) << "the worker serves the next request";
}

TEST_F(PluginControlWorkerTest, SixteenWaitingRequestsFillTheQueue) {
    // The worker takes the first request and waits for a detach nobody serves.
    auto first = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(first);
    std::optional<PluginControlCommand> detach;
    // Takes the command straight from the port instead of running a block, so the detach is
    // consumed but never served and the worker keeps waiting.
    for (int i = 0; i < 2000 && !detach; ++i) {
        detach = audio->port().pop();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(detach);
    EXPECT_EQ(detach->token, 1u);
    EXPECT_EQ(detach->kind, PluginControlCommand::Kind::Detach);

    std::vector<PluginControlCompletion<StateBytes>> waiting;
    // The first request is already with the worker and takes no queue place. These sixteen fill
    // the queue, and the next one is refused at once.
    for (int i = 0; i < 16; ++i) {
        auto queued = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
        ASSERT_TRUE(queued) << i;
        waiting.push_back(std::move(*queued));
    }
    const auto full = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "audio command queue is full");

    // Stopping ends the waiting detach and answers every queued request.
    const auto before = std::chrono::steady_clock::now();
    worker->stop();
    // The worker is still waiting for its detach here, so stopping has to interrupt that wait
    // rather than sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(first->wait_timeout(1s).error().display(), "audio engine not started");
    for (auto& completion : waiting) EXPECT_EQ(completion.wait_timeout(1s).error().display(), "audio engine not started");
    // A request made after the stop is refused directly, with the same error the queued ones
    // received.
    const auto after = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    EXPECT_EQ(after.error().display(), "audio engine not started");
}

// The instance of a restore not served in time may still be played by its
// slot (a stalled stream may run again): it is kept, untouched, until the
// worker and the audio port both let go, never freed under a playing slot.
TEST_F(PluginControlWorkerTest, RestoreNotServedInTimeIsWithdrawnAndKeptUntilBothSidesLetGo) {
    PluginControlWorkerOptions options;
    // Shortens the wait for a restore so the stall below outlasts it quickly.
    options.restore_wait_limit = 100ms;
    start(options);
    auto get = worker->get_state({kNodeId, SlotKind::Instrument, 0}, kRevision);
    ASSERT_TRUE(get);
    run_blocks_until([&] { return node->instrument_mut() == nullptr; });
    // The stream stalls: no blocks for a while.
    const auto answer = get->wait_timeout(2s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "audio io error: plugin control restore was not served in time");
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 0u);
    const auto before = std::chrono::steady_clock::now();
    worker->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    // Late blocks find the restore withdrawn: nothing returns, nothing is
    // freed there, and the node plays the instrument on.
    const std::uint64_t calls = instrument_probe->process_calls.load();
    for (int i = 0; i < 4; ++i) DAW_EXPECT_NO_ALLOCATION(audio->block(slots, epoch));
    // Four blocks give four more process calls: the lend was never ended, so the slot plays on
    // although its accessor stays null.
    EXPECT_EQ(instrument_probe->process_calls.load(), calls + 4);
    EXPECT_EQ(node->instrument_mut(), nullptr);
    EXPECT_FALSE(audio->port().has_parked_event());
    // The order shows the shared ownership: the handle goes first, then the audio side, and the
    // single destroy call is counted after both.
    worker.reset();
    audio.reset();
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u) << "freed once both sides let go";
}

TEST_F(PluginControlWorkerTest, DroppingTheHandleEndsAnIdleWorkerPromptly) {
    const auto before = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(PluginControlProtocolTest, CodesBecomeTheirEngineErrors) {
    const std::pair<PluginControlErrorCode, const char*> cases[] = {
        {PluginControlErrorCode::RevisionChanged, "plugin target project revision changed during state transaction"},
        {PluginControlErrorCode::TargetNotFound, "plugin control target not found"},
        {PluginControlErrorCode::TargetBusy, "plugin control target is busy"},
        {PluginControlErrorCode::TransactionStale, "plugin control transaction became stale"},
        {PluginControlErrorCode::ParameterFlushFailed, "plugin parameter flush failed before state capture"},
    };
    for (const auto& [code, text] : cases) {
        // The engine puts the same prefix in front of each text, so the table holds just the part
        // that depends on the code.
        EXPECT_EQ(callback_error(code).display(), std::string("audio io error: ") + text);
    }
}

TEST(PluginControlProtocolTest, ADetachIsServedOneBlockLateAndARestoreAtOnce) {
    auto rings = std::make_shared<PluginControlRings>();
    PluginControlAudioPort port(rings);
    PluginInstrumentNode node(FakePlugin::make(), 64, "Synth");
    TestSlots slots;
    slots.node = &node;
    const PluginControlTarget target{kNodeId, SlotKind::Instrument, 0};
    ASSERT_TRUE(rings->commands.try_push(PluginControlCommand{PluginControlCommand::Kind::Detach, 4, kRevision, target}));
    // The first service merely takes note of the detach. The instance leaves in the second one,
    // which is why the event ring is still empty here.
    DAW_EXPECT_NO_ALLOCATION(port.service(slots, kRevision));
    EXPECT_NE(node.instrument_mut(), nullptr) << "the instance plays one more block";
    EXPECT_TRUE(rings->events.empty());
    DAW_EXPECT_NO_ALLOCATION(port.service(slots, kRevision));
    std::optional<PluginControlEvent> detached = rings->events.try_pop();
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->kind, PluginControlEvent::Kind::Detached);
    EXPECT_EQ(detached->token, 4u);
    ASSERT_NE(detached->instance, nullptr);
    EXPECT_EQ(node.instrument_mut(), nullptr);

    // The instance must be on offer under token 4 before the restore command is pushed, because
    // the next service call acts on that command at once and looks for the instance there.
    rings->restore.offer(4, std::move(detached->instance));
    ASSERT_TRUE(rings->commands.try_push(PluginControlCommand{PluginControlCommand::Kind::Restore, 4, kRevision, target}));
    DAW_EXPECT_NO_ALLOCATION(port.service(slots, kRevision));
    std::optional<PluginControlEvent> restored = rings->events.try_pop();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->kind, PluginControlEvent::Kind::Restored);
    EXPECT_NE(node.instrument_mut(), nullptr);
}

TEST(PluginControlProtocolTest, AFullEventRingParksOneEventAndHoldsEverythingElseBack) {
    auto rings = std::make_shared<PluginControlRings>();
    PluginControlAudioPort port(rings);
    // Fills the event ring to its last place, so the next published event finds no room and has to
    // be parked.
    for (std::uint64_t token = 1; token <= kPluginControlRingCapacity; ++token) {
        port.publish(PluginControlEvent{PluginControlEvent::Kind::Restored, {}, nullptr, token, 0, {}});
    }
    port.publish(PluginControlEvent{PluginControlEvent::Kind::Restored, {}, nullptr, 99, 0, {}});
    EXPECT_TRUE(port.has_parked_event());
    ASSERT_TRUE(rings->commands.try_push(PluginControlCommand{PluginControlCommand::Kind::Detach, 5, 0, {}}));
    TestSlots slots;
    DAW_EXPECT_NO_ALLOCATION(port.service(slots, 0));
    EXPECT_EQ(rings->commands.size(), 1u) << "nothing is served while an event is parked";
    // Taking one event out makes the room that the next service needs to move the parked event
    // into the ring. After that it can accept the waiting command in the same call.
    ASSERT_TRUE(rings->events.try_pop());
    DAW_EXPECT_NO_ALLOCATION(port.service(slots, 0));
    EXPECT_FALSE(port.has_parked_event());
    EXPECT_EQ(rings->commands.size(), 0u);
}

} // namespace
