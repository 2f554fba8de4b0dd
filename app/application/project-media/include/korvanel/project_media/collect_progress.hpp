#pragma once
// Progress of a collect-and-save as the user interface hears it: one
// "project:collect-progress" {completed, total, currentPath} per copied and
// verified file, through a sink the command adapter binds to the
// application's events. The sink is called on the collecting thread and
// reports nothing back; a failed delivery is the sink's to drop.

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::project_media {

namespace json = daw::core::json;

inline constexpr std::string_view kProjectCollectProgressEvent = "project:collect-progress";

struct ProjectCollectProgress {
    std::uint64_t completed = 0; // files copied and verified so far, from 1
    std::uint64_t total = 0;     // the plan's copy count
    std::string current_path{};  // the source of the file just verified

    bool operator==(const ProjectCollectProgress&) const = default;
};

constexpr auto json_fields(json::Tag<ProjectCollectProgress>) {
    using P = ProjectCollectProgress;
    return json::fields<P>("struct ProjectCollectProgress", json::required("completed", &P::completed),
                           json::required("total", &P::total), json::required("currentPath", &P::current_path));
}

class CollectProgressSink {
public:
    virtual ~CollectProgressSink() = default;
    virtual void collect_progress(const ProjectCollectProgress& progress) = 0;

protected:
    CollectProgressSink() = default;
    CollectProgressSink(const CollectProgressSink&) = default;
    CollectProgressSink& operator=(const CollectProgressSink&) = default;
};

} // namespace korvanel::project_media
