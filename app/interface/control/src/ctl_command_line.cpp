/*
 * Runs the command line of korvanel-ctl: it sends one request over the control socket and prints
 * what comes back. run_ctl checks the options, the verb and the payload before it connects, so a
 * usage mistake reaches no server. call, events and commands each build a request and pass it to
 * exchange, which waits for the answer with the matching id. Results go to standard output and
 * complaints to standard error, and the returned number tells the outcomes apart.
 */
#include "korvanel/control/ctl_command_line.hpp"

#include "korvanel/control/control_client.hpp"
#include "korvanel/control/control_protocol.hpp"
#include "korvanel/control/control_socket_file.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvanel::control {
namespace {

namespace json = daw::core::json;

constexpr std::string_view kUsage =
    "usage: korvanel-ctl [--socket PATH] call NAME [JSON | @FILE]\n"
    "       korvanel-ctl [--socket PATH] events [PREFIX ...]\n"
    "       korvanel-ctl [--socket PATH] commands\n";
// The one request a run sends is answered under this id.
constexpr std::string_view kId = "1";

// Writes by length, so zero bytes in a binary answer get through. The flush lets a reader on a
// pipe see an event line when it arrives.
void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Hands the code back so that a caller can report and return in one statement. The precision in
// the format is needed because a string_view need not end in a zero byte.
int complain(int code, std::string_view text) {
    std::fprintf(stderr, "korvanel-ctl: %.*s\n", static_cast<int>(text.size()), text.data());
    return code;
}

int usage(std::string_view why) {
    std::fprintf(stderr, "korvanel-ctl: %.*s\n%.*s", static_cast<int>(why.size()), why.data(),
                 static_cast<int>(kUsage.size()), kUsage.data());
    return kCtlUsage;
}

// getenv needs a terminated name, hence the copy. An unset variable gives nothing, while one set
// to nothing gives an empty string.
std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The arguments of a call as one line of JSON text.
std::expected<std::string, std::string> call_payload(std::optional<std::string_view> argument) {
    if (!argument) return std::string("{}");
    std::string text(*argument);
    // JSON text cannot begin with @, so the mark for a file name takes no valid argument away.
    if (argument->starts_with('@')) {
        std::ifstream file(std::string(argument->substr(1)), std::ios::binary);
        if (!file) return std::unexpected("cannot read " + std::string(argument->substr(1)));
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Checked before the breaks are replaced: a raw break inside a string is invalid and is
    // refused here, whereas replacing it first would quietly turn it into a space.
    if (auto parsed = json::parse(text); !parsed) return std::unexpected("the arguments are not JSON: " + parsed.error().message);
    // The request has to be one line, so an argument file spread over several lines is joined.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' '; // white space between tokens in valid JSON
    }
    return text;
}

// Sends `request` and waits for its answer, skipping any other line. A
// failed send still reads what the server wrote before it closed: its
// refusal of an overlong line is the reason to show.
std::expected<AnswerParts, int> exchange(ControlClient& client, const std::string& request, std::string& line) {
    // The returned value is a view into line, which is why the caller supplies the string and must
    // keep it unchanged while it uses the answer. On failure the message has been printed already,
    // and the caller just returns the code.
    const bool sent = client.send_line(request);
    while (auto next = client.read_line()) {
        line = std::move(*next);
        if (auto parts = split_answer_line(line, kId)) return *parts;
        // An answer without an id: the server refused the connection or the line.
        if (line.starts_with("{\"id\":null,\"error\":")) {
            auto why = split_answer_line(line, "null");
            auto text = json::parse(why->value);
            // A reason that is a JSON string is shown without its quotes and escapes; otherwise
            // the whole line is shown.
            return std::unexpected(complain(kCtlNoConnection, text && text->is_string() ? text->get<std::string>() : line));
        }
    }
    return std::unexpected(complain(kCtlNoConnection, sent ? "the connection ended before the answer" : "the connection ended"));
}

// The name is escaped here, but the payload goes in as it stands and must be one line of JSON, as
// call_payload returns it. For the name x and no argument the request is
// {"id":1,"command":"x","payload":{}}.
int call(ControlClient& client, std::string_view name, const std::string& payload) {
    std::string request = "{\"id\":" + std::string(kId) + ",\"command\":";
    json::append_json_string(request, name);
    request += ",\"payload\":" + payload + "}";
    std::string line;
    auto answer = exchange(client, request, line);
    if (!answer) return answer.error();
    switch (answer->kind) {
    case AnswerParts::Kind::Ok:
        write_out(std::string(answer->value) + "\n");
        return 0;
    case AnswerParts::Kind::OkBytes: {
        // The value still has its JSON quotes; parsing takes them off before the Base64 is
        // decoded.
        auto text = json::parse(answer->value);
        auto bytes = daw::core::base64_decode_to_string(text && text->is_string() ? text->get<std::string>() : "");
        if (!bytes) return complain(kCtlNoConnection, "the answer's bytes are not Base64: " + bytes.error());
        // No newline is added, unlike for a JSON answer, so output sent to a file holds exactly
        // the bytes.
        write_out(*bytes);
        return 0;
    }
    case AnswerParts::Kind::Error: {
        auto text = json::parse(answer->value);
        // An error given as a string is shown as plain text, and another JSON value as it was
        // received.
        std::string shown = text && text->is_string() ? text->get<std::string>() : std::string(answer->value);
        std::fprintf(stderr, "%s\n", shown.c_str());
        return kCtlRejected;
    }
    }
    return kCtlRejected;
}

int events(ControlClient& client, std::span<const std::string_view> prefixes) {
    std::string request = "{\"id\":" + std::string(kId) + ",\"subscribe\":[";
    if (prefixes.empty()) request += "\"\"";
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        if (i > 0) request += ',';
        json::append_json_string(request, prefixes[i]);
    }
    request += "]}";
    std::string line;
    auto answer = exchange(client, request, line);
    if (!answer) return answer.error();
    // On standard error, so standard output holds only the event lines.
    std::fprintf(stderr, "korvanel-ctl: subscribed\n");
    while (auto next = client.read_line()) write_out(*next + "\n");
    // The loop above ends when read_line returns nothing, so a closed connection is the ordinary
    // end of this verb and gives 0.
    return 0;
}

int commands(ControlClient& client) {
    std::string line;
    auto answer = exchange(client, "{\"id\":" + std::string(kId) + ",\"listCommands\":true}", line);
    if (!answer) return answer.error();
    auto list = json::parse(answer->value);
    // An error answer lands here too, and the whole line is shown because it holds the reason.
    if (answer->kind != AnswerParts::Kind::Ok || !list || !list->is_array()) {
        return complain(kCtlRejected, "unexpected answer: " + line);
    }
    std::string out;
    for (const auto& command : *list) {
        // Gives one line for each command, its name and kind with a space between; a missing
        // member is left blank.
        out += command.value("name", std::string()) + " " + command.value("kind", std::string()) + "\n";
    }
    write_out(out);
    return 0;
}

} // namespace

int run_ctl(std::span<const std::string_view> arguments) {
    std::optional<std::filesystem::path> socket_path;
    std::size_t next = 0;
    // Options count only in front of the verb. In "events --x" the last word stays in rest and is
    // sent as a prefix.
    while (next < arguments.size() && arguments[next].starts_with("--")) {
        const std::string_view option = arguments[next];
        // With no path after it, --socket falls through to the last branch and is reported as
        // unknown.
        if (option == "--socket" && next + 1 < arguments.size()) {
            socket_path = std::filesystem::path(arguments[next + 1]);
            next += 2;
        } else if (option.starts_with("--socket=")) {
            // "--socket=" is 9 characters long, so --socket=/a gives /a.
            socket_path = std::filesystem::path(option.substr(9));
            ++next;
        } else if (option == "--help") {
            write_out(kUsage);
            return 0;
        } else {
            return usage("unknown option " + std::string(option));
        }
    }
    if (next == arguments.size()) return usage("no command given");
    const std::string_view verb = arguments[next++];
    const auto rest = arguments.subspan(next);
    // rest starts with the command's name, so one entry means no argument and two mean one.
    if (verb == "call" && (rest.empty() || rest.size() > 2)) return usage("call takes a command name and at most one argument");
    if (verb == "commands" && !rest.empty()) return usage("commands takes no argument");
    if (verb != "call" && verb != "events" && verb != "commands") return usage("unknown command " + std::string(verb));
    std::string payload;
    if (verb == "call") {
        auto read = call_payload(rest.size() == 2 ? std::optional(rest[1]) : std::nullopt);
        if (!read) return usage(read.error());
        payload = std::move(*read);
    }

    // The environment and the data folder are consulted just when no --socket was given.
    if (!socket_path) {
        auto found = default_socket_path(environment_variable, shell::AppFolders::from_process().data);
        if (!found) return complain(kCtlNoConnection, found.error());
        socket_path = std::move(*found);
    }
    auto client = ControlClient::connect(*socket_path);
    if (!client) return complain(kCtlNoConnection, client.error());
    if (verb == "call") return call(*client, rest[0], payload);
    if (verb == "events") return events(*client, rest);
    // The verb was checked above, so "commands" is the one left.
    return commands(*client);
}

} // namespace korvanel::control
