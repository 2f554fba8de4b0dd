/*
 * Makes sure a command's caller gets one answer and no more. The four answering methods all end in
 * `answer`, which uses up the sink, and a reply destroyed or overwritten while it still has a sink
 * rejects the command.
 */
#include "korvanel/shell/command_call.hpp"

#include "daw/core/json_write.hpp"

#include <utility>

namespace korvanel::shell {

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
    if (this != &other) {
        // The old command is answered before its name is replaced, because the text needs it.
        if (sink_) reject_text("command " + command_ + " ended without an answer");
        command_ = std::move(other.command_);
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

CommandReply::~CommandReply() {
    if (sink_) reject_text("command " + command_ + " ended without an answer");
}

void CommandReply::resolve(std::string json_value) { answer(CommandOutcome{true, std::move(json_value), std::nullopt}); }

void CommandReply::resolve_bytes(BytesPayload bytes) { answer(CommandOutcome{true, {}, std::move(bytes)}); }

void CommandReply::reject(std::string json_value) { answer(CommandOutcome{false, std::move(json_value), std::nullopt}); }

void CommandReply::reject_text(std::string_view text) {
    std::string json;
    daw::core::json::append_json_string(json, text);
    answer(CommandOutcome{false, std::move(json), std::nullopt});
}

void CommandReply::answer(CommandOutcome outcome) {
    if (!sink_) return;
    // Emptied before the call, so an answer given from inside the sink finds nothing to call.
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(outcome));
}

} // namespace korvanel::shell
