// The meter registry's keys and readings, and the JSON they are sent as.

#include "daw/engine/meter_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>


namespace daw::engine {
namespace {

// Raises a cell to the given peak (both sides) with an RMS of half of it.
void feed(mixer::Meter& meter, float peak) {
    // One sample per side holds the peak and the other 31 hold half of it, as the 64 samples are
    // 32 left/right pairs. For a peak of 1 the RMS is sqrt((1 + 31 * 0.25) / 32), about 0.523 or
    // -5.6 dB, so "half" is slightly low.
    std::vector<float> block(64);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = i < 2 ? peak : peak * 0.5f;
    meter.update(block);
}

TEST(MeterKey, WireKeys) {
    EXPECT_EQ(MeterKey::master().to_wire_key(), "master");
    EXPECT_EQ(MeterKey::return_bus(3).to_wire_key(), "return:3");
    EXPECT_EQ(MeterKey::folder(15).to_wire_key(), "folder:15");
    // A track's key is its bare id, with no prefix to mark it as a track, while the numbered buses
    // carry their kind in front of the index.
    EXPECT_EQ(MeterKey::track("3f1c7e2a-track").to_wire_key(), "3f1c7e2a-track");
    // The kind takes part in the comparison, so a return and a folder with the same index stay two
    // cells.
    EXPECT_NE(MeterKey::return_bus(3), MeterKey::folder(3));
}

TEST(MeterRegistry, LevelsAreReportedInDbWithAFloor) {
    struct Case {
        float linear;
        float db;
    };
    // Finite positive levels follow 20 * log10(linear), so 2.0 gives 6.0206. Zero, negative,
    // infinite and NaN inputs all give the floor, which keeps non-finite numbers, for which JSON
    // has no notation, out of the readings.
    const std::array<Case, 8> cases{{
        {0.0f, -120.0f},
        {1.0f, 0.0f},
        {2.0f, 6.0206f}, // no upper limit
        {0.5f, -6.0206f},
        {1e-7f, -120.0f}, // -140 dB, raised to the floor
        {-1.0f, -120.0f},
        {std::numeric_limits<float>::infinity(), -120.0f},
        {std::numeric_limits<float>::quiet_NaN(), -120.0f},
    }};
    // EXPECT_NEAR also fails if the result is NaN, so the last two rows do prove that a finite
    // number comes back.
    for (const Case& c : cases) EXPECT_NEAR(meter_level_db(c.linear), c.db, 1e-3f) << c.linear;
}

TEST(MeterRegistry, ASnapshotTakesEveryCellAndZeroesIt) {
    MeterRegistry registry;
    const auto master = registry.get_or_create(MeterKey::master());
    EXPECT_EQ(registry.get_or_create(MeterKey::master()), master) << "one cell per key";
    const auto track = registry.get_or_create(MeterKey::track("t1"));
    feed(*track, 1.0f);

    std::vector<TrackMeterValue> first = registry.snapshot_all();
    // Sorting by key puts "master" before "t1", so the indexes below do not depend on the order in
    // which the registry returns its cells.
    std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (TrackMeterValue{"master", -120.0f, -120.0f, -120.0f, -120.0f})) << "silence";
    EXPECT_EQ(first[1].key, "t1");
    EXPECT_NEAR(first[1].peak_l_db, 0.0f, 1e-4f);
    EXPECT_NEAR(first[1].peak_r_db, 0.0f, 1e-4f);
    // The fed block has an RMS of about -5.6 dB, and the bounds leave room around it.
    EXPECT_GT(first[1].rms_l_db, -7.0f);
    EXPECT_LT(first[1].rms_l_db, -5.0f);

    // Nothing is fed between the two snapshots, so a track still showing 0 dB here would mean that
    // the first one read the cell without resetting it.
    for (const TrackMeterValue& again : registry.snapshot_all()) EXPECT_EQ(again.peak_l_db, -120.0f) << again.key;
}

TEST(MeterRegistry, RetainingTrackIdsKeepsEveryBusCell) {
    MeterRegistry registry;
    (void)registry.get_or_create(MeterKey::master());
    (void)registry.get_or_create(MeterKey::return_bus(0));
    (void)registry.get_or_create(MeterKey::folder(2));
    (void)registry.get_or_create(MeterKey::track("a"));
    (void)registry.get_or_create(MeterKey::track("b"));
    // Listing the keys goes through a snapshot and so zeroes the levels as well, which does not
    // matter here because only the keys are compared.
    const auto keys = [&registry] {
        std::vector<std::string> out;
        for (const TrackMeterValue& v : registry.snapshot_all()) out.push_back(v.key);
        std::sort(out.begin(), out.end());
        return out;
    };
    // An id without a cell is allowed in the list and must not create one: "not-metered" is absent
    // from the keys afterwards.
    const std::vector<std::string> keep_b = {"b", "not-metered"};
    registry.retain_track_ids(keep_b);
    EXPECT_EQ(keys(), (std::vector<std::string>{"b", "folder:2", "master", "return:0"}));
    // An empty list drops the last track cell but still no bus; a bus cell goes only when it is
    // unregistered by key, as below.
    registry.retain_track_ids({});
    EXPECT_EQ(keys(), (std::vector<std::string>{"folder:2", "master", "return:0"}));
    registry.unregister(MeterKey::folder(2));
    EXPECT_EQ(keys(), (std::vector<std::string>{"master", "return:0"}));
}

TEST(MeterRegistry, TheReadingsAreWrittenAsOneJsonArray) {
    // The four numbers are left peak, right peak, left RMS and right RMS. The expected text has
    // the short float form 6.0206003, not the longer digits of the value widened to double, and
    // whole numbers keep their ".0".
    const std::vector<TrackMeterValue> values = {{"return:3", 6.0206003f, -120.0f, 0.0f, -3.5f}};
    EXPECT_EQ(core::json::to_compact_json(values),
              R"([{"key":"return:3","peakLDb":6.0206003,"peakRDb":-120.0,"rmsLDb":0.0,"rmsRDb":-3.5}])");
}

} // namespace
} // namespace daw::engine
