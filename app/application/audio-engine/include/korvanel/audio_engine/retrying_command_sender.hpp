#pragma once
// One command body's way to send several master commands without leaving
// half of them applied: a full ring is retried every millisecond for at most
// 100 ms with a freshly made command (a refused one is gone); when it stays
// full, or the body gives up for its own reason, what was already sent is
// taken back with the undo commands given, newest first. One command thread
// per sender; the pause is injectable for tests.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_engine {

using CommandMaker = std::move_only_function<MasterCommand()>;
using RetryPause = std::function<void(std::chrono::milliseconds)>;

class RetryingCommandSender {
public:
    static constexpr std::chrono::milliseconds kPause{1};
    static constexpr std::chrono::milliseconds kLimit{100};

    explicit RetryingCommandSender(AudioEngineState& state, RetryPause pause = sleeping_pause());

    // Sends `make()`; `undo` (may be empty) makes the command that reverts it.
    // A refusal other than a full ring, or a ring still full after the limit,
    // undoes everything sent before and answers the refusal's text.
    std::expected<void, std::string> send(CommandMaker make, CommandMaker undo = {});
    // Takes back every command sent so far, newest first; refusals are ignored.
    void undo_sent();

    [[nodiscard]] static RetryPause sleeping_pause();

private:
    std::expected<void, std::string> send_retrying(CommandMaker& make);

    AudioEngineState* state_;
    RetryPause pause_;
    std::vector<CommandMaker> undos_;
};

} // namespace korvanel::audio_engine
