/*
 * Builds statuses and writes them as JSON from one field table. The degraded factory derives the
 * recoverable flag from the reason, so its callers cannot pass a flag that contradicts it.
 */
#include "korvanel/ara_bridge/ara_bridge_status.hpp"

#include "daw/core/json_fields.hpp"

#include <utility>

namespace korvanel::ara_bridge {

namespace {

// Keys come out in this order, which the tests compare as exact text; an empty optional drops its
// key instead of writing null.
constexpr auto status_fields = json::fields<AraBridgeRuntimeStatus>(
    "struct AraBridgeRuntimeStatus", json::required("bindingId", &AraBridgeRuntimeStatus::binding_id),
    json::required("state", &AraBridgeRuntimeStatus::state),
    json::optional("reasonCode", &AraBridgeRuntimeStatus::reason_code, json::when_present),
    json::optional("message", &AraBridgeRuntimeStatus::message, json::when_present),
    json::required("recoverable", &AraBridgeRuntimeStatus::recoverable));

bool reason_is_recoverable(AraBridgeReasonCode reason) noexcept {
    switch (reason) {
    case AraBridgeReasonCode::UnsupportedSchema:
    case AraBridgeReasonCode::UnsupportedMode:
    case AraBridgeReasonCode::AraUnsupported: return false;
    // A reason added to the enum later counts as recoverable unless it is listed above.
    default: return true;
    }
}

} // namespace

AraBridgeRuntimeStatus AraBridgeRuntimeStatus::degraded(std::string binding_id, AraBridgeReasonCode reason,
                                                        std::string message) {
    // The values fill the members by position, so this list must follow the struct's declaration
    // order.
    return {std::move(binding_id), AraBridgeRuntimeState::Degraded, reason, std::move(message),
            reason_is_recoverable(reason)};
}

AraBridgeRuntimeStatus AraBridgeRuntimeStatus::connecting(std::string binding_id) {
    return {std::move(binding_id), AraBridgeRuntimeState::Connecting, std::nullopt, std::nullopt, false};
}

AraBridgeRuntimeStatus AraBridgeRuntimeStatus::active(std::string binding_id) {
    return {std::move(binding_id), AraBridgeRuntimeState::Active, std::nullopt, std::nullopt, false};
}

DAW_JSON_WRITER(AraBridgeRuntimeStatus, status_fields)

} // namespace korvanel::ara_bridge
