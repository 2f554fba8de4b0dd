/*
 * Sends commands to the audio engine and waits out a full command queue instead of failing at
 * once. A command sent with an undo leaves that undo on a stack, and when a later send fails the
 * stack is run newest first to take back the earlier steps. A list goes through the same retry
 * loop as one batch, and send_whole does this with a sender made for one call. The pause is passed
 * in as a function, so the waiting can be replaced.
 */
#include "korvanel/audio_engine/retrying_command_sender.hpp"

#include <thread>

namespace korvanel::audio_engine {

RetryingCommandSender::RetryingCommandSender(AudioEngineState& state, RetryPause pause)
    : state_(&state), pause_(std::move(pause)) {}

RetryPause RetryingCommandSender::sleeping_pause() {
    return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

template <typename Attempt>
std::expected<void, std::string> RetryingCommandSender::retry_while_full(Attempt&& attempt) {
    static const std::string full = daw::audio_api::AudioError::command_queue_full().display();
    for (std::chrono::milliseconds waited{0};; waited += kPause) {
        auto sent = attempt();
        // A full queue is recognised by its error text, and any other error returns at once. The
        // time is the sum of the pauses, not a clock reading: if kLimit were four times kPause,
        // there would be five attempts.
        if (sent || sent.error() != full || waited >= kLimit) return sent;
        pause_(kPause);
    }
}

std::expected<void, std::string> RetryingCommandSender::send_retrying(CommandMaker& make) {
    // Each attempt makes a new command, so the maker must be fit to be called repeatedly.
    return retry_while_full([&] { return state_->send(make()); });
}

std::expected<void, std::string> RetryingCommandSender::send_list(std::vector<MasterCommand> commands) {
    if (commands.empty()) return {};
    auto sent = retry_while_full([&]() -> std::expected<void, std::string> {
        auto queued = state_->send_list(std::move(commands));
        if (queued) return {};
        // The refused list comes back with the error and is stored again, or the next attempt
        // would send a moved-from vector.
        commands = std::move(queued.error().commands);
        return std::unexpected(std::move(queued.error().error));
    });
    if (!sent) {
        // After the failure commands holds the refused list, whose plug-ins are destroyed here, so
        // the caller must be on the control thread.
        for (MasterCommand& command : commands) command.destroy_owned_plugins_on_control_thread();
        undo_sent();
    }
    return sent;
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
        // Popped before it is sent, so an undo is not repeated when its own send fails.
        undos_.pop_back();
        (void)send_retrying(undo);
    }
}

std::expected<void, std::string> send_whole(AudioEngineState& state, std::vector<MasterCommand> commands,
                                            RetryPause pause) {
    return RetryingCommandSender(state, std::move(pause)).send_list(std::move(commands));
}

std::expected<void, std::string> send_whole(AudioEngineState& state, MasterCommand command, RetryPause pause) {
    std::vector<MasterCommand> list;
    list.push_back(std::move(command));
    return send_whole(state, std::move(list), std::move(pause));
}

} // namespace korvanel::audio_engine
