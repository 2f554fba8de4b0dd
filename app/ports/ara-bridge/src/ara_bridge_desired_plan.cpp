/*
 * Decides whether two plans belong to the same session by comparing their identifying fields;
 * plans that differ only in document name, archive or initial status still match.
 */
#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"

namespace korvanel::ara_bridge {

bool same_active_session_identity(const AraBridgeDesiredPlan& a, const AraBridgeDesiredPlan& b) noexcept {
    return a.binding_id == b.binding_id && a.instance_id == b.instance_id && a.source_id == b.source_id &&
           a.plugin_identifier == b.plugin_identifier && a.instrument_track_id == b.instrument_track_id &&
           a.bridge_audio_track_id == b.bridge_audio_track_id && a.audio_clip_id == b.audio_clip_id;
}

} // namespace korvanel::ara_bridge
