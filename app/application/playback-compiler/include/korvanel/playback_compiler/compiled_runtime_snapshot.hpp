#pragma once
// The compiled playback data of one project at one sample rate, and the
// compiler's entry points for the playback session and the offline render.
// The snapshot owns everything in it; the session hands its lists to the
// schedulers and drops it. Compiling reads the project by const reference,
// never fails and never touches the audio thread; it runs on the calling
// thread (the engine worker, or the offline render's worker). The session's
// compiles reuse, through a cache it keeps, what did not change since the
// last one; the snapshot is the same either way.

#include "korvanel/playback_compiler/automation_compile.hpp"
#include "korvanel/playback_compiler/compile_cache.hpp"
#include "korvanel/playback_compiler/midi_out_events.hpp"
#include "korvanel/playback_compiler/playback_content_hash.hpp"
#include "korvanel/playback_compiler/project_notes.hpp"

#include "korvanel/project/project.hpp"

#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <vector>

namespace korvanel::playback {

struct CompiledRuntimeSnapshot {
    daw::transport::TempoMap tempo_map;
    std::vector<CompiledMidiTrack> midi_events; // compile_project_events
    SequencerEvents sequencer_events;           // compile_sequencer_events
    CompiledAutomation automation_events;       // compile_project_automation_events
    InstrumentSourceMap instrument_sources;
    std::uint32_t sample_rate = 48000;
    std::uint32_t bpm_millis = 0;

    // Automation through daw::engine::track_input_source_id.
    [[nodiscard]] static CompiledRuntimeSnapshot compile(const project::Project& project, std::uint32_t sample_rate,
                                                         const InstrumentSourceMap& instrument_sources);
    // The same snapshot, taking from `cache` what an earlier compile left
    // there and leaving this compile's results in it. `digest` is the
    // project's own (when it is not, its track hashes are computed here).
    [[nodiscard]] static CompiledRuntimeSnapshot compile(const project::Project& project,
                                                         const ProjectPlaybackDigest& digest,
                                                         std::uint32_t sample_rate,
                                                         const InstrumentSourceMap& instrument_sources,
                                                         CompileCache& cache);
};

// One entry per instrument track with an instrument slot: the track id to the
// stable hash of the slot's id (the instrument node's source id); of tracks
// sharing an id the first counts.
[[nodiscard]] InstrumentSourceMap build_routing(const project::Project& project);

// max(bpm, 0) x 1000, rounded half away from zero in single precision and
// saturated to the unsigned 32-bit range; 0 for a bpm that is not a number.
[[nodiscard]] std::uint32_t bpm_millis(float bpm) noexcept;

struct PlaybackCompiler {
    // The session's compile: the routing of the project, then the snapshot.
    [[nodiscard]] static CompiledRuntimeSnapshot compile_runtime_snapshot(const project::Project& project,
                                                                          std::uint32_t sample_rate);
    // The same, reusing what the compiles before left in `cache`.
    [[nodiscard]] static CompiledRuntimeSnapshot compile_runtime_snapshot(const project::Project& project,
                                                                          const ProjectPlaybackDigest& digest,
                                                                          std::uint32_t sample_rate,
                                                                          CompileCache& cache);
    // The offline render's compile of the MIDI events alone.
    [[nodiscard]] static std::vector<CompiledMidiTrack> compile_events(const project::Project& project,
                                                                       const daw::transport::TempoMap& tempo_map,
                                                                       std::uint32_t sample_rate,
                                                                       const InstrumentSourceMap& instrument_sources);
};

} // namespace korvanel::playback
