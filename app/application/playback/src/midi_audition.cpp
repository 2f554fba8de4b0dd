/*
 * Starts or stops a single note on a track by hand, outside the schedule. Both entry points share
 * one routine, which looks the track up by id and then takes one of two ways out: a MIDI track's
 * message goes straight to the command sink, while an instrument track's event is returned for the
 * caller to dispatch. An empty result therefore does not mean failure; it is also what a MIDI
 * track yields.
 */
#include "korvanel/playback/midi_audition.hpp"

#include "midi_output_port.hpp"

#include "daw/core/stable_hash.hpp"

#include <algorithm>
#include <variant>

namespace korvanel::playback::midi_audition {

namespace {

using daw::audio_api::TimedMidiEvent;
using daw::scheduler::MidiCommand;

constexpr std::uint8_t kMaxDataByte = 127;
constexpr std::uint8_t kNoteOn = 0x90;

// A track counts only if both its kind and its id match; the first such track wins, and null means
// none.
template <typename TrackKind>
const TrackKind* first_track(std::span<const project::Track> tracks, std::string_view track_id) {
    for (const project::Track& track : tracks) {
        const auto* found = std::get_if<TrackKind>(&track);
        if (found != nullptr && found->id == track_id) return found;
    }
    return nullptr;
}

// The MIDI track goes first; the note-on goes out on it (velocity 0 stops it).
std::optional<LiveInstrumentEvent> audition(std::span<const project::Track> tracks, std::string_view track_id,
                                            std::uint8_t pitch, std::uint8_t velocity, bool start,
                                            daw::scheduler::MidiCommandSink& sink) {
    // A data byte above 127 would be a status byte on the wire, and another key on the instrument.
    if (pitch > kMaxDataByte) return std::nullopt;
    // Limited, not refused as the pitch is: a velocity of 200 plays as 127.
    velocity = std::min(velocity, kMaxDataByte);
    if (const auto* midi = first_track<project::MidiTrack>(tracks, track_id)) {
        if (const auto port = detail::midi_output_port(*midi)) {
            // The low four bits carry the channel, so channel 9 gives 0x99 and a stored 16 wraps
            // to 0x90.
            const auto status = static_cast<std::uint8_t>(kNoteOn | (midi->midi_channel & 0x0F));
            sink.send(MidiCommand{MidiCommand::Send{*port, {status, pitch, start ? velocity : std::uint8_t{0}}, 3}});
        }
        // A matching MIDI track ends the search even when its output is off.
        return std::nullopt;
    }
    const auto* instrument = first_track<project::InstrumentTrack>(tracks, track_id);
    if (instrument == nullptr || !instrument->instrument) return std::nullopt;
    // The node's id is the hash of the instrument's id, not of the track's.
    const daw::core::AudioSourceId node{daw::core::stable_hash_u64(instrument->instrument->id)};
    return LiveInstrumentEvent{node, start ? TimedMidiEvent::note_on(0, pitch, velocity, 0)
                                           : TimedMidiEvent::note_off(0, pitch, 0, 0)};
}

} // namespace

std::optional<LiveInstrumentEvent> play_note(std::span<const project::Track> tracks, std::string_view track_id,
                                             std::uint8_t pitch, std::uint8_t velocity,
                                             daw::scheduler::MidiCommandSink& sink) {
    return audition(tracks, track_id, pitch, velocity, true, sink);
}

std::optional<LiveInstrumentEvent> stop_note(std::span<const project::Track> tracks, std::string_view track_id,
                                             std::uint8_t pitch, daw::scheduler::MidiCommandSink& sink) {
    return audition(tracks, track_id, pitch, 0, false, sink);
}

} // namespace korvanel::playback::midi_audition
