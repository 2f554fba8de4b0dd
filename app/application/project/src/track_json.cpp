#include "korvanel/project/track.hpp"

namespace korvanel::project {
namespace {

constexpr std::array<std::string_view, 3> track_kinds{"midi", "audio", "instrument"};
constexpr std::uint8_t default_score_roll_base_pitch = 60;

// The eight members every kind of track begins with (after "trackKind").
template <typename T>
void read_common_members(json::RecordReader& r, T& track) {
    track.id = r.required<std::string>("id");
    track.name = r.required<std::string>("name");
    track.color = r.required<std::string>("color");
    track.description = r.optional<std::string>("description");
    track.group_id = r.optional<std::string>("groupId");
    track.folder_bus_id = r.optional<std::string>("folderBusId");
    track.output_bus_id = r.optional<std::string>("outputBusId");
    track.solo_safe = r.value_or("soloSafe", false);
}

template <typename T>
void write_common_members(json::JsonWriter& writer, const T& track) {
    writer.field("id", track.id);
    writer.field("name", track.name);
    writer.field("color", track.color);
    writer.field_if_present("description", track.description);
    writer.field_if_present("groupId", track.group_id);
    writer.field_if_present("folderBusId", track.folder_bus_id);
    writer.field_if_present("outputBusId", track.output_bus_id);
    writer.field("soloSafe", track.solo_safe);
}

void write_score_roll_base_pitch(json::JsonWriter& writer, std::uint8_t pitch) {
    if (pitch != default_score_roll_base_pitch) writer.field("scoreRollBasePitch", pitch);
}

// The own source is the default input, so it is left out like an absent one.
void write_mixer_input(json::JsonWriter& writer, const std::optional<MixerInput>& input) {
    if (input && !std::holds_alternative<TrackSourceInput>(*input)) writer.field("mixerInput", *input);
}

json::ReadResult<Track> read_midi_track(const json::RecordSource& source, const json::ReadContext& context) {
    json::RecordReader r(source, context, "struct MidiTrack");
    MidiTrack track;
    read_common_members(r, track);
    track.clips = r.value_or("clips", std::vector<MidiClip>{});
    track.midi_channel = r.value_or<std::uint8_t>("midiChannel", 0);
    track.midi_output = r.optional<std::string>("midiOutput");
    track.midi_input = r.optional<std::string>("midiInput");
    track.midi_input_channel = r.optional<std::uint8_t>("midiInputChannel");
    track.armed = r.value_or("armed", false);
    track.mute = r.value_or("mute", false);
    track.solo = r.value_or("solo", false);
    track.thumbnail = r.optional<TrackThumbnailRef>("thumbnail");
    track.key_labels = r.value_or("keyLabels", KeyLabels{});
    track.fold_mode = r.value_or("foldMode", false);
    track.show_labels = r.value_or("showLabels", false);
    track.score_roll_base_pitch = r.value_or("scoreRollBasePitch", default_score_roll_base_pitch);
    track.cc_lanes = r.value_or("ccLanes", std::vector<TrackCcLane>{});
    track.automation_lanes = r.value_or("automationLanes", std::vector<AutomationLane>{});
    track.automation_mode = r.optional<AutomationMode>("automationMode");
    track.initial_program = r.optional<InitialProgram>("initialProgram");
    track.gain_db = r.value_or("gainDb", 0.0F);
    track.pan = r.value_or("pan", 0.0F);
    track.sends = r.value_or("sends", std::vector<SendAmount>{});
    return r.finish(Track(std::move(track)));
}

json::ReadResult<Track> read_audio_track(const json::RecordSource& source, const json::ReadContext& context) {
    json::RecordReader r(source, context, "struct AudioTrack");
    AudioTrack track;
    read_common_members(r, track);
    track.gain_db = r.value_or("gainDb", 0.0F);
    track.pan = r.value_or("pan", 0.0F);
    track.mute = r.value_or("mute", false);
    track.solo = r.value_or("solo", false);
    track.thumbnail = r.optional<TrackThumbnailRef>("thumbnail");
    track.armed = r.value_or("armed", false);
    track.clips = r.value_or("clips", std::vector<AudioClip>{});
    track.effects = r.value_or("effects", std::vector<TrackPlugin>{});
    track.sends = r.value_or("sends", std::vector<SendAmount>{});
    track.mixer_input = r.optional<MixerInput>("mixerInput");
    track.monitor_mode = r.optional<std::string>("monitorMode");
    track.automation_lanes = r.value_or("automationLanes", std::vector<AutomationLane>{});
    track.automation_mode = r.optional<AutomationMode>("automationMode");
    return r.finish(Track(std::move(track)));
}

json::ReadResult<Track> read_instrument_track(const json::RecordSource& source, const json::ReadContext& context) {
    json::RecordReader r(source, context, "struct InstrumentTrack");
    InstrumentTrack track;
    read_common_members(r, track);
    track.midi_processors = r.value_or("midiProcessors", std::vector<TrackPlugin>{});
    track.instrument = r.optional<TrackPlugin>("instrument");
    track.effects = r.value_or("effects", std::vector<TrackPlugin>{});
    track.clips = r.value_or("clips", std::vector<MidiClip>{});
    track.midi_input = r.optional<std::string>("midiInput");
    track.midi_input_channel = r.optional<std::uint8_t>("midiInputChannel");
    track.armed = r.value_or("armed", false);
    track.mute = r.value_or("mute", false);
    track.solo = r.value_or("solo", false);
    track.thumbnail = r.optional<TrackThumbnailRef>("thumbnail");
    track.gain_db = r.value_or("gainDb", 0.0F);
    track.pan = r.value_or("pan", 0.0F);
    track.sends = r.value_or("sends", std::vector<SendAmount>{});
    track.score_roll_base_pitch = r.value_or("scoreRollBasePitch", default_score_roll_base_pitch);
    track.cc_lanes = r.value_or("ccLanes", std::vector<TrackCcLane>{});
    track.initial_program = r.optional<InitialProgram>("initialProgram");
    track.mixer_input = r.optional<MixerInput>("mixerInput");
    track.automation_lanes = r.value_or("automationLanes", std::vector<AutomationLane>{});
    track.automation_mode = r.optional<AutomationMode>("automationMode");
    return r.finish(Track(std::move(track)));
}

void write_members(json::JsonWriter& writer, const MidiTrack& track) {
    write_common_members(writer, track);
    writer.field_if_not_empty("clips", track.clips);
    writer.field("midiChannel", track.midi_channel);
    writer.field("midiOutput", track.midi_output);
    writer.field("midiInput", track.midi_input);
    writer.field("midiInputChannel", track.midi_input_channel);
    writer.field("armed", track.armed);
    writer.field("mute", track.mute);
    writer.field("solo", track.solo);
    writer.field("thumbnail", track.thumbnail);
    writer.field("keyLabels", track.key_labels);
    writer.field("foldMode", track.fold_mode);
    writer.field("showLabels", track.show_labels);
    write_score_roll_base_pitch(writer, track.score_roll_base_pitch);
    writer.field_if_not_empty("ccLanes", track.cc_lanes);
    writer.field_if_not_empty("automationLanes", track.automation_lanes);
    writer.field_if_present("automationMode", track.automation_mode);
    writer.field("initialProgram", track.initial_program);
    writer.field("gainDb", track.gain_db);
    writer.field("pan", track.pan);
    writer.field_if_not_empty("sends", track.sends);
}

void write_members(json::JsonWriter& writer, const AudioTrack& track) {
    write_common_members(writer, track);
    writer.field("gainDb", track.gain_db);
    writer.field("pan", track.pan);
    writer.field("mute", track.mute);
    writer.field("solo", track.solo);
    writer.field_if_present("thumbnail", track.thumbnail);
    writer.field("armed", track.armed);
    writer.field_if_not_empty("clips", track.clips);
    writer.field_if_not_empty("effects", track.effects);
    writer.field_if_not_empty("sends", track.sends);
    write_mixer_input(writer, track.mixer_input);
    writer.field_if_present("monitorMode", track.monitor_mode);
    writer.field_if_not_empty("automationLanes", track.automation_lanes);
    writer.field_if_present("automationMode", track.automation_mode);
}

void write_members(json::JsonWriter& writer, const InstrumentTrack& track) {
    write_common_members(writer, track);
    writer.field_if_not_empty("midiProcessors", track.midi_processors);
    writer.field_if_present("instrument", track.instrument);
    writer.field_if_not_empty("effects", track.effects);
    writer.field_if_not_empty("clips", track.clips);
    writer.field_if_present("midiInput", track.midi_input);
    writer.field_if_present("midiInputChannel", track.midi_input_channel);
    writer.field("armed", track.armed);
    writer.field("mute", track.mute);
    writer.field("solo", track.solo);
    writer.field_if_present("thumbnail", track.thumbnail);
    writer.field("gainDb", track.gain_db);
    writer.field("pan", track.pan);
    writer.field_if_not_empty("sends", track.sends);
    write_score_roll_base_pitch(writer, track.score_roll_base_pitch);
    writer.field_if_not_empty("ccLanes", track.cc_lanes);
    writer.field("initialProgram", track.initial_program);
    write_mixer_input(writer, track.mixer_input);
    writer.field_if_not_empty("automationLanes", track.automation_lanes);
    writer.field_if_present("automationMode", track.automation_mode);
}

} // namespace

json::ReadResult<Track> read_json(json::Tag<Track>, const json::Value& value, const json::ReadContext& context) {
    const auto tag = json::read_tag(value, context, {"trackKind", track_kinds, "internally tagged enum Track"});
    if (!tag) return std::unexpected(tag.error());
    switch (tag->variant) {
    case 0:
        return read_midi_track(tag->payload, context);
    case 1:
        return read_audio_track(tag->payload, context);
    default:
        return read_instrument_track(tag->payload, context);
    }
}

void write_json(json::JsonWriter& writer, const Track& track) {
    writer.begin_object();
    writer.field("trackKind", track_kinds[track.index()]);
    std::visit([&writer](const auto& kind) { write_members(writer, kind); }, track);
    writer.end_object();
}

void write_tracks_field(json::JsonWriter& writer, const std::vector<Track>& tracks) {
    writer.field("tracks", tracks);
}

} // namespace korvanel::project
