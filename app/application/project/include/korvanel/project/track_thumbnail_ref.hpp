#pragma once
// A reference to a track's thumbnail image: the library it comes from and the
// file name in it. Stored as given; whoever resolves it must keep the name
// inside its library folder.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <string>

namespace korvanel::project {

namespace json = daw::core::json;

struct TrackThumbnailRef {
    std::string source{};
    std::string filename{};

    bool operator==(const TrackThumbnailRef&) const = default;
};

// JSON form: "source" then "filename", both required and always written.
json::ReadResult<TrackThumbnailRef> read_json(json::Tag<TrackThumbnailRef>, const json::Value& value,
                                              const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TrackThumbnailRef& record);

} // namespace korvanel::project
