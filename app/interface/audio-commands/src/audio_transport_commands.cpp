#include "korvanel/audio_commands/audio_transport_commands.hpp"

namespace korvanel::audio_commands {

std::expected<void, std::string> send_transport(engine_worker::Engine& engine, engine_worker::TransportCommand command) {
    return engine.send(engine_worker::Command::Transport{std::move(command)});
}

} // namespace korvanel::audio_commands
