#include "korvanel/project/project_mixer_routing.hpp"

#include "daw/core/port_id.hpp"

namespace korvanel::project {

ProjectMixerRouting ProjectMixerRouting::default_routing() {
    ProjectMixerRouting routing;
    routing.outputs.emplace(master_bus_id, daw::core::OutputPortId::main().value);
    return routing;
}

json::ReadResult<ProjectMixerRouting> read_json(json::Tag<ProjectMixerRouting>, const json::Value& value,
                                                const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ProjectMixerRouting");
    ProjectMixerRouting routing;
    routing.outputs = r.value_or("outputs", std::map<std::string, std::string>{});
    return r.finish(std::move(routing));
}

void write_json(json::JsonWriter& writer, const ProjectMixerRouting& routing) {
    writer.begin_object();
    writer.field("outputs", routing.outputs);
    writer.end_object();
}

} // namespace korvanel::project
