#pragma once
// The lines of the control channel, one JSON object each, ended by "\n".
// Requests: {"id", "command", "payload"} or {"id", "command", "bytes": Base64}
// (neither: an empty object as payload), {"id"?, "subscribe": [prefixes]} and
// {"id", "listCommands": true}. Answers, written by `answer_line` in exactly
// this layout so a client may cut the value out without parsing it:
// `{"id":ID,"ok":VALUE}`, `{"id":ID,"error":VALUE}`, `{"id":ID,"okBytes":"B64"}`;
// events `{"event":NAME,"payload":VALUE}`, a gap `{"dropped":N}`. A request
// that cannot be read answers `{"id":ID-or-null,"error":TEXT}`. Pure; any thread.

#include "korvanel/shell/command_call.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvanel::control {

// A 128 MiB project plus its arguments.
inline constexpr std::size_t kMaxLineBytes = std::size_t{136} * 1024 * 1024;

struct CommandRequest {
    std::string id; // the request's id as JSON text, echoed in the answer
    std::string command;
    shell::CommandPayload payload;
};
struct SubscribeRequest {
    std::string id; // empty: no answer is wanted
    std::vector<std::string> prefixes; // the empty prefix matches every event
};
struct ListCommandsRequest {
    std::string id;
};
struct BadRequest {
    std::string id; // "null" when the line has none that could be read
    std::string why;
};
using ControlRequest = std::variant<CommandRequest, SubscribeRequest, ListCommandsRequest, BadRequest>;

[[nodiscard]] ControlRequest parse_request_line(std::string_view line);

[[nodiscard]] std::string answer_line(std::string_view id, const shell::CommandOutcome& outcome);
[[nodiscard]] std::string error_line(std::string_view id, std::string_view text);
[[nodiscard]] std::string event_line(std::string_view name, std::string_view payload_json);
[[nodiscard]] std::string dropped_line(std::uint64_t count);

// The answer to the request `id` (JSON text), cut apart as `answer_line`
// writes it; nothing when `line` is not that answer.
struct AnswerParts {
    enum class Kind { Ok, Error, OkBytes } kind;
    std::string_view value; // JSON text (for OkBytes the quoted Base64 string)
};
[[nodiscard]] std::optional<AnswerParts> split_answer_line(std::string_view line, std::string_view id);

} // namespace korvanel::control
