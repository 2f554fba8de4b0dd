#pragma once
// One plug-in slot a recovery session could not bring back: which slot of which
// track or bus, the plug-in, a label for the user, how it failed and the
// failure text. Plain value; its JSON form is the "recovery:plugin-failed"
// payload.

#include "korvanel/project/track_plugin.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::recovery {

namespace json = daw::core::json;

enum class PluginFailureKind : std::uint8_t { NotFound, FactoryFailed, ClassIdMismatch, ActivateFailed, Other };

constexpr std::array<std::string_view, 5> json_enum_names(json::Tag<PluginFailureKind>) {
    return {"notFound", "factoryFailed", "classIdMismatch", "activateFailed", "other"};
}

struct BrokenPluginRef {
    std::string instance_id{};
    std::string track_id{};
    project::PluginIdentifier identifier{};
    std::string display_label{};
    PluginFailureKind failure_kind = PluginFailureKind::Other;
    std::string message{};

    bool operator==(const BrokenPluginRef&) const = default;
};

// {"instanceId", "trackId", "identifier", "displayLabel", "failureKind", "message"}.
void write_json(json::JsonWriter& writer, const BrokenPluginRef& ref);

// "{slot label}: {name}", the name being the slot's display name when it is
// not blank, else the last component of the bundle path, else the whole path.
[[nodiscard]] BrokenPluginRef make_broken_plugin_ref(std::string_view owner_id, std::string_view slot_label,
                                                     const project::TrackPlugin& slot, PluginFailureKind kind,
                                                     std::string message);

} // namespace korvanel::recovery
