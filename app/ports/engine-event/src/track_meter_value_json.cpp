/*
 * Defines the JSON writer of a meter reading. The four levels are all floats, so only the pairing
 * in this table keeps left and right, peak and RMS under their proper keys.
 */
#include "korvanel/engine_event/track_meter_value.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::engine_event {
namespace {

constexpr auto meter_value_fields = json::fields<TrackMeterValue>(
    "struct TrackMeterValue", json::required("key", &TrackMeterValue::key),
    json::required("peakLDb", &TrackMeterValue::peak_l_db), json::required("peakRDb", &TrackMeterValue::peak_r_db),
    json::required("rmsLDb", &TrackMeterValue::rms_l_db), json::required("rmsRDb", &TrackMeterValue::rms_r_db));

} // namespace

DAW_JSON_WRITER(TrackMeterValue, meter_value_fields)

} // namespace korvanel::engine_event
