// The dispatch backlog against an engine whose ring has a given room left:
// what it keeps of refused blocks and values, in which order and shape it
// sends them later, and what it drops because the audio thread would.

#include "session_rig.hpp"

#include "korvanel/playback/dispatch_backlog.hpp"

#include "daw/scheduler/instrument_scheduler.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <variant>
#include <vector>

namespace korvanel::playback {
namespace {

using daw::audio_api::MidiEventBlock;
using daw::audio_api::TimedMidiEvent;
using daw::core::AudioSourceId;
using daw::engine::MasterCommand;
using testing::RecordingEngine;
using daw::scheduler::automation_target::PluginParameter;

// The node, events and window of each block the engine took, and how it was sent.
struct SentBlock {
    AudioSourceId source;
    char how = '?'; // 's' scheduled, 'r' replacing, 'l' live, 'p' panic
    std::vector<TimedMidiEvent> events;
    // The block's first sample on the timeline. The frame offsets in `events` count from here, so
    // an event sounds at `window_start` plus its offset.
    std::uint64_t window_start = 0;
};

// Walks the commands in the order the engine took them and copies the events out of each block.
// Commands of other kinds are skipped, so an index into the result matches one into
// `engine.commands` only when every command taken was a MIDI block.
std::vector<SentBlock> blocks_taken(const RecordingEngine& engine) {
    std::vector<SentBlock> sent;
    const auto add = [&](AudioSourceId source, char how, const MidiEventBlock& block) {
        sent.push_back({source, how, {block.events().begin(), block.events().end()}, block.window_start()});
    };
    for (const MasterCommand& command : engine.commands) {
        if (const auto* s = std::get_if<MasterCommand::SubmitInstrumentMidiBlock>(&command.value)) {
            add(s->id, 's', *s->block);
        } else if (const auto* r = std::get_if<MasterCommand::ReplaceInstrumentMidiBlock>(&command.value)) {
            // A panic travels as a replacing command too, so the event count alone tells them
            // apart. The replacing blocks in these tests hold one or two events and read as 'r'.
            add(r->id, r->block->size() == daw::scheduler::kPanicBlockEvents ? 'p' : 'r', *r->block);
        } else if (const auto* l = std::get_if<MasterCommand::EnqueueLiveMidiBlock>(&command.value)) {
            add(l->id, 'l', *l->block);
        }
    }
    return sent;
}

constexpr AudioSourceId kNodeA{5000};
constexpr AudioSourceId kNodeB{6000};

// Builds a block over the 256 frames from `start`. Events are pushed as listed, so callers list
// them by rising frame offset. The epoch matters at the flush, which is given the current one.
MidiEventBlock note_block(std::uint64_t start, std::vector<TimedMidiEvent> events, std::uint64_t epoch = 1) {
    MidiEventBlock block = MidiEventBlock::with_capacity(daw::scheduler::kInstrumentBlockCapacity);
    block.set_window(start, 256);
    block.set_midi_epoch(epoch);
    for (const TimedMidiEvent& event : events) block.push_in_order(event);
    return block;
}

TEST(DispatchBacklog, ARefusedBlockGoesFirstNextTimeMergedWithWhatFollowedForItsNode) {
    RecordingEngine engine;
    DispatchBacklog backlog;
    // Room for one command: node A's first block takes it, and node B's is refused and kept.
    engine.room = 1;
    backlog.send_block(engine, kNodeA, note_block(0, {TimedMidiEvent::note_on(0, 60, 100, 0)}),
                       InstrumentBlockRole::Scheduled);
    backlog.send_block(engine, kNodeB, note_block(0, {TimedMidiEvent::note_on(0, 62, 100, 0)}),
                       InstrumentBlockRole::Scheduled);
    engine.room = 10;
    // The ring has room again, but nothing overtakes what waits.
    backlog.send_block(engine, kNodeA, note_block(0, {TimedMidiEvent::note_on(0, 64, 100, 8)}),
                       InstrumentBlockRole::Scheduled);
    // Follows directly on B's kept window of samples 0 to 255, so the two can become one block.
    // Offset 0 here then turns into 256 + 0 - 0 = 256 from the merged start.
    backlog.send_block(engine, kNodeB, note_block(256, {TimedMidiEvent::note_off(0, 62, 0, 0)}),
                       InstrumentBlockRole::Scheduled);
    ASSERT_EQ(blocks_taken(engine).size(), 1u);
    // Three blocks were sent after the ring filled or while others waited, but B's two share one
    // entry.
    EXPECT_EQ(backlog.kept_blocks(), 2u);

    // Epoch 1 matches the blocks, so none is dropped as outdated, and the engine stands at sample
    // 512, past both kept windows.
    backlog.flush(engine, 1, 512, 256);

    const auto sent = blocks_taken(engine);
    ASSERT_EQ(sent.size(), 3u);
    // B goes first because its block was the first refused, even though A's was the first sent.
    EXPECT_EQ(sent[1].source, kNodeB);
    EXPECT_EQ(sent[1].how, 's');
    // One block over both windows: the note-on at sample 0, its note-off at 256.
    EXPECT_EQ(sent[1].window_start, 0u);
    EXPECT_EQ(sent[1].events, (std::vector<TimedMidiEvent>{TimedMidiEvent::note_on(0, 62, 100, 0),
                                                           TimedMidiEvent::note_off(0, 62, 0, 256)}));
    EXPECT_EQ(sent[2].source, kNodeA);
    EXPECT_EQ(sent[2].events, std::vector<TimedMidiEvent>{TimedMidiEvent::note_on(0, 64, 100, 8)});
    EXPECT_TRUE(backlog.empty());
    // Both note-ons were due before sample 512.
    EXPECT_EQ(backlog.late_notes(), 2u);
}

TEST(DispatchBacklog, KeptPanicsAndReplacingBlocksSupersedeWhatTheNodeHadPendingButEndItsNotes) {
    RecordingEngine engine;
    // Without room from the start, everything below is kept, and its fate is decided by the
    // backlog alone.
    engine.room = 0;
    DispatchBacklog backlog;
    backlog.send_block(engine, kNodeA, note_block(0, {TimedMidiEvent::note_on(0, 60, 100, 0)}),
                       InstrumentBlockRole::Scheduled);
    // Live blocks are kept apart from scheduled ones: this one survives both the replacing block
    // and the panic behind it, and goes out ahead of them as the 'l' below.
    backlog.send_block(engine, kNodeA, note_block(0, {TimedMidiEvent::note_on(0, 70, 100, 0)}),
                       InstrumentBlockRole::Live);
    // Supersedes the scheduled note-on of key 60, and is itself superseded by the panic on the
    // next line, so neither appears among the sent blocks.
    backlog.send_block(engine, kNodeA, note_block(0, {TimedMidiEvent::note_off(0, 60, 0, 0)}),
                       InstrumentBlockRole::Replacing);
    // Built for sample 0 at epoch 1, both outdated by the time of the flush. The checks on window
    // start and epoch show that what is sent was made anew.
    backlog.send_panic(engine, kNodeA, daw::scheduler::build_plugin_panic_block(0, 256, 1));
    // Comes after the panic and carries the epoch of the flush, so it must stay behind the panic
    // as a block of its own and not be swallowed by it.
    backlog.send_block(engine, kNodeA, note_block(768, {TimedMidiEvent::note_on(0, 72, 100, 0)}, 2),
                       InstrumentBlockRole::Scheduled);
    // The note-off of key 64 ends a note struck before this block, while key 60 is struck only
    // inside it. Once superseded, the first must still be sent and the second must not.
    backlog.send_block(engine, kNodeB,
                       note_block(0, {TimedMidiEvent::note_off(0, 64, 0, 10), TimedMidiEvent::note_on(0, 60, 100, 20)}),
                       InstrumentBlockRole::Scheduled);
    backlog.send_block(engine, kNodeB, note_block(256, {TimedMidiEvent::note_off(0, 60, 0, 0)}),
                       InstrumentBlockRole::Replacing);

    engine.room = 10;
    backlog.flush(engine, 2, 1024, 256);

    // No note kept from before the panic sounds after it; the panic is built
    // for where the engine is now, at the current epoch.
    const auto sent = blocks_taken(engine);
    // Seven sends come out as four blocks: live, panic and scheduled for A, then one replacing
    // block for B.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].how, 'l');
    EXPECT_EQ(sent[1].how, 'p');
    EXPECT_EQ(sent[1].window_start, 1024u);
    const auto& panic = std::get<MasterCommand::ReplaceInstrumentMidiBlock>(engine.commands[1].value);
    EXPECT_EQ(panic.block->midi_epoch(), 2u);
    EXPECT_EQ(sent[2].how, 's');
    EXPECT_EQ(sent[2].events, std::vector<TimedMidiEvent>{TimedMidiEvent::note_on(0, 72, 100, 0)});
    // A replacing block supersedes the scheduled one kept before it, but the
    // note that block was to end (struck earlier) still ends.
    EXPECT_EQ(sent[3].source, kNodeB);
    EXPECT_EQ(sent[3].how, 'r');
    // Key 64's note-off has moved from offset 10 to 0, ahead of the replacing block's own event,
    // and the note-on at offset 20 is gone.
    EXPECT_EQ(sent[3].events, (std::vector<TimedMidiEvent>{TimedMidiEvent::note_off(0, 64, 0, 0),
                                                           TimedMidiEvent::note_off(0, 60, 0, 0)}));
}

TEST(DispatchBacklog, ScheduledBlocksOfAnOlderEpochAreDropped) {
    RecordingEngine engine;
    engine.room = 0;
    DispatchBacklog backlog;
    // Both kept blocks have epoch 1 and start at sample 0, so their roles are the only thing that
    // can make the flush treat them differently.
    backlog.send_block(engine, kNodeA, note_block(0, {TimedMidiEvent::note_on(0, 60, 100, 0)}, 1),
                       InstrumentBlockRole::Scheduled);
    backlog.send_block(engine, kNodeB, note_block(0, {TimedMidiEvent::note_off(0, 60, 0, 0)}, 1),
                       InstrumentBlockRole::Replacing);
    engine.room = 10;
    // At epoch 2 the scheduled block is outdated and dropped. The replacing one goes out all the
    // same, since a lost note-off would leave its note sounding.
    backlog.flush(engine, 2, 0, 256);
    const auto sent = blocks_taken(engine);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].how, 'r');
    EXPECT_TRUE(backlog.empty());
}

TEST(DispatchBacklog, AWindowsAutomationGoesAsOneCommandAndOfARefusedOneEachLanesLastValueIsKept) {
    RecordingEngine engine;
    DispatchBacklog backlog;
    // An event names its target by position in this list: target 0 is parameter 1, and target 1 is
    // parameter 2.
    const std::vector<daw::scheduler::CompiledAutomationTarget> targets{
        PluginParameter{kNodeA, daw::core::PluginSlotKind::instrument(), 1},
        PluginParameter{kNodeA, daw::core::PluginSlotKind::instrument(), 2}};
    using Item = daw::scheduler::ScheduledEvent<daw::scheduler::CompiledAutomationEvent>;
    const auto item = [](std::uint64_t sample, std::uint32_t target, float value) {
        return Item{sample, 0, {sample, target, value}};
    };
    // Lane 0 changes twice and lane 1 once, with two changes sharing sample 1064, so both the
    // order and the last value of each lane can be checked.
    const std::vector<Item> window{item(1000, 0, 0.1F), item(1064, 0, 0.2F), item(1064, 1, 0.3F)};

    backlog.send_automation(engine, targets, window);
    ASSERT_EQ(engine.commands.size(), 1u);
    const auto& changes = std::get<MasterCommand::ScheduleAutomation>(engine.commands[0].value).changes;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].sample, 1064u) << "each change keeps its timeline sample";
    EXPECT_FLOAT_EQ(std::get<MasterCommand::SetPluginParameter>(changes[2].change).normalized_value, 0.3F);

    // Removes the accepted `ScheduleAutomation`, because the loop at the end expects nothing but
    // `SetPluginParameter` commands and `std::get` throws on another kind.
    engine.commands.clear();
    engine.room = 0;
    backlog.send_automation(engine, targets, window);
    // The refused window left 0.2 for lane 0 and 0.3 for lane 1. This later value replaces the 0.2
    // in place, so the count stays at two.
    backlog.send_automation(engine, targets, std::vector<Item>{item(2000, 0, 0.4F)});
    EXPECT_EQ(backlog.kept_values(), 2u);
    // With room for a single command the flush gets one value out and must hold on to the other
    // for the next flush.
    engine.room = 1;
    backlog.flush(engine, 1, 0, 256);
    EXPECT_EQ(backlog.kept_values(), 1u);
    engine.room = 10;
    backlog.flush(engine, 1, 0, 256);

    std::vector<std::pair<std::uint32_t, float>> values;
    for (const MasterCommand& command : engine.commands) {
        const auto& set = std::get<MasterCommand::SetPluginParameter>(command.value);
        values.emplace_back(set.parameter_id, set.normalized_value);
        EXPECT_EQ(set.sample_offset, 0u) << "late already: at the start of the next block";
    }
    // Parameter 1 still comes first although its value is the newer: an updated lane keeps its
    // place. The superseded 0.1 and 0.2 are never sent.
    EXPECT_EQ(values, (std::vector<std::pair<std::uint32_t, float>>{{1, 0.4F}, {2, 0.3F}}));
    EXPECT_TRUE(backlog.empty());
}

} // namespace
} // namespace korvanel::playback
