#pragma once
// The small records a project document carries beside its tracks: track
// groups, macros, references to loaded code libraries and the scale. Plain data
// for the user interface, kept exactly as read (macro ranges are not ordered or
// clamped, library files are never opened); every key is always written. Any
// thread; reading fails with the JSON reader's error text.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct TrackGroup {
    std::string id{};
    std::string name{};
    std::string color{};
    bool collapsed = false;

    bool operator==(const TrackGroup&) const = default;
};

struct ProjectMacro {
    std::string id{};
    std::string name{};
    double value = 0.0;
    double default_value = 0.0;
    double min = 0.0;
    double max = 0.0;

    bool operator==(const ProjectMacro&) const = default;
};

// A code-library file: the folder it lives in, in the user interface's words,
// and its name there.
struct LoadedLibRef {
    std::string source{};
    std::string filename{};

    bool operator==(const LoadedLibRef&) const = default;
};

struct ProjectScale {
    std::uint8_t root = 0;
    std::string mode{};

    bool operator==(const ProjectScale&) const = default;
};

json::ReadResult<TrackGroup> read_json(json::Tag<TrackGroup>, const json::Value& value,
                                       const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TrackGroup& record);
json::ReadResult<ProjectMacro> read_json(json::Tag<ProjectMacro>, const json::Value& value,
                                         const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const ProjectMacro& record);
json::ReadResult<LoadedLibRef> read_json(json::Tag<LoadedLibRef>, const json::Value& value,
                                         const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const LoadedLibRef& record);
json::ReadResult<ProjectScale> read_json(json::Tag<ProjectScale>, const json::Value& value,
                                         const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const ProjectScale& record);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::TrackGroup>;
extern template class std::vector<korvanel::project::ProjectMacro>;
extern template class std::vector<korvanel::project::LoadedLibRef>;
