#pragma once
// The three kinds of track of a project document, told apart in JSON by
// "trackKind" ("midi", "audio", "instrument"). Plain values stored as read:
// channels and pitches take 0..255, gain and pan any float, lists keep their
// order; references to groups, buses and ports are not checked here.

#include "korvanel/project/audio_clip.hpp"
#include "korvanel/project/automation_lane.hpp"
#include "korvanel/project/initial_program.hpp"
#include "korvanel/project/midi_clip.hpp"
#include "korvanel/project/mixer_input.hpp"
#include "korvanel/project/send_amount.hpp"
#include "korvanel/project/track_cc_lane.hpp"
#include "korvanel/project/track_plugin.hpp"
#include "korvanel/project/track_thumbnail_ref.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

// Labels of the keys of a MIDI track's note view. Sorted, so that saving the
// same project twice gives the same bytes.
using KeyLabels = std::map<std::string, std::string>;

// The text of midiOutput that switches a MIDI track's output off.
inline constexpr std::string_view midi_output_off = "__off__";
// The text of midiInput that stands for every input port with the track role.
inline constexpr std::string_view midi_input_all = "__all__";

struct MidiTrack {
    std::string id{};
    std::string name{};
    std::string color{};
    std::optional<std::string> description{};
    std::optional<std::string> group_id{};
    std::optional<std::string> folder_bus_id{};
    // Where set, routing uses it in place of folder_bus_id.
    std::optional<std::string> output_bus_id{};
    bool solo_safe = false;
    std::vector<MidiClip> clips{};
    std::uint8_t midi_channel = 0;
    std::optional<std::string> midi_output{};
    std::optional<std::string> midi_input{};
    std::optional<std::uint8_t> midi_input_channel{};
    bool armed = false;
    bool mute = false;
    bool solo = false;
    std::optional<TrackThumbnailRef> thumbnail{};
    KeyLabels key_labels{};
    bool fold_mode = false;
    bool show_labels = false;
    std::uint8_t score_roll_base_pitch = 60;
    std::vector<TrackCcLane> cc_lanes{};
    std::vector<AutomationLane> automation_lanes{};
    std::optional<AutomationMode> automation_mode{};
    std::optional<InitialProgram> initial_program{};
    float gain_db = 0.0F;
    float pan = 0.0F;
    std::vector<SendAmount> sends{};

    bool operator==(const MidiTrack&) const = default;
};

struct AudioTrack {
    std::string id{};
    std::string name{};
    std::string color{};
    std::optional<std::string> description{};
    std::optional<std::string> group_id{};
    std::optional<std::string> folder_bus_id{};
    std::optional<std::string> output_bus_id{};
    bool solo_safe = false;
    float gain_db = 0.0F;
    float pan = 0.0F;
    bool mute = false;
    bool solo = false;
    std::optional<TrackThumbnailRef> thumbnail{};
    bool armed = false;
    std::vector<AudioClip> clips{};
    std::vector<TrackPlugin> effects{};
    std::vector<SendAmount> sends{};
    std::optional<MixerInput> mixer_input{};
    // Kept for the user interface; the back end gives it no meaning.
    std::optional<std::string> monitor_mode{};
    std::vector<AutomationLane> automation_lanes{};
    std::optional<AutomationMode> automation_mode{};

    bool operator==(const AudioTrack&) const = default;
};

struct InstrumentTrack {
    std::string id{};
    std::string name{};
    std::string color{};
    std::optional<std::string> description{};
    std::optional<std::string> group_id{};
    std::optional<std::string> folder_bus_id{};
    std::optional<std::string> output_bus_id{};
    bool solo_safe = false;
    // No limit here; the project file refuses more than 16.
    std::vector<TrackPlugin> midi_processors{};
    std::optional<TrackPlugin> instrument{};
    std::vector<TrackPlugin> effects{};
    std::vector<MidiClip> clips{};
    std::optional<std::string> midi_input{};
    std::optional<std::uint8_t> midi_input_channel{};
    bool armed = false;
    bool mute = false;
    bool solo = false;
    std::optional<TrackThumbnailRef> thumbnail{};
    float gain_db = 0.0F;
    float pan = 0.0F;
    std::vector<SendAmount> sends{};
    std::uint8_t score_roll_base_pitch = 60;
    std::vector<TrackCcLane> cc_lanes{};
    std::optional<InitialProgram> initial_program{};
    std::optional<MixerInput> mixer_input{};
    std::vector<AutomationLane> automation_lanes{};
    std::optional<AutomationMode> automation_mode{};

    bool operator==(const InstrumentTrack&) const = default;
};

using Track = std::variant<MidiTrack, AudioTrack, InstrumentTrack>;

// JSON form: an object that begins with "trackKind"; which members are left
// out or written as null when absent differs by kind (see the writers).
json::ReadResult<Track> read_json(json::Tag<Track>, const json::Value& value, const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const Track& record);

// The member "tracks" of a project document: every track in list order, [] when
// there are none.
void write_tracks_field(json::JsonWriter& writer, const std::vector<Track>& tracks);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::Track>;
