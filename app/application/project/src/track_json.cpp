/*
 * Reads and writes the three kinds of track as JSON. Each kind has its own field table that begins
 * with the shared members, and trackKind selects the table. The tables also fix the key order and
 * decide which keys are left out when there is nothing to store. Writing a list of tracks goes
 * through the same tables.
 */
#include "korvanel/project/track.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// The names match the tables given to track_fields by position: midi, audio, instrument.
// Reordering one side alone would read a track as the wrong kind.
constexpr std::array<std::string_view, 3> track_kinds{"midi", "audio", "instrument"};
// Shared by the MIDI and instrument tables, so both kinds fall back to the same pitch.
constexpr std::uint8_t default_score_roll_base_pitch = 60;

// The eight members every kind of track begins with (after "trackKind").
template <typename T>
constexpr auto common_members() {
    // The track structs are separate types that use the same member names, hence the template. A
    // struct that lacks one of these members does not compile.
    return std::tuple(json::required("id", &T::id), json::required("name", &T::name), json::required("color", &T::color),
                      json::optional("description", &T::description, json::when_present),
                      json::optional("groupId", &T::group_id, json::when_present),
                      json::optional("folderBusId", &T::folder_bus_id, json::when_present),
                      json::optional("outputBusId", &T::output_bus_id, json::when_present),
                      json::defaulted("soloSafe", &T::solo_safe));
}

// The own source is the default input, so it is left out like an absent one.
bool is_routed_input(const std::optional<MixerInput>& input) {
    // No input and the track's own source both give false; any other input gives true. An own
    // source that was set explicitly therefore comes back as no input after a write and a read.
    return input && !std::holds_alternative<TrackSourceInput>(*input);
}

// The clips key is still read for documents from before version 2. Migration moves those clips
// into the main arrangement and empties this list, so the key is not written again. Members such
// as midiOutput and thumbnail lack the when_present mark that others have, so the tables treat
// them differently; check the mark when copying a line from one table to another.
constexpr auto midi_track_fields = json::fields<MidiTrack>(
    "struct MidiTrack", common_members<MidiTrack>(), json::defaulted("clips", &MidiTrack::clips, json::when_present),
    json::defaulted("midiChannel", &MidiTrack::midi_channel), json::optional("midiOutput", &MidiTrack::midi_output),
    json::optional("midiInput", &MidiTrack::midi_input),
    json::optional("midiInputChannel", &MidiTrack::midi_input_channel), json::defaulted("armed", &MidiTrack::armed),
    json::defaulted("mute", &MidiTrack::mute), json::defaulted("solo", &MidiTrack::solo),
    json::optional("thumbnail", &MidiTrack::thumbnail), json::defaulted("keyLabels", &MidiTrack::key_labels),
    json::defaulted("foldMode", &MidiTrack::fold_mode), json::defaulted("showLabels", &MidiTrack::show_labels),
    json::defaulted("scoreRollBasePitch", &MidiTrack::score_roll_base_pitch, default_score_roll_base_pitch,
                    json::when_present),
    json::defaulted("ccLanes", &MidiTrack::cc_lanes, json::when_present),
    json::defaulted("automationLanes", &MidiTrack::automation_lanes, json::when_present),
    json::optional("automationMode", &MidiTrack::automation_mode, json::when_present),
    json::optional("initialProgram", &MidiTrack::initial_program), json::defaulted("gainDb", &MidiTrack::gain_db),
    json::defaulted("pan", &MidiTrack::pan), json::defaulted("sends", &MidiTrack::sends, json::when_present));

// Key order differs between the kinds: gainDb and pan follow the shared members here but come near
// the end of the MIDI table. A mixerInput is written only if is_routed_input accepts it, so a
// track fed by its own source has no such key.
constexpr auto audio_track_fields = json::fields<AudioTrack>(
    "struct AudioTrack", common_members<AudioTrack>(), json::defaulted("gainDb", &AudioTrack::gain_db),
    json::defaulted("pan", &AudioTrack::pan), json::defaulted("mute", &AudioTrack::mute),
    json::defaulted("solo", &AudioTrack::solo),
    json::optional("thumbnail", &AudioTrack::thumbnail, json::when_present),
    json::defaulted("armed", &AudioTrack::armed), json::defaulted("clips", &AudioTrack::clips, json::when_present),
    json::defaulted("effects", &AudioTrack::effects, json::when_present),
    json::defaulted("sends", &AudioTrack::sends, json::when_present),
    json::optional("mixerInput", &AudioTrack::mixer_input).written_if(&is_routed_input),
    json::optional("monitorMode", &AudioTrack::monitor_mode, json::when_present),
    json::defaulted("automationLanes", &AudioTrack::automation_lanes, json::when_present),
    json::optional("automationMode", &AudioTrack::automation_mode, json::when_present));

// Combines members of the other two kinds: MIDI input, controller lanes and an initial program as
// on a MIDI track, effects and a mixer input as on an audio track. Unlike in the MIDI table,
// midiInput and midiInputChannel are written only when present.
constexpr auto instrument_track_fields = json::fields<InstrumentTrack>(
    "struct InstrumentTrack", common_members<InstrumentTrack>(),
    json::defaulted("midiProcessors", &InstrumentTrack::midi_processors, json::when_present),
    json::optional("instrument", &InstrumentTrack::instrument, json::when_present),
    json::defaulted("effects", &InstrumentTrack::effects, json::when_present),
    json::defaulted("clips", &InstrumentTrack::clips, json::when_present),
    json::optional("midiInput", &InstrumentTrack::midi_input, json::when_present),
    json::optional("midiInputChannel", &InstrumentTrack::midi_input_channel, json::when_present),
    json::defaulted("armed", &InstrumentTrack::armed), json::defaulted("mute", &InstrumentTrack::mute),
    json::defaulted("solo", &InstrumentTrack::solo),
    json::optional("thumbnail", &InstrumentTrack::thumbnail, json::when_present),
    json::defaulted("gainDb", &InstrumentTrack::gain_db), json::defaulted("pan", &InstrumentTrack::pan),
    json::defaulted("sends", &InstrumentTrack::sends, json::when_present),
    json::defaulted("scoreRollBasePitch", &InstrumentTrack::score_roll_base_pitch, default_score_roll_base_pitch,
                    json::when_present),
    json::defaulted("ccLanes", &InstrumentTrack::cc_lanes, json::when_present),
    json::optional("initialProgram", &InstrumentTrack::initial_program),
    json::optional("mixerInput", &InstrumentTrack::mixer_input).written_if(&is_routed_input),
    json::defaulted("automationLanes", &InstrumentTrack::automation_lanes, json::when_present),
    json::optional("automationMode", &InstrumentTrack::automation_mode, json::when_present));

// The tag sits in the same object as the members, so an audio track starts with "trackKind":
// "audio" followed by its id. A new kind of track needs an alternative in Track, a name in
// track_kinds and a table here, the last two at the same position.
constexpr auto track_fields =
    json::tagged<Track>({"trackKind", track_kinds, "internally tagged enum Track"}, midi_track_fields,
                        audio_track_fields, instrument_track_fields);

} // namespace

DAW_JSON_RECORD(Track, track_fields)

void write_tracks_field(json::JsonWriter& writer, const std::vector<Track>& tracks) {
    // Lets other code write the track list without a whole project. The key must stay equal to the
    // one in the project's field table.
    writer.field("tracks", tracks);
}

} // namespace korvanel::project
