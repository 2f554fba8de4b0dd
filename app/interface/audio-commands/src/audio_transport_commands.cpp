#include "korvanel/audio_commands/audio_transport_commands.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::audio_commands {

namespace {

namespace json = daw::core::json;
namespace tc = engine_worker::transport_command;

struct SeekArguments {
    double beat = 0.0;
    float bpm = 0.0F;
};

constexpr auto json_fields(json::Tag<SeekArguments>) {
    return json::fields<SeekArguments>("struct SeekArguments", json::required("beat", &SeekArguments::beat),
                                       json::required("bpm", &SeekArguments::bpm));
}

std::expected<void, std::string> send_transport(engine_worker::Engine& engine, engine_worker::TransportCommand command) {
    return engine.send(engine_worker::Command::Transport{std::move(command)});
}

} // namespace

std::expected<void, std::string> audio_transport_stop(engine_worker::Engine& engine) {
    return send_transport(engine, tc::Stop{});
}

std::expected<void, std::string> audio_transport_pause(engine_worker::Engine& engine) {
    return send_transport(engine, tc::Pause{});
}

std::expected<void, std::string> audio_transport_seek(engine_worker::Engine& engine, const json::Value& arguments) {
    auto decoded = json::read<SeekArguments>(arguments, json::ReadContext{json::ReadMode::argument});
    if (!decoded) return std::unexpected(decoded.error().display());
    return send_transport(engine, tc::Seek{decoded->beat});
}

} // namespace korvanel::audio_commands
