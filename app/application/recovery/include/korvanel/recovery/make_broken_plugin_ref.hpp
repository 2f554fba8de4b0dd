#pragma once
// The `BrokenPluginRef` a recovery session reports for one plug-in slot it
// could not bring back, with the label the user sees. Pure; any thread.

#include "korvanel/engine_event/broken_plugin_ref.hpp"
#include "korvanel/project/track_plugin.hpp"

#include <string>
#include <string_view>

namespace korvanel::recovery {

using engine_event::BrokenPluginFailureKind;
using engine_event::BrokenPluginRef;

// "{slot label}: {name}", the name being the slot's display name when it is
// not blank, else the last component of the bundle path, else the whole path.
[[nodiscard]] BrokenPluginRef make_broken_plugin_ref(std::string_view owner_id, std::string_view slot_label,
                                                     const project::TrackPlugin& slot, BrokenPluginFailureKind kind,
                                                     std::string message);

} // namespace korvanel::recovery
