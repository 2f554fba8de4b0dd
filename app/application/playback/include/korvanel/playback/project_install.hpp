#pragma once
// Installing a project sent whole by the user interface into the playback
// session: whether playback depends on anything that changed (the few
// scalars compared directly, the tracks and arrangements through the content
// hashes computed once when each document was received, so an unchanged
// project costs no walk over its notes), the runtime rebuild when it does
// (reusing the compiled results of what did not change), the end clamp and
// the seek that follows a project load. Engine worker thread, on the session
// it is handed. Nothing fails: unusable tempo or signature points are
// normalised by the maps built from them.

#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/playback_compiler/compile_cache.hpp"
#include "korvanel/playback_compiler/playback_content_hash.hpp"

#include "korvanel/project/project.hpp"

#include "daw/midi/recorder.hpp"
#include "daw/scheduler/automation_scheduler.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/scheduler/midi_sequencer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvanel::playback {

// What MIDI input a MIDI or instrument track listens to.
struct MidiInputRoute {
    std::string track_id;
    bool armed = false;
    std::optional<std::string> midi_input;
    std::optional<std::uint8_t> midi_input_channel;

    friend bool operator==(const MidiInputRoute&, const MidiInputRoute&) = default;
};

// One route per MIDI or instrument track, in document order.
[[nodiscard]] std::vector<MidiInputRoute> midi_input_routes(std::span<const project::Track> tracks);

struct SetProjectOutcome {
    std::vector<MidiInputRoute> input_routes;
    bool transport_clamped = false; // the new end cut the insertion marker or the position
    bool runtime_rebuilt = false;

    friend bool operator==(const SetProjectOutcome&, const SetProjectOutcome&) = default;
};

namespace project_install {

// What playback depends on in each track, as a content hash per track in
// document order (the digest's track list).
[[nodiscard]] std::vector<ContentHash> playback_track_signatures(std::span<const project::Track> tracks);
// The lists differ in length, or a pair in order does not play alike.
[[nodiscard]] bool playback_tracks_changed(std::span<const ContentHash> old_tracks,
                                           std::span<const ContentHash> new_tracks);
// Ids, track ids of the clip entries and their automation clips, in order.
[[nodiscard]] bool automation_arrangements_changed(const ContentHash& old_arrangements,
                                                   const ContentHash& new_arrangements);
// True without an installed project, else when anything playback depends on
// differs: bpm beyond 2^-23, the tempo and signature maps, the tracks'
// signatures, the arrangements' automation, the active arrangement, the
// length and the time signature (tested in this order). Each digest is its
// document's; tracks and arrangements are compared through them.
[[nodiscard]] bool requires_rebuild(const project::Project* installed, const ProjectPlaybackDigest& installed_digest,
                                    const project::Project& next, const ProjectPlaybackDigest& next_digest);

struct RuntimeRebuildRequest {
    const project::Project& project;
    const ProjectPlaybackDigest& digest; // the project's
    CompileCache& compile_cache;
    daw::scheduler::midi_scheduler::Sequencer& sequencer;
    InstrumentPlaybackRuntime& instrument_runtime;
    daw::scheduler::AutomationScheduler& automation_scheduler;
    const daw::scheduler::DelayCompensationSource& delay_compensation;
    double position_beats = 0.0;
    std::uint32_t sample_rate = kFallbackSampleRate;
    // While playing: the hardware MIDI sounding now plays on where the new
    // events still end it and is released here where they do not.
    daw::scheduler::MidiCommandSink* sounding_sink = nullptr;
};

// Compiles the project, reusing what the compile cache holds of it, and
// repositions the sequencer, the instruments and the automation at the
// position; the compiled snapshot is not kept.
void rebuild_runtime(const RuntimeRebuildRequest& request);

} // namespace project_install

// Installs `next` (taken over whole) with its digest, computed when it was
// received: settles while playing when the tempo or the runtime changes,
// takes the new tempo map and end, clamps the transport into the new end
// (playback then ends as a stop does), opens the MIDI tracks' ports and
// rebuilds the runtime under a new project revision when playback depends on
// what changed, and queues the process timeline. A rebuild while playing
// settles what sounds: each note the new project no longer ends ahead is
// released at the new schedule's start (hardware MIDI at once, instruments in
// the audio thread's first block of it), and no note-off goes out for a note
// that never started. The replaced document goes to the session's
// `release_replaced_project`.
SetProjectOutcome install_project(PlaybackSessionState& session, project::Project next,
                                  ProjectPlaybackDigest next_digest, daw::scheduler::MidiCommandSink& sink,
                                  daw::midi::Recorder& recorder);
// The same for a document whose digest is computed here.
SetProjectOutcome install_project(PlaybackSessionState& session, project::Project next,
                                  daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder);

// The seek of a project load: what PlaybackSessionState::seek does.
void seek_after_project_install(PlaybackSessionState& session, daw::scheduler::MidiCommandSink& sink,
                                daw::midi::Recorder& recorder, double beats);

} // namespace korvanel::playback
