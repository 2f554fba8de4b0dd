/*
 * Turns the interface's MIDI and recording requests into commands for the engine worker. Most
 * handlers read their arguments, build one Command value and answer with the result of
 * Engine::send. recording_stop differs: its answer waits for a callback from the worker. The
 * manual offset and the port list do not go through the engine at all.
 */
#include "korvanel/ui/midi_recording_commands.hpp"

#include "engine_argument.hpp"

#include "korvanel/audio_recording/recording_latency_registry.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/playback_compiler/midi_mapping_entry.hpp"

#include "daw/midi_system/midi_port_list.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using engine_worker::Command;
using engine_worker::Engine;
using Texts = std::vector<std::string>;

// The single text shown when ports cannot be listed, whatever the cause below.
constexpr std::string_view kMidiUnavailable = "MIDI support could not be initialized";

} // namespace

void engine_play_note(CommandContext& call) {
    call.take(engine_handle, args::required<std::string>("trackId"), args::required<std::uint8_t>("pitch"),
              args::required<std::uint8_t>("velocity"))
        .answer([](Engine& engine, std::string track_id, std::uint8_t pitch, std::uint8_t velocity) {
            return engine.send(Command::AuditionNoteOn{std::move(track_id), pitch, velocity});
        });
}

void engine_stop_note(CommandContext& call) {
    // A note is addressed by track and pitch, so a stop must repeat both values of the matching
    // engine_play_note. No velocity is taken.
    call.take(engine_handle, args::required<std::string>("trackId"), args::required<std::uint8_t>("pitch"))
        .answer([](Engine& engine, std::string track_id, std::uint8_t pitch) {
            return engine.send(Command::AuditionNoteOff{std::move(track_id), pitch});
        });
}

void send_program_change(CommandContext& call) {
    // Each bank byte may be missing on its own. A missing one is passed on as missing and not as
    // 0, which is itself a valid bank number.
    call.take(engine_handle, args::required<std::string>("trackId"), args::optional<std::uint8_t>("bankMsb"),
              args::optional<std::uint8_t>("bankLsb"), args::required<std::uint8_t>("program"))
        .answer([](Engine& engine, std::string track_id, std::optional<std::uint8_t> bank_msb,
                   std::optional<std::uint8_t> bank_lsb, std::uint8_t program) {
            return engine.send(Command::SendProgramChange{std::move(track_id), bank_msb, bank_lsb, program});
        });
}

void midi_learn_set_active(CommandContext& call) {
    call.take(engine_handle, args::required<bool>("active")).answer([](Engine& engine, bool active) {
        return engine.send(Command::SetMidiLearnActive{active});
    });
}

void midi_monitor_set_enabled(CommandContext& call) {
    call.take(engine_handle, args::required<bool>("enabled")).answer([](Engine& engine, bool enabled) {
        return engine.send(Command::SetMidiMonitorEnabled{enabled});
    });
}

void transport_set_midi_output(CommandContext& call) {
    // Without a port name the command is still sent, carrying an empty optional, so the worker can
    // tell no port from a named one.
    call.take(engine_handle, args::optional<std::string>("portName"))
        .answer([](Engine& engine, std::optional<std::string> port_name) {
            return engine.send(Command::SetMidiOutput{std::move(port_name)});
        });
}

void transport_set_midi_port_roles(CommandContext& call) {
    // Both lists have the same type, so only their order keeps control ports and track ports
    // apart. That order must match in take, in the body and in the command.
    call.take(engine_handle, args::required<Texts>("controlPorts"), args::required<Texts>("trackPorts"))
        .answer([](Engine& engine, Texts control_ports, Texts track_ports) {
            return engine.send(Command::SetMidiPortRoles{std::move(control_ports), std::move(track_ports)});
        });
}

void transport_set_midi_sync(CommandContext& call) {
    // The two flags are both bool, and a swap would compile; keep their order the same in all
    // three places.
    call.take(engine_handle, args::required<Texts>("clockOutPorts"), args::required<bool>("sendStartStop"),
              args::required<bool>("sendSppOnSeek"))
        .answer([](Engine& engine, Texts clock_ports, bool send_start_stop, bool send_spp_on_seek) {
            return engine.send(Command::SetMidiSync{std::move(clock_ports), send_start_stop, send_spp_on_seek});
        });
}

void transport_set_midi_mappings(CommandContext& call) {
    call.take(engine_handle, args::required<std::vector<playback::MidiMappingEntry>>("entries"))
        .answer([](Engine& engine, std::vector<playback::MidiMappingEntry> read) {
            // The entries are read as the playback type but sent as the worker's own type of the
            // same name. Definition and scope are moved across one entry at a time, in the order
            // sent, and an empty list is sent as an empty list.
            std::vector<engine_worker::MidiMappingEntry> entries;
            entries.reserve(read.size());
            for (auto& entry : read) entries.push_back({std::move(entry.definition), std::move(entry.scope)});
            return engine.send(Command::SetMidiMappings{std::move(entries)});
        });
}

void transport_set_auto_input(CommandContext& call) {
    call.take(engine_handle, args::required<bool>("enabled"), args::optional<std::string>("selectedTrackId"))
        .answer([](Engine& engine, bool enabled, std::optional<std::string> selected_track_id) {
            // The command has the track first and the flag second, the reverse of the arguments.
            // The track may be absent while the flag is still sent.
            return engine.send(Command::SetAutoInput{std::move(selected_track_id), enabled});
        });
}

void recording_set_mode(CommandContext& call) {
    call.take(engine_handle, args::required<bool>("enabled")).answer([](Engine& engine, bool enabled) {
        return engine.send(Command::SetRecordMode{enabled});
    });
}

void recording_start(CommandContext& call) {
    // A missing or negative pre-roll becomes 0: -2 gives 0, and 4 stays 4. The punch points stay
    // optional, so a missing one is not mistaken for beat 0.
    call.take(engine_handle, args::optional<double>("preRollBeats"), args::optional<double>("punchInBeats"),
              args::optional<double>("punchOutBeats"))
        .answer([](Engine& engine, std::optional<double> pre_roll, std::optional<double> punch_in,
                   std::optional<double> punch_out) {
            // The punch range goes unchecked: the worker places the take.
            return engine.send(Command::RecordingStart{std::max(pre_roll.value_or(0.0), 0.0), punch_in, punch_out});
        });
}

// Answers once the takes are written: null, or the write failures of the
// takes cut short or lost (the clips of what was written still arrive).
void recording_stop(CommandContext& call) {
    // answer_later hands over the reply itself, so the handler returns without an answer and the
    // interface keeps waiting until the reply is settled.
    call.take(engine_handle).answer_later([](shell::CommandReply reply, Engine& engine) {
        // Shared because both the callback and the failed send below need the reply. The callback
        // may run after this body has returned, so it holds its own reference and not one to a
        // local.
        auto waiting = std::make_shared<shell::CommandReply>(std::move(reply));
        auto sent = engine.send(Command::RecordingStop{[waiting](std::expected<void, std::string> written) {
            if (written) {
                // The text is JSON, so the caller receives null and not a string.
                waiting->resolve("null");
            } else {
                waiting->reject_text(written.error());
            }
        }});
        // A command that could not be sent will not bring the takes to an end, so the reply is
        // settled here with the reason. Without this the caller would wait for nothing.
        if (!sent) waiting->reject_text(sent.error());
    });
}

// No engine needed: the offset lives in the registry, stored without a lock.
void recording_set_manual_offset(CommandContext& call) {
    // The offset is a signed count of samples, so it may shift a take either way. It can be set
    // with no engine handle taken.
    call.take(args::state<audio_recording::RecordingLatencyRegistry>("registry"),
              args::required<std::int32_t>("offsetSamples"))
        .answer([](audio_recording::RecordingLatencyRegistry& registry, std::int32_t offset_samples) {
            registry.set_manual_offset(offset_samples);
        });
}

void list_midi_ports(CommandContext& call) {
    call.take(args::app).answer(
        [](const shell::AppHandle& app) -> std::expected<daw::midi_system::MidiPortList, std::string> {
            // A registered port layer takes precedence; without one, the overload that needs no
            // layer does the listing. Both give the same kind of result, so the rest is shared.
            const auto layer = app.try_state<daw::midi_system::MidiPortLayer>();
            auto listed = layer ? daw::midi_system::list_midi_ports(*layer) : daw::midi_system::list_midi_ports();
            // The detailed cause is replaced by the fixed text, so the interface has one message
            // to show.
            if (!listed) return std::unexpected(std::string(kMidiUnavailable));
            return std::move(*listed);
        });
}

} // namespace korvanel::ui::commands
