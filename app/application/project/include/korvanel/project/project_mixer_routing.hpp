#pragma once
// The output routing map of a project: for each mixer node ("__master__" or the
// id of an audio or instrument track, a folder bus or a return bus) the logical
// output port it plays to. Kept in byte order of the node ids and written in
// that order; values are not checked when read (loading prunes the map). Plain
// value, any thread.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <map>
#include <string>
#include <string_view>

namespace korvanel::project {

namespace json = daw::core::json;

// The id of the master bus and the routing key of the master.
inline constexpr std::string_view master_bus_id = "__master__";

struct ProjectMixerRouting {
    std::map<std::string, std::string> outputs{};

    bool operator==(const ProjectMixerRouting&) const = default;

    // The routing of a new project: the master to the main output.
    [[nodiscard]] static ProjectMixerRouting default_routing();
};

// JSON form: {"outputs": {...}}; an absent "outputs" reads as an empty map.
json::ReadResult<ProjectMixerRouting> read_json(json::Tag<ProjectMixerRouting>, const json::Value& value,
                                                const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const ProjectMixerRouting& record);

} // namespace korvanel::project
