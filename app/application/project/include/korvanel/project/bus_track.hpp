#pragma once
// The master bus and the return buses of a project, with the role that tells
// them apart, and the default master bus of a new document. Plain values; a
// copy shares no storage with its source.

#include "korvanel/project/send_amount.hpp"
#include "korvanel/project/track_plugin.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct MasterRole {
    bool operator==(const MasterRole&) const = default;
};

struct ReturnRole {
    std::uint8_t return_index = 0;

    bool operator==(const ReturnRole&) const = default;
};

using BusRole = std::variant<MasterRole, ReturnRole>;

struct BusTrack {
    std::string id{};
    std::string name{};
    std::string color{};
    BusRole role{};
    float gain_db = 0.0F;
    float pan = 0.0F;
    bool mute = false;
    bool solo = false;
    std::vector<TrackPlugin> effects{};
    std::vector<SendAmount> sends{};

    bool operator==(const BusTrack&) const = default;

    // "__master__", "Master", "#888888", master role, unity gain, centred, no
    // effects and no sends.
    [[nodiscard]] static BusTrack default_master();
};

// JSON form: a role is {"kind": "master"} or {"kind": "return",
// "return_index": N}; a bus writes "effects" and "sends" only when not empty.
json::ReadResult<BusRole> read_json(json::Tag<BusRole>, const json::Value& value, const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const BusRole& record);
json::ReadResult<BusTrack> read_json(json::Tag<BusTrack>, const json::Value& value, const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const BusTrack& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::BusTrack>;
