// Stress: a real audio thread renders an instrument node and an effect chain,
// takes scheduled MIDI blocks from a control thread and retires them, and
// services the control port, while two callers borrow instances for state
// transfer. Every answer must be right, every block retired exactly once, and
// the audio thread must never allocate.

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "daw/audio_api/realtime_reclaim_backlog.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/plugin_host/graveyard_item.hpp"
#include "../instrument_node_fixture.hpp"
#include "../plugin_control_fixture.hpp"

namespace {

using namespace daw::plugin_host;
using namespace daw::plugin_host::testing;
using namespace std::chrono_literals;
using SlotKind = PluginControlTarget::SlotKind;

constexpr std::uint64_t kRevision = 1;
// The second caller alternates between two targets, so each of those gets 75 of these.
constexpr int kTransactionsPerCaller = 150;
constexpr int kBlocks = 600;

TEST(PluginControlStressTest, TransactionsAndRetiredBlocksSurviveARunningAudioThread) {
    auto spawned = spawn_plugin_control_worker();
    ASSERT_TRUE(spawned);
    auto worker = std::make_unique<PluginControlWorkerHandle>(std::move(spawned->handle));
    AudioSide audio(std::move(spawned->port), 64);

    FakePlugin::Options gain;
    gain.process = FakePlugin::gain(0.5f);
    // The limit of 64 frames matches the chain, the audio side and the blocks the scheduler
    // builds.
    auto node = std::make_unique<PluginInstrumentNode>(FakePlugin::make(std::move(gain)), 64, "Synth");
    ASSERT_TRUE(node->append_midi_processor(midi_thru()));
    auto chain = daw::plugin_api::new_plugin_effect_chain(64);
    chain->append(FakePlugin::make());
    TestSlots slots;
    slots.node = node.get();
    slots.chain = chain.get();

    daw::core::SpscRing<MidiBlockBox> blocks_in(16);
    daw::core::SpscRing<GraveyardItem> reclaim(256);
    // Takes what the reclaim ring has no room for, so the audio thread neither waits nor frees.
    // The test fails if anything had to be abandoned.
    daw::audio_api::RealtimeReclaimBacklog<GraveyardItem> backlog(192);
    std::atomic<bool> stop_audio{false};
    std::atomic<bool> stop_engine{false};
    std::atomic<int> blocks_made{0};
    // Needs no atomic: only the engine thread counts until it is joined, and the main thread adds
    // the rest afterwards.
    int blocks_retired = 0;

    daw::testing::ExpectNoAllocation no_allocation;
    std::thread audio_thread([&] {
        while (!stop_audio.load()) {
            {
                // The scope covers the hand-over alone and closes before the sleep.
                daw::testing::RealtimeSection realtime;
                // Between blocks: take new MIDI in, hand played blocks back.
                while (std::optional<MidiBlockBox> block = blocks_in.try_pop()) {
                    if (MidiBlockBox displaced = node->submit_midi_block(std::move(*block))) {
                        // A displaced block is retired through the ring, since destroying it here
                        // would free memory on the audio thread.
                        backlog.retire_or_abandon(reclaim, GraveyardItem(std::move(displaced)), 0);
                    }
                }
                // Emptying the parking slot is what lets the node take its next pending block.
                if (MidiBlockBox consumed = node->take_consumed_block()) {
                    backlog.retire_or_abandon(reclaim, GraveyardItem(std::move(consumed)), 0);
                }
            }
            audio.block(slots, kRevision);
            std::this_thread::sleep_for(100us);
        }
    });

    std::thread scheduler([&] {
        for (int i = 0; i < kBlocks; ++i) {
            const auto key = static_cast<std::uint8_t>(i % 128);
            // Blocks follow each other without gaps: block 3 starts at sample 192 and holds key 3
            // from its first frame to frame 32.
            MidiBlockBox block = block_of(static_cast<std::uint64_t>(i) * 64, 64,
                                          {TimedMidiEvent::note_on(0, key, 100, 0), TimedMidiEvent::note_off(0, key, 0, 32)});
            while (!blocks_in.try_push(block)) std::this_thread::sleep_for(50us);
            // Counted only once the push has succeeded, so the total matches what the audio thread
            // can receive.
            blocks_made.fetch_add(1);
            std::this_thread::sleep_for(200us);
        }
    });

    auto caller = [&](std::vector<PluginControlTarget> targets, std::uint8_t tag) {
        for (int i = 0; i < kTransactionsPerCaller; ++i) {
            const PluginControlTarget& target = targets[static_cast<std::size_t>(i) % targets.size()];
            // The tag tells the callers apart and the counter changes each round, so an answer
            // meant for the other caller or left from an earlier round fails the comparison.
            const StateBytes state{tag, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
            auto set = worker->set_state(target, kRevision, state);
            ASSERT_TRUE(set) << set.error().display();
            // The limit turns a lost answer into a failure instead of a hang.
            const auto set_answer = set->wait_timeout(5s);
            ASSERT_TRUE(set_answer) << set_answer.error().display();
            auto get = worker->get_state(target, kRevision);
            ASSERT_TRUE(get);
            const auto got = get->wait_timeout(5s);
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(*got, state);
        }
    };
    // The two callers share no slot, so neither can overwrite a state between the other's set and
    // get. They do share the node, whose instrument and processor can be out on loan together.
    std::thread first(caller, std::vector<PluginControlTarget>{{kNodeId, SlotKind::Instrument, 0}}, 1);
    std::thread second(caller,
                       std::vector<PluginControlTarget>{{kChainId, SlotKind::Effect, 0}, {kNodeId, SlotKind::MidiProcessor, 0}},
                       2);

    // The engine thread releases what the audio thread retires, in order.
    std::thread engine([&] {
        // Runs on until the ring is empty as well, so items still queued when the stop arrives are
        // counted.
        while (!stop_engine.load() || !reclaim.empty()) {
            while (std::optional<GraveyardItem> item = reclaim.try_pop()) {
                EXPECT_EQ(item->kind(), GraveyardItem::Kind::MidiBlock);
                std::move(*item).reclaim_on_control_thread();
                ++blocks_retired;
            }
            std::this_thread::sleep_for(200us);
        }
    });

    first.join();
    second.join();
    scheduler.join();
    worker->stop(); // before the stream stops
    stop_audio = true;
    audio_thread.join();
    // Has to come before stop_engine, or the engine could leave with these items still uncounted.
    backlog.flush_into(reclaim, backlog.size()); // the audio thread is gone: its backlog is ours
    stop_engine = true;
    engine.join();

    // What the node still holds counts as retired too.
    if (node->take_pending_midi_block()) ++blocks_retired;
    if (node->take_consumed_block()) ++blocks_retired;
    EXPECT_EQ(backlog.abandoned_count(), 0u);
    EXPECT_EQ(backlog.size(), 0u);
    EXPECT_EQ(blocks_retired, blocks_made.load()) << "every block retired exactly once";
    // A null here would mean a loan that was never returned.
    EXPECT_NE(node->instrument_mut(), nullptr);
    EXPECT_NE(node->midi_processor_mut(0), nullptr);
    EXPECT_NE(chain->slot_instance_mut(0), nullptr);
}

} // namespace
