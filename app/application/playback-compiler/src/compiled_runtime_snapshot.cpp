/*
 * Compiles a project into one snapshot for playback: MIDI events per track at sample positions, a
 * beat-based message list for MIDI outputs, and automation events. Both compile overloads run the
 * same function; the one with a digest and a cache reuses the parts of tracks whose hashed content
 * is unchanged. The snapshot entry points of the compiler first derive the audio source of each
 * instrument, which the track selection needs. compile_events skips the snapshot and returns just
 * the track events.
 */
#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "track_events.hpp"
#include "track_selection.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/engine/track_input_source_id.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

namespace korvanel::playback {

namespace {

// Everything a selected track's events are compiled from, besides the tempo
// map and rate the cache was begun at: its content and its "midiCc"
// automation clips. (Whether it plays, and where to, decides the selection and
// the target, which are not kept.)
CompileKey track_key(const ContentHash& content, std::span<const project::AutomationClip* const> midi_cc_clips,
                     bool& cacheable) {
    ContentHasher h;
    h.add(content);
    h.add(std::uint64_t{midi_cc_clips.size()});
    for (const project::AutomationClip* clip : midi_cc_clips) h.add(automation_clip_hash(*clip));
    const ContentHash key = h.finish();
    // A hash that is not comparable cannot prove that two contents are equal. The caller then
    // neither looks the track up nor stores it.
    cacheable = key.comparable;
    return {key.low, key.high};
}

CompiledRuntimeSnapshot compile_snapshot(const project::Project& project, const ProjectPlaybackDigest* digest,
                                         std::uint32_t sample_rate, const InstrumentSourceMap& instrument_sources,
                                         CompileCache* cache) {
    const project::ProjectModel& model = project.model;
    CompiledRuntimeSnapshot snapshot;
    snapshot.tempo_map = daw::transport::TempoMap::from_points(model.tempo_map, static_cast<double>(model.bpm));
    snapshot.instrument_sources = instrument_sources;
    // Must come before the first lookup, since it clears parts compiled at another tempo or rate.
    if (cache != nullptr) cache->begin(snapshot.tempo_map, sample_rate);
    // The digest is read by track index, so one with a different number of tracks is ignored and
    // the tracks are hashed here instead.
    if (digest != nullptr && digest->tracks.size() != model.tracks.size()) digest = nullptr;
    // One collection of each track serves both lists: the MIDI tracks' notes
    // do not depend on the instrument sources.
    const detail::MidiCcClipIndex midi_cc_clips(model);
    std::vector<detail::SelectedTrack> tracks = detail::select_tracks(model, instrument_sources);
    detail::TrackEventCollector collector(midi_cc_clips);
    // Takes the whole selection up front, because the port index in a message depends on the ports
    // of all selected MIDI tracks.
    detail::SequencerListBuilder sequencer(tracks, midi_cc_clips);
    CompiledTrackPart compiled;
    for (detail::SelectedTrack& track : tracks) {
        const project::Track& document_track = model.tracks[track.index];
        const CompiledTrackPart* part = nullptr;
        CompileKey key;
        bool cacheable = false;
        if (cache != nullptr) {
            const ContentHash content =
                digest != nullptr ? digest->tracks[track.index] : track_playback_hash(document_track);
            key = track_key(content, midi_cc_clips.for_track(project::track_id(document_track)), cacheable);
            if (cacheable) part = cache->find_track(key);
        }
        if (part == nullptr) {
            collector.collect(track);
            // Messages keep their beats while the events are placed at samples. Both are made from
            // what collect has just gathered for this track.
            if (track.midi != nullptr) sequencer.track_messages(track, collector.events(), compiled.messages);
            compiled.events = detail::events_at_samples(collector, snapshot.tempo_map, sample_rate);
            if (cacheable) {
                // The part moves into the cache, so from here on it must be read through the
                // stored value and no longer through compiled.
                part = &cache->store_track(key, std::move(compiled));
            } else {
                part = &compiled;
            }
        }
        // Runs for cached parts too, since kept messages carry no port and get its index here. It
        // stands before the check for empty events, so a track without events still delivers its
        // messages, and before the target is moved away, because append reads the port from it.
        if (track.midi != nullptr) sequencer.append(track, part->messages);
        if (part->events.empty()) continue;
        // A part that was not stored belongs to this loop and can be moved from. A cached one has
        // to be copied, as a later compile may find it again.
        if (part == &compiled) {
            snapshot.midi_events.push_back({std::move(track.target), std::move(compiled.events)});
        } else {
            snapshot.midi_events.push_back({std::move(track.target), part->events});
        }
    }
    snapshot.sequencer_events = std::move(sequencer).finish();
    snapshot.automation_events = compile_project_automation_events(
        project, snapshot.tempo_map, sample_rate, instrument_sources, daw::engine::track_input_source_id, cache);
    snapshot.sample_rate = sample_rate;
    snapshot.bpm_millis = playback::bpm_millis(model.bpm);
    // Comes after the automation compile, which is handed the cache as well: entries it uses must
    // be stamped before the unused ones are dropped.
    if (cache != nullptr) cache->end();
    return snapshot;
}

} // namespace

CompiledRuntimeSnapshot CompiledRuntimeSnapshot::compile(const project::Project& project, std::uint32_t sample_rate,
                                                         const InstrumentSourceMap& instrument_sources) {
    return compile_snapshot(project, nullptr, sample_rate, instrument_sources, nullptr);
}

CompiledRuntimeSnapshot CompiledRuntimeSnapshot::compile(const project::Project& project,
                                                         const ProjectPlaybackDigest& digest,
                                                         std::uint32_t sample_rate,
                                                         const InstrumentSourceMap& instrument_sources,
                                                         CompileCache& cache) {
    return compile_snapshot(project, &digest, sample_rate, instrument_sources, &cache);
}

// Derives the source id from the id of the instrument, not of the track, so it changes when the
// track gets an instrument with another id. Tracks without an instrument get no entry, and if two
// tracks share an id the first one keeps its entry.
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

// Tempo in thousandths of a beat per minute: 120.5 becomes 120500. Negative tempos give 0 and
// values too large for the result give its maximum.
std::uint32_t bpm_millis(float bpm) noexcept {
    const float scaled = std::round(std::max(bpm, 0.0F) * 1000.0F);
    // Written as a negation so that NaN, which std::max passes through as its first argument, also
    // ends as 0.
    if (!(scaled > 0.0F)) return 0;
    // The first float at or above 2^32; the one below it is 4294967040.
    if (scaled >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
    // Converting a float that does not fit the integer type is undefined, so both returns above
    // have to come first.
    return static_cast<std::uint32_t>(scaled);
}

CompiledRuntimeSnapshot PlaybackCompiler::compile_runtime_snapshot(const project::Project& project,
                                                                   std::uint32_t sample_rate) {
    return CompiledRuntimeSnapshot::compile(project, sample_rate, build_routing(project));
}

CompiledRuntimeSnapshot PlaybackCompiler::compile_runtime_snapshot(const project::Project& project,
                                                                   const ProjectPlaybackDigest& digest,
                                                                   std::uint32_t sample_rate, CompileCache& cache) {
    return CompiledRuntimeSnapshot::compile(project, digest, sample_rate, build_routing(project), cache);
}

// Works at the tempo map and sources the caller hands in, where the snapshot compile builds its
// tempo map from the project.
std::vector<CompiledMidiTrack> PlaybackCompiler::compile_events(const project::Project& project,
                                                                const daw::transport::TempoMap& tempo_map,
                                                                std::uint32_t sample_rate,
                                                                const InstrumentSourceMap& instrument_sources) {
    return compile_project_events(project, tempo_map, sample_rate, instrument_sources);
}

} // namespace korvanel::playback
