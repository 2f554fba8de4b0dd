#include "korvanel/project/document_records.hpp"

namespace korvanel::project {

json::ReadResult<TrackGroup> read_json(json::Tag<TrackGroup>, const json::Value& value,
                                       const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TrackGroup");
    TrackGroup group;
    group.id = r.required<std::string>("id");
    group.name = r.required<std::string>("name");
    group.color = r.required<std::string>("color");
    group.collapsed = r.value_or("collapsed", false);
    return r.finish(std::move(group));
}

void write_json(json::JsonWriter& writer, const TrackGroup& group) {
    writer.begin_object();
    writer.field("id", group.id);
    writer.field("name", group.name);
    writer.field("color", group.color);
    writer.field("collapsed", group.collapsed);
    writer.end_object();
}

json::ReadResult<ProjectMacro> read_json(json::Tag<ProjectMacro>, const json::Value& value,
                                         const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ProjectMacro");
    ProjectMacro macro;
    macro.id = r.required<std::string>("id");
    macro.name = r.required<std::string>("name");
    macro.value = r.required<double>("value");
    macro.default_value = r.required<double>("defaultValue");
    macro.min = r.required<double>("min");
    macro.max = r.required<double>("max");
    return r.finish(std::move(macro));
}

void write_json(json::JsonWriter& writer, const ProjectMacro& macro) {
    writer.begin_object();
    writer.field("id", macro.id);
    writer.field("name", macro.name);
    writer.field("value", macro.value);
    writer.field("defaultValue", macro.default_value);
    writer.field("min", macro.min);
    writer.field("max", macro.max);
    writer.end_object();
}

json::ReadResult<LoadedLibRef> read_json(json::Tag<LoadedLibRef>, const json::Value& value,
                                         const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct LoadedLibRef");
    LoadedLibRef lib;
    lib.source = r.required<std::string>("source");
    lib.filename = r.required<std::string>("filename");
    return r.finish(std::move(lib));
}

void write_json(json::JsonWriter& writer, const LoadedLibRef& lib) {
    writer.begin_object();
    writer.field("source", lib.source);
    writer.field("filename", lib.filename);
    writer.end_object();
}

json::ReadResult<ProjectScale> read_json(json::Tag<ProjectScale>, const json::Value& value,
                                         const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ProjectScale");
    ProjectScale scale;
    scale.root = r.required<std::uint8_t>("root");
    scale.mode = r.required<std::string>("mode");
    return r.finish(std::move(scale));
}

void write_json(json::JsonWriter& writer, const ProjectScale& scale) {
    writer.begin_object();
    writer.field("root", scale.root);
    writer.field("mode", scale.mode);
    writer.end_object();
}

} // namespace korvanel::project
