#pragma once
// A folder bus: groups tracks and may be nested in another folder bus by id.
// Plain values.

#include "korvanel/project/send_amount.hpp"
#include "korvanel/project/track_plugin.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct FolderBusTrack {
    std::string id{};
    std::string name{};
    std::string color{};
    std::optional<std::string> parent_folder_id{};
    bool collapsed = false;
    float gain_db = 0.0F;
    float pan = 0.0F;
    bool mute = false;
    bool solo = false;
    std::vector<TrackPlugin> effects{};
    std::vector<SendAmount> sends{};

    bool operator==(const FolderBusTrack&) const = default;
};

// JSON form: "parentFolderId" only when set, "effects" and "sends" only when
// not empty, everything else always.
json::ReadResult<FolderBusTrack> read_json(json::Tag<FolderBusTrack>, const json::Value& value,
                                           const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const FolderBusTrack& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::FolderBusTrack>;
