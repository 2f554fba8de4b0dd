#pragma once
// Installing a project sent whole by the user interface into the playback
// session: whether playback depends on anything that changed (compared field
// by field over borrowed views of both documents, stopping at the first
// difference, copying nothing), the runtime rebuild from a fresh compile when
// it does, the end clamp and the seek that follows a project load. Engine
// worker thread, on the session it is handed. Nothing fails: unusable tempo or
// signature points are normalised by the maps built from them.

#include "korvanel/playback/playback_session_state.hpp"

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

// The part of one track that playback depends on, borrowed from the document.
struct MidiTrackSignature {
    std::string_view id;
    std::span<const project::MidiClip> clips;
    std::uint8_t midi_channel = 0;
    const std::optional<std::string>* midi_output = nullptr;
    bool mute = false;
    bool solo = false;
};
struct InstrumentTrackSignature {
    std::string_view id;
    std::span<const project::TrackPlugin> midi_processors; // compared by slot id
    std::span<const project::TrackPlugin> effects;         // compared by slot id
    std::optional<std::string_view> instrument_id;
    std::span<const project::MidiClip> clips;
    bool mute = false;
    bool solo = false;
};
// Any solo silences the MIDI of unsoloed tracks, so an audio track's solo counts.
struct AudioTrackSignature {
    std::string_view id;
    bool solo = false;
};
using PlaybackTrackSignature = std::variant<MidiTrackSignature, InstrumentTrackSignature, AudioTrackSignature>;

[[nodiscard]] PlaybackTrackSignature playback_track_signature(const project::Track& track);
[[nodiscard]] std::vector<PlaybackTrackSignature> playback_track_signatures(std::span<const project::Track> tracks);
[[nodiscard]] bool same_signature(const PlaybackTrackSignature& a, const PlaybackTrackSignature& b);

[[nodiscard]] bool playback_tracks_changed(std::span<const project::Track> old_tracks,
                                           std::span<const project::Track> new_tracks);
// Ids, track ids of the clip entries and their automation clips, in order.
[[nodiscard]] bool automation_arrangements_changed(std::span<const project::Arrangement> old_arrangements,
                                                   std::span<const project::Arrangement> new_arrangements);
// True without an installed project, else when anything playback depends on
// differs: bpm beyond 2^-23, the tempo and signature maps, the tracks'
// signatures, the arrangements' automation, the active arrangement, the
// length and the time signature (tested in this order).
[[nodiscard]] bool requires_rebuild(const project::Project* installed, const project::Project& next);

struct RuntimeRebuildRequest {
    const project::Project& project;
    daw::scheduler::midi_scheduler::Sequencer& sequencer;
    InstrumentPlaybackRuntime& instrument_runtime;
    daw::scheduler::AutomationScheduler& automation_scheduler;
    const daw::scheduler::DelayCompensationSource& delay_compensation;
    double position_beats = 0.0;
    std::uint32_t sample_rate = kFallbackSampleRate;
};

// Compiles the project and repositions the sequencer, the instruments and the
// automation at the position; the compiled snapshot is not kept.
void rebuild_runtime(const RuntimeRebuildRequest& request);

} // namespace project_install

// Installs `next` (taken over whole): settles while playing when the tempo or
// the runtime changes, takes the new tempo map and end, clamps the transport
// into the new end (playback then ends as a stop does), opens the MIDI tracks'
// ports and rebuilds the runtime under a new project revision when playback
// depends on what changed, and queues the process timeline. The replaced
// document goes to the session's `release_replaced_project`.
SetProjectOutcome install_project(PlaybackSessionState& session, project::Project next,
                                  daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder);

// The seek of a project load: what PlaybackSessionState::seek does.
void seek_after_project_install(PlaybackSessionState& session, daw::scheduler::MidiCommandSink& sink,
                                daw::midi::Recorder& recorder, double beats);

} // namespace korvanel::playback
