// The fixed source ids read as signed values, and a track's sends turned from
// dB into the mixer's linear send levels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "daw/engine/source_ids.hpp"
#include "daw/engine/track_send_states.hpp"

namespace daw::engine {
namespace {

std::int64_t as_signed(core::AudioSourceId id) { return static_cast<std::int64_t>(id.value); }

TEST(SourceIds, BusesSitAtTheTopOfTheRange) {
    EXPECT_EQ(kMetronomeSourceId.value, 0u);
    EXPECT_EQ(as_signed(kMasterBusSourceId), -1);
    for (std::uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(as_signed(return_bus_id(i)), -(i + 2)) << int(i);
        EXPECT_EQ(as_signed(folder_bus_id(i)), -(i + 18)) << int(i);
    }
}

TEST(TrackSendStates, GainsInDbBecomeLinearLevelsCappedAtFour) {
    struct Case {
        float gain_db;
        float level;
    };
    const std::vector<Case> cases = {
        {-std::numeric_limits<float>::infinity(), 0.0f},
        {0.0f, 1.0f},
        {20.0f, 4.0f}, // 10 before the cap
        {12.0f, 3.9810717f},
        {-6.0f, 0.50118723f},
        {std::numeric_limits<float>::infinity(), 4.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, // never a NaN onto a return bus
    };
    std::vector<TrackSendInput> inputs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        inputs.push_back({cases[i].gain_db, static_cast<std::uint8_t>(i), i % 2 == 0});
    }
    const std::vector<audio_graph::RenderSend> sends = track_send_states_from_inputs(inputs);
    ASSERT_EQ(sends.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].gain_db);
        EXPECT_NEAR(sends[i].level, cases[i].level, 1e-6f);
        EXPECT_EQ(sends[i].return_index, i) << "order and index kept";
        EXPECT_EQ(sends[i].post_fader, i % 2 == 0);
    }
}

} // namespace
} // namespace daw::engine
