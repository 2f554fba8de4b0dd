#pragma once
// One command call as the shell hands it to the command handler: the name,
// the payload (JSON text or raw bytes) and a reply that answers the caller
// exactly once, from any thread. A reply dropped without an answer rejects the
// call with "command {} ended without an answer", so a caller never waits
// forever. The handler runs on the thread that invokes; it may move the call
// to another thread and answer there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::shell {

class AppHandle;

struct JsonPayload {
    std::string text;
};
using BytesPayload = std::vector<std::uint8_t>;
using CommandPayload = std::variant<JsonPayload, BytesPayload>;

// The answer as a JSON value: the result when resolved, the error when
// rejected; or, for a command that answers raw bytes, the bytes (and no JSON).
struct CommandOutcome {
    bool resolved = false;
    std::string json;
    std::optional<BytesPayload> bytes;
};
using ReplySink = std::move_only_function<void(CommandOutcome)>;

class CommandReply {
public:
    CommandReply(std::string command, ReplySink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
    CommandReply(CommandReply&& other) noexcept
        : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}
    CommandReply& operator=(CommandReply&& other) noexcept;
    CommandReply(const CommandReply&) = delete;
    CommandReply& operator=(const CommandReply&) = delete;
    ~CommandReply();

    // Each answers once; later answers are ignored.
    void resolve(std::string json_value);
    void resolve_bytes(BytesPayload bytes);
    void reject(std::string json_value);
    // Rejects with `text` as a JSON string, unchanged.
    void reject_text(std::string_view text);

    [[nodiscard]] bool answered() const noexcept { return !sink_; }

private:
    void answer(CommandOutcome outcome);

    std::string command_;
    ReplySink sink_;
};

struct CommandCall {
    std::string name;
    CommandPayload payload;
    CommandReply reply;
};

// The one command handler of the application. `handle` answers whether it took
// the call; a call it took is answered through its reply, now or later. A call
// not taken is left untouched and the shell rejects it as unknown.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual bool handle(const AppHandle& app, CommandCall& call) = 0;
};

} // namespace korvanel::shell
