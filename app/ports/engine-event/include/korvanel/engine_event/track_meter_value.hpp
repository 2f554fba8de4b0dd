#pragma once
// One meter reading of the "audio:meter-update" payload (a bare JSON array of
// these): the meter's wire key ("master", "return:{}", "folder:{}" or the track
// key) and its peak and RMS levels in dB, a non-finite level written as null.
// Plain value, any thread.

#include "daw/core/json_write.hpp"

#include <string>

namespace korvanel::engine_event {

namespace json = daw::core::json;

struct TrackMeterValue {
    std::string key{};
    float peak_l_db = 0.0F;
    float peak_r_db = 0.0F;
    float rms_l_db = 0.0F;
    float rms_r_db = 0.0F;

    bool operator==(const TrackMeterValue&) const = default;
};

// {"key", "peakLDb", "peakRDb", "rmsLDb", "rmsRDb"}
void write_json(json::JsonWriter& writer, const TrackMeterValue& value);

} // namespace korvanel::engine_event
