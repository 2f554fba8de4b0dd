/*
 * Checks the exact JSON text of statuses, the recoverable flag derived from each reason, and
 * equality. Statuses come from the factories or from plain braces, and the expected text is
 * compared as a whole, so key order and spacing count as well as values.
 */
#include "korvanel/ara_bridge/ara_bridge_status.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using namespace korvanel::ara_bridge;
namespace json = daw::core::json;

struct StatusJsonCase {
    AraBridgeRuntimeStatus status;
    std::string_view json;
};

TEST(AraBridgeRuntimeStatus, WritesReasonAndMessageOnlyWhenPresent) {
    // Rows in plain braces set the members directly and so reach combinations that the factories
    // do not produce, such as a disconnected status that is recoverable. Quotes inside a message
    // must come out escaped. In the last row the message is empty but present, so its key is still
    // written.
    const std::vector<StatusJsonCase> cases = {
        {AraBridgeRuntimeStatus::active("b"), R"({"bindingId":"b","state":"active","recoverable":false})"},
        {AraBridgeRuntimeStatus::connecting("b"), R"({"bindingId":"b","state":"connecting","recoverable":false})"},
        {{"off", AraBridgeRuntimeState::Disconnected, std::nullopt, std::nullopt, true},
         R"({"bindingId":"off","state":"disconnected","recoverable":true})"},
        {AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::ArchiveCorrupt, "bad \"digest\""),
         R"({"bindingId":"b","state":"degraded","reasonCode":"archiveCorrupt","message":"bad \"digest\"",)"
         R"("recoverable":true})"},
        // A message without a reason, and a reason without a message, each keep only their own key.
        {{"m", AraBridgeRuntimeState::Active, std::nullopt, "note", false},
         R"({"bindingId":"m","state":"active","message":"note","recoverable":false})"},
        {{"r", AraBridgeRuntimeState::Degraded, AraBridgeReasonCode::BindFailed, std::nullopt, true},
         R"({"bindingId":"r","state":"degraded","reasonCode":"bindFailed","recoverable":true})"},
        {{"e", AraBridgeRuntimeState::Degraded, AraBridgeReasonCode::ModelFailed, "", true},
         R"({"bindingId":"e","state":"degraded","reasonCode":"modelFailed","message":"","recoverable":true})"},
    };
    for (const StatusJsonCase& c : cases) {
        EXPECT_EQ(json::to_compact_json(c.status), c.json);
    }
}

// One row per reason: its name in the JSON and whether a degraded status with it is recoverable.
struct ReasonCase {
    AraBridgeReasonCode reason;
    std::string_view wire;
    bool recoverable;
};

TEST(AraBridgeRuntimeStatus, DegradedIsRecoverableExceptForSchemaModeAndMissingAra) {
    const std::vector<ReasonCase> cases = {
        {AraBridgeReasonCode::UnsupportedSchema, "unsupportedSchema", false},
        {AraBridgeReasonCode::UnsupportedMode, "unsupportedMode", false},
        {AraBridgeReasonCode::InvalidBinding, "invalidBinding", true},
        {AraBridgeReasonCode::PluginUnavailable, "pluginUnavailable", true},
        {AraBridgeReasonCode::AraUnsupported, "araUnsupported", false},
        {AraBridgeReasonCode::BindFailed, "bindFailed", true},
        {AraBridgeReasonCode::ModelFailed, "modelFailed", true},
        {AraBridgeReasonCode::ArchiveCorrupt, "archiveCorrupt", true},
        {AraBridgeReasonCode::ArchiveIncompatible, "archiveIncompatible", true},
        {AraBridgeReasonCode::RuntimeUnavailable, "runtimeUnavailable", true},
    };
    // Ties the table to the list of names, so adding a name without a row here stops the test.
    ASSERT_EQ(cases.size(), json_enum_names(json::Tag<AraBridgeReasonCode>{}).size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReasonCase& c = cases[i];
        // Rows follow the enum's numeric values; with the size check above, values 0 to 9 are each
        // covered once.
        EXPECT_EQ(static_cast<std::size_t>(c.reason), i);
        const AraBridgeRuntimeStatus status = AraBridgeRuntimeStatus::degraded("b", c.reason, "why");
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(status, (AraBridgeRuntimeStatus{"b", AraBridgeRuntimeState::Degraded, c.reason, "why", c.recoverable}))
            << c.wire;
        // The wire name is spliced between two literals that carry its quotes. Row 0 gives
        // "reasonCode":"unsupportedSchema" and ends with "recoverable":false.
        EXPECT_EQ(json::to_compact_json(status),
                  std::string(R"({"bindingId":"b","state":"degraded","reasonCode":")") + std::string(c.wire) +
                      R"(","message":"why","recoverable":)" + (c.recoverable ? "true" : "false") + "}");
    }
}

TEST(AraBridgeRuntimeStatus, EqualityComparesEveryField) {
    const AraBridgeRuntimeStatus base = AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::BindFailed, "x");
    // Five copies, one for each member, and each differs from the base in that member alone. A new
    // member needs another copy and edit here, or the test will not cover it.
    std::vector<AraBridgeRuntimeStatus> changed(5, base);
    changed[0].binding_id = "c";
    changed[1].state = AraBridgeRuntimeState::Active;
    changed[2].reason_code.reset();
    changed[3].message = "y";
    // This is a real change only because BindFailed makes the base recoverable.
    changed[4].recoverable = false;
    for (const AraBridgeRuntimeStatus& other : changed) {
        EXPECT_NE(other, base);
    }
    // A separately built status with the same values must be equal, so the inequalities above come
    // from the edits.
    EXPECT_EQ(AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::BindFailed, "x"), base);
}

} // namespace
