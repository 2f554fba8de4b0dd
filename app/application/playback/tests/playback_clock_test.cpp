// The playback clock on the wall clock and over the engine's clock block:
// rates, idle sources, settles at one instant and re-anchoring.

#include "korvanel/playback/playback_clock.hpp"

#include "daw/core/json_read.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string_view>

namespace korvanel::playback {
namespace {

using namespace std::chrono_literals;
using daw::transport::Transport;
using daw::transport::TransportAdvance;
using daw::transport::TransportAdvanced;
using daw::transport::TransportIdle;
using daw::transport::TransportLooped;

// Bundles a PlaybackClock with the hand-moved time it reads and a transport the tests pass into
// each call. The clock keeps a share of the time object, so advancing it here is what the next
// settle sees and no test has to sleep. time is declared before clock because members are built in
// that order and clock is constructed from it.
struct ClockRig {
    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    PlaybackClock clock{time};
    Transport transport = playing_transport();

    // A constant 120 bpm is 2 beats per second, so 500 ms is one beat. The end at beat 1000 lies
    // far past the positions used here, so a settle is not cut short by the end of the song.
    static Transport playing_transport() {
        Transport t;
        t.tempo_map = daw::transport::TempoMap::constant(120.0);
        t.end_beats = 1000.0;
        t.playing = true;
        return t;
    }
};

// Gives -1.0 for an outcome other than a plain advance. The expected positions are zero or above,
// so a wrong outcome fails the comparison instead of dereferencing a null pointer.
double advanced_to(const TransportAdvance& advance) {
    const auto* advanced = std::get_if<TransportAdvanced>(&advance);
    return advanced == nullptr ? -1.0 : advanced->position;
}

TEST(PlaybackClock, WallClockRates) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t rate;
    };
    // Asking for rate 0 selects 48000, while a non-zero rate is taken as it is.
    for (const Case c : {Case{0, 48000}, Case{44100, 44100}, Case{96000, 96000}}) {
        ClockRig rig;
        rig.clock.set_wall_clock_fallback(c.asked);
        EXPECT_EQ(rig.clock.current_sample_rate(), c.rate) << c.asked;
        rig.transport.position_beats = 2.0; // one second at 120 bpm
        // After exactly one second the sample position equals the rate, so one number checks both.
        EXPECT_EQ(rig.clock.current_sample_position(rig.transport), c.rate) << c.asked;
        EXPECT_EQ(rig.clock.source(), nullptr);
    }
}

TEST(PlaybackClock, WallClockMovesByTimeSinceTheLastSettle) {
    ClockRig rig;
    rig.time->advance(500ms);
    const PlaybackClock::Settled first = rig.clock.settle(rig.transport);
    // Half a second at 2 beats per second is 1.0 beat.
    EXPECT_DOUBLE_EQ(advanced_to(first.advance), 1.0);
    EXPECT_EQ(first.elapsed, 500ms);
    // A second settle at the same instant moves by nothing.
    const PlaybackClock::Settled again = rig.clock.settle(rig.transport);
    EXPECT_DOUBLE_EQ(advanced_to(again.advance), 1.0);
    EXPECT_EQ(again.elapsed, 0ns);
}

TEST(PlaybackClock, ReanchorMeasuresFromTheReanchor) {
    ClockRig rig;
    rig.time->advance(1s);
    rig.clock.reanchor(rig.transport);
    EXPECT_DOUBLE_EQ(rig.transport.position_beats, 0.0); // the transport is not moved
    rig.time->advance(250ms);
    // Only the 250 ms after the reanchor count, which is 0.5 beats. Measured from the start, the
    // 1.25 s would have given 2.5.
    EXPECT_DOUBLE_EQ(advanced_to(rig.clock.settle(rig.transport).advance), 0.5);
}

TEST(PlaybackClock, TimeRunningBackwardsCountsAsNone) {
    ClockRig rig;
    // Puts the time two seconds before the anchor. Taken as it stands, that would move the
    // transport by -4 beats; the settle treats it as zero elapsed time instead.
    rig.time->advance(-2s);
    const PlaybackClock::Settled settled = rig.clock.settle(rig.transport);
    EXPECT_DOUBLE_EQ(advanced_to(settled.advance), 0.0);
    EXPECT_EQ(settled.elapsed, 0ns);
}

TEST(PlaybackClock, SourceClockFollowsTheEngineCounter) {
    ClockRig rig;
    auto block = std::make_shared<daw::engine::SharedAudioClock>(48000);
    rig.clock.set_source(std::make_unique<InternalClockSource>(block));
    // The counter moves after the source is attached, so the 48000 frames are one second of new
    // movement, or 2 beats. The 10 ms of wall time would only be 0.02 beats, which makes it plain
    // which of the two drives the position.
    block->set_position(48000);
    rig.time->advance(10ms);
    const PlaybackClock::Settled settled = rig.clock.settle(rig.transport);
    EXPECT_DOUBLE_EQ(advanced_to(settled.advance), 2.0);
    // The elapsed time still comes from the monotonic clock, even when the position comes from the
    // engine counter.
    EXPECT_EQ(settled.elapsed, 10ms);
    EXPECT_EQ(rig.clock.current_sample_position(rig.transport), 48000u);
    EXPECT_EQ(rig.clock.external_sync_status().mode, TransportSyncMode::Internal);
    const auto* source = dynamic_cast<const InternalClockSource*>(rig.clock.source());
    ASSERT_NE(source, nullptr);
    // Compares addresses: the source must read the very block the engine writes, not a copy of it.
    EXPECT_EQ(source->clock_block(), block.get());
}

TEST(PlaybackClock, SourceClockFollowsTheWrapsTheAudioThreadMadeAtTheLoopEnd) {
    // A loop over beats 1 to 3 (samples 24000 to 72000); the transport at 2.5.
    ClockRig rig;
    rig.transport.loop_enabled = true;
    rig.transport.loop_start_beats = 1.0;
    rig.transport.loop_end_beats = 3.0;
    rig.transport.position_beats = 2.5;
    auto block = std::make_shared<daw::engine::SharedAudioClock>(48000);
    rig.clock.set_source(std::make_unique<InternalClockSource>(block));
    block->set_position(60000);
    // Pairs counter value 60000 with beat 2.5. At 48000 Hz and 120 bpm a beat is 24000 samples,
    // and 2.5 * 24000 = 60000.
    rig.clock.reanchor(rig.transport);

    // 18000 frames: 12000 to the loop end, 6000 into the next pass.
    block->advance_wrapped(60000, 30000, 18000);
    // The values are the loop end, the distance moved, the loop start and the landing point. 18000
    // / 24000 = 0.75 beats moved, and 60000 + 18000 - 48000 = 30000 samples, which is beat 1.25.
    EXPECT_EQ(rig.clock.settle(rig.transport).advance, TransportAdvance(TransportLooped{3.0, 0.75, 1.0, 1.25}));
    // The shift grows by one loop length for each wrap: 72000 - 24000 = 48000 samples.
    EXPECT_EQ(rig.clock.schedule_shift(), 48000u);
    // Two more passes and 1000 frames between two settles.
    block->advance_wrapped(30000, 31000, 2 * 48000 + 1000);
    // The 97000 frames are 4 beats and 1000 samples, so the distance moved is longer than the
    // 2-beat loop and has to cover the full passes. The landing point is 30000 + 97000 - 2 * 48000
    // = 31000 samples.
    const TransportLooped passes{3.0, 4.0 + 1000.0 / 24000.0, 1.0, 31000.0 / 24000.0};
    EXPECT_EQ(rig.clock.settle(rig.transport).advance, TransportAdvance(passes));
    // A jump: the schedule starts over at its position.
    rig.transport.position_beats = 0.5;
    // This time the reanchor comes before the counter is moved. The settle must still land at
    // 12000 + 500 samples, and not measure from the 31000 the counter showed at the reanchor.
    rig.clock.reanchor(rig.transport);
    block->set_position(12000);
    block->advance(500);
    EXPECT_DOUBLE_EQ(advanced_to(rig.clock.settle(rig.transport).advance), 12500.0 / 24000.0);
    // The shift gathered by the earlier wraps is gone after the jump.
    EXPECT_EQ(rig.clock.schedule_shift(), 0u);
}

TEST(PlaybackClock, SourceWithoutARateIsIdle) {
    ClockRig rig;
    auto block = std::make_shared<daw::engine::SharedAudioClock>(0);
    rig.clock.set_source(std::make_unique<InternalClockSource>(block));
    // Frames cannot be turned into seconds at rate 0, so even a moving counter gives an idle
    // outcome and leaves the transport where it is.
    block->set_position(96000);
    EXPECT_TRUE(std::holds_alternative<TransportIdle>(rig.clock.settle(rig.transport).advance));
    EXPECT_DOUBLE_EQ(rig.transport.position_beats, 0.0);
    // Callers still get a usable rate rather than the zero of the block.
    EXPECT_EQ(rig.clock.current_sample_rate(), kFallbackSampleRate);
}

TEST(PlaybackClock, FallbackDropsTheSource) {
    ClockRig rig;
    rig.clock.set_source(std::make_unique<InternalClockSource>(std::make_shared<daw::engine::SharedAudioClock>(44100)));
    EXPECT_EQ(rig.clock.current_sample_rate(), 44100u);
    rig.clock.set_wall_clock_fallback(44100);
    EXPECT_EQ(rig.clock.source(), nullptr);
    rig.time->advance(1s);
    // With the source gone, one second of wall time moves the transport by 2 beats again.
    EXPECT_DOUBLE_EQ(advanced_to(rig.clock.settle(rig.transport).advance), 2.0);
}

TEST(TransportSyncMode, JsonNamesInValueOrder) {
    constexpr std::string_view expected[] = {"internal",         "mtcSlave",           "ltcSlave",
                                             "midiClockSlave",   "abletonLinkPeer",    "jackTransportSlave",
                                             "jackTransportMaster"};
    const auto names = json_enum_names(daw::core::json::Tag<TransportSyncMode>{});
    // Stops the test on a size mismatch, since the loop below indexes expected by the length of
    // names.
    ASSERT_EQ(names.size(), std::size(expected));
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], expected[i]);
    // A default status must already report internal sync, so it is usable before any source is
    // set.
    EXPECT_EQ(ExternalSyncStatus{}, (ExternalSyncStatus{0, TransportSyncMode::Internal, true}));
}

} // namespace
} // namespace korvanel::playback
