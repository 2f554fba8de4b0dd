#pragma once
// The status of one ARA binding as the user interface sees it: its state, why
// it is not fully live, and whether a later reconfiguration can clear that.
// Written (never read) as one compact object, the payload of
// "ara:bridge-status": "bindingId", "state", "reasonCode" and "message" only
// when present, "recoverable". Plain values, any thread.

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::ara_bridge {

namespace json = daw::core::json;

enum class AraBridgeReasonCode : std::uint8_t {
    UnsupportedSchema = 0,
    UnsupportedMode = 1,
    InvalidBinding = 2,
    PluginUnavailable = 3,
    AraUnsupported = 4,
    BindFailed = 5,
    ModelFailed = 6,
    ArchiveCorrupt = 7,
    ArchiveIncompatible = 8,
    RuntimeUnavailable = 9,
};

constexpr std::array<std::string_view, 10> json_enum_names(json::Tag<AraBridgeReasonCode>) {
    return {"unsupportedSchema", "unsupportedMode", "invalidBinding",  "pluginUnavailable",  "araUnsupported",
            "bindFailed",        "modelFailed",     "archiveCorrupt",  "archiveIncompatible", "runtimeUnavailable"};
}

enum class AraBridgeRuntimeState : std::uint8_t {
    Connecting = 0,   // wanted, no live bridge yet
    Active = 1,       // a live bridge serves the binding
    Degraded = 2,     // cannot be served as wanted; the reason says why
    Disconnected = 3, // switched off in the project
};

constexpr std::array<std::string_view, 4> json_enum_names(json::Tag<AraBridgeRuntimeState>) {
    return {"connecting", "active", "degraded", "disconnected"};
}

struct AraBridgeRuntimeStatus {
    std::string binding_id{};
    AraBridgeRuntimeState state = AraBridgeRuntimeState::Connecting;
    std::optional<AraBridgeReasonCode> reason_code{}; // present for every degraded status
    std::optional<std::string> message{};
    bool recoverable = false;

    // A degraded status; recoverable except for an unsupported schema, an
    // unsupported mode and a plug-in without ARA, which only a project edit changes.
    [[nodiscard]] static AraBridgeRuntimeStatus degraded(std::string binding_id, AraBridgeReasonCode reason,
                                                         std::string message);
    // The status of a wanted binding without a live bridge, or of a live one:
    // no reason, no message, not recoverable.
    [[nodiscard]] static AraBridgeRuntimeStatus connecting(std::string binding_id);
    [[nodiscard]] static AraBridgeRuntimeStatus active(std::string binding_id);

    bool operator==(const AraBridgeRuntimeStatus&) const = default;
};

void write_json(json::JsonWriter& writer, const AraBridgeRuntimeStatus& status);

} // namespace korvanel::ara_bridge
