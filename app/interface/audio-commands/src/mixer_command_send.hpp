#pragma once
// How the mixer command bodies queue what they send: one list through the
// retrying sender, whole or not at all (see retrying_command_sender.hpp).

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "korvanel/audio_engine/retrying_command_sender.hpp"

namespace korvanel::audio_commands {

inline std::expected<void, std::string> send_whole(audio_engine::AudioEngineState& state,
                                                   std::vector<audio_engine::MasterCommand> commands) {
    return audio_engine::RetryingCommandSender(state).send_list(std::move(commands));
}

inline std::expected<void, std::string> send_whole(audio_engine::AudioEngineState& state,
                                                   audio_engine::MasterCommand command) {
    std::vector<audio_engine::MasterCommand> list;
    list.push_back(std::move(command));
    return send_whole(state, std::move(list));
}

} // namespace korvanel::audio_commands
