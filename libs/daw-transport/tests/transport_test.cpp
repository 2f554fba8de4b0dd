/*
 * Drives a transport by hand and checks what each advance returns along with the position and
 * playing flag it leaves behind. Time reaches it in two ways: advance_to takes the engine's
 * absolute sample position, while advance takes an elapsed wall-clock span in seconds and
 * nanoseconds. Most tests run at 120 bpm and 48000 samples per second, where one beat is 24000
 * samples or 500,000,000 nanoseconds. Position and playing are often written straight into the
 * transport to set a scene, whereas seek also moves the point playback returns to at the end.
 */
#include "daw/transport/transport.hpp"

#include "daw/testing/non_finite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "daw/transport/transport_status.hpp"

namespace daw::transport {
namespace {

using daw::testing::kNaN;

// A playing 120 bpm transport (one beat is half a second) at `position`.
TransportService playing_at(double position, double end) {
    // Writing the position directly leaves the return position at 0 and skips the clamping that
    // seek does.
    TransportService service(120.0f, end);
    service.transport().position_beats = position;
    service.transport().playing = true;
    return service;
}

// Nanoseconds in `beats` at 120 bpm.
std::uint32_t nanos_of_beats(double beats) { return static_cast<std::uint32_t>(beats * 500'000'000.0); }

TEST(TransportTest, NewServiceStartsStoppedAtZero) {
    const TransportService service(90.0f, 64);
    const Transport& t = service.transport();
    EXPECT_EQ(t.tempo_map, TempoMap::constant(90));
    EXPECT_EQ(t.position_beats, 0);
    EXPECT_EQ(t.return_position_beats, 0);
    EXPECT_EQ(t.end_beats, 64);
    EXPECT_EQ(t.loop_start_beats, 0);
    EXPECT_EQ(t.loop_end_beats, 0);
    EXPECT_FALSE(t.loop_enabled);
    EXPECT_FALSE(t.playing);
}

TEST(TransportTest, StoppedTransportDoesNotMove) {
    TransportService service(120.0f, 32);
    service.seek(3);
    // Sample 480000 would be beat 20, yet a stopped transport reports idle and stays at the sought
    // beat 3.
    EXPECT_EQ(service.transport().advance_to(480000, 48000), TransportAdvance{TransportIdle{}});
    EXPECT_EQ(service.transport().advance(5, 0), TransportAdvance{TransportIdle{}});
    EXPECT_EQ(service.transport().position_beats, 3);
}

TEST(TransportTest, EngineClockAdvanceNeverMovesBackwards) {
    TransportService service = playing_at(0, 32);
    Transport& t = service.transport();
    EXPECT_EQ(t.advance_to(24000, 48000), TransportAdvance{TransportAdvanced{1}});
    // Sample 12000 is beat 0.5, behind the current beat 1. The transport holds its place and still
    // reports an advance, not idle.
    EXPECT_EQ(t.advance_to(12000, 48000), TransportAdvance{TransportAdvanced{1}});
    EXPECT_EQ(t.position_beats, 1);
    EXPECT_EQ(t.position_samples(48000), 24000u);
    EXPECT_DOUBLE_EQ(t.position_seconds(), 0.5);
    EXPECT_DOUBLE_EQ(t.seconds_at_beat(3), 1.5);
}

TEST(TransportTest, AnEngineThatWrappedAtTheLoopEndMovesTheTransportBackIntoTheLoop) {
    // Loop over beats 2 to 6; the transport stands at beat 5.
    struct Case {
        const char* name;
        std::uint64_t sample;
        std::uint64_t wraps;
        TransportAdvance expected;
    };
    // With wraps, the distance is rebuilt from the loop length of 4 beats. Sample 3 * 24000 is
    // beat 3; one wrap makes that 3 + 4 = 7, which is 2 beats on from 5, and three wraps make it 3
    // + 12 = 15, which is 10 beats on. With zero wraps beat 3 is simply behind, so the position
    // holds at 5.
    const std::vector<Case> cases = {
        {"one wrap", 3 * 24000, 1, TransportLooped{6, 2, 2, 3}},
        {"three wraps", 3 * 24000, 3, TransportLooped{6, 10, 2, 3}},
        {"no wrap: never backwards", 3 * 24000, 0, TransportAdvanced{5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransportService service = playing_at(5, 32);
        service.set_loop_range(true, 2, 6);
        EXPECT_EQ(service.transport().advance_to(c.sample, 48000, c.wraps), c.expected);
    }
    // The engine played through a loop too short for it: so does the
    // transport, though its beats cross the loop end.
    TransportService through = playing_at(5, 32);
    through.set_loop_range(true, 2, 6);
    // An explicit wrap count of 0 differs from leaving the argument out. Here beat 7 passes the
    // loop end at 6 unwrapped, while WrapAndEndRules omits the count and the transport wraps by
    // itself.
    EXPECT_EQ(through.transport().advance_to(7 * 24000, 48000, 0), TransportAdvance{TransportAdvanced{7}});
    // A loop switched off meanwhile: the transport does not wrap.
    TransportService off = playing_at(5, 32);
    off.set_loop_range(false, 2, 6);
    // The reported wrap is ignored once the loop is off, so beat 3 counts as behind and the
    // position stays at 5.
    EXPECT_EQ(off.transport().advance_to(3 * 24000, 48000, 1), TransportAdvance{TransportAdvanced{5}});
}

TEST(TransportTest, ZeroAdvanceAppliesTheEndRuleOnlyOnTheWallClock) {
    TransportService engine = playing_at(8, 8);
    // Sample 0 lies behind beat 8, so nothing moves and the transport keeps playing although it
    // stands on its end.
    EXPECT_EQ(engine.transport().advance_to(0, 48000), TransportAdvance{TransportAdvanced{8}});
    EXPECT_TRUE(engine.transport().playing);

    TransportService wall = playing_at(8, 8);
    // An empty wall-clock span at the end does stop playback, so a caller cannot treat a zero
    // advance as having no effect.
    EXPECT_EQ(wall.transport().advance(0, 0), (TransportAdvance{TransportReachedEnd{8, 0}}));
    EXPECT_FALSE(wall.transport().playing);
}

TEST(TransportTest, WrapAndEndRules) {
    struct Case {
        const char* name;
        double position, end;
        bool loop_enabled;
        double loop_start, loop_end;
        double beats; // how far the clock moves
        TransportAdvance expected;
        double position_after;
        bool playing_after;
    };
    // The loop is looked at before the end, which is why a loop ending on beat 8 of an 8-beat
    // range wraps instead of stopping. Wrapping keeps the remainder: 7.5 + 5 = 12.5 is 4.5 past
    // the loop end, less one 4-beat loop leaves 0.5, so playback lands on 4.5. Starting at 9,
    // already beyond the loop end, 9 + 2 = 11 runs into the end at 10 instead.
    const std::vector<Case> cases = {
        {"reaching the end returns to the last seek", 7.5, 8, false, 0, 0, 2, TransportReachedEnd{8, 2}, 2, false},
        {"inside the range", 3, 8, false, 0, 0, 1, TransportAdvanced{4}, 4, true},
        {"crossing the loop end wraps", 7.5, 32, true, 4, 8, 1, TransportLooped{8, 1, 4, 4.5}, 4.5, true},
        {"landing on the loop end wraps to its start", 7.5, 32, true, 4, 8, 0.5, TransportLooped{8, 0.5, 4, 4}, 4, true},
        {"overshooting by more than the loop wraps by the remainder", 7.5, 32, true, 4, 8, 5,
         TransportLooped{8, 5, 4, 4.5}, 4.5, true},
        {"a loop ending on the end still loops", 7.5, 8, true, 4, 8, 1, TransportLooped{8, 1, 4, 4.5}, 4.5, true},
        {"starting past the loop end does not loop", 9, 10, true, 4, 8, 2, TransportReachedEnd{10, 2}, 2, false},
        {"a loop switched off does not loop", 7.5, 32, false, 4, 8, 1, TransportAdvanced{8.5}, 8.5, true},
        {"a reversed loop never loops", 7.5, 32, true, 8, 4, 1, TransportAdvanced{8.5}, 8.5, true},
    };
    for (bool engine_clock : {true, false}) {
        for (const Case& c : cases) {
            TransportService service(120.0f, c.end);
            // Seeking comes before the position is overwritten below, because it sets the return
            // position. That is where the 2 in the end cases comes from.
            service.seek(2);
            service.set_loop_range(c.loop_enabled, c.loop_start, c.loop_end);
            Transport& t = service.transport();
            t.position_beats = c.position;
            t.playing = true;
            // The engine clock is given the unwrapped target and the wall clock only the distance.
            // For 7.5 plus 1 beat that is sample 204000 against 500,000,000 nanoseconds. All cases
            // use half beats, so both conversions are exact and one expected value serves both.
            const TransportAdvance got =
                engine_clock ? t.advance_to(static_cast<std::uint64_t>((c.position + c.beats) * 24000), 48000)
                             : t.advance(0, nanos_of_beats(c.beats));
            EXPECT_EQ(got, c.expected) << c.name << (engine_clock ? " (engine clock)" : " (wall clock)");
            EXPECT_DOUBLE_EQ(t.position_beats, c.position_after) << c.name;
            EXPECT_EQ(t.playing, c.playing_after) << c.name;
        }
    }
}

TEST(TransportTest, WallClockFollowsTempoChangesInsideTheSpan) {
    TransportService service(60.0f, 100);
    Transport& t = service.transport();
    // The tempo rises evenly per beat from 60 to 120 over 4 beats, so it is 60 + 15b at beat b.
    // Adding up 60 / (60 + 15b) seconds per beat from 0 to 4 gives 4 ln 2, about 2.77 seconds.
    t.set_tempo_map(TempoMap::from_points(
        std::vector<TempoPoint>{{0, 60, TempoCurve::Linear}, {4, 120, TempoCurve::Step}}, 120));
    t.playing = true;
    // The ramp lasts 4 ln 2 seconds; one more second at 120 bpm adds two beats.
    const double seconds = 4 * std::log(2.0) + 1;
    const auto whole = static_cast<std::uint64_t>(seconds);
    // The span is about 3.772588722 seconds, passed as 3 whole seconds and 772588722 nanoseconds.
    const auto nanos = static_cast<std::uint32_t>(std::round((seconds - static_cast<double>(whole)) * 1e9));
    const TransportAdvance got = t.advance(whole, nanos);
    ASSERT_TRUE(std::holds_alternative<TransportAdvanced>(got));
    // Rounding to a nanosecond shifts the result by up to 1e-9 beats at 120 bpm, so exact equality
    // would be too strict. The expected 6 is the 4-beat ramp plus 2 beats.
    EXPECT_NEAR(std::get<TransportAdvanced>(got).position, 6, 1e-8);
}

TEST(TransportTest, SeekAndLoopRangeClampToThePlayableRange) {
    struct Case {
        double end, seek, position;
    };
    // An end of -1 or NaN leaves an empty range, so a seek to 5 lands on 0.
    const Case seeks[] = {{32, -3, 0}, {32, 100, 32}, {32, 5.5, 5.5}, {-1, 5, 0}, {kNaN, 5, 0}};
    for (const Case& c : seeks) {
        TransportService service(120.0f, c.end);
        EXPECT_EQ(service.seek(c.seek), TransportSeekOutcome::Reseek);
        EXPECT_EQ(service.transport().position_beats, c.position) << c.seek;
        EXPECT_EQ(service.transport().return_position_beats, c.position) << c.seek;
    }

    TransportService service(120.0f, 32);
    // Both loop edges are clamped on their own into 0 to 32.
    service.set_loop_range(true, -1, 50);
    EXPECT_TRUE(service.transport().loop_enabled);
    EXPECT_EQ(service.transport().loop_start_beats, 0);
    EXPECT_EQ(service.transport().loop_end_beats, 32);
    service.set_loop_range(false, 12, 6); // no order is enforced
    // The range is stored even while the loop is off. A reversed range is kept as given too; it is
    // the advance that declines to loop over it.
    EXPECT_FALSE(service.transport().loop_enabled);
    EXPECT_EQ(service.transport().loop_start_beats, 12);
    EXPECT_EQ(service.transport().loop_end_beats, 6);
}

TEST(TransportTest, SetBpmRewritesOnlyTheFirstPoint) {
    const std::vector<TempoPoint> ramp = {{0, 120, TempoCurve::Linear}, {8, 140, TempoCurve::Step}};
    struct Case {
        const char* name;
        std::vector<TempoPoint> points;
        float bpm;
        std::vector<TempoPoint> expected;
    };
    // Only the point at beat 0 takes the new tempo; its curve and the later points stay. NaN
    // removes that point altogether, so the one at beat 8 supplies the tempo from beat 0 as well,
    // and the ramp becomes a constant 140.
    const std::vector<Case> cases = {
        {"first point of a ramp", ramp, 90, {{0, 90, TempoCurve::Linear}, {8, 140, TempoCurve::Step}}},
        {"zero on a constant map falls back to 120", {{0, 120, TempoCurve::Step}}, 0, {{0, 120, TempoCurve::Step}}},
        {"NaN drops the first point and the next takes over",
         ramp, std::numeric_limits<float>::quiet_NaN(), {{0, 140, TempoCurve::Step}, {8, 140, TempoCurve::Step}}},
    };
    for (const Case& c : cases) {
        TransportService service(120.0f, 32);
        Transport& t = service.transport();
        t.set_tempo_map(TempoMap::from_points(c.points, 120));
        // Beat 5 lies inside the ramp. A tempo change must keep the position in beats, even though
        // the time at which that beat falls changes.
        t.position_beats = 5;
        t.set_bpm(c.bpm);
        EXPECT_EQ(std::vector<TempoPoint>(t.tempo_map.points().begin(), t.tempo_map.points().end()), c.expected)
            << c.name;
        EXPECT_EQ(t.position_beats, 5) << c.name;
    }
}

TEST(TransportStatusTest, JsonNames) {
    const std::pair<TransportStatus, const char*> names[] = {
        {TransportStatus::Stopped, "stopped"}, {TransportStatus::Playing, "playing"}, {TransportStatus::Paused, "paused"}};
    for (const auto& [status, name] : names) {
        EXPECT_EQ(transport_status_name(status), name);
        EXPECT_EQ(transport_status_from_name(name), status);
    }
    // Lookup is case-sensitive and gives an empty result for an unknown name instead of falling
    // back to some status.
    EXPECT_FALSE(transport_status_from_name("Stopped"));
    EXPECT_FALSE(transport_status_from_name("loading"));
}

} // namespace
} // namespace daw::transport
