/*
 * Pins the exact compact JSON text of a broken plug-in reference and of a list of track meter
 * values. Each test builds its values, writes them with to_compact_json and compares the whole
 * string, so a renamed key, a changed key order or another number format fails it. The two tests
 * share no state.
 */
#include "korvanel/engine_event/broken_plugin_ref.hpp"
#include "korvanel/engine_event/track_meter_value.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace korvanel::engine_event;
namespace json = daw::core::json;

TEST(BrokenPluginRef, WritesEveryKeyAndEachFailureKindByName) {
    const std::pair<BrokenPluginFailureKind, std::string_view> kinds[] = {
        {BrokenPluginFailureKind::NotFound, "notFound"},
        {BrokenPluginFailureKind::FactoryFailed, "factoryFailed"},
        {BrokenPluginFailureKind::ClassIdMismatch, "classIdMismatch"},
        {BrokenPluginFailureKind::ActivateFailed, "activateFailed"},
        {BrokenPluginFailureKind::Other, "other"},
    };
    // Only the failure kind changes between passes, so a single failing pass points at that kind's
    // name.
    for (const auto& [kind, name] : kinds) {
        const BrokenPluginRef ref{.instance_id = "fx",
                                  .track_id = "__master__",
                                  .identifier = daw::plugin_api::PluginIdentifier::vst3("/p/L.vst3", "ABCD"),
                                  .display_label = "master-fx-0: L.vst3",
                                  .failure_kind = kind,
                                  .message = "m"};
        EXPECT_EQ(json::to_compact_json(ref), std::string(R"({"instanceId":"fx","trackId":"__master__",)"
                                            R"("identifier":{"format":"vst3","path":"/p/L.vst3","classId":"ABCD"},)"
                                            R"("displayLabel":"master-fx-0: L.vst3","failureKind":")") +
                                    std::string(name) + R"(","message":"m"})");
    }
}

TEST(TrackMeterValue, SilenceIsNullAndTheListIsABareArray) {
    // The second row mixes both infinities and NaN with one finite level, to show that null is
    // chosen per field and not per row.
    const std::vector<TrackMeterValue> values = {
        {.key = "master", .peak_l_db = -6.5F, .peak_r_db = 0.0F, .rms_l_db = -12.25F, .rms_r_db = -1.0e-3F},
        {.key = "return:2",
         .peak_l_db = -std::numeric_limits<float>::infinity(),
         .peak_r_db = -std::numeric_limits<float>::infinity(),
         .rms_l_db = std::numeric_limits<float>::quiet_NaN(),
         .rms_r_db = -0.1F},
    };
    // Floats are written with their own shortest digits: -0.1F gives -0.1, where widening it to
    // double first would give -0.10000000149011612. A whole number keeps its fraction, as in 0.0.
    EXPECT_EQ(json::to_compact_json(values), R"([{"key":"master","peakLDb":-6.5,"peakRDb":0.0,"rmsLDb":-12.25,"rmsRDb":-0.001},)"
                               R"({"key":"return:2","peakLDb":null,"peakRDb":null,"rmsLDb":null,"rmsRDb":-0.1}])");
    EXPECT_EQ(json::to_compact_json(std::vector<TrackMeterValue>{}), "[]");
}

} // namespace
