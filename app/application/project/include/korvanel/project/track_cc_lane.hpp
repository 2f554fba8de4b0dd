#pragma once
// A controller lane shown on a MIDI or instrument track (no events of its own;
// a clip's events are in its clip lanes). ccNumber is kept for every kind.

#include "korvanel/project/message_type.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct TrackCcLane {
    std::string id{};
    MessageType message_type = MessageType::Cc;
    std::uint8_t cc_number = 0;
    std::optional<std::string> label{};

    bool operator==(const TrackCcLane&) const = default;
};

// JSON form: "messageType" always (also "cc"), "label" only when present.
json::ReadResult<TrackCcLane> read_json(json::Tag<TrackCcLane>, const json::Value& value,
                                        const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TrackCcLane& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::TrackCcLane>;
