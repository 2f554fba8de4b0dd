// Playing through an active loop on the audio thread: every block that
// reaches the loop end is split there and its rest rendered from the loop
// start, so the output is the loop unrolled, sample for sample, with no
// crossfade at the wrap; the clock's position wraps with it while its
// schedule position runs on.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;

constexpr std::uint64_t kBeat = 24'000; // 120 bpm at 48 kHz
constexpr int kWraps = 10;

// A 440 Hz sine clip over [start, end): no whole number of its periods fits
// any loop here, so a wrap that repeats or skips a sample shows.
std::unique_ptr<audio_api::AudioSource> sine_clip(std::uint64_t start, std::uint64_t end) {
    auto pcm = std::make_shared<std::vector<float>>(2 * (end - start));
    for (std::size_t f = 0; f < end - start; ++f) {
        const auto v = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * f / EngineRig::kRate));
        (*pcm)[2 * f] = v;
        (*pcm)[2 * f + 1] = -v;
    }
    return std::make_unique<audio_graph::TimelinePcmSource>(audio_graph::SourceGainShape{}, "sine", std::move(pcm),
                                                            start, end, 0);
}

transport::ProcessTimeline looping(double start_beats, double end_beats, bool active = true) {
    return *transport::ProcessTimeline::create(transport::TempoMap::constant(120.0), transport::TimeSignatureMap{},
                                               transport::CycleRange{start_beats, end_beats, active});
}

// The sine clip and the metronome, playing from 0 over `timeline`, rendered
// in device blocks of `block` frames: the left channel of `frames` frames.
std::vector<float> play(std::uint64_t clip_start, std::uint64_t clip_end, const transport::ProcessTimeline& timeline,
                        std::size_t block, std::size_t frames, EngineRig& rig) {
    rig.send(MC::InstallHardwareRouting{master_on_first_pair()});
    rig.send(MC::AddClipSource{7000_id, sine_clip(clip_start, clip_end)});
    rig.send(MC::ConfigureMetronome{true, 4, 120.0f, true, nullptr});
    rig.send(MC::SetProcessTimeline{timeline});
    rig.send(MC::TransportPlay{0});
    std::vector<float> device(2 * block);
    std::vector<float> left;
    left.reserve(frames + block);
    while (left.size() < frames) {
        DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, block));
        for (std::size_t f = 0; f < block; ++f) left.push_back(device[2 * f]);
    }
    left.resize(frames);
    return left;
}

TEST(LoopPlayback, TheOutputIsTheLoopUnrolledAtEveryWrap) {
    struct Case {
        const char* name;
        std::uint64_t clip_start;
        std::uint64_t clip_end;
        double loop_start;
        double loop_end;
    };
    const std::vector<Case> cases = {
        {"a loop of a whole clip", kBeat, 3 * kBeat, 1.0, 3.0},
        {"a loop inside a clip", 0, 8 * kBeat, 0.75, 2.25},
        {"a two-beat loop from the first beat", 0, 8 * kBeat, 0.0, 2.0},
    };
    for (const Case& c : cases) {
        const auto loop_start = static_cast<std::uint64_t>(c.loop_start * kBeat);
        const auto loop_end = static_cast<std::uint64_t>(c.loop_end * kBeat);
        const std::uint64_t length = loop_end - loop_start;
        const std::size_t frames = loop_end + kWraps * length;
        // What the timeline holds at each sample, played straight through once.
        EngineRig straight;
        const std::vector<float> timeline =
            play(c.clip_start, c.clip_end, looping(c.loop_start, c.loop_end, false), 256, loop_end, straight);
        std::vector<float> unrolled(timeline);
        for (std::size_t i = loop_end; i < frames; ++i) unrolled.push_back(timeline[loop_start + (i - loop_end) % length]);

        for (const std::size_t block : {64u, 256u, 1024u}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(block) + " frames");
            EngineRig rig;
            const std::vector<float> heard =
                play(c.clip_start, c.clip_end, looping(c.loop_start, c.loop_end), block, frames, rig);
            std::size_t first_difference = frames;
            for (std::size_t i = 0; i < frames && first_difference == frames; ++i) {
                if (heard[i] != unrolled[i]) first_difference = i;
            }
            EXPECT_EQ(first_difference, frames) << "the output leaves the unrolled loop here";
            // Every pass starts with the loop start's own audio: the click of its beat.
            for (int pass = 0; pass < kWraps; ++pass) {
                const std::size_t wrap = loop_end + pass * length;
                EXPECT_EQ(heard[wrap + 1], timeline[loop_start + 1]) << "pass " << pass;
            }
            const std::uint64_t rendered = (frames + block - 1) / block * block;
            EXPECT_EQ(rig.clock().schedule_position(), rendered);
            EXPECT_EQ(rig.clock().position(), loop_start + (rendered - loop_end) % length);
        }
    }
}

TEST(LoopPlayback, APositionAtOrPastTheLoopEndAndAnInactiveLoopPlayThrough) {
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "at the loop end" : "inactive loop");
        EngineRig rig;
        rig.send(MC::SetProcessTimeline{looping(0.0, 1.0, active)});
        rig.send(MC::TransportPlay{active ? kBeat : kBeat - 100});
        std::vector<float> device(2 * 256);
        for (int i = 0; i < 4; ++i) DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
        const std::uint64_t start = active ? kBeat : kBeat - 100;
        EXPECT_EQ(rig.clock().position(), start + 4 * 256);
        EXPECT_EQ(rig.clock().schedule_position(), start + 4 * 256);
    }
}

TEST(LoopPlayback, AJumpStartsTheSchedulePositionOverAtItsPosition) {
    EngineRig rig;
    rig.send(MC::SetProcessTimeline{looping(0.0, 1.0)});
    rig.send(MC::TransportPlay{kBeat - 100});
    std::vector<float> device(2 * 256);
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
    EXPECT_EQ(rig.clock().position(), 156u);
    EXPECT_EQ(rig.clock().schedule_position(), kBeat + 156);
    rig.send(MC::TransportSeek{5000});
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
    EXPECT_EQ(rig.clock().position(), 5256u);
    EXPECT_EQ(rig.clock().schedule_position(), 5256u);
}

} // namespace
} // namespace daw::engine
