#pragma once
// One plug-in whose restore failed: which instance of which track or bus, the
// plug-in class, a label for the user, how it failed and the failure text. Its
// JSON object is the "recovery:plugin-failed" payload and an element of a
// recovery session's "brokenPlugins". Plain value, any thread.

#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::engine_event {

namespace json = daw::core::json;

enum class BrokenPluginFailureKind : std::uint8_t { NotFound = 0, FactoryFailed, ClassIdMismatch, ActivateFailed, Other };

constexpr std::array<std::string_view, 5> json_enum_names(json::Tag<BrokenPluginFailureKind>) {
    return {"notFound", "factoryFailed", "classIdMismatch", "activateFailed", "other"};
}

struct BrokenPluginRef {
    std::string instance_id{};
    std::string track_id{};
    daw::plugin_api::PluginIdentifier identifier{};
    std::string display_label{};
    BrokenPluginFailureKind failure_kind = BrokenPluginFailureKind::Other;
    std::string message{};

    bool operator==(const BrokenPluginRef&) const = default;
};

// {"instanceId", "trackId", "identifier", "displayLabel", "failureKind", "message"}.
void write_json(json::JsonWriter& writer, const BrokenPluginRef& ref);

} // namespace korvanel::engine_event
