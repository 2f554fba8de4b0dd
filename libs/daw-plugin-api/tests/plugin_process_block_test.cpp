/*
 * Checks when a processing block is accepted and how events put into its MIDI output are ordered,
 * refused or evicted. Tests build blocks through the fixture's make, which leaves a stale note in
 * the shared output buffer, creates the block under an allocation trap and expects the buffer
 * empty whatever the outcome. Two tests look at creation itself, against the 64-frame context; the
 * other two insert events through an accepted block and read them back.
 */
#include "daw/plugin_api/plugin_process_block.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace daw::plugin_api;
using daw::audio_api::TimedMidiEvent;

struct ProcessBlockFixture : ::testing::Test {
    static constexpr std::uint32_t kFrames = 64;
    std::vector<float> in = std::vector<float>(kFrames * 2, 0.0f);
    std::vector<float> out = std::vector<float>(kFrames * 2, 0.0f);
    FixedMidiEventBuffer midi_out;
    ProcessContext context = [] {
        ProcessContext c;
        c.sample_rate = 48000;
        c.frames = kFrames;
        return c;
    }();

    // Fewer frames than kFrames give a view shorter than the block, which provokes the mismatch
    // errors; more would run past the end of the vector.
    OutputAudioBuffer output(std::uint32_t frames) {
        return *OutputAudioBuffer::create(std::span<float>(out.data(), frames * 2), frames, 2);
    }
    InputAudioBuffer input(std::uint32_t frames) {
        return *InputAudioBuffer::create(std::span<const float>(in.data(), frames * 2), frames, 2);
    }
    std::expected<PluginProcessBlock, PluginProcessBlockError> make(std::span<const TimedMidiEvent> events,
                                                                    std::optional<InputAudioBuffer> in_view,
                                                                    OutputAudioBuffer out_view) {
        midi_out.try_push_in_order_reported(TimedMidiEvent::note_on(0, 60, 100, 0)); // left over from a previous block
        // The optional outlives the trapped expression, so the result of create is built in place
        // inside the trap and can still be returned after it.
        std::optional<std::expected<PluginProcessBlock, PluginProcessBlockError>> made;
        DAW_EXPECT_NO_ALLOCATION(made.emplace(PluginProcessBlock::create(context, in_view, out_view, events, midi_out)));
        EXPECT_TRUE(midi_out.empty()) << "the MIDI output is emptied first, also for a refused block";
        return std::move(*made);
    }
};

std::vector<TimedMidiEvent> at_offsets(std::initializer_list<std::uint32_t> offsets) {
    std::vector<TimedMidiEvent> events;
    for (std::uint32_t o : offsets) events.push_back(TimedMidiEvent::control_change(0, 7, 1, o));
    return events;
}

TEST_F(ProcessBlockFixture, ChecksMidiInputInOrder) {
    // The two offset errors end with the event's zero-based index: {5, 3} fails at index 1 because
    // 3 follows 5, and {1, 2, 64} at index 2 because a 64-frame block ends at offset 63. Equal
    // offsets pass, and 4096 events are the most accepted.
    const struct {
        std::vector<TimedMidiEvent> events;
        std::optional<PluginProcessBlockError> error;
    } cases[] = {
        {at_offsets({}), std::nullopt},
        {at_offsets({3, 3, 5}), std::nullopt},
        {at_offsets({0, kFrames - 1}), std::nullopt},
        {at_offsets({5, 3}), MidiOffsetsOutOfOrder{5, 3, 1}},
        {at_offsets({1, 2, kFrames}), MidiOffsetOutOfRange{kFrames, kFrames, 2}},
        {std::vector<TimedMidiEvent>(4096), std::nullopt},
        {std::vector<TimedMidiEvent>(4097), TooManyMidiEvents{4097, 4096}},
    };
    for (const auto& c : cases) {
        const auto block = make(c.events, input(kFrames), output(kFrames));
        // Stops on a mismatch, because calling error() on an accepted block or dereferencing a
        // refused one below would be undefined.
        ASSERT_EQ(block.has_value(), !c.error.has_value()) << c.events.size() << " events";
        if (c.error) {
            EXPECT_EQ(block.error(), *c.error);
        } else {
            EXPECT_EQ(block->midi_input().size(), c.events.size());
            EXPECT_EQ(block->frames(), kFrames);
        }
    }
}

TEST_F(ProcessBlockFixture, ChecksTheInputBeforeTheOutputAndSkipsAnAbsentInput) {
    EXPECT_TRUE(make({}, std::nullopt, output(kFrames)).has_value());
    EXPECT_EQ(make({}, input(kFrames - 1), output(kFrames)).error(),
              PluginProcessBlockError(InputFrameMismatch{kFrames, kFrames - 1}));
    EXPECT_EQ(make({}, std::nullopt, output(kFrames / 2)).error(),
              PluginProcessBlockError(OutputFrameMismatch{kFrames, kFrames / 2}));
    // Both views are wrong for 64 frames, so the error shows which check comes first.
    EXPECT_EQ(make({}, input(1), output(2)).error(), PluginProcessBlockError(InputFrameMismatch{kFrames, 1}));
}

TEST_F(ProcessBlockFixture, MidiOutputKeepsFrameOrderAndArrivalOrderAtOneOffset) {
    auto block = make({}, std::nullopt, output(kFrames));
    ASSERT_TRUE(block);
    const auto first = TimedMidiEvent::note_on(0, 60, 100, 10);
    const auto second = TimedMidiEvent::note_on(0, 62, 100, 10);
    const auto earlier = TimedMidiEvent::note_on(0, 64, 100, 2);
    const auto outside = TimedMidiEvent::note_on(0, 65, 100, kFrames);
    DAW_EXPECT_NO_ALLOCATION({
        for (const TimedMidiEvent& event : {first, second, earlier}) {
            // The outer expected tells whether the event was accepted; the optional inside it
            // holds an event evicted to make room.
            const auto inserted = block->try_insert_midi_output(event);
            ASSERT_TRUE(inserted);
            EXPECT_FALSE(inserted->has_value()) << "there was room: nothing evicted";
        }
        EXPECT_EQ(block->try_insert_midi_output(outside).error(),
                  MidiOutputInsertError(MidiOutputOutsideBlock{outside, kFrames}));
    });
    // Arrival at offsets 10, 10, 2 reads back as 2, 10, 10 without the refused event; the vectors
    // allocate, so they are built outside the trap.
    EXPECT_EQ(std::vector<TimedMidiEvent>(block->midi_output().begin(), block->midi_output().end()),
              (std::vector<TimedMidiEvent>{earlier, first, second}));
}

TEST_F(ProcessBlockFixture, AFullMidiOutputRefusesNoteOnsButMakesRoomForANoteOff) {
    auto block = make({}, std::nullopt, output(kFrames));
    ASSERT_TRUE(block);
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(block->try_insert_midi_output(TimedMidiEvent::note_on(0, 60, 100, 1)));
    const auto note_on = TimedMidiEvent::note_on(0, 61, 100, 2);
    const auto note_off = TimedMidiEvent::note_off(0, 60, 0, 3);
    DAW_EXPECT_NO_ALLOCATION({
        EXPECT_EQ(block->try_insert_midi_output(note_on).error(), MidiOutputInsertError(MidiOutputFull{note_on}));
        const auto evicted = block->try_insert_midi_output(note_off);
        ASSERT_TRUE(evicted);
        EXPECT_EQ(*evicted, TimedMidiEvent::note_on(0, 60, 100, 1));
    });
    // One note-on out and one note-off in keeps the count at 4096; the note-off comes last because
    // its offset 3 is past the others' 1.
    EXPECT_EQ(block->midi_output().size(), 4096u);
    EXPECT_EQ(block->midi_output().back(), note_off);
}

} // namespace
