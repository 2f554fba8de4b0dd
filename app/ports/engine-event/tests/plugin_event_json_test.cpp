/*
 * Pins the names and the exact JSON text of the plug-in events, so a renamed key, a changed key
 * order or a different number format fails here. The first test walks a table with one row per
 * event kind and goes through PluginEvent; the second writes payload structs directly, mostly with
 * default values, to show that no key drops out.
 */
#include "korvanel/engine_event/plugin_event.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace korvanel::engine_event;
namespace json = daw::core::json;

// The views point at string literals, which live as long as the program, so the rows may be copied
// into the vector.
struct EventCase {
    PluginEvent event;
    std::string_view name;
    std::string_view json;
};

// One row per kind, in kind order: the kind number is the row's position.
TEST(PluginEvent, NamesAndPayloadsOfEveryKind) {
    // The two kinds of non-finite value a parameter can carry; both must come out as null, since
    // JSON has no number for them.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The outer braces build the alternative, the inner ones its payload. Some values sit at
    // limits: 4294967295 is the largest 32-bit parameter id, and 5000000000 ms does not fit in 32
    // bits, so a narrowed duration would show. The crash row uses the raw string delimiter j
    // because its text contains a parenthesis followed by a quote, which would end a plain raw
    // string early.
    const std::vector<EventCase> cases = {
        {PluginEvent::ScanStarted{{.total = 3}}, "plugin:scan-started", R"({"total":3})"},
        {PluginEvent::ScanProgress{{.completed = 1, .total = 3, .current_path = "/v/A \"1\".vst3"}},
         "plugin:scan-progress", R"({"completed":1,"total":3,"currentPath":"/v/A \"1\".vst3"})"},
        {PluginEvent::ScanFailedItem{{.path = "/v/B.vst3", .reason = "probe timed out"}}, "plugin:scan-failed-item",
         R"({"path":"/v/B.vst3","reason":"probe timed out"})"},
        {PluginEvent::ScanCompleted{{.indexed_count = 7, .failed_count = 1, .duration_ms = 5000000000ULL}},
         "plugin:scan-completed", R"({"indexedCount":7,"failedCount":1,"durationMs":5000000000,"error":null})"},
        {PluginEvent::ParamChanged{{.instance_id = "i#1",
                                    .params = {{.param_id = 4294967295U, .normalized_value = 0.1F},
                                               {.param_id = 2, .normalized_value = 1.0F},
                                               {.param_id = 3, .normalized_value = nan},
                                               {.param_id = 4, .normalized_value = -inf}}}},
         "plugin:param-changed",
         R"({"instanceId":"i#1","params":[{"paramId":4294967295,"normalizedValue":0.1},)"
         R"({"paramId":2,"normalizedValue":1.0},{"paramId":3,"normalizedValue":null},)"
         R"({"paramId":4,"normalizedValue":null}]})"},
        {PluginEvent::ParamGestureStarted{{.instance_id = "i#1", .param_id = 9}}, "plugin:param-gesture-started",
         R"({"instanceId":"i#1","paramId":9})"},
        {PluginEvent::ParamGestureEnded{{.instance_id = "i#1", .param_id = 9}}, "plugin:param-gesture-ended",
         R"({"instanceId":"i#1","paramId":9})"},
        {PluginEvent::InstanceCrashed{instance_crashed_payload("i#2", "track-1", 3)}, "plugin:instance-crashed",
         R"j({"instanceId":"i#2","trackId":"track-1","message":"process_audio panic / Err (3)","panicCount":3})j"},
        {PluginEvent::AutoRecovered{{.instance_id = "i#2", .track_id = "track-1", .panic_count = 0}},
         "plugin:auto-recovered", R"({"instanceId":"i#2","trackId":"track-1","panicCount":0})"},
        {PluginEvent::AutoBypassed{{.instance_id = "i#2", .track_id = "track-1", .display_label = "Synth.vst3",
                                    .final_panic_count = 8}},
         "plugin:auto-bypassed",
         R"({"instanceId":"i#2","trackId":"track-1","displayLabel":"Synth.vst3","finalPanicCount":8})"},
        {PluginEvent::WindowClosed{{.instance_id = "i#3"}}, "plugin:window-closed", R"({"instanceId":"i#3"})"},
        {PluginEvent::WindowHeaderAction{{.instance_id = "i#3", .action = PluginHeaderAction::Clear}},
         "plugin:window-header-action", R"({"instanceId":"i#3","action":"clear"})"},
    };
    // Stops the test when a kind has no row or a row is surplus, as the positions compared below
    // would then mean nothing.
    ASSERT_EQ(cases.size(), PluginEvent::kKindCount);
    for (std::size_t kind = 0; kind < cases.size(); ++kind) {
        const EventCase& c = cases[kind];
        // Ties the row's position to the kind number, so reordering the kinds without reordering
        // the rows fails. The name is printed to identify the row.
        EXPECT_EQ(c.event.kind(), kind) << c.name;
        EXPECT_EQ(c.event.name(), c.name);
        // Takes the full path: the event's writer visits the variant and calls the writer of the
        // payload it holds.
        EXPECT_EQ(json::to_compact_json(c.event), c.json) << c.name;
    }
}

TEST(PluginEvent, ScanEdgesKeepEveryKey) {
    EXPECT_EQ(json::to_compact_json(PluginScanCompletedPayload{.cancelled = true}),
              R"({"indexedCount":0,"failedCount":0,"durationMs":0,"error":"cancelled"})");
    // The closing progress call of a scan of n bundles, and of an empty scan.
    EXPECT_EQ(json::to_compact_json(PluginScanProgressPayload{.completed = 4, .total = 4}),
              R"({"completed":4,"total":4,"currentPath":""})");
    // An empty scan closes with 0 of 0, which is the same as a default payload.
    EXPECT_EQ(json::to_compact_json(PluginScanProgressPayload{}), R"({"completed":0,"total":0,"currentPath":""})");
    // No parameter changes still give the params key, with an empty array.
    EXPECT_EQ(json::to_compact_json(PluginParamChangedPayload{.instance_id = "x"}), R"({"instanceId":"x","params":[]})");
    // Without an explicit action the default member value Learn is written.
    EXPECT_EQ(json::to_compact_json(PluginWindowHeaderActionPayload{.instance_id = "x"}), R"({"instanceId":"x","action":"learn"})");
}

} // namespace
