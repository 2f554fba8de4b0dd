#include "korvanel/audio_engine/retrying_command_sender.hpp"

#include <thread>

namespace korvanel::audio_engine {

RetryingCommandSender::RetryingCommandSender(AudioEngineState& state, RetryPause pause)
    : state_(&state), pause_(std::move(pause)) {}

RetryPause RetryingCommandSender::sleeping_pause() {
    return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

std::expected<void, std::string> RetryingCommandSender::send_retrying(CommandMaker& make) {
    static const std::string full = daw::audio_api::AudioError::command_queue_full().display();
    for (std::chrono::milliseconds waited{0};; waited += kPause) {
        auto sent = state_->send(make());
        if (sent || sent.error() != full || waited >= kLimit) return sent;
        pause_(kPause);
    }
}

std::expected<void, std::string> RetryingCommandSender::send(CommandMaker make, CommandMaker undo) {
    auto sent = send_retrying(make);
    if (!sent) {
        undo_sent();
        return sent;
    }
    if (undo) undos_.push_back(std::move(undo));
    return {};
}

void RetryingCommandSender::undo_sent() {
    while (!undos_.empty()) {
        CommandMaker undo = std::move(undos_.back());
        undos_.pop_back();
        (void)send_retrying(undo);
    }
}

} // namespace korvanel::audio_engine
