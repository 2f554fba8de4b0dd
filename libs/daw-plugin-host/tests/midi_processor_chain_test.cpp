/*
 * These tests drive a chain of MIDI processors block by block and check what reaches the
 * instrument after it. Events pass through the slots in order, and each slot's table counts the
 * notes that slot has put out. When the chain changes in a way that could strand notes, the last
 * slot's counts are owed by the chain, and the next block begins with their releases. Slots can
 * also be lent out under a token and given back. Calls meant for the audio thread run inside a
 * realtime section, with violations checked once it has closed.
 */
#include "daw/plugin_host/midi_processor_chain.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace daw::plugin_host;
using daw::audio_api::MidiEventKind;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_api::PluginProcessError;
using daw::plugin_api::testing::FakePlugin;
using daw::plugin_api::testing::FakePluginProbe;
using daw::plugin_api::testing::FakeProcess;

// Largest block the chains in these tests are built for; a longer one is passed through without
// being processed.
constexpr std::uint32_t kChainMaxFrames = 128;

ProcessContext context_for(std::uint32_t frames) {
    ProcessContext c;
    c.sample_rate = 48000;
    c.frames = frames;
    c.playing = true;
    return c;
}

// Copies MIDI input to output, moving note keys by `semitones`.
FakeProcess transposing(int semitones) {
    return [semitones](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
        // Each event is taken by value, so changing the key leaves the input block as it was.
        for (TimedMidiEvent event : block.midi_input()) {
            if (event.kind == MidiEventKind::NoteOn || event.kind == MidiEventKind::NoteOff) {
                event.data1 = static_cast<std::uint8_t>(event.data1 + semitones);
            }
            (void)block.try_insert_midi_output(event);
        }
        return {};
    };
}

// Transposes until `fail` is set, then fails with code 7 or throws.
FakeProcess transposing_until(int semitones, std::shared_ptr<std::atomic<bool>> fail, bool throws) {
    // The flag is shared, so a test can still switch it after the processor has moved into the
    // chain. The transposing function is built once, here, and not on each call.
    return [semitones, fail, throws, pass = transposing(semitones)](
               PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
        if (fail->load()) {
            if (throws) throw daw::plugin_api::testing::FakePluginFault{};
            (void)block.try_insert_midi_output(TimedMidiEvent::note_on(0, 1, 100)); // must not reach anyone
            return std::unexpected(PluginProcessError{7});
        }
        return pass(block);
    };
}

std::unique_ptr<FakePlugin> processor(FakeProcess process, std::uint32_t latency = 0) {
    FakePlugin::Options options;
    options.process = std::move(process);
    options.latency_samples = latency;
    return FakePlugin::make(std::move(options));
}

// Runs one block as the audio thread would. Copying the output events into a vector allocates, so
// that waits until the realtime section has closed.
std::vector<TimedMidiEvent> run(MidiProcessorChain& chain, std::span<const TimedMidiEvent> events, bool* failed = nullptr,
                                std::uint32_t frames = 64) {
    MidiChainOutput out;
    {
        daw::testing::RealtimeSection realtime;
        out = chain.process_block(context_for(frames), events);
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    if (failed) *failed = out.failed;
    return {out.events.begin(), out.events.end()};
}

std::vector<TimedMidiEvent> run(MidiProcessorChain& chain, std::initializer_list<TimedMidiEvent> events,
                                bool* failed = nullptr, std::uint32_t frames = 64) {
    return run(chain, std::span<const TimedMidiEvent>(events.begin(), events.size()), failed, frames);
}

// Checks the chain's own debt as well as the slots, since notes owed after a change live in the
// chain table and not in any slot.
bool all_counts_zero(const MidiProcessorChain& chain) {
    for (std::size_t i = 0; i < chain.slot_count(); ++i) {
        if (!chain.slot(i)->table.empty()) return false;
    }
    return chain.chain_table().empty() && !chain.release_pending();
}

// The tables count what a slot puts out, not what it receives: key 60 enters, and slot 0 counts
// 72. Slot 1 moves nothing and counts 72 too, and as the last slot it decides what is owed.
TEST(MidiProcessorChain, TransposedNotesAreCountedPerSlotAndReleasedFirstAfterRemoval) {
    MidiProcessorChain chain(kChainMaxFrames);
    ASSERT_EQ(chain.append(processor(transposing(12))).value(), 0u);
    ASSERT_EQ(chain.append(processor(transposing(0))).value(), 1u);

    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 60, 100, 5)}),
              std::vector{TimedMidiEvent::note_on(0, 72, 100, 5)});
    EXPECT_EQ(chain.slot(0)->table.notes[0][72], 1);
    EXPECT_EQ(chain.slot(1)->table.notes[0][72], 1);

    std::unique_ptr<PluginInstance> removed;
    {
        daw::testing::RealtimeSection realtime;
        // The removed instance is returned instead of being destroyed, so its memory is freed
        // later, outside the realtime section.
        removed = chain.remove(0);
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(chain.slot_count(), 1u);
    // The debt has moved to the chain table, because the instrument still sounds 72 even though
    // the processor that made it is gone.
    EXPECT_EQ(chain.chain_table().notes[0][72], 1);
    EXPECT_TRUE(chain.release_pending());

    // The owed note-off comes before a note-on at the same instant.
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 64, 90, 0)}),
              (std::vector{TimedMidiEvent::note_off(0, 72), TimedMidiEvent::note_on(0, 64, 90, 0)}));
    EXPECT_FALSE(chain.release_pending());
    // The former slot 1 now sits at index 0. It moves nothing, so key 64 stays 64.
    EXPECT_EQ(chain.slot(0)->table.notes[0][64], 1);

    run(chain, {TimedMidiEvent::note_off(0, 64)});
    EXPECT_TRUE(all_counts_zero(chain));
}

// A slot that does not run must still count what it lets through, or a later change to the chain
// would leave those notes hanging. Key 60 comes out as 60, not 72, and the probe shows no process
// call.
TEST(MidiProcessorChain, SlotsThatDoNotRunPassEventsOnAndCountThemAsTheirOwn) {
    struct Case {
        const char* name;
        void (*make_inert)(MidiProcessorChain&);
    };
    const Case cases[] = {
        {"bypassed", [](MidiProcessorChain& c) { c.set_bypassed(0, true); }},
        {"destroyed", [](MidiProcessorChain& c) { c.slot(0)->destroyed = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiProcessorChain chain(kChainMaxFrames);
        auto fake = processor(transposing(12));
        const auto probe = fake->probe();
        ASSERT_TRUE(chain.append(std::move(fake)));
        c.make_inert(chain);
        EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(2, 60, 100)}), std::vector{TimedMidiEvent::note_on(2, 60, 100)});
        EXPECT_EQ(probe->process_calls.load(), 0u);
        EXPECT_EQ(chain.slot(0)->table.notes[2][60], 1);
    }

    // A placeholder without any instance behaves in the same way.
    MidiProcessorChain chain(kChainMaxFrames);
    ASSERT_TRUE(chain.append_missing(0));
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 40, 1)}), std::vector{TimedMidiEvent::note_on(0, 40, 1)});
    EXPECT_EQ(chain.slot(0)->table.notes[0][40], 1);
}

TEST(MidiProcessorChain, BypassChangeReleasesWhatReachedTheInstrument) {
    MidiProcessorChain chain(kChainMaxFrames);
    ASSERT_TRUE(chain.append(processor(transposing(12))));
    run(chain, {TimedMidiEvent::note_on(0, 60, 100), TimedMidiEvent::control_change(0, 64, 127)});
    {
        daw::testing::RealtimeSection realtime;
        EXPECT_TRUE(chain.set_bypassed(0, true));
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    // Repeating the current state reports no change, and neither does an index past the last slot.
    EXPECT_FALSE(chain.set_bypassed(0, true));
    EXPECT_FALSE(chain.set_bypassed(1, true));
    // The releases need no incoming event to carry them. They name key 72, which the instrument
    // heard, and not the 60 that was played.
    EXPECT_EQ(run(chain, {}), (std::vector{TimedMidiEvent::control_change(0, 64, 0), TimedMidiEvent::note_off(0, 72)}));
    EXPECT_TRUE(all_counts_zero(chain));
}

TEST(MidiProcessorChain, FailingProcessorGivesOnlyTheLastProcessorsReleases) {
    // Returning an error and throwing must have the same effect.
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns an error");
        MidiProcessorChain chain(kChainMaxFrames);
        auto fail = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(chain.append(processor(transposing_until(0, fail, throws))));
        ASSERT_TRUE(chain.append(processor(transposing(12))));

        // Starts as true so that the check below proves the call really wrote false.
        bool failed = true;
        EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 60, 100)}, &failed),
                  std::vector{TimedMidiEvent::note_on(0, 72, 100)});
        EXPECT_FALSE(failed);
        EXPECT_EQ(chain.slot(0)->table.notes[0][60], 1);

        fail->store(true);
        // The new note 50 is discarded along with the failing slot's own output. Only 72, from the
        // last slot, had reached the instrument; slot 0's 60 never did, so no note-off is sent for
        // it.
        EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 50, 100)}, &failed), std::vector{TimedMidiEvent::note_off(0, 72)});
        EXPECT_TRUE(failed);
        EXPECT_EQ(chain.slot(0)->failures.load(), 1u);
        // The failure is charged to the slot that failed, not to the one after it, and once to the
        // chain as a whole.
        EXPECT_EQ(chain.slot(1)->failures.load(), 0u);
        EXPECT_EQ(chain.failures()->load(), 1u);
        EXPECT_TRUE(all_counts_zero(chain));
    }
}

TEST(MidiProcessorChain, BlockLargerThanTheScratchPassesInputThroughUnprocessed) {
    MidiProcessorChain chain(kChainMaxFrames);
    auto fake = processor(transposing(12));
    const auto probe = fake->probe();
    ASSERT_TRUE(chain.append(std::move(fake)));
    bool failed = false;
    // 129 frames is one more than the chain was built for. The key stays 60 because no processor
    // is called.
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 60, 100, 200)}, &failed, kChainMaxFrames + 1),
              std::vector{TimedMidiEvent::note_on(0, 60, 100, 200)});
    EXPECT_TRUE(failed);
    EXPECT_EQ(probe->process_calls.load(), 0u);
    // The block is reported as failed through its result only; the counter stays at zero since no
    // processor ran.
    EXPECT_EQ(chain.failures()->load(), 0u);
}

TEST(MidiProcessorChain, RefusedReordersChangeNothing) {
    MidiProcessorChain chain(kChainMaxFrames);
    std::vector<PluginInstance*> order;
    for (int i = 0; i < 3; ++i) {
        auto fake = processor(transposing(i));
        order.push_back(fake.get());
        ASSERT_TRUE(chain.append(std::move(fake)));
    }
    run(chain, {TimedMidiEvent::note_on(0, 60, 100)});

    // In turn: a repeated index, too few, too many, and an index beyond the last slot.
    const std::vector<std::vector<std::size_t>> refused = {{0, 0, 1}, {0, 1}, {0, 1, 2, 3}, {0, 1, 3}};
    for (const auto& permutation : refused) {
        EXPECT_FALSE(chain.reorder(permutation));
    }
    // 60 moved by 0, 1 and 2 gives 63, and the count is still there.
    EXPECT_EQ(chain.slot(2)->table.notes[0][63], 1); // no reset happened
    EXPECT_FALSE(chain.release_pending());
    auto lent = chain.lend_to_control(1, 9);
    ASSERT_TRUE(lent);
    const std::size_t identity[] = {0, 1, 2};
    // While a slot is lent, even an order that moves nothing is refused.
    EXPECT_FALSE(chain.reorder(identity));
    ASSERT_TRUE(chain.restore_from_control(1, 9, std::move(*lent)));

    // Comparing addresses shows that the very same instances are still in their places.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(chain.slot(i)->instance.get(), order[i]);
}

// The old and the new order both give 63, so the note-off in front is the only sign that the old
// note was ended before the new one began.
TEST(MidiProcessorChain, ReorderMovesSlotsAndReleasesTheOldLastProcessorsNotes) {
    MidiProcessorChain chain(kChainMaxFrames);
    ASSERT_TRUE(chain.append(processor(transposing(1))));
    ASSERT_TRUE(chain.append(processor(transposing(2))));
    auto* first = chain.slot(0)->instance.get();
    run(chain, {TimedMidiEvent::note_on(0, 60, 100)}); // reaches the instrument as 63
    const std::size_t swapped[] = {1, 0};
    {
        daw::testing::RealtimeSection realtime;
        EXPECT_TRUE(chain.reorder(swapped));
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    EXPECT_EQ(chain.slot(1)->instance.get(), first);
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 60, 100)}),
              (std::vector{TimedMidiEvent::note_off(0, 63), TimedMidiEvent::note_on(0, 63, 100)}));

    EXPECT_TRUE(chain.reorder({}) == false); // length differs from the slot count
}

TEST(MidiProcessorChain, RestoreFromControlAcceptsOnlyTheLentSlotAndToken) {
    MidiProcessorChain chain(kChainMaxFrames);
    ASSERT_EQ(chain.append_missing(0), std::optional<std::size_t>(0));
    ASSERT_TRUE(chain.append(processor(transposing(3), 32)));

    // Tries to hand in a fresh instance, expects to be turned away, and returns the reason.
    const auto refusal = [&](std::size_t index, std::uint64_t token) {
        auto fake = processor(transposing(0));
        PluginInstance* raw = fake.get();
        auto result = chain.restore_from_control(index, token, std::move(fake));
        EXPECT_FALSE(result);
        // If the instance is wrongly accepted there is no error to read. Busy is returned because
        // none of the callers below expects it.
        if (result) return ControlSlotRefusal::Busy;
        EXPECT_EQ(result.error().instance.get(), raw); // handed back untouched
        return result.error().reason;
    };
    EXPECT_EQ(refusal(0, 1), ControlSlotRefusal::Stale); // placeholder: occupied, not lent
    EXPECT_EQ(refusal(1, 1), ControlSlotRefusal::Stale);
    EXPECT_EQ(refusal(2, 1), ControlSlotRefusal::NotFound);
    // Index 2 is just past the slots in use and 99 is past the maximum of sixteen; both give the
    // same answer.
    EXPECT_EQ(refusal(99, 1), ControlSlotRefusal::NotFound);

    EXPECT_EQ(chain.lend_to_control(0, 4).error(), ControlSlotRefusal::Busy); // nothing to lend
    auto lent = chain.lend_to_control(1, 4);
    ASSERT_TRUE(lent);
    EXPECT_EQ(chain.lend_to_control(1, 5).error(), ControlSlotRefusal::Busy);
    // The slot is lent under token 4, so token 5 is refused even though the index is right.
    EXPECT_EQ(refusal(1, 5), ControlSlotRefusal::Stale);

    // A lent slot goes on processing: lending changes nothing downstream.
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 10, 1)}), std::vector{TimedMidiEvent::note_on(0, 13, 1)});
    EXPECT_FALSE(chain.release_pending());
    {
        daw::testing::RealtimeSection realtime;
        EXPECT_TRUE(chain.restore_from_control(1, 4, std::move(*lent)));
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    EXPECT_FALSE(chain.release_pending()) << "nothing to release for a slot that played on";
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 11, 1)}), std::vector{TimedMidiEvent::note_on(0, 14, 1)});

    // A lend that ends stops the slot: the chain resets and the slot passes
    // MIDI on unchanged; the instance that comes back later takes over again.
    auto again = chain.lend_to_control(1, 6);
    ASSERT_TRUE(again);
    // Ending a lend needs its token as well: 5 does nothing, and 6 matches.
    EXPECT_FALSE(chain.end_lend(5));
    EXPECT_TRUE(chain.end_lend(6));
    // Notes 13 and 14 come from the two blocks above, 10 and 11 each moved by 3, and were never
    // released. With the slot stopped, key 10 then passes as it is.
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 10, 1)}),
              (std::vector{TimedMidiEvent::note_off(0, 13), TimedMidiEvent::note_off(0, 14),
                           TimedMidiEvent::note_on(0, 10, 1)}));
    auto back = processor(transposing(12), 64);
    // A different instance is accepted here. The index and token decide, not whether it is the
    // same object that was lent.
    EXPECT_TRUE(chain.restore_from_control(1, 6, std::move(back)));
    // The slot takes over the latency of the instance it receives, 64 in place of the earlier 32.
    EXPECT_EQ(chain.slot(1)->latency, 64u);
    // Restoring a slot that stopped resets: the note it passed on is released first.
    EXPECT_EQ(run(chain, {TimedMidiEvent::note_on(0, 10, 1)}),
              (std::vector{TimedMidiEvent::note_off(0, 10), TimedMidiEvent::note_on(0, 22, 1)}));
    again->reset();
}

// Placeholders take up places just as real processors do, so a chain full of them refuses both
// kinds of append.
TEST(MidiProcessorChain, SixteenSlotsAtMost) {
    MidiProcessorChain chain(kChainMaxFrames);
    for (std::size_t i = 0; i < kMaxMidiProcessors; ++i) ASSERT_EQ(chain.append_missing(0), std::optional(i));
    auto extra = processor(transposing(0));
    PluginInstance* raw = extra.get();
    auto refused = chain.append(std::move(extra));
    ASSERT_FALSE(refused);
    // A refused instance comes back through the error, so the caller keeps ownership and nothing
    // is destroyed inside append.
    EXPECT_EQ(refused.error().get(), raw);
    EXPECT_EQ(chain.append_missing(0), std::nullopt);
    EXPECT_EQ(chain.slot_count(), kMaxMidiProcessors);

    EXPECT_EQ(chain.remove(16), nullptr);
    // A null result therefore does not mean that nothing was removed: the count below falls by
    // one.
    EXPECT_EQ(chain.remove(3), nullptr); // a placeholder has no instance
    EXPECT_EQ(chain.slot_count(), kMaxMidiProcessors - 1);
    // The slots after the removed one have moved up, which leaves the last place empty.
    EXPECT_EQ(chain.slot(15)->state, MidiProcessorSlot::State::Empty);
}

// Even a chain without processors puts events through the fixed-size buffer, so input beyond its
// capacity is cut off. The ten extra events are counted instead of vanishing silently.
TEST(MidiProcessorChain, EventsBeyondTheBufferAreCountedAsDropped) {
    MidiProcessorChain chain(kChainMaxFrames);
    std::vector<TimedMidiEvent> events(daw::audio_api::kFixedMidiEventCapacity, TimedMidiEvent::control_change(0, 1, 1));
    events.resize(events.size() + 10, TimedMidiEvent::control_change(0, 1, 1));
    const auto out = run(chain, events);
    EXPECT_EQ(out.size(), daw::audio_api::kFixedMidiEventCapacity);
    EXPECT_EQ(chain.dropped_events()->load(), 10u);
}

TEST(MidiProcessorChainDeathTest, EmptySlotInsideTheUsedPrefixStops) {
    MidiProcessorChain chain(kChainMaxFrames);
    ASSERT_TRUE(chain.append_missing(0));
    ASSERT_TRUE(chain.append_missing(0));
    // Makes a gap by hand: slot 0 is empty while slot 1 is still in use. Used slots must lie
    // together from index 0, and a broken prefix stops the program instead of being skipped.
    chain.slot(0)->state = MidiProcessorSlot::State::Empty;
    EXPECT_DEATH(chain.process_block(context_for(16), {}), "occupied MIDI processor prefix invariant");
}

} // namespace
