#pragma once
// A crossfade between two overlapping audio clips of one track in an
// arrangement. The record checks only JSON types; whether the clips exist,
// overlap and are in order is settled when a project is loaded.

#include "korvanel/project/fade_curve.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct AudioClipCrossfade {
    std::string id{};
    std::string left_clip_id{};
    std::string right_clip_id{};
    double length_beats = 0.0;
    FadeCurve curve = FadeCurve::Linear;

    bool operator==(const AudioClipCrossfade&) const = default;
};

// JSON form: all five keys always; an absent "curve" reads as linear.
json::ReadResult<AudioClipCrossfade> read_json(json::Tag<AudioClipCrossfade>, const json::Value& value,
                                               const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AudioClipCrossfade& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::AudioClipCrossfade>;
