#include "korvanel/engine_event/track_meter_value.hpp"

namespace korvanel::engine_event {

void write_json(json::JsonWriter& writer, const TrackMeterValue& value) {
    writer.begin_object();
    writer.field("key", value.key);
    writer.field("peakLDb", value.peak_l_db);
    writer.field("peakRDb", value.peak_r_db);
    writer.field("rmsLDb", value.rms_l_db);
    writer.field("rmsRDb", value.rms_r_db);
    writer.end_object();
}

} // namespace korvanel::engine_event
