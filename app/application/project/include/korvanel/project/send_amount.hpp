#pragma once
// One send from a track or bus to a return bus. A send is post-fader unless it
// says otherwise.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct SendAmount {
    std::string target_bus_id{};
    float gain_db = 0.0F;
    bool post_fader = true;

    bool operator==(const SendAmount&) const = default;
};

// JSON form: all three keys always; an absent "postFader" reads as true.
json::ReadResult<SendAmount> read_json(json::Tag<SendAmount>, const json::Value& value,
                                       const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const SendAmount& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::SendAmount>;
