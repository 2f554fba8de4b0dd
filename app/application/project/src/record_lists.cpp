// The lists of the project's records, compiled here once; each record's header
// declares its list extern so that the units using them only call these.

#include "korvanel/project/ara_extension_binding.hpp"
#include "korvanel/project/arrangement.hpp"
#include "korvanel/project/audio_clip.hpp"
#include "korvanel/project/audio_clip_crossfade.hpp"
#include "korvanel/project/audio_clip_warp.hpp"
#include "korvanel/project/automation_clip.hpp"
#include "korvanel/project/automation_lane.hpp"
#include "korvanel/project/bus_track.hpp"
#include "korvanel/project/clip_cc_lane.hpp"
#include "korvanel/project/document_records.hpp"
#include "korvanel/project/folder_bus_track.hpp"
#include "korvanel/project/midi_clip.hpp"
#include "korvanel/project/midi_mapping.hpp"
#include "korvanel/project/send_amount.hpp"
#include "korvanel/project/track.hpp"
#include "korvanel/project/track_cc_lane.hpp"
#include "korvanel/project/track_plugin.hpp"

#include <vector>

// An explicit instantiation compiles the ordinary members of the vector, used or not. Each record
// must therefore be a complete type here, and it must be default constructible and copyable, as
// resize and the copy operations need that.
template class std::vector<korvanel::project::MidiNote>;
template class std::vector<korvanel::project::MidiClip>;
template class std::vector<korvanel::project::AudioClipGainPoint>;
template class std::vector<korvanel::project::AudioClip>;
template class std::vector<korvanel::project::AudioWarpMarker>;
template class std::vector<korvanel::project::AudioClipCrossfade>;
template class std::vector<korvanel::project::PluginParamSnapshot>;
template class std::vector<korvanel::project::TrackPlugin>;
template class std::vector<korvanel::project::SendAmount>;
template class std::vector<korvanel::project::AutomationPoint>;
// Some of these lists sit inside the records of others, as the points do in an automation clip, so
// copying the outer list runs the code of the inner one too.
template class std::vector<korvanel::project::AutomationClip>;
template class std::vector<korvanel::project::AutomationLane>;
template class std::vector<korvanel::project::TrackCcLane>;
template class std::vector<korvanel::project::MidiCcEvent>;
template class std::vector<korvanel::project::ClipCcLane>;
// A track is a variant, so all of its alternatives must be complete here as well.
template class std::vector<korvanel::project::Track>;
template class std::vector<korvanel::project::BusTrack>;
template class std::vector<korvanel::project::FolderBusTrack>;
template class std::vector<korvanel::project::ArrangementClipsForTrack>;
template class std::vector<korvanel::project::Arrangement>;
template class std::vector<korvanel::project::MidiMappingDefinition>;
template class std::vector<korvanel::project::AraExtensionBinding>;
template class std::vector<korvanel::project::TrackGroup>;
template class std::vector<korvanel::project::ProjectMacro>;
// A header that declares another list extern needs its line here, or code using that list can fail
// to link. Each list may be instantiated this way only once in the program.
template class std::vector<korvanel::project::LoadedLibRef>;
