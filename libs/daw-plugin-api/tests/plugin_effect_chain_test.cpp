/*
 * Drives a PluginEffectChain with fake plug-ins and checks the audio it leaves in the buffer, the
 * calls each plug-in received and the per-slot panic counters. Most tests append slots through the
 * fixture, run a block inside an allocation trap and compare the buffer with a scaled ramp. The
 * control tests follow one protocol: detach_for_control lends a slot's instance under a token, the
 * chain goes on processing it until end_lend, and restore_from_control hands it back under the
 * same token. Slot indices shift on removal and reorder, while a slot's panic counter travels with
 * it.
 */
#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace daw::plugin_api;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::testing::FakePlugin;
using daw::plugin_api::testing::FakePluginProbe;

// The block length the fixture's chain is built for; a block of one frame more is refused.
constexpr std::uint32_t kMaxFrames = 256;

// A time-coded ramp: sample i holds i + 1, so any reordering, loss or scaling shows.
std::vector<float> ramp(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(i + 1);
    return out;
}

// Results can be compared exactly because ramp values and the factors used are small whole
// numbers: the last sample of a 128-frame block is 256, and 256 * 6 = 1536 has an exact float.
std::vector<float> scaled(std::vector<float> v, float factor) {
    for (float& s : v) s *= factor;
    return v;
}

// The caller must keep frames at half the buffer's sample count, or the chain leaves the block
// alone; the refusal test passes mismatched pairs on purpose.
ProcessContext context_for(std::uint32_t frames) {
    ProcessContext c;
    c.sample_position = 4800;
    c.sample_rate = 48000;
    c.frames = frames;
    c.playing = true;
    return c;
}

// probes is filled in append order and knows nothing of later removals or reorders, so probes[i]
// belongs to slot i only until the slots move.
struct ChainFixture : ::testing::Test {
    PluginEffectChain chain{kMaxFrames};
    std::vector<std::shared_ptr<FakePluginProbe>> probes;

    // The probe is fetched before the plug-in is moved into the chain. Because it is held by
    // shared_ptr, its counters stay readable whatever happens to the instance.
    std::size_t add(FakePlugin::Options options) {
        auto plugin = FakePlugin::make(std::move(options));
        probes.push_back(plugin->probe());
        return chain.append(std::move(plugin));
    }
    std::size_t add_gain(float factor, std::uint32_t latency = 0) {
        return add({.latency_samples = latency, .process = FakePlugin::gain(factor)});
    }

    // Processes in a real-time section; fails the test if the chain allocated or freed.
    void process(std::vector<float>& buffer, std::span<const TimedMidiEvent> midi = {}) {
        // The context is built before the trap, so only the chain's own work is measured. A frame
        // is two samples, hence the halving.
        const ProcessContext context = context_for(static_cast<std::uint32_t>(buffer.size() / 2));
        DAW_EXPECT_NO_ALLOCATION(chain.process_in_place_with_context(context, midi, buffer));
    }
    std::uint64_t calls(std::size_t slot) const { return probes[slot]->process_calls.load(); }
};

TEST_F(ChainFixture, FailingThrowingAndBypassedSlotsPassAudioOnAndOnlyFailuresCount) {
    add_gain(2.0f);
    add({.process = FakePlugin::failing(-1)});
    add({.process = FakePlugin::throwing()});
    const std::size_t bypassed = add_gain(100.0f);
    add_gain(3.0f);
    ASSERT_TRUE(chain.set_bypassed(bypassed, true));

    constexpr int kBlocks = 5;
    for (int block = 0; block < kBlocks; ++block) {
        // Processing overwrites the buffer, so each block starts from a fresh ramp. Only the gains
        // 2 and 3 may act, giving 6: the failing and throwing slots must hand on what they
        // received, and the bypassed gain of 100 must not show.
        std::vector<float> buffer = ramp(2 * 128);
        process(buffer);
        ASSERT_EQ(buffer, scaled(ramp(2 * 128), 6.0f)) << "block " << block;
    }
    // A failure and an exception each cost one count per block. The bypassed slot has no calls at
    // all, so it is skipped and not merely run with its output dropped.
    const std::uint32_t expected_panics[] = {0, kBlocks, kBlocks, 0, 0};
    const std::uint64_t expected_calls[] = {kBlocks, kBlocks, kBlocks, 0, kBlocks};
    for (std::size_t slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(chain.panic_count(slot), expected_panics[slot]) << "slot " << slot;
        EXPECT_EQ(calls(slot), expected_calls[slot]) << "slot " << slot;
    }

    const PanicCounterHandle handle = chain.panic_count_handle(1);
    chain.reset_panic_count(1);
    EXPECT_EQ(chain.panic_count(1), 0u);
    EXPECT_EQ(handle->load(), 0u) << "the handle shares the slot's cell";
    // The reset must zero the shared cell, not replace it: the handle taken beforehand reads 0 and
    // then sees the next failure as 1.
    std::vector<float> buffer = ramp(2 * 128);
    process(buffer);
    EXPECT_EQ(handle->load(), 1u);
    // Slot 9 does not exist, which reads as a count of 0 and a null handle.
    EXPECT_EQ(chain.panic_count(9), 0u);
    EXPECT_EQ(chain.panic_count_handle(9), nullptr);
}

TEST_F(ChainFixture, EmptyOrFullyBypassedChainReturnsTheBufferBitForBit) {
    std::vector<float> buffer = ramp(2 * 64);
    buffer[0] = std::bit_cast<float>(0x7fc01234u); // a NaN payload survives only a true pass-through
    buffer[1] = -0.0f;
    buffer[2] = std::numeric_limits<float>::denorm_min();
    const std::vector<float> original = buffer;

    // memcmp is needed here because float comparison would call the NaN different from itself and
    // could not tell -0.0 from 0.0.
    process(buffer);
    EXPECT_EQ(std::memcmp(buffer.data(), original.data(), buffer.size() * sizeof(float)), 0);

    chain.set_bypassed(add_gain(2.0f), true);
    chain.set_bypassed(add_gain(3.0f), true);
    process(buffer);
    EXPECT_EQ(std::memcmp(buffer.data(), original.data(), buffer.size() * sizeof(float)), 0);
    EXPECT_EQ(calls(0) + calls(1), 0u);
}

TEST_F(ChainFixture, BlocksItCannotTakeLeaveTheBufferAndTheCountersUntouched) {
    const std::size_t gain = add_gain(2.0f);
    const std::size_t failing = add({.process = FakePlugin::failing(-2)});
    // The events are default-made; it is their number that gets the block refused.
    const std::vector<TimedMidiEvent> too_many(4097);
    // Both offsets, 5 and then 3, lie inside a 64-frame block, so only their order is wrong.
    const std::vector<TimedMidiEvent> decreasing{TimedMidiEvent::note_on(0, 60, 100, 5), TimedMidiEvent::note_on(0, 61, 100, 3)};
    // Offsets count from 0, so 63 is the last one inside a 64-frame block and 64 is already
    // outside.
    const std::vector<TimedMidiEvent> at_end{TimedMidiEvent::note_on(0, 60, 100, 64)};

    // Each row breaks one rule and keeps the others where it can. The too-long row, for example,
    // has 514 samples for 257 frames, a matching pair, so only the chain's limit of 256 frames can
    // refuse it.
    const struct {
        const char* what;
        std::size_t samples;
        std::uint32_t context_frames;
        std::span<const TimedMidiEvent> midi;
    } cases[] = {
        {"odd length", 129, 64, {}},
        {"length other than twice the frames", 128, 63, {}},
        {"longer than the chain was built for", 2 * kMaxFrames + 2, kMaxFrames + 1, {}},
        {"empty", 0, 0, {}},
        {"4097 MIDI events", 128, 64, too_many},
        {"decreasing MIDI offsets", 128, 64, decreasing},
        {"MIDI offset at the block's end", 128, 64, at_end},
    };
    for (const auto& c : cases) {
        std::vector<float> buffer = ramp(c.samples);
        DAW_EXPECT_NO_ALLOCATION(chain.process_in_place_with_context(context_for(c.context_frames), c.midi, buffer));
        EXPECT_EQ(buffer, ramp(c.samples)) << c.what;
    }
    // A failing slot that had been called would have raised its counter, so zero calls and zero
    // panics show that the block was turned away before the first slot.
    EXPECT_EQ(calls(gain) + calls(failing), 0u);
    EXPECT_EQ(chain.panic_count(failing), 0u);

    // With room for 0 frames even a single frame is too long, so the gain of 2 must not show.
    PluginEffectChain no_room(0);
    no_room.append(FakePlugin::make({.process = FakePlugin::gain(2.0f)}));
    std::vector<float> buffer = ramp(2);
    DAW_EXPECT_NO_ALLOCATION(no_room.process_in_place_with_context(context_for(1), {}, buffer));
    EXPECT_EQ(buffer, ramp(2));
}

TEST_F(ChainFixture, TransportFormsBuildAContextWithoutMusicalPosition) {
    const std::size_t slot = add_gain(2.0f);
    std::vector<float> buffer = ramp(2 * 32);
    // This form takes no playing flag and reports the transport as playing; the form with a
    // transport argument passes its last argument on as that flag.
    DAW_EXPECT_NO_ALLOCATION(chain.process_in_place(960, 44100, {}, buffer));
    EXPECT_EQ(buffer, scaled(ramp(2 * 32), 2.0f));
    EXPECT_EQ(probes[slot]->last_frames.load(), 32u);
    EXPECT_EQ(probes[slot]->last_sample_position.load(), 960u);
    EXPECT_FALSE(probes[slot]->last_had_musical_position.load());
    EXPECT_TRUE(probes[slot]->last_playing.load());

    // The buffer still holds the scaled output of the previous call; only the flag that reached
    // the plug-in matters here.
    DAW_EXPECT_NO_ALLOCATION(chain.process_in_place_with_transport(0, 44100, {}, buffer, false));
    EXPECT_FALSE(probes[slot]->last_playing.load());

    buffer = ramp(2 * 32);
    DAW_EXPECT_NO_ALLOCATION(chain.process_in_place_with_transport(0, 0, {}, buffer, true));
    EXPECT_EQ(buffer, ramp(2 * 32)) << "a zero sample rate processes nothing";
    // The two calls are the ones at 44100, so the call with a zero sample rate never reached the
    // plug-in.
    EXPECT_EQ(calls(slot), 2u);
}

TEST_F(ChainFixture, EverySlotSeesTheSameMidiInputAndAnEmptyMidiOutput) {
    std::vector<std::size_t> outputs_seen;
    // The callback runs inside the allocation trap of process, so push_back must find its room
    // already reserved.
    outputs_seen.reserve(4);
    // Each slot notes how many output events it finds and then adds one. If the output were
    // carried from slot to slot, the second would note 1 instead of 0.
    auto emit_and_check = [&outputs_seen](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
        outputs_seen.push_back(block.midi_output().size());
        (void)block.try_insert_midi_output(TimedMidiEvent::note_on(0, 72, 90, 0));
        return {};
    };
    add({.process = emit_and_check});
    add({.process = emit_and_check});
    const std::vector<TimedMidiEvent> midi{TimedMidiEvent::note_on(0, 60, 100, 0), TimedMidiEvent::note_off(0, 60, 0, 10)};
    std::vector<float> buffer = ramp(2 * 16);
    process(buffer, midi);
    EXPECT_EQ(outputs_seen, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(probes[0]->last_midi_input_count.load(), 2u);
    EXPECT_EQ(probes[1]->last_midi_input_count.load(), 2u);
}

TEST_F(ChainFixture, ReorderMovesSlotsWithTheirCountersOrRefusesWholly) {
    add_gain(2.0f);
    add({.process = FakePlugin::failing(-1)});
    std::vector<float> buffer = ramp(2 * 8);
    process(buffer);
    ASSERT_EQ(chain.panic_count(1), 1u);
    const PanicCounterHandle failing_counter = chain.panic_count_handle(1);

    // In turn: a repeated index, an index past the end, too few entries, too many, and none. The
    // counter staying at slot 1 after each shows that no slot was moved before the refusal.
    const std::vector<std::vector<std::uint8_t>> refused = {{0, 0}, {2, 0}, {0}, {0, 1, 2}, {}};
    for (const auto& p : refused) {
        EXPECT_FALSE(chain.reorder(p)) << p.size() << " entries";
        EXPECT_EQ(chain.panic_count(1), 1u);
    }

    const std::uint8_t swap[] = {1, 0};
    DAW_EXPECT_NO_ALLOCATION(EXPECT_TRUE(chain.reorder(swap)));
    EXPECT_EQ(chain.panic_count(0), 1u);
    EXPECT_EQ(chain.panic_count(1), 0u);
    // The handle itself is compared, not just its value, so the slot must have moved with its cell
    // and not had the count copied.
    EXPECT_EQ(chain.panic_count_handle(0), failing_counter);
    EXPECT_EQ(chain.slot_instance_mut(0)->descriptor().latency_samples, 0u);

    // Slot 1 is lent under token 77. Once it is restored the same permutation is accepted, so the
    // loan alone blocked the reorder.
    auto lent = chain.detach_for_control(1, 77);
    ASSERT_TRUE(lent);
    EXPECT_FALSE(chain.reorder(swap)) << "no reorder while a slot is lent";
    ASSERT_TRUE(chain.restore_from_control(1, 77, std::move(*lent)));
    EXPECT_TRUE(chain.reorder(swap));
}

TEST_F(ChainFixture, ReorderFollowsLongerCycles) {
    for (int i = 0; i < 5; ++i) add({.name = "p" + std::to_string(i)});
    // Entry j names the old slot that moves to j, so the result is p3, p0, p4, p1, p2. This holds
    // a cycle of three (0, 3, 1) and one of two (2, 4). The cycle of three matters because a swap
    // is its own inverse and would not reveal the mapping being read backwards.
    const std::uint8_t permutation[] = {3, 0, 4, 1, 2};
    ASSERT_TRUE(chain.reorder(permutation));
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(chain.slot_instance_mut(j)->descriptor().info.name, "p" + std::to_string(permutation[j]));
    }
}

TEST_F(ChainFixture, LendingAndTakingBackFollowTheToken) {
    add_gain(2.0f);
    add_gain(3.0f);

    // Token 41 identifies this loan; the slot refuses a second one until the instance is back.
    auto lent = chain.detach_for_control(0, 41);
    ASSERT_TRUE(lent);
    EXPECT_EQ(chain.detach_for_control(0, 42).error(), ControlSlotRefusal::Busy);
    EXPECT_EQ(chain.detach_for_control(2, 42).error(), ControlSlotRefusal::NotFound);
    // Control code gets no access through the slot during the loan, although the audio path still
    // uses the instance.
    EXPECT_EQ(chain.slot_instance_mut(0), nullptr);

    // Reading a state must not change the sound: the lent slot plays on.
    std::vector<float> buffer = ramp(2 * 8);
    process(buffer);
    EXPECT_EQ(buffer, scaled(ramp(2 * 8), 6.0f)) << "a lent slot goes on processing";

    // The instance is moved into the call, so a refusal has to return it in the error, or the
    // caller would lose it. The test passes the same instance through two refusals before the
    // matching restore.
    auto refused = chain.restore_from_control(0, 99, std::move(*lent));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, ControlSlotRefusal::Stale);
    ASSERT_NE(refused.error().instance, nullptr) << "a refused instance comes back untouched";
    // Slot 5 does not exist and token 42 belongs to no loan, so this is NotFound, where the wrong
    // token on the existing slot 0 gave Stale.
    auto not_found = chain.restore_from_control(5, 42, std::move(refused.error().instance));
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().reason, ControlSlotRefusal::NotFound);
    auto instance = std::move(not_found.error().instance);

    ASSERT_TRUE(chain.restore_from_control(0, 41, std::move(instance)));
    buffer = ramp(2 * 8);
    process(buffer);
    EXPECT_EQ(buffer, scaled(ramp(2 * 8), 6.0f)) << "the restored slot processes on";

    auto extra = FakePlugin::make();
    auto stale = chain.restore_from_control(1, 41, std::move(extra));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().reason, ControlSlotRefusal::Stale) << "a slot that holds its instance takes none";
}

// A lent slot that an earlier slot's removal moved takes its instance back
// where it is now; a lend that is ended stops the slot processing the
// instance, which is then the worker's alone.
TEST_F(ChainFixture, ALentSlotPlaysOnWhereItMovesUntilItsLendIsEnded) {
    add_gain(2.0f);
    add_gain(3.0f);
    auto lent = chain.detach_for_control(1, 8);
    ASSERT_TRUE(lent);
    ASSERT_NE(chain.remove(0), nullptr);
    std::vector<float> buffer = ramp(2 * 8);
    process(buffer);
    EXPECT_EQ(buffer, scaled(ramp(2 * 8), 3.0f)) << "the lent slot moved down and plays on";
    // Only one slot is left, so index 1 no longer exists, yet the restore succeeds because the
    // token finds the lent slot at index 0.
    ASSERT_TRUE(chain.restore_from_control(1, 8, std::move(*lent))) << "found by its token";
    EXPECT_NE(chain.slot_instance_mut(0), nullptr);

    auto again = chain.detach_for_control(0, 9);
    ASSERT_TRUE(again);
    chain.end_lend(7); // another token: nothing
    buffer = ramp(2 * 8);
    process(buffer);
    EXPECT_EQ(buffer, scaled(ramp(2 * 8), 3.0f));
    // Ending the loan only stops the processing. The slot still counts as lent, so it stays Busy
    // until the instance is restored under token 9, after which it sounds again.
    chain.end_lend(9);
    buffer = ramp(2 * 8);
    process(buffer);
    EXPECT_EQ(buffer, ramp(2 * 8)) << "an ended lend is not processed";
    EXPECT_EQ(chain.detach_for_control(0, 10).error(), ControlSlotRefusal::Busy) << "still lent";
    ASSERT_TRUE(chain.restore_from_control(0, 9, std::move(*again)));
    buffer = ramp(2 * 8);
    process(buffer);
    EXPECT_EQ(buffer, scaled(ramp(2 * 8), 3.0f));
}

TEST_F(ChainFixture, RemovingALentSlotGivesNoInstanceAndLaterSlotsMoveDown) {
    add_gain(2.0f);
    add_gain(3.0f, 10);
    add({.latency_samples = 20, .process = FakePlugin::failing(-1)});
    std::vector<float> buffer = ramp(2 * 8);
    process(buffer);

    auto lent = chain.detach_for_control(0, 5);
    ASSERT_TRUE(lent);
    // The instance is with the borrower, so the chain has none to return, but the slot still goes.
    // The failing slot's count of 1 from the block above is then found at index 1.
    EXPECT_EQ(chain.remove(0), nullptr);
    EXPECT_EQ(chain.slot_count(), 2u);
    EXPECT_EQ(chain.latency_slots(), (std::vector<LatencySlot>{{10, false}, {20, false}}));
    EXPECT_EQ(chain.panic_count(1), 1u) << "the failing slot's counter moved down with it";
    // Index 0 now belongs to the next slot, which holds its own instance, and no slot carries
    // token 5 any more. The late restore is therefore Stale and must not replace that instance.
    auto refused = chain.restore_from_control(0, 5, std::move(*lent));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, ControlSlotRefusal::Stale);

    auto removed = chain.remove(0);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->descriptor().latency_samples, 10u);
    EXPECT_EQ(chain.remove(7), nullptr);
    EXPECT_EQ(chain.slot_count(), 1u);
}

TEST_F(ChainFixture, LatencySaturatesCountsLentSlotsAndDropsBypassedOnes) {
    add_gain(1.0f, std::numeric_limits<std::uint32_t>::max());
    add_gain(1.0f, 1);
    add_gain(1.0f, 7);
    // A wrapping 32-bit sum of max + 1 + 7 would come out as 7, so the total has to stop at the
    // maximum.
    EXPECT_EQ(chain.total_latency_samples(), std::numeric_limits<std::uint32_t>::max());
    ASSERT_TRUE(chain.set_bypassed(0, true));
    // With slot 0 bypassed the sum is 1 + 7 = 8, and lending slot 2 does not change it.
    // latency_slots still lists the bypassed slot with its full latency and a flag.
    EXPECT_EQ(chain.total_latency_samples(), 8u);
    auto lent = chain.detach_for_control(2, 1);
    EXPECT_EQ(chain.total_latency_samples(), 8u);
    EXPECT_EQ(chain.latency_slots(),
              (std::vector<LatencySlot>{{std::numeric_limits<std::uint32_t>::max(), true}, {1, false}, {7, false}}));
    EXPECT_FALSE(chain.set_bypassed(3, true));
}

TEST_F(ChainFixture, DestroyAllDestroysEachInstanceOnce) {
    add_gain(1.0f);
    add_gain(1.0f);
    auto lent = chain.detach_for_control(1, 3);
    ASSERT_TRUE(lent);
    // The second call must do nothing to slot 0, whose destroy count has to stay at 1.
    chain.destroy_all();
    chain.destroy_all();
    EXPECT_EQ(probes[0]->destroy_calls.load(), 1u);
    EXPECT_EQ(probes[1]->destroy_calls.load(), 0u) << "the lent instance is the control worker's to destroy";
    // The lent slot was marked too: an instance restored now is not destroyed by a later call.
    ASSERT_TRUE(chain.restore_from_control(1, 3, std::move(*lent)));
    chain.destroy_all();
    EXPECT_EQ(probes[1]->destroy_calls.load(), 0u);
}

TEST(PluginEffectChainFactory, MakesAnEmptyChainBehindTheInterface) {
    const auto chain = new_plugin_effect_chain(4096);
    EXPECT_EQ(chain->slot_count(), 0u);
    EXPECT_EQ(chain->total_latency_samples(), 0u);
}

} // namespace
