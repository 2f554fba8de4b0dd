#pragma once
// Automation placed on a track of an arrangement: a clip with its target, its
// place on the timeline and its breakpoints. Plain values stored as read: points
// keep their order, values, beats and lengths are not checked or clamped. Any
// thread; reading fails with the JSON reader's error text.

#include "korvanel/project/automation_target.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct AutomationPoint {
    double beat = 0.0; // from the start of the clip
    double value = 0.0;
    // Shape of the segment that ends here: "hold", "exp", "expInv", "scurve";
    // absent or any other text is linear.
    std::optional<std::string> curve{};

    bool operator==(const AutomationPoint&) const = default;
};

struct AutomationClip {
    std::string id{};
    std::optional<std::string> name{};
    AutomationTarget target{};
    double start_beat = 0.0;
    double length_beats = 0.0;
    std::vector<AutomationPoint> points{};
    std::optional<std::string> lane_id{};

    bool operator==(const AutomationClip&) const = default;
};

// JSON form: every required key always ("points" also when empty), the
// optionals only when present.
json::ReadResult<AutomationPoint> read_json(json::Tag<AutomationPoint>, const json::Value& value,
                                            const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AutomationPoint& record);
json::ReadResult<AutomationClip> read_json(json::Tag<AutomationClip>, const json::Value& value,
                                           const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AutomationClip& record);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::AutomationPoint>;
extern template class std::vector<korvanel::project::AutomationClip>;
