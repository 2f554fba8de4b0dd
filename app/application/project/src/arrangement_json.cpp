/*
 * Maps arrangements, their loop range and their clips per track to JSON through three field
 * tables, which nest: an arrangement holds a list of per-track entries and an optional loop range.
 */
#include "korvanel/project/arrangement.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto loop_range_fields = json::fields<ArrangementLoopRange>(
    "struct ArrangementLoopRange", json::required("startBeat", &ArrangementLoopRange::start_beat),
    json::required("endBeat", &ArrangementLoopRange::end_beat),
    json::required("enabled", &ArrangementLoopRange::enabled));

// Only "trackId" has to be there, so a track with nothing but MIDI clips needs no empty lists for
// the other kinds.
constexpr auto clips_for_track_fields = json::fields<ArrangementClipsForTrack>(
    "struct ArrangementClipsForTrack", json::required("trackId", &ArrangementClipsForTrack::track_id),
    json::defaulted("midiClips", &ArrangementClipsForTrack::midi_clips, json::when_present),
    json::defaulted("audioClips", &ArrangementClipsForTrack::audio_clips, json::when_present),
    json::defaulted("automationClips", &ArrangementClipsForTrack::automation_clips, json::when_present),
    json::defaulted("audioCrossfades", &ArrangementClipsForTrack::audio_crossfades, json::when_present));

// "clipsByTrack" lacks the when_present mark that the lists inside its entries carry, so the two
// levels are not written by the same rule.
constexpr auto arrangement_fields = json::fields<Arrangement>(
    "struct Arrangement", json::required("id", &Arrangement::id), json::required("name", &Arrangement::name),
    json::required("kind", &Arrangement::kind), json::defaulted("clipsByTrack", &Arrangement::clips_by_track),
    json::optional("loopRange", &Arrangement::loop_range, json::when_present),
    json::optional("lengthBars", &Arrangement::length_bars, json::when_present));

} // namespace

// The inner records have tables of their own because the arrangement's table reaches them through
// its members.
DAW_JSON_RECORD(ArrangementLoopRange, loop_range_fields)
DAW_JSON_RECORD(ArrangementClipsForTrack, clips_for_track_fields)
DAW_JSON_RECORD(Arrangement, arrangement_fields)

} // namespace korvanel::project
