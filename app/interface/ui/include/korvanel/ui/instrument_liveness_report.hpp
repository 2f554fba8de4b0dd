#pragma once
// The instrument tracks of a project about to be installed whose "instrument"
// slot names an instance id that no live plug-in instance has. The engine
// plays a track's notes to the instance whose id its slot names, so such a
// track stays silent until "plugin_instance_create" makes an instrument with
// that id; installing does not create it. Each is reported as one line on
// standard error and the event "project:instrument-not-live" {"trackId",
// "instanceId"}. Any thread but the audio thread.

#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/shell/app_handle.hpp"

#include "daw/core/json_fields.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace korvanel::ui {

inline constexpr std::string_view kInstrumentNotLiveEvent = "project:instrument-not-live";

struct InstrumentNotLive {
    std::string track_id;
    std::string instance_id;

    bool operator==(const InstrumentNotLive&) const = default;
};

constexpr auto json_fields(daw::core::json::Tag<InstrumentNotLive>) {
    namespace json = daw::core::json;
    return json::fields<InstrumentNotLive>("struct InstrumentNotLive", json::required("trackId", &InstrumentNotLive::track_id),
                                           json::required("instanceId", &InstrumentNotLive::instance_id));
}

// In document order, one per instrument track whose slot id has no live instrument instance.
[[nodiscard]] std::vector<InstrumentNotLive> instruments_not_live(const project::Project& project,
                                                                  const plugin_runtime::PluginInstanceMap& instances);

// "[project] instrument not live: track {trackId} plays to instance
// {instanceId}, which no live plug-in instance has" and the event, for each;
// nothing without a registered instance map. A failed emit is ignored.
void report_instruments_not_live(const shell::AppHandle& app, const project::Project& project);

} // namespace korvanel::ui
