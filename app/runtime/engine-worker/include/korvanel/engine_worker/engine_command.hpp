#pragma once
// One request to the engine worker, moved through its command channel: the
// 22 kinds in their fixed order (`tag()` gives the number from 0). Other
// threads reach the worker only through these; results come back through the
// transport snapshot, the process timeline, engine events or, for
// `TransportWithCompletion`, its completion channel. Plain values.

#include "korvanel/engine_worker/command_channel.hpp"
#include "korvanel/engine_worker/dispatch_completion.hpp"
#include "korvanel/engine_worker/transport_command.hpp"

#include "korvanel/audio_recording/recorded_take.hpp"
#include "korvanel/project/midi_mapping.hpp"

#include "daw/core/source_id.hpp"
#include "daw/midi/midi_message.hpp"
#include "daw/plugin_api/plugin_musical_context_sink.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace korvanel::engine_worker {

// A plug-in delay-compensation table: samples per source.
using DelayCompensationTable = std::unordered_map<daw::core::AudioSourceId, std::uint32_t>;

// One MIDI mapping as the application keeps it: its definition and the scope
// it belongs to ("global", or the project's).
struct MidiMappingEntry {
    project::MidiMappingDefinition definition;
    std::string scope;
    friend bool operator==(const MidiMappingEntry&, const MidiMappingEntry&) = default;
};

struct Command {
    struct Shutdown {};
    struct SetMidiOutput {
        std::optional<std::string> port_name;
    };
    struct MidiInput {
        std::string port_name;
        daw::midi::MidiMessage message;
    };
    struct SendProgramChange {
        std::string track_id;
        std::optional<std::uint8_t> bank_msb;
        std::optional<std::uint8_t> bank_lsb;
        std::uint8_t program = 0;
    };
    struct AuditionNoteOn {
        std::string track_id;
        std::uint8_t pitch = 0;
        std::uint8_t velocity = 0;
    };
    struct AuditionNoteOff {
        std::string track_id;
        std::uint8_t pitch = 0;
    };
    struct SetMidiSync {
        std::vector<std::string> clock_output_ports;
        bool send_start_stop = false;
        bool send_song_position_on_seek = false;
    };
    struct SetAutoInput {
        std::optional<std::string> selected_track_id;
        bool enabled = false;
    };
    struct SetMidiPortRoles {
        std::vector<std::string> control_ports;
        std::vector<std::string> track_ports;
    };
    // Empty turns autosaving off.
    struct SetAutosaveTarget {
        std::string target;
    };
    struct Transport {
        TransportCommand command;
    };
    struct PluginTransportRequest {
        daw::plugin_api::PluginTransportRequest request;
    };
    struct RegisterPluginMusicalContext {
        std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> sink;
        std::uint64_t instance_id = 0;
    };
    struct UnregisterPluginMusicalContext {
        std::uint64_t instance_id = 0;
    };
    struct TransportWithCompletion {
        CompletionSender completion;
        TransportCommand command;
    };
    struct RecordingStart {
        double pre_roll_beats = 0.0; // never negative
        std::optional<double> punch_in_beat;
        std::optional<double> punch_out_beat;
    };
    struct RecordingStop {
        // Told once the takes are written, with their write failures; may be empty.
        audio_recording::TakesWrittenAnswer answer;
    };
    struct SetRecordMode {
        bool enabled = false;
    };
    struct InstallDelayCompensation {
        DelayCompensationTable table;
    };
    struct SetMidiMappings {
        std::vector<MidiMappingEntry> entries;
    };
    struct SetMidiLearnActive {
        bool active = false;
    };
    struct SetMidiMonitorEnabled {
        bool enabled = false;
    };

    using Variant =
        std::variant<Shutdown, SetMidiOutput, MidiInput, SendProgramChange, AuditionNoteOn, AuditionNoteOff,
                     SetMidiSync, SetAutoInput, SetMidiPortRoles, SetAutosaveTarget, Transport, PluginTransportRequest,
                     RegisterPluginMusicalContext, UnregisterPluginMusicalContext, TransportWithCompletion,
                     RecordingStart, RecordingStop, SetRecordMode, InstallDelayCompensation, SetMidiMappings,
                     SetMidiLearnActive, SetMidiMonitorEnabled>;
    static constexpr std::size_t kKindCount = 22;
    static_assert(std::variant_size_v<Variant> == kKindCount);

    Variant value;

    template <typename Alternative>
        requires std::is_constructible_v<Variant, Alternative&&>
    Command(Alternative&& alternative) // NOLINT: every alternative is a command
        : value(std::forward<Alternative>(alternative)) {}

    [[nodiscard]] std::size_t tag() const noexcept { return value.index(); }
};

using CommandSender = ChannelSender<Command>;
using CommandReceiver = ChannelReceiver<Command>;

} // namespace korvanel::engine_worker
