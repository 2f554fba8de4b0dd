#pragma once
// One command body's way to send several master commands without leaving
// half of them applied: a full ring is retried every millisecond for at most
// 100 ms, a single command freshly made for every try (a refused one is gone),
// a list of commands queued whole or not at all and tried again as it is
// (what it carries, such as a built source, stays alive and is never built
// twice); when the ring stays full, or the body gives up for its own reason,
// what was already sent is taken back with the undo commands given, newest
// first. One command thread per sender; the pause is injectable for tests.
// `send_whole` is the common case: one list (or one command) and nothing to undo.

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
    // Sends the commands as one list; an empty one succeeds at once, engine
    // or not. Refused for good, the list's plug-ins
    // are destroyed here before it is dropped, everything sent before is
    // undone and the refusal's text is the answer.
    std::expected<void, std::string> send_list(std::vector<MasterCommand> commands);
    // Takes back every command sent so far, newest first; refusals are ignored.
    void undo_sent();

    [[nodiscard]] static RetryPause sleeping_pause();

private:
    // Runs `attempt` until it succeeds, fails otherwise than with a full ring, or the limit passes.
    template <typename Attempt>
    std::expected<void, std::string> retry_while_full(Attempt&& attempt);
    std::expected<void, std::string> send_retrying(CommandMaker& make);

    AudioEngineState* state_;
    RetryPause pause_;
    std::vector<CommandMaker> undos_;
};

// Queues `commands` whole or not at all, retried while the ring is full; a
// list refused for good has its plug-ins destroyed here and answers why.
std::expected<void, std::string> send_whole(AudioEngineState& state, std::vector<MasterCommand> commands,
                                            RetryPause pause = RetryingCommandSender::sleeping_pause());
std::expected<void, std::string> send_whole(AudioEngineState& state, MasterCommand command,
                                            RetryPause pause = RetryingCommandSender::sleeping_pause());

} // namespace korvanel::audio_engine
