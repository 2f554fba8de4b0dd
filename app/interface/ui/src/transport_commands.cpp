/*
 * Turns transport requests of the user interface into commands for the engine worker. The
 * dedicated handlers build one fixed command from their arguments, while transport_dispatch reads
 * any variant from JSON, including those that carry a project. Commands leave through
 * send_transport; only the initial snapshot is read straight from the engine.
 */
#include "korvanel/ui/transport_commands.hpp"

#include "korvanel/ui/instrument_liveness_report.hpp"
#include "korvanel/ui/loaded_project_argument.hpp"

#include "engine_argument.hpp"

#include "korvanel/audio_commands/audio_transport_commands.hpp"
#include "korvanel/audio_commands/tempo_range.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include <optional>

namespace korvanel::ui::commands {
namespace {

using engine_worker::Engine;
using engine_worker::TransportCommand;
namespace tc = engine_worker::transport_command;

// "cmd" of "transport_dispatch": every variant in its JSON form, a project
// read as the dedicated install commands read theirs.
struct TransportCommandArgument {
    TransportCommand command;
    // The load's reading of the project the command carries, its project moved into the command.
    std::optional<LoadedProjectArgument> loaded;
};

json::ReadResult<TransportCommandArgument> read_json(json::Tag<TransportCommandArgument>, const json::Value& value,
                                                     const json::ReadContext& context) {
    // Filled only if the command carries a project, since the reader below calls back just for
    // that member.
    std::optional<LoadedProjectArgument> loaded;
    auto command = playback::read_transport_command(
        value, context, [&loaded](const json::Value& document, const json::ReadContext& member_context) {
            auto read = json::read<LoadedProjectArgument>(document, member_context);
            if (!read) return json::ReadResult<project::Project>(std::unexpected(std::move(read.error())));
            loaded = std::move(*read);
            // The project moves into the command, while the rest of the reading stays in loaded
            // for its diagnostics. After this the project inside loaded must not be used.
            return json::ReadResult<project::Project>(std::move(loaded->loaded.project));
        });
    if (!command) return std::unexpected(std::move(command.error()));
    return TransportCommandArgument{std::move(*command), std::move(loaded)};
}

// Sends a command that needs no arguments from the call. The lambda refers to the parameter and
// moves it out, so it has to run before this function returns, and only once.
void send_alone(CommandContext& call, TransportCommand command) {
    call.take(engine_handle).answer(
        [&command](Engine& engine) { return audio_commands::send_transport(engine, std::move(command)); });
}

} // namespace

void transport_play(CommandContext& call) { send_alone(call, tc::Play{}); }

void transport_pause(CommandContext& call) { send_alone(call, tc::Pause{}); }

void transport_seek(CommandContext& call) {
    call.take(engine_handle, args::required<double>("beats")).answer([](Engine& engine, double beats) {
        return audio_commands::send_transport(engine, tc::Seek{beats});
    });
}

void transport_set_bpm(CommandContext& call) {
    call.take(engine_handle, args::required<audio_commands::TempoBpm>("bpm"))
        .answer([](Engine& engine, audio_commands::TempoBpm tempo) {
        return audio_commands::send_transport(engine, tc::SetBpm{tempo.bpm});
    });
}

void transport_set_loop(CommandContext& call) {
    // The range is required even when the loop is being switched off, and it is sent along in both
    // cases.
    call.take(engine_handle, args::required<bool>("enabled"), args::required<double>("start"),
              args::required<double>("end"))
        .answer([](Engine& engine, bool enabled, double start, double end) {
            return audio_commands::send_transport(engine, tc::SetLoopRange{enabled, start, end});
        });
}

void transport_dispatch(CommandContext& call) {
    call.take(engine_handle, args::required<TransportCommandArgument>("cmd"), args::app)
        .answer([](Engine& engine, TransportCommandArgument cmd, const shell::AppHandle& app) {
            // Both reports come before the send, because sending moves the command, and its
            // project with it, out of cmd.
            if (cmd.loaded) cmd.loaded->report_diagnostics();
            std::visit(
                [&app](const auto& command) {
                    // Decided at compile time for each variant: one with a project member is
                    // reported on, one such as Seek does nothing here. A new variant with a member
                    // of that name is included without a change.
                    if constexpr (requires { command.project; }) report_instruments_not_live(app, command.project);
                },
                cmd.command);
            return audio_commands::send_transport(engine, std::move(cmd.command));
        });
}

void transport_initial_snapshot(CommandContext& call) {
    // Sends nothing to the worker, so asking for the snapshot does not change the transport.
    call.take(engine_handle).answer([](const Engine& engine) { return engine.current_snapshot(); });
}

void audio_transport_play(CommandContext& call) {
    // The tempo must be present and readable but is not used: startBeat 8 with bpm 90 sends
    // PlayFromPosition with 8, and the tempo stays as it was.
    call.take(args::required<double>("startBeat"), args::required<float>("bpm"), engine_handle)
        .answer([](double start_beat, float, Engine& engine) {
            return audio_commands::send_transport(engine, tc::PlayFromPosition{start_beat});
        });
}

void audio_transport_seek(CommandContext& call) {
    // Ends in the same Seek command as transport_seek, only under other argument names and with an
    // unused tempo.
    call.take(args::required<double>("beat"), args::required<float>("bpm"), engine_handle)
        .answer([](double beat, float, Engine& engine) { return audio_commands::send_transport(engine, tc::Seek{beat}); });
}

void audio_transport_stop(CommandContext& call) { send_alone(call, tc::Stop{}); }

} // namespace korvanel::ui::commands
