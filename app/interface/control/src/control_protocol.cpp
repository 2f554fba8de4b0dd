/*
 * Translates between the lines of the control protocol and the program's request and outcome
 * types. parse_request_line takes a line apart, by its members where request_members can and by a
 * full parse otherwise, and both ways end in read_request, which picks the kind of request. Ids
 * travel as JSON text, so the functions that build answers paste them in as they stand. Each built
 * line ends in its one newline; split_answer_line is the client's way back and expects that
 * newline already removed.
 */
#include "korvanel/control/control_protocol.hpp"

#include "request_members.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace korvanel::control {
namespace {

namespace json = daw::core::json;

// Valid JSON text holds line breaks only as white space between tokens.
void append_single_line(std::string& line, std::string_view text) {
    // Remembers where the new text begins, so that the replacement leaves the earlier part of the
    // line alone.
    const std::size_t start = line.size();
    line.append(text);
    if (std::memchr(text.data(), '\n', text.size()) == nullptr && std::memchr(text.data(), '\r', text.size()) == nullptr) {
        return;
    }
    // A break inside a JSON string has to be escaped, so the ones found here separate tokens and a
    // space does the same work.
    std::replace_if(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(),
                    [](char c) { return c == '\n' || c == '\r'; }, ' ');
}

// `raw_payload`: the payload's text as the line holds it; else it is written
// from the parsed tree.
ControlRequest read_command(std::string id, const json::Value& object, std::optional<std::string_view> raw_payload) {
    // Dereferenced unchecked: read_request has made sure that "command" is there.
    const auto command = object.find("command");
    if (!command->is_string()) return BadRequest{std::move(id), "control request field \"command\" is not a string"};
    const auto payload = object.find("payload");
    const auto bytes = object.find("bytes");
    // Either member would become the command's payload, so a request with both is refused rather
    // than one being preferred.
    if (payload != object.end() && bytes != object.end()) {
        return BadRequest{std::move(id), "control request has both \"payload\" and \"bytes\""};
    }
    if (bytes != object.end()) {
        if (!bytes->is_string()) return BadRequest{std::move(id), "control request field \"bytes\" is not a string"};
        auto decoded = daw::core::base64_decode(bytes->get_ref<const std::string&>());
        if (!decoded) return BadRequest{std::move(id), "control request field \"bytes\": " + decoded.error()};
        return CommandRequest{std::move(id), command->get<std::string>(), shell::CommandPayload(std::move(*decoded))};
    }
    // Built in place: g++ 12 warns, falsely, that destroying a moved-from
    // request frees a buffer it never allocated.
    std::string payload_text = payload == object.end() ? std::string("{}")
                               : raw_payload                ? std::string(*raw_payload)
                                                            : payload->dump();
    // Without a payload the command gets "{}", so its text is an object even when the client sent
    // nothing.
    return ControlRequest(std::in_place_type<CommandRequest>, std::move(id), command->get<std::string>(),
                          shell::JsonPayload{std::move(payload_text)});
}

ControlRequest read_subscribe(std::string id, const json::Value& prefixes) {
    // A subscription may come without an id; its refusal then answers null.
    const auto refuse = [&id](std::string why) { return BadRequest{id.empty() ? "null" : id, std::move(why)}; };
    if (!prefixes.is_array()) return refuse("control request field \"subscribe\" is not an array");
    std::vector<std::string> names;
    // One value that is not a string refuses the whole subscription; no shortened list of names is
    // taken.
    for (const auto& prefix : prefixes) {
        if (!prefix.is_string()) return refuse("control request field \"subscribe\" holds a value that is not a string");
        names.push_back(prefix.get<std::string>());
    }
    return SubscribeRequest{std::move(id), std::move(names)};
}

// The order of the checks decides when members compete: "subscribe" wins over "listCommands", and
// that over "command". The id is kept as dumped JSON, so the string a becomes "a" with its quotes
// and 7 stays 7. Dumped JSON has at least one character, so an empty id_text means that the member
// is absent; an explicit null counts as an id.
ControlRequest read_request(const json::Value& object, std::optional<std::string_view> raw_payload) {
    const auto id = object.find("id");
    std::string id_text = id == object.end() ? std::string() : id->dump();
    if (const auto prefixes = object.find("subscribe"); prefixes != object.end()) {
        return read_subscribe(std::move(id_text), *prefixes);
    }
    if (id_text.empty()) return BadRequest{"null", "control request has no \"id\""};
    // The presence of the member is enough; its value is not looked at.
    if (object.contains("listCommands")) return ListCommandsRequest{std::move(id_text)};
    if (!object.contains("command")) return BadRequest{std::move(id_text), "control request has no \"command\""};
    return read_command(std::move(id_text), object, raw_payload);
}

} // namespace

ControlRequest parse_request_line(std::string_view line) {
    // A payload as large as a project is handed on as its bytes: only the
    // members a request is read from are parsed. The payload stands in the
    // tree as null.
    if (auto members = request_members(line)) {
        constexpr std::string_view read_members[] = {"id", "command", "bytes", "subscribe", "listCommands"};
        json::Value object = json::Value::object();
        std::optional<std::string_view> raw_payload;
        for (const RequestMember& member : *members) {
            if (member.key == "payload") {
                raw_payload = member.value;
                // The null keeps "payload" findable, which read_command needs to notice a clash
                // with "bytes" and to know that raw_payload is to be used.
                object[member.key] = nullptr;
            } else if (std::ranges::find(read_members, member.key) != std::end(read_members)) {
                object[member.key] = json::parse(member.value).value(); // its line parsed
            }
        }
        return read_request(object, raw_payload);
    }
    // The full parse supplies the error message for a broken line. If the line does parse, the
    // request is read from the whole tree and its payload is dumped back to text.
    auto parsed = json::parse(line);
    if (!parsed) return BadRequest{"null", "control request is not JSON: " + parsed.error().message};
    if (!parsed->is_object()) return BadRequest{"null", "control request is not a JSON object"};
    return read_request(*parsed, std::nullopt);
}

// The id must already be JSON text, and so must outcome.json, which is not escaped. Id 1 with the
// resolved JSON [2] gives {"id":1,"ok":[2]}. When the outcome has bytes they are sent as okBytes
// and resolved is not consulted.
std::string answer_line(std::string_view id, const shell::CommandOutcome& outcome) {
    std::string line;
    line.reserve(id.size() + outcome.json.size() + 16);
    line += "{\"id\":";
    line += id;
    if (outcome.bytes) {
        line += ",\"okBytes\":\"";
        // The Base64 alphabet has no quote, backslash or line break, so the text needs no escaping
        // between the quotes.
        line += daw::core::base64_encode(std::span<const std::uint8_t>(*outcome.bytes));
        line += '"';
    } else {
        line += outcome.resolved ? ",\"ok\":" : ",\"error\":";
        append_single_line(line, outcome.json.empty() ? std::string_view("null") : std::string_view(outcome.json));
    }
    line += "}\n";
    return line;
}

// Unlike answer_line, this takes plain text and writes it as a JSON string. The id is still pasted
// in as JSON, which is why callers without one pass "null".
std::string error_line(std::string_view id, std::string_view text) {
    std::string line = "{\"id\":";
    line += id;
    line += ",\"error\":";
    json::append_json_string(line, text);
    line += "}\n";
    return line;
}

// The name is escaped but the payload must be JSON already. An empty payload is written as null,
// since nothing after the colon would break the line's JSON.
std::string event_line(std::string_view name, std::string_view payload_json) {
    std::string line = "{\"event\":";
    json::append_json_string(line, name);
    line += ",\"payload\":";
    append_single_line(line, payload_json.empty() ? std::string_view("null") : payload_json);
    line += "}\n";
    return line;
}

std::string dropped_line(std::uint64_t count) { return "{\"dropped\":" + std::to_string(count) + "}\n"; }

// Matches the exact spelling answer_line writes, without extra white space or reordered members.
// For {"id":1,"ok":[2]} and id 1, the head ends after the quote that opens ok, and the value is
// [2]. The value is a view into line, so the line must outlive the result.
std::optional<AnswerParts> split_answer_line(std::string_view line, std::string_view id) {
    const std::string head = "{\"id\":" + std::string(id) + ",\"";
    if (!line.starts_with(head) || !line.ends_with('}')) return std::nullopt;
    // The head ends in a quote and the line in a brace, so the line is at least one byte longer
    // than the head and the length cannot wrap around.
    const std::string_view rest = line.substr(head.size(), line.size() - head.size() - 1);
    constexpr std::pair<std::string_view, AnswerParts::Kind> kinds[] = {
        {"ok\":", AnswerParts::Kind::Ok},
        {"error\":", AnswerParts::Kind::Error},
        {"okBytes\":", AnswerParts::Kind::OkBytes},
    };
    // The keys include their closing quote, so "ok" cannot match the start of "okBytes" and the
    // order of the table does not matter.
    for (const auto& [key, kind] : kinds) {
        if (rest.starts_with(key)) return AnswerParts{kind, rest.substr(key.size())};
    }
    return std::nullopt;
}

} // namespace korvanel::control
