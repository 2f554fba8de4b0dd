#pragma once
// The scopes of the plug-in operation routes, read from their payloads when
// they are sent. A track's operation works on its "trackId"; an instance's on
// its "instanceId" and the track its editor entry names (an instance not live
// yet, or not a plug-in's, spans everything, so it keeps its order with the
// creation it may wait for and with the chain it may address); a creation on
// its "trackId", the "instanceId" it asks for, and the track of a live
// instance of that id, which it replaces. A payload without the key, or that
// is no JSON object, spans everything. The serial command thread; brief locks
// of the editor window registry only.

#include "korvanel/ui/plugin_operation_scope.hpp"

#include "korvanel/shell/app_handle.hpp"

namespace korvanel::ui {

[[nodiscard]] PluginOperationScope track_operation_scope(const shell::AppHandle& app,
                                                         const shell::CommandPayload& payload);
[[nodiscard]] PluginOperationScope instance_operation_scope(const shell::AppHandle& app,
                                                            const shell::CommandPayload& payload);
[[nodiscard]] PluginOperationScope creation_operation_scope(const shell::AppHandle& app,
                                                            const shell::CommandPayload& payload);

} // namespace korvanel::ui
