#pragma once
// The playback session of the engine worker: the transport with its three-state
// status, the installed copy of the project, the runtime schedulers, the
// playback clock, the process timeline last queued for the audio thread and
// the revisions the user interface sees. Exactly one exists, created and owned
// by the engine worker and handed by reference to each operation, so it has no
// lock; its fields are open to the worker's other operations (project install,
// snapshot, MIDI input). Operations never talk to the audio thread: they leave
// intents in `runtime`, which the worker applies. Hardware MIDI goes straight to
// the MIDI sink each operation is given. Nothing here fails; a process timeline
// that cannot be built from the transport stops the process.

#include "korvanel/playback/monotonic_clock.hpp"
#include "korvanel/playback/playback_clock.hpp"
#include "korvanel/playback/playback_engine.hpp"
#include "korvanel/playback/playback_runtime_state.hpp"
#include "korvanel/playback/replaced_project_release.hpp"

#include "korvanel/engine_event/transport_payloads.hpp"
#include "korvanel/playback_compiler/playback_content_hash.hpp"
#include "korvanel/project/project.hpp"

#include "daw/midi/recorder.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/scheduler/recording_latency.hpp"
#include "daw/transport/loop_samples.hpp"
#include "daw/transport/process_timeline.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/transport.hpp"
#include "daw/transport/transport_status.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::playback {

// The tracks whose initial program a play from stopped sent, in document order.
using InitialProgramsSent = engine_event::InitialProgramsSent;

// What a recorded take needs to be placed.
struct RecordingCommitContext {
    daw::transport::TempoMap tempo_map;
    std::int64_t latency_shift_samples = 0; // input + plug-in delay + output + manual
    std::uint32_t sample_rate = kFallbackSampleRate;
};

inline constexpr std::string_view kBrokenProcessTimeline =
    "normalized project transport must produce a valid process timeline";

struct PlaybackSessionState {
    // Stopped at 0 on a transport at 120 bpm without an end, no project, the
    // wall clock at 48000 anchored now, the default process timeline, no delay
    // compensation or recording latency, every revision 0.
    explicit PlaybackSessionState(std::shared_ptr<const MonotonicClock> time = steady_monotonic_clock());

    // ---- Transport operations ----
    // Starts playing at the insertion marker (reseeking there when the position
    // differs); a play while playing only re-sends the position to the audio
    // thread. From stopped, the MIDI tracks' initial programs go out first.
    std::optional<InitialProgramsSent> play(daw::scheduler::MidiCommandSink& sink);
    void pause(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder);
    void stop(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder);
    // Position and insertion marker move to `beats` clamped to [0, end], and
    // never past the beat of sample 2^63 - 1 (without a project the end is
    // infinite), so the clock keeps room to count; the status stays.
    void seek(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder, double beats);
    // The first point of the transport's tempo map becomes `bpm`; the installed
    // copy takes that map, and the instruments and automation are recompiled
    // from it. Reaching the end of the project on the way ends playback there.
    void set_bpm(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder, float bpm);
    // While playing, a change that the MIDI and automation sent ahead no
    // longer fit starts the schedule over at the position.
    void set_loop_range(bool enabled, double start, double end);
    // Once per engine-worker cycle while playing; always true.
    bool advance_playback_tick(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder);

    // Queues a new process timeline unless tempo, signatures and cycle are unchanged.
    void queue_process_timeline_audio_command();
    [[nodiscard]] RecordingCommitContext recording_commit_context(std::string_view input_key) const;
    // What the engine refused earlier, then, when requested, the instrument
    // MIDI and automation from where the last dispatch ended to a lead ahead
    // of the engine's schedule position (dispatch_lead.hpp), run on across
    // the loop end into the next pass as the audio thread plays it.
    void apply_requested_instrument_midi_dispatch(bool requested, PlaybackEngine& engine);

    // ---- Steps the operations share ----
    // Requests the dispatch that goes out with the transport jump just queued,
    // from the position it jumps to.
    void dispatch_with_jump();
    // A jump of the audio thread to the transport position, for a change the
    // MIDI and automation already sent ahead no longer fit: the instruments
    // (rescheduled there, panic blocks requested), the automation and the
    // clock start over at the position, with a Seek for the audio thread when
    // `seek_audio` (a Play that jumps already goes with it).
    void restart_schedule_at_position(bool seek_audio);
    // The transport's loop in samples at the session's rate while it is on.
    [[nodiscard]] std::optional<daw::transport::LoopSamples> active_loop_samples() const;
    // Whether what was sent ahead still plays as the audio thread will after
    // the loop changed: it crossed no wrap of the old loop, and the new one
    // does not wrap before it ends.
    [[nodiscard]] bool schedule_holds_across_loop_change() const;
    // Silences and repositions every scheduler at the transport position: the
    // hardware-MIDI sequencer (its ringing notes released, repositioned too
    // unless `seek_sequencer` is false, a panic on every output), the
    // instruments (rescheduled, panic blocks requested) and the automation.
    void reseek(daw::scheduler::MidiCommandSink& sink, bool seek_sequencer);
    // How every end of playback finishes once the position is where playback
    // ended (a stop, the end of the project, a project shortened under the
    // position): stopped there, reseeked (only the instruments and automation
    // when the hardware MIDI was already flushed, repositioned and panicked), a
    // Stop and a Seek to that position for the audio thread (so its clock
    // reports where the transport stands), Stop and a clock reset for MIDI clock
    // followers, and the MIDI recorder's held notes forgotten.
    void end_playback(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder, bool was_playing,
                      bool hardware_midi_settled);
    // Brings the transport up to now and plays the hardware MIDI of that
    // advance; should it reach the end of the project, playback ends there.
    daw::transport::TransportAdvance settle_and_flush(daw::scheduler::MidiCommandSink& sink,
                                                      daw::midi::Recorder& recorder);
    // The instruments and automation, which work in samples (the hardware-MIDI
    // sequencer works in beats), recompiled from the installed project at
    // `sample_rate` and placed at the transport position; while playing at an
    // unchanged rate they continue where what was sent ahead ends instead.
    // False without a project.
    bool rebuild_sample_timed_runtime(std::uint32_t sample_rate);
    // That rebuild for a new engine rate, then an AdvanceMidiEpoch at the
    // unchanged revision once a project was compiled.
    bool rebuild_runtime_for_sample_rate(std::uint32_t sample_rate);
    // `delays` becomes the delay-compensation source; with a rate the runtime
    // is rebuilt for it, so automation aimed at delayed plug-ins moves too.
    void install_delay_compensation(std::unique_ptr<daw::scheduler::DelayCompensationSource> delays,
                                    std::optional<std::uint32_t> sample_rate);

    // The clock's rate.
    [[nodiscard]] std::uint32_t sample_rate() const { return clock.current_sample_rate(); }
    // The content hashes of `project`: those it was installed with, or,
    // for a document placed here without them, computed once now.
    [[nodiscard]] const ProjectPlaybackDigest& installed_digest();
    // `digest` is the one of the document just installed.
    void set_installed_digest(ProjectPlaybackDigest digest);
    // Hands a project that was installed to `release_replaced_project`, or
    // drops it here without one. Called last, once the work that replaced it is
    // done: the thread it wakes may take the processor.
    void release_project(std::shared_ptr<const project::Project> replaced);

    daw::transport::TransportService transport;
    daw::transport::TransportStatus status = daw::transport::TransportStatus::Stopped;
    PlaybackRuntimeState runtime;
    // Shared and never changed once installed: autosave and the worker take
    // references to it, and an edit here (set_bpm) installs a changed copy.
    std::shared_ptr<const project::Project> project;
    ReplacedProjectRelease release_replaced_project;
    PlaybackClock clock;
    std::shared_ptr<const daw::transport::ProcessTimeline> process_timeline;
    std::unique_ptr<daw::scheduler::DelayCompensationSource> delay_compensation;
    std::unique_ptr<daw::scheduler::RecordingLatencyProvider> recording_latency;
    std::uint64_t project_revision = 0; // also the MIDI epoch of every instrument block
    std::uint64_t transport_revision = 0;
    std::uint64_t process_timeline_revision = 0;
    bool process_timeline_queued = false;
    bool midi_recording = false;

private:
    void set_status(daw::transport::TransportStatus next) noexcept;

    ProjectPlaybackDigest project_digest_;
    std::weak_ptr<const project::Project> project_digest_of_; // the document it describes
};

// Counters stop at their largest value.
void increment_saturating(std::uint64_t& counter) noexcept;

} // namespace korvanel::playback
