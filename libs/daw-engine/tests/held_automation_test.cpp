// Automation sent ahead of the audio thread: each change takes effect at the
// frame of its timeline sample however many blocks early it arrives, whatever
// the block size; a change whose sample has passed takes effect at the next
// block's start; a transport jump drops what was sent ahead; a command that
// finds no room is applied at once. Heard as the first frame a constant
// source's level moves after a gain change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;

constexpr core::AudioSourceId kLevel = 7100_id;
constexpr float kSourceLevel = 0.5f;

MC gain_changes(std::vector<std::pair<std::uint64_t, float>> at) {
    MC::ScheduleAutomation schedule;
    for (const auto& [sample, gain_db] : at) schedule.changes.push_back({sample, MC::SetTrackGainDbAt{gain_db, 0, kLevel}});
    return schedule;
}

// Drives the engine block by block from the test thread and notes where the
// left channel first leaves the level it settled at.
class GainRig {
public:
    explicit GainRig(std::size_t block) : rig_(block), block_(block), device_(2 * block, 0.0f) {
        rig_.send(MC::InstallHardwareRouting{master_on_first_pair()});
        rig_.send(MC::AddSource{kLevel, constant("level", kSourceLevel)});
        rig_.send(MC::TransportPlay{0});
        run_until(8192); // past the strip's smoothing
    }

    void send(MC command) { rig_.send(std::move(command)); }
    [[nodiscard]] std::uint64_t position() { return rig_.clock().position(); }

    // Renders whole blocks until the position reaches `sample`; the first
    // timeline sample whose level differs from the one before it.
    std::optional<std::uint64_t> run_until(std::uint64_t sample) {
        std::optional<std::uint64_t> moved;
        while (position() < sample) {
            const std::uint64_t start = position();
            DAW_EXPECT_NO_ALLOCATION(rig_.engine().process_block(device_, block_));
            for (std::size_t f = 0; f < block_; ++f) {
                const float level = device_[2 * f];
                if (!moved && last_ && std::fabs(level - *last_) > 1e-7f) moved = start + f;
                last_ = level;
            }
        }
        return moved;
    }

private:
    EngineRig rig_;
    std::size_t block_;
    std::vector<float> device_;
    std::optional<float> last_;
};

TEST(HeldAutomation, AChangeSentAheadTakesEffectAtTheFrameOfItsSampleAtEveryBlockSize) {
    for (const std::size_t block : {64u, 256u, 1024u}) {
        SCOPED_TRACE(block);
        GainRig rig(block);
        const std::uint64_t now = rig.position();
        // Several blocks ahead, at frames all over a block, in one command.
        const std::uint64_t first = now + 3 * block + 37;
        const std::uint64_t second = first + 9000 + block / 2 + 5;
        rig.send(gain_changes({{first, -6.0f}, {second, 0.0f}}));
        EXPECT_EQ(rig.run_until(first + 4000), first);
        EXPECT_EQ(rig.run_until(second + 4000), second);
    }
}

TEST(HeldAutomation, AChangeWhoseSampleHasPassedTakesEffectAtTheNextBlocksStart) {
    GainRig rig(256);
    const std::uint64_t now = rig.position();
    rig.send(gain_changes({{now - 100, -6.0f}}));
    EXPECT_EQ(rig.run_until(now + 4000), now);
}

TEST(HeldAutomation, ATransportJumpDropsWhatWasSentAhead) {
    for (const bool seek : {true, false}) {
        SCOPED_TRACE(seek ? "seek" : "play");
        GainRig rig(256);
        const std::uint64_t now = rig.position();
        rig.send(gain_changes({{now + 1000, -6.0f}}));
        rig.run_until(now + 256);
        if (seek) {
            rig.send(MC::TransportSeek{now + 256});
        } else {
            rig.send(MC::TransportPlay{now + 256});
        }
        EXPECT_EQ(rig.run_until(now + 6000), std::nullopt) << "the change sent for the old position never comes";
    }
}

TEST(HeldAutomation, ACommandThatFindsNoRoomIsAppliedAtOnce) {
    GainRig rig(256);
    const std::uint64_t now = rig.position();
    // Far-off changes fill every place; the one after them goes at once.
    for (std::size_t i = 0; i < MasterCommandQueue::kHeldCapacity; ++i) {
        rig.send(gain_changes({{now + 1'000'000 + i, -6.0f}}));
        rig.run_until(rig.position() + 1);
    }
    rig.send(gain_changes({{now + 100'000, -12.0f}}));
    const std::optional<std::uint64_t> moved = rig.run_until(rig.position() + 4000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_LT(*moved, now + 100'000);
}

} // namespace
} // namespace daw::engine
