/*
 * Describes the JSON form of four small project records, each by a table of keys and members that
 * is then bound to its type. A group's collapsed flag is the one key that may be missing.
 */
#include "korvanel/project/document_records.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto group_fields = json::fields<TrackGroup>(
    "struct TrackGroup", json::required("id", &TrackGroup::id), json::required("name", &TrackGroup::name),
    json::required("color", &TrackGroup::color), json::defaulted("collapsed", &TrackGroup::collapsed));

// The defaultValue, min and max keys have no fallback, so each macro has to state its own range
// beside its value.
constexpr auto macro_fields = json::fields<ProjectMacro>(
    "struct ProjectMacro", json::required("id", &ProjectMacro::id), json::required("name", &ProjectMacro::name),
    json::required("value", &ProjectMacro::value), json::required("defaultValue", &ProjectMacro::default_value),
    json::required("min", &ProjectMacro::min), json::required("max", &ProjectMacro::max));

constexpr auto lib_fields = json::fields<LoadedLibRef>("struct LoadedLibRef", json::required("source", &LoadedLibRef::source),
                                                       json::required("filename", &LoadedLibRef::filename));

// A scale needs both parts: neither root nor mode is filled in when missing.
constexpr auto scale_fields = json::fields<ProjectScale>("struct ProjectScale", json::required("root", &ProjectScale::root),
                                                         json::required("mode", &ProjectScale::mode));

} // namespace

DAW_JSON_RECORD(TrackGroup, group_fields)
DAW_JSON_RECORD(ProjectMacro, macro_fields)
DAW_JSON_RECORD(LoadedLibRef, lib_fields)
DAW_JSON_RECORD(ProjectScale, scale_fields)

} // namespace korvanel::project
