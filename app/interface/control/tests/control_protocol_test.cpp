// Reading request lines and writing answer lines of the control channel.

#include "korvanel/control/control_protocol.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace korvanel::control {
namespace {

// Feeds request lines to parse_request_line and checks which alternative of the ControlRequest
// variant comes back, then compares what the line writers produce with exact text. An id travels
// as JSON text from the request to the answer, so a string id keeps its quotes and an array id its
// brackets. The payload tests compare the text given to the command with the expected text and
// also with the parsed line, which ties the cutting of members to the parser's reading. The tests
// work in memory without a socket and share no state.
TEST(ControlProtocol, RequestLinesAreReadOrRefusedWithTheirId) {
    struct Case {
        std::string line;
        std::string id;
        std::string command_or_error; // the command, or the refusal text
        std::string payload;          // JSON text of a command's payload
    };
    // The truncated row expects the id "null" although an id stands before the break: a line that
    // is not JSON as a whole gives up no member. A missing payload is expected as "{}", an
    // explicit null as "null".
    const Case cases[] = {
        {R"({"id":7,"command":"file_metadata","payload":{"path":"/tmp"}})", "7", "file_metadata", R"({"path":"/tmp"})"},
        {R"({"id":"a","command":"x"})", "\"a\"", "x", "{}"},
        {R"({"command":"x","id":[1,2],"payload":null})", "[1,2]", "x", "null"},
        {R"({"id":1,"command":"x","payload":{},"bytes":"AA=="})", "1",
         "error: control request has both \"payload\" and \"bytes\"", ""},
        {R"({"id":1,"command":"x","bytes":"A"})", "1", "error: control request field \"bytes\": invalid length 1", ""},
        {R"({"id":1,"command":3})", "1", "error: control request field \"command\" is not a string", ""},
        {R"({"id":1})", "1", "error: control request has no \"command\"", ""},
        {R"({"command":"x"})", "null", "error: control request has no \"id\"", ""},
        {R"([1])", "null", "error: control request is not a JSON object", ""},
        {R"({"id":1,"command":)", "null", "error: control request is not JSON: ", ""},
        {R"({"id":1,"subscribe":"transport:"})", "1", "error: control request field \"subscribe\" is not an array", ""},
        // A subscription needs no id, so its refusal names none.
        {R"({"subscribe":5})", "null", "error: control request field \"subscribe\" is not an array", ""},
        {R"({"subscribe":null})", "null", "error: control request field \"subscribe\" is not an array", ""},
        {R"({"subscribe":{}})", "null", "error: control request field \"subscribe\" is not an array", ""},
        {R"({"subscribe":[5]})", "null", "error: control request field \"subscribe\" holds a value that is not a string",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ControlRequest request = parse_request_line(c.line);
        // The seven characters "error: " mark a row that must be refused and are cut off before
        // the comparison. Just the start of the reason is compared, so the not-JSON row can leave
        // out the parser's own words after the colon.
        if (c.command_or_error.starts_with("error: ")) {
            const auto* bad = std::get_if<BadRequest>(&request);
            ASSERT_NE(bad, nullptr);
            EXPECT_EQ(bad->id, c.id);
            EXPECT_TRUE(bad->why.starts_with(c.command_or_error.substr(7))) << bad->why;
            continue;
        }
        const auto* call = std::get_if<CommandRequest>(&request);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->id, c.id);
        EXPECT_EQ(call->command, c.command_or_error);
        EXPECT_EQ(std::get<shell::JsonPayload>(call->payload).text, c.payload);
    }
}

TEST(ControlProtocol, BytesSubscriptionsAndListingsAreTheirOwnRequests) {
    const auto bytes = parse_request_line(R"({"id":2,"command":"x","bytes":"AAEC/w=="})");
    ASSERT_TRUE(std::holds_alternative<CommandRequest>(bytes));
    EXPECT_EQ(std::get<shell::BytesPayload>(std::get<CommandRequest>(bytes).payload),
              (shell::BytesPayload{0, 1, 2, 255}));

    const auto subscribe = parse_request_line(R"({"subscribe":["transport:","menu:",""]})");
    ASSERT_TRUE(std::holds_alternative<SubscribeRequest>(subscribe));
    EXPECT_EQ(std::get<SubscribeRequest>(subscribe).id, "");
    EXPECT_EQ(std::get<SubscribeRequest>(subscribe).prefixes, (std::vector<std::string>{"transport:", "menu:", ""}));

    const auto listing = parse_request_line(R"({"id":3,"listCommands":true})");
    ASSERT_TRUE(std::holds_alternative<ListCommandsRequest>(listing));
    EXPECT_EQ(std::get<ListCommandsRequest>(listing).id, "3");
}

// A large payload is handed to the command as the text of the line, not parsed
// and written out again: the command reads the same value from it.
TEST(ControlProtocol, APayloadReachesTheCommandAsTheValueTheLineHolds) {
    struct Case {
        std::string line;
        std::string payload; // the text the command is given
    };
    // The request object itself is one level, so 127 arrays inside it make 128, the deepest line
    // that is taken. The refusal test below uses 128 arrays, which makes 129.
    const std::string deep = std::string(127, '[') + std::string(127, ']');
    // Several rows would mislead a cut made by counting brackets: closers and an escaped quote
    // inside a string, a byte order mark, a key spelled with an escape, a "payload" one level
    // down. For the two rows with a repeated key request_members gives nothing, so the expected
    // text is that of the parsed tree.
    const Case cases[] = {
        {R"({ "id" : 1 , "command" : "x" , "payload" : { "a" : [1, 2.50, "\u00e9 }]\"", {"b":null}] } })",
         R"({ "a" : [1, 2.50, "\u00e9 }]\"", {"b":null}] })"},
        {R"({"payload":12,"id":1,"command":"x"})", "12"},
        {R"({"id":1,"command":"x","payload":-0.5e1})", "-0.5e1"},
        {R"({"id":1,"command":"x","payload":"}"})", R"("}")"},
        {"\xEF\xBB\xBF{\"id\":1,\"command\":\"x\",\"payload\":[true]}", "[true]"},
        {R"({"id":1,"command":"x","pay\u006coad":{"k":[]}})", R"({"k":[]})"},
        {R"({"id":1,"command":"x","other":{"payload":1},"payload":{"p":"q"}})", R"({"p":"q"})"},
        {R"({"id":1,"command":"x","payload":)" + deep + "}", deep},
        // A key given twice keeps its last value, as the parsed line does.
        {R"({"id":1,"command":"x","payload":{"a":1,"a":2}})", R"({"a":2})"},
        {R"({"id":1,"command":"y","command":"x","payload":{}})", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ControlRequest request = parse_request_line(c.line);
        const auto* call = std::get_if<CommandRequest>(&request);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->id, "1");
        EXPECT_EQ(call->command, "x");
        const std::string& text = std::get<shell::JsonPayload>(call->payload).text;
        // Text is compared, not value: 2.50 written out again from a parsed number would be equal
        // in value but not in its characters, and the inner spaces would be gone.
        EXPECT_EQ(text, c.payload);
        EXPECT_EQ(daw::core::json::parse(text).value(), daw::core::json::parse(c.line).value()["payload"]);
    }
}

// Lines the parser refuses anywhere, payload included, answer what it says.
TEST(ControlProtocol, ALineTheParserRefusesAnswersItsReason) {
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    // The id is readable in these lines and the fault comes after it: a number too large for a
    // double, an unknown escape, a trailing comma, text after the object, an unfinished string, a
    // raw control character, one level too many.
    const std::string lines[] = {
        R"({"id":1,"command":"x","payload":{"a":1e400}})",
        R"({"id":1,"command":"x","payload":{"a":"\q"}})",
        R"({"id":1,"command":"x","payload":{"a":[1,]}})",
        R"({"id":1,"command":"x","payload":{"a":1}} x)",
        R"({"id":1,"command":"x","payload":{"a":"é)",
        "{\"id\":1,\"command\":\"x\",\"payload\":\"\x01\"}",
        R"({"id":1,"command":"x","payload":)" + too_deep + "}",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const ControlRequest request = parse_request_line(line);
        const auto* bad = std::get_if<BadRequest>(&request);
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->id, "null");
        // The reason must match what a parse of the whole line reports, so a quicker check in
        // front of the parser cannot bring in wording of its own.
        EXPECT_EQ(bad->why, "control request is not JSON: " + daw::core::json::parse(line).error().message);
    }
}

TEST(ControlProtocol, AnswerLinesAreOneLineAndCutBackApart) {
    // A newline ends an answer, so one inside the value has to go. JSON allows raw line breaks
    // just between tokens, so a space in its place leaves the value unchanged; "\r\n" becomes two
    // spaces, one for each character.
    EXPECT_EQ(answer_line("1", {true, "{\"a\":\n1}", std::nullopt}), "{\"id\":1,\"ok\":{\"a\": 1}}\n");
    EXPECT_EQ(answer_line("\"x\"", {false, "\"Command nope not found\"", std::nullopt}),
              "{\"id\":\"x\",\"error\":\"Command nope not found\"}\n");
    EXPECT_EQ(answer_line("1", {true, "", shell::BytesPayload{0, 1, 2, 255}}), "{\"id\":1,\"okBytes\":\"AAEC/w==\"}\n");
    EXPECT_EQ(error_line("null", "bad \"line\""), "{\"id\":null,\"error\":\"bad \\\"line\\\"\"}\n");
    EXPECT_EQ(event_line("transport:state", "{\"playing\":true}"),
              "{\"event\":\"transport:state\",\"payload\":{\"playing\":true}}\n");
    EXPECT_EQ(event_line("e", "[1,\r\n2]"), "{\"event\":\"e\",\"payload\":[1,  2]}\n");
    EXPECT_EQ(event_line("e", ""), "{\"event\":\"e\",\"payload\":null}\n");
    EXPECT_EQ(dropped_line(12), "{\"dropped\":12}\n");

    const std::string ok = answer_line("1", {true, "[1,2]", std::nullopt});
    // split_answer_line is given the line without its newline, hence the length less one.
    const auto parts = split_answer_line(std::string_view(ok).substr(0, ok.size() - 1), "1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->kind, AnswerParts::Kind::Ok);
    EXPECT_EQ(parts->value, "[1,2]");
    // The id "1" is a prefix of "11", so the comparison has to reach the end of the id and not
    // stop at its first character.
    EXPECT_FALSE(split_answer_line(R"({"id":11,"ok":1})", "1")) << "another request's answer";
    EXPECT_FALSE(split_answer_line(R"({"event":"a","payload":1})", "1"));
}

} // namespace
} // namespace korvanel::control
