/*
 * Checks the values a transport command carries before handing the command to the engine. A bad
 * tempo or loop range comes back as an error string and nothing is sent, so `send_transport` has
 * to be the way in for these checks to count. The check only reads the command; the command is
 * then moved into the send.
 */
#include "korvanel/audio_commands/audio_transport_commands.hpp"

#include "korvanel/audio_commands/tempo_range.hpp"

#include "daw/core/number_display.hpp"
#include "daw/transport/loop_samples.hpp"

#include <variant>

namespace korvanel::audio_commands {
namespace {

namespace tc = engine_worker::transport_command;

std::expected<void, std::string> check_values(const engine_worker::TransportCommand& command) {
    if (const auto* set_bpm = std::get_if<tc::SetBpm>(&command)) {
        if (auto checked = check_bpm(set_bpm->bpm); !checked) return std::unexpected(std::move(checked.error().message));
    }
    if (const auto* loop = std::get_if<tc::SetLoopRange>(&command)) {
        // Equal ends get past this test and are left to the length test below.
        if (loop->start > loop->end) {
            return std::unexpected("loop start " + daw::core::display_number(loop->start) + " is after loop end " +
                                   daw::core::display_number(loop->end));
        }
        if (daw::transport::loop_range_too_short(loop->start, loop->end)) {
            return std::unexpected("loop " + daw::core::display_number(loop->start) + " to " +
                                   daw::core::display_number(loop->end) + " is shorter than the shortest loop, " +
                                   daw::core::display_number(daw::transport::kShortestLoopBeats) + " beats");
        }
    }
    // Commands of other kinds carry no value that is checked here.
    return {};
}

} // namespace

std::expected<void, std::string> send_transport(engine_worker::Engine& engine, engine_worker::TransportCommand command) {
    if (auto checked = check_values(command); !checked) return checked;
    return engine.send(engine_worker::Command::Transport{std::move(command)});
}

} // namespace korvanel::audio_commands
