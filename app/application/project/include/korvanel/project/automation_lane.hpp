#pragma once
// A track's automation lanes (each naming one target; the points live in the
// arrangements' automation clips) and its automation mode. Plain values.

#include "korvanel/project/automation_target.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

enum class AutomationMode : std::uint8_t { Read, Write, Touch, Latch };

constexpr std::array<std::string_view, 4> json_enum_names(json::Tag<AutomationMode>) {
    return {"read", "write", "touch", "latch"};
}

struct AutomationLane {
    std::string id{};
    std::optional<std::string> name{};
    AutomationTarget target{};

    bool operator==(const AutomationLane&) const = default;
};

// JSON form: "id", "name" only when present, then "target".
json::ReadResult<AutomationLane> read_json(json::Tag<AutomationLane>, const json::Value& value,
                                           const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AutomationLane& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::AutomationLane>;
