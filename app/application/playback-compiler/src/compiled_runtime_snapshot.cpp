#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "track_events.hpp"
#include "track_selection.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/engine/track_input_source_id.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace korvanel::playback {

CompiledRuntimeSnapshot CompiledRuntimeSnapshot::compile(const project::Project& project, std::uint32_t sample_rate,
                                                         const InstrumentSourceMap& instrument_sources) {
    const project::ProjectModel& model = project.model;
    CompiledRuntimeSnapshot snapshot;
    snapshot.tempo_map = daw::transport::TempoMap::from_points(model.tempo_map, static_cast<double>(model.bpm));
    snapshot.instrument_sources = instrument_sources;
    // One collection of each track serves both lists: the MIDI tracks' notes
    // do not depend on the instrument sources.
    const detail::MidiCcClipIndex midi_cc_clips(model);
    std::vector<detail::SelectedTrack> tracks = detail::select_tracks(model, instrument_sources);
    detail::TrackEventCollector collector(midi_cc_clips);
    detail::SequencerListBuilder sequencer(tracks, midi_cc_clips);
    for (detail::SelectedTrack& track : tracks) {
        collector.collect(track);
        if (track.midi != nullptr) sequencer.add(track, collector.events());
        auto events = detail::events_at_samples(collector, snapshot.tempo_map, sample_rate);
        if (!events.empty()) snapshot.midi_events.push_back({std::move(track.target), std::move(events)});
    }
    snapshot.sequencer_events = std::move(sequencer).finish();
    snapshot.automation_events = compile_project_automation_events(
        project, snapshot.tempo_map, sample_rate, instrument_sources, daw::engine::track_input_source_id);
    snapshot.sample_rate = sample_rate;
    snapshot.bpm_millis = playback::bpm_millis(model.bpm);
    return snapshot;
}

InstrumentSourceMap build_routing(const project::Project& project) {
    InstrumentSourceMap sources;
    for (const project::Track& track : project.model.tracks) {
        const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
        if (instrument == nullptr || !instrument->instrument) continue;
        sources.try_emplace(instrument->id,
                            daw::core::AudioSourceId{daw::core::stable_hash_u64(instrument->instrument->id)});
    }
    return sources;
}

std::uint32_t bpm_millis(float bpm) noexcept {
    const float scaled = std::round(std::max(bpm, 0.0F) * 1000.0F);
    if (!(scaled > 0.0F)) return 0;
    // The first float at or above 2^32; the one below it is 4294967040.
    if (scaled >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(scaled);
}

CompiledRuntimeSnapshot PlaybackCompiler::compile_runtime_snapshot(const project::Project& project,
                                                                   std::uint32_t sample_rate) {
    return CompiledRuntimeSnapshot::compile(project, sample_rate, build_routing(project));
}

std::vector<CompiledMidiTrack> PlaybackCompiler::compile_events(const project::Project& project,
                                                                const daw::transport::TempoMap& tempo_map,
                                                                std::uint32_t sample_rate,
                                                                const InstrumentSourceMap& instrument_sources) {
    return compile_project_events(project, tempo_map, sample_rate, instrument_sources);
}

} // namespace korvanel::playback
