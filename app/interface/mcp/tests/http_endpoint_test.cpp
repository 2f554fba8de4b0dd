// The bridge's HTTP endpoint over real sockets on 127.0.0.1, with the fake
// user interface answering "mcp:request": malformed, split and cut requests
// from raw sockets, the route, Host/Origin and token judged from the head,
// the body limits, refusals that reach the client whole, the waits for the
// user interface (and none when nothing listens), the connection cap against
// slow and held connections, and curl and Python's http.client as clients.

#include "bridge_app.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include "korvanel/ui/testing/held_sync_command.hpp"

#include "daw/testing/eventually.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace korvanel::mcp {
namespace {

using namespace testing;

// Exactly 40 bytes long. Several requests below write `Content-Length: 40` by hand for this text,
// so a change here means changing each of those numbers too.
constexpr std::string_view kPing = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";

// Gives the endpoint's own refusals their exact text: `error_body("busy")` is `{"error":"busy"}`.
// Failures that happen once a message has gone to the user interface have another shape, a
// JSON-RPC error object that carries the request's id.
std::string error_body(std::string_view code) { return R"({"error":")" + std::string(code) + R"("})"; }

// The names of this process's threads that belong to the bridge.
int bridge_threads() {
    // Counts by listing the process's tasks in /proc and reading each one's name, so it works on
    // Linux alone. Because it sees the whole process, a second bridge alive in the same test would
    // be counted as well.
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips "." and "..", which are not threads.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        // The system keeps 15 bytes of "korvanel-mcp-bridge" and "korvanel-mcp-connection".
        if (name == "korvanel-mcp-br" || name == "korvanel-mcp-co") ++count;
    }
    ::closedir(tasks);
    // Counts both kinds of thread together: one bridge thread with three connection threads gives
    // 4.
    return count;
}

// What the echoing user interface sends back for `request`.
std::string echoed(std::string_view request) {
    // The parse result is used unchecked, so `request` must be valid JSON. Running the text
    // through the same `echo` the fake user interface uses, then printing it compactly, keeps the
    // expectation independent of spacing in the request.
    auto parsed = json::parse(request);
    return json::to_compact_json(*echo(SeenRequest{"", *parsed, false}));
}

// One row of the table test. `body` and `echo_of` are alternatives: with `echo_of` set the
// expected body is computed from it, and with both empty the answer must have no body at all, as
// in the 202 rows.
struct RequestCase {
    const char* name;
    // Pieces sent in order; {P} is the port, {T} the token.
    std::vector<std::string> pieces;
    // Passed on to `exchange`; the rows that set it are those in which the client stops after
    // nothing, half a head or half a body.
    bool close_write;
    int status;
    std::string body; // exact; empty for an echo of `echo_of`
    // The default lets the rows for refusals leave this out.
    std::string echo_of = {};
};

std::string fill(std::string text, std::uint16_t port, const std::string& token) {
    // Searches from the start again after each replacement, which ends because the digits of a
    // port cannot contain `{P}`. The same loop for the token relies on the token not containing
    // `{T}`.
    for (std::size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, std::to_string(port));
    for (std::size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, token);
    return text;
}

// Stops before the blank line on purpose: each user adds its own length header, any further
// headers and the `\r\n` that ends the head.
const std::string kHead = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-korvanel-mcp-token: {T}\r\n";
// Must stay below `kHead`, since globals of one file are initialised in the order they are written
// and this one reads the other.
const std::string kPingRequest = kHead + "Content-Length: 40\r\n\r\n" + std::string(kPing);

// A head of `size` bytes, its blank line included, without a token.
std::string padded_head(std::size_t size) {
    // The fixed parts take 31 and 23 bytes, so `padded_head(16384)` holds 16330 letters of
    // padding. `size` must be at least 54, or the unsigned subtraction wraps round to a huge
    // count.
    const std::string start = "POST /mcp HTTP/1.1\r\nx-padding: ";
    const std::string end = "\r\nContent-Length: 0\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// Built anew by a function rather than kept as a global, with port and token still as
// placeholders; the test fills them in just before sending.
std::vector<RequestCase> request_cases() {
    // Twelve bytes, matching the rows that declare 12 in various spellings.
    const std::string twelve = R"({"id":"abc"})";
    // Takes the length from the body itself, for rows in which the length is not what is being
    // tested.
    const auto posted = [](std::string_view body) {
        return kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    };
    std::string long_header = "x-padding: ";
    // The rows also fix the order of judgement. A wrong path gives 404 and a wrong method 405 even
    // without a token, and an unsupported version gives 400 before the missing token is noticed.
    // The limits are tested on both sides: a head of 16384 bytes is still judged and one of 16385
    // is refused, and a declared body of 1048577 bytes is refused before any of it arrives.
    // 18446744073709551616 is 2 to the 64th, one more than 64 bits can hold.
    return {
        {"answered", {kPingRequest}, false, 200, "", std::string(kPing)},
        // What a Streamable HTTP client reads as "no event stream here".
        {"GET", {"GET /mcp HTTP/1.1\r\nx-korvanel-mcp-token: {T}\r\nContent-Length: 0\r\n\r\n"}, false, 405,
         error_body("method_not_allowed")},
        {"GET without length", {"GET /mcp HTTP/1.1\r\n\r\n"}, false, 405, error_body("method_not_allowed")},
        {"DELETE", {"DELETE /mcp HTTP/1.1\r\nx-korvanel-mcp-token: {T}\r\n\r\n"}, false, 405,
         error_body("method_not_allowed")},
        {"GET elsewhere", {"GET /other HTTP/1.1\r\n\r\n"}, false, 404, error_body("not_found")},
        {"trailing slash", {"POST /mcp/ HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"}, false, 404, error_body("not_found")},
        {"upper-case path", {"POST /MCP HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"}, false, 404, error_body("not_found")},
        {"query", {"POST /mcp?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"}, false, 404, error_body("not_found")},
        {"POST without length", {kHead + "\r\n"}, false, 400, error_body("missing_content_length")},
        {"header names in capitals",
         {"POST /mcp HTTP/1.1\r\nX-KORVANEL-MCP-TOKEN: {T}\r\nCONTENT-LENGTH: 40\r\n\r\n" + std::string(kPing)}, false,
         200, "", std::string(kPing)},
        {"no token", {"POST /mcp HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + std::string(kPing)}, false, 401,
         error_body("unauthorized")},
        {"wrong token", {"POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: {T}x\r\nContent-Length: 2\r\n\r\n{}"}, false, 401,
         error_body("unauthorized")},
        {"bearer in lower case", {"POST /mcp HTTP/1.1\r\nauthorization: bearer {T}\r\nContent-Length: 2\r\n\r\n{}"},
         false, 401, error_body("unauthorized")},
        {"Bearer", {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer {T}\r\nContent-Length: 40\r\n\r\n" + std::string(kPing)},
         false, 200, "", std::string(kPing)},
        {"wrong token header, right authorization",
         {"POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: nope\r\nAuthorization: Bearer {T}\r\nContent-Length: 40\r\n\r\n" +
          std::string(kPing)},
         false, 200, "", std::string(kPing)},
        {"body too large, refused before any body byte", {kHead + "Content-Length: 1048577\r\n\r\n"}, false, 400,
         error_body("body_too_large")},
        {"length with a plus", {kHead + "Content-Length: +12\r\n\r\n" + twelve}, false, 200, "", twelve},
        {"length 12a", {kHead + "Content-Length: 12a\r\n\r\n" + twelve}, false, 400, error_body("invalid_content_length")},
        {"length -1", {kHead + "Content-Length: -1\r\n\r\n"}, false, 400, error_body("invalid_content_length")},
        {"length beyond 64 bits", {kHead + "Content-Length: 18446744073709551616\r\n\r\n"}, false, 400,
         error_body("invalid_content_length")},
        {"length 0", {kHead + "Content-Length: 0\r\n\r\n"}, false, 400, error_body("invalid_json")},
        {"body cut to its length", {kHead + "Content-Length: 12\r\n\r\n" + twelve + "garbage"}, false, 200, "", twelve},
        {"not json", {kHead + "Content-Length: 5\r\n\r\n{nope"}, false, 400, error_body("invalid_json")},
        {"nested deeper than the parser allows",
         {kHead + "Content-Length: 2000\r\n\r\n" + std::string(1000, '[') + std::string(1000, ']')}, false, 400,
         error_body("invalid_json")},
        {"closed at once", {}, true, 400, error_body("empty")},
        {"closed after half a head", {"POST /mcp HTTP/1.1\r\nHost: 127"}, true, 400, error_body("truncated")},
        {"closed after half a body", {kHead + "Content-Length: 40\r\n\r\n{\"id\":1,"}, true, 400,
         error_body("truncated_body")},
        {"16385 bytes without a blank line", {"POST /mcp HTTP/1.1\r\n" + std::string(16385 - 20, 'a')}, false, 400,
         error_body("headers_too_large")},
        {"a head of exactly 16384 bytes, judged", {padded_head(16384)}, false, 401, error_body("unauthorized")},
        {"the same head one byte longer", {padded_head(16385)}, false, 400, error_body("headers_too_large")},
        {"HTTP/2", {"POST /mcp HTTP/2\r\nContent-Length: 0\r\n\r\n"}, false, 400, error_body("unsupported_http_version")},
        {"no version", {"POST /mcp\r\nContent-Length: 0\r\n\r\n"}, false, 400, error_body("missing_version")},
        {"no path", {"POST\r\nContent-Length: 0\r\n\r\n"}, false, 400, error_body("missing_path")},
        {"empty request line", {"\r\nContent-Length: 0\r\n\r\n"}, false, 400, error_body("missing_method")},
        {"header without colon", {kHead + "Content-Length 0\r\n\r\n"}, false, 400, error_body("invalid_header")},
        {"head not UTF-8", {kHead + "x-name: \xff\xfe\r\nContent-Length: 0\r\n\r\n"}, false, 400,
         error_body("invalid_headers")},
        {"foreign Host",
         {"POST /mcp HTTP/1.1\r\nHost: evil.example:{P}\r\nx-korvanel-mcp-token: {T}\r\nContent-Length: 2\r\n\r\n{}"},
         false, 403, error_body("forbidden")},
        {"foreign Origin", {kHead + "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}"}, false, 403,
         error_body("forbidden")},
        {"Host on another port",
         {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\nx-korvanel-mcp-token: {T}\r\nContent-Length: 2\r\n\r\n{}"}, false,
         403, error_body("forbidden")},
        {"localhost Host and Origin",
         {"POST /mcp HTTP/1.1\r\nHost: localhost:{P}\r\nOrigin: http://localhost:{P}\r\nx-korvanel-mcp-token: "
          "{T}\r\nContent-Length: 40\r\n\r\n" +
          std::string(kPing)},
         false, 200, "", std::string(kPing)},
        {"HTTP/1.0 without Host",
         {"POST /mcp HTTP/1.0\r\nx-korvanel-mcp-token: {T}\r\nContent-Length: 40\r\n\r\n" + std::string(kPing)}, false,
         200, "", std::string(kPing)},
        {"split everywhere, the blank line too",
         {"PO", "ST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-korvanel-", "mcp-token: {T}\r\nContent-Length: 40\r\n\r",
          "\n{\"id\":1,", "\"jsonrpc\":\"2.0\",\"method\":\"ping\"}"},
         false, 200, "", std::string(kPing)},
        {"empty header line skipped", {kHead + "Content-Length: 40\r\n\r\n" + std::string(kPing)}, false, 200, "",
         std::string(kPing)},
        {"notification answered at once without a body",
         {kHead + "Content-Length: 37\r\n\r\n" + R"({"jsonrpc":"2.0","method":"notified"})"}, false, 202, ""},
        // The client's answers to requests of the user interface wait for nothing either.
        {"a client's result answered at once", {posted(R"({"id":5,"jsonrpc":"2.0","result":{}})")}, false, 202, ""},
        {"a client's error answered at once",
         {posted(R"({"error":{"code":-1,"message":"no"},"id":"s1","jsonrpc":"2.0"})")}, false, 202, ""},
        {"batch forwarded and answered", {kHead + "Content-Length: 10\r\n\r\n[{\"id\":1}]"}, false, 200, "",
         "[{\"id\":1}]"},
    };
}

TEST(McpHttpEndpoint, RequestsAreJudgedAndAnsweredAsTheyArrive) {
    // One app serves every row, so a row that left the bridge in a bad state would show up in the
    // rows after it, and the messages of all rows are still there for the check at the end.
    BridgeApp app;
    const auto [port, token] = app.start();
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        for (const std::string& piece : c.pieces) pieces.push_back(fill(piece, port, token));
        // The pieces go out separately and in order, which is what makes the split rows
        // meaningful; joining them first would lose that.
        const HttpAnswer answer = exchange(port, pieces, c.close_write);
        EXPECT_EQ(answer.status, c.status) << answer.head << answer.body;
        // A row with both fields empty expects an empty string here, so a 202 with a body fails.
        const std::string expected = c.echo_of.empty() ? c.body : echoed(c.echo_of);
        EXPECT_EQ(answer.body, expected);
        // An answer with 202 has no JSON body, so the type and length headers are not demanded of
        // it. For the others the declared length is compared with the bytes that really came.
        if (c.status != 202) {
            EXPECT_NE(answer.head.find("Content-Type: application/json\r\nContent-Length: " +
                                       std::to_string(answer.body.size()) + "\r\nConnection: close\r\n"),
                      std::string::npos)
                << answer.head;
        }
        // Checks both directions: a 405 must name the allowed method, and no other status may.
        EXPECT_EQ(answer.head.find("\r\nAllow: POST\r\n") != std::string::npos, c.status == 405) << answer.head;
        // No row sends an `Expect` header, so the interim line must not appear unasked.
        EXPECT_EQ(answer.head.find("100 Continue"), std::string::npos);
    }
    // The client's answers answered at once still reached the user interface.
    for (const std::string_view id : {"5", R"("s1")"}) {
        // The 202 went out without waiting for the user interface, so the message may arrive there
        // after the client has its answer. Looking just once could fail by chance.
        EXPECT_TRUE(daw::testing::eventually([&] {
            return std::ranges::any_of(app.seen(), [&](const SeenRequest& seen) {
                // The batch row put an array into the list, so the type is checked before any
                // member is asked for. A message without `method` is a client's result or error;
                // the id tells these two apart from the rows whose requests carry an id alone.
                return seen.request.is_object() && !seen.request.contains("method") &&
                       json::to_compact_json(seen.request.value("id", json::Value())) == id;
            });
        })) << id;
    }
}

TEST(McpHttpEndpoint, ExpectContinueGetsTheInterimLineOnlyWhenAuthorised) {
    BridgeApp app;
    const auto [port, token] = app.start();
    struct Case {
        const char* name;
        // A whole header line, or empty to send no token.
        std::string token_line;
        std::string expect;
        // Whether the client is to be told to go on and send its body.
        bool interim;
        int status;
    };
    // The two spellings of the header name and its value check that both are compared without
    // regard to case.
    const Case cases[] = {
        {"authorised", token_header(token), "Expect: 100-Continue\r\n", true, 200},
        {"authorised, lower case", token_header(token), "expect: 100-continue\r\n", true, 200},
        {"unauthorised", "", "Expect: 100-continue\r\n", false, 401},
        {"wrong route", token_header(token), "Expect: 100-continue\r\n", false, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head = post(port, c.token_line, "", c.expect);
        // `post` was given an empty body and so wrote a length of 0. Replacing those 17 characters
        // makes the head promise the 40 bytes of `kPing`, which are then held back.
        head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 40");
        // The first `/mcp` in the text is the one in the request line, as the token header has a
        // hyphen and not a slash before `mcp`.
        if (c.status == 404) head.replace(head.find("/mcp"), 4, "/nope");
        // The head alone: an answer that needs the body waits for it.
        const int fd = connect_to(port);
        // Nothing follows the head yet, so whatever is read next was decided from the head alone.
        send_bytes(fd, head);
        // The short limit matters for the interim rows: the connection stays open there, waiting
        // for the body, and a read to the end would not finish.
        const std::string first = read_all(fd, 300ms);
        if (c.interim) {
            // Compared whole, so nothing of the final answer may come before the body has been
            // sent.
            EXPECT_EQ(first, "HTTP/1.1 100 Continue\r\n\r\n");
            send_bytes(fd, kPing);
        } else {
            // Judged before any body byte was sent.
            EXPECT_EQ(parse_answer(first).status, c.status) << first;
        }
        // For a refused row the answer has already been read above and this result goes unused;
        // for an interim row it holds the final answer.
        const std::string rest = read_all(fd, 5s);
        ::close(fd);
        if (c.interim) {
            EXPECT_EQ(parse_answer(rest).status, c.status) << rest;
        }
    }
}

// The whole request sent before the answer is read, as simple clients do:
// what the server got and will not read must not turn its answer into a reset.
Received send_whole_and_read(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    send_bytes(fd, request);
    // Closing a TCP socket that still has unread input makes the system send a reset, which can
    // destroy an answer the client has not read yet. `ended` tells an orderly end from that, so
    // callers check it as well as the bytes.
    Received received = read_to_end(fd);
    ::close(fd);
    return received;
}

TEST(McpHttpEndpoint, ARefusedRequestsRestIsReadAndDroppedSoTheClientGetsTheWholeAnswer) {
    BridgeApp app;
    const auto [port, token] = app.start();
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
    };
    // Each row leaves a large body unread at the moment of refusal, but for a different reason.
    // The first body is exactly at the limit, so its size is no ground for refusal and the missing
    // token decides; the second has a right token and twice the limit.
    const Case cases[] = {
        {"no token, a mebibyte of body", post(port, "", std::string(kMaxBodyBytes, 'x')), 401,
         error_body("unauthorized")},
        {"two mebibytes, refused after the head",
         post(port, token_header(token), std::string(2 * kMaxBodyBytes, 'x')), 400, error_body("body_too_large")},
        {"a body after a wrong route", "POST /nope HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'),
         404, error_body("not_found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Received received = send_whole_and_read(port, c.request);
        // Checked apart from the answer, as the bytes could be complete and the connection still
        // end in a reset.
        EXPECT_TRUE(received.ended) << "the connection was reset";
        const HttpAnswer answer = parse_answer(received.bytes);
        // Shortened to 200 characters to keep a failure message readable.
        EXPECT_EQ(answer.status, c.status) << received.bytes.substr(0, 200);
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST(McpHttpEndpoint, ABodyOfExactlyOneMebibyteIsForwarded) {
    // Moving a mebibyte through the event and the fake user interface takes a
    // while on a loaded machine.
    auto timings = fast_timings();
    // Both waits are raised together: the first covers receiving the large request, the second
    // covers the user interface's reply, and either could run out on a slow machine.
    timings.request_deadline = 10s;
    timings.reply_wait = 10s;
    // Answers with the length of the string it received instead of echoing it, which proves the
    // whole body arrived while keeping the answer a few digits long.
    BridgeApp app(timings, [](const SeenRequest& seen) {
        return std::optional<json::Value>(seen.request.get<std::string>().size());
    });
    const auto [port, token] = app.start();
    // The two quotes count towards the body, so the letters are two fewer than the limit: 1048574
    // letters and 2 quotes make 1048576 bytes. The expected answer is the count of letters,
    // 1048574.
    const std::string body = "\"" + std::string(kMaxBodyBytes - 2, 'a') + "\"";
    const HttpAnswer answer = exchange(port, {post(port, token_header(token), body)});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::to_string(kMaxBodyBytes - 2));
}

TEST(McpHttpEndpoint, SilenceGetsTheTimeOutAndASilentUserInterfaceTheRendererTimeOut) {
    // A responder that returns nothing stands for a user interface that receives a request and
    // does not reply.
    BridgeApp app(fast_timings(), [](const SeenRequest&) { return std::nullopt; });
    const auto [port, token] = app.start();
    // Sends no byte at all, while the next line sends part of a head; both run into the time-out
    // for reading a request.
    EXPECT_EQ(exchange(port, {}).body, error_body("timeout"));
    EXPECT_EQ(exchange(port, {"POST /mcp HTTP/1.1\r\n"}).status, 408);

    const HttpAnswer answer = exchange(port, {post(port, token_header(token), R"({"id":"abc","method":"x"})")});
    // A late user interface is not an HTTP failure: the status is 200 and the error travels in the
    // body with the caller's own id, so the client can match it to its request. A client too slow
    // in sending gets 408 instead.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              R"({"error":{"code":-32000,"data":{"code":"renderer_timeout"},"message":"renderer did not reply"},)"
              R"("id":"abc","jsonrpc":"2.0"})");
}

TEST(McpHttpEndpoint, WithNothingListeningForRequestsEveryMessageIsAnsweredNoUiAtOnce) {
    auto timings = fast_timings();
    timings.reply_wait = 20s; // an answer that waited for a user interface would time the test out
    // An empty responder leaves the app without a listener for requests, unlike the silent
    // responder of other tests, which listens but does not reply.
    BridgeApp app(timings, Responder{});
    const auto [port, token] = app.start();
    // A subscriber to other events does not count.
    const auto meters = app.handle().events().subscribe(16, std::vector<std::string>{"audio:"});
    // The notification matters here: with a listener it would get 202 at once, but with nobody to
    // receive it that would be untrue, so it too must get 503.
    for (const std::string_view message : {kPing, std::string_view(R"({"jsonrpc":"2.0","method":"notified"})")}) {
        SCOPED_TRACE(message);
        const auto begun = std::chrono::steady_clock::now();
        const HttpAnswer answer = exchange(port, {post(port, token_header(token), message)});
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.body, error_body("no_ui"));
        // Half of the 20 second reply wait, so a pass proves the answer did not come from that
        // wait running out.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    }
    // A refused message must leave no entry in the table of waiting requests, where it would
    // otherwise stay with nobody to answer it.
    EXPECT_EQ(app.bridge().pending()->size(), 0u);
}

TEST(McpHttpEndpoint, AFailedEmitAnswersRendererUnavailable) {
    // Uses the bridge's state directly instead of `BridgeApp`, because the test has to supply an
    // emit function that fails.
    McpBridgeState bridge(fast_timings());
    daw::testing::TemporaryFolder folder("korvanel-mcp-emit");
    // The function given first takes the place of emitting to the user interface. Its error text
    // is expected to turn up word for word as `message` in the answer.
    const auto started = bridge.start_inner(
        {[](std::string_view, std::string_view) -> std::expected<std::size_t, std::string> {
             return std::unexpected("no window to emit to");
         },
         {}},
        folder.path(), false);
    // The port and token below are read out of `started`, so the test must stop here if there is
    // no value.
    ASSERT_TRUE(started);
    // The id is an array, which JSON-RPC does not allow as an id; the expected answer returns it
    // unchanged, so the bridge copies the id and does not check its type.
    const HttpAnswer answer =
        exchange(started->port, {post(started->port, token_header(started->token), R"({"id":[1],"method":"x"})")});
    EXPECT_EQ(answer.body,
              R"({"error":{"code":-32000,"data":{"code":"renderer_unavailable"},"message":"no window to emit to"},)"
              R"("id":[1],"jsonrpc":"2.0"})");
    // The request was entered in the table before the emit failed or not at all; either way
    // nothing may remain.
    EXPECT_EQ(bridge.pending()->size(), 0u);
}

TEST(McpHttpEndpoint, StopDuringAWaitAnswersCancelledAtOnceAndLeavesNoThread) {
    BridgeApp app(fast_timings(), [](const SeenRequest&) { return std::nullopt; });
    const auto [port, token] = app.start();
    std::promise<HttpAnswer> waiting;
    // The request blocks its caller until it is answered, so it needs a thread of its own. The
    // captures copy port and token out of the structured binding, which gives the thread its own
    // values.
    std::jthread client([&, port = port, token = token] {
        waiting.set_value(exchange(port, {post(port, token_header(token), R"({"id":7})")}));
    });
    // Silent readers too: they end within a read time-out of the stop.
    std::vector<int> silent;
    // These connect and send nothing, which leaves the bridge with connections in their heads as
    // well as one waiting for the user interface when the stop comes.
    for (int i = 0; i < 5; ++i) silent.push_back(connect_to(port));
    while (app.seen().empty()) std::this_thread::sleep_for(1ms);
    // The loop above has already seen the request reach the user interface. Without it the stop
    // could come before the request was forwarded, and the expected "cancelled" would not be what
    // is tested.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(app.call("mcp_bridge_stop").json, "null");
    const auto stopped_after = std::chrono::steady_clock::now() - stopping;
    // Counted straight after the call returns, without polling, so the stop has to join its
    // threads itself and not leave them to end later.
    EXPECT_EQ(bridge_threads(), 0) << "every thread of the bridge is joined by the stop";
    EXPECT_LT(stopped_after, 2s);
    // The waiting client still gets a complete answer although the stop has already returned; a
    // bridge that merely closed the socket would fail here.
    const HttpAnswer answer = waiting.get_future().get();
    EXPECT_EQ(answer.body,
              R"({"error":{"code":-32000,"data":{"code":"cancelled"},"message":"mcp bridge shutting down"},)"
              R"("id":7,"jsonrpc":"2.0"})");
    for (const int fd : silent) {
        // A connection that sent nothing has no request to answer, so it gets no bytes.
        EXPECT_EQ(read_all(fd, 1s), "") << "closed without an answer";
        ::close(fd);
    }
}

TEST(McpHttpEndpoint, ConcurrentRequestsAnsweredInReverseOrderEachGetTheirOwn) {
    // The responder is called while this test's own thread reads `held`, so both sides take the
    // lock.
    std::mutex mutex;
    std::vector<SeenRequest> held;
    BridgeApp app(fast_timings(), [&](const SeenRequest& seen) -> std::optional<json::Value> {
        const std::scoped_lock lock(mutex);
        // Keeps the request and returns nothing, which leaves the test to answer later through
        // `app.reply`.
        held.push_back(seen);
        return std::nullopt;
    });
    const auto [port, token] = app.start();
    std::promise<HttpAnswer> first;
    std::promise<HttpAnswer> second;
    std::jthread a([&, port = port, token = token] {
        first.set_value(exchange(port, {post(port, token_header(token), R"({"id":"first"})")}));
    });
    std::jthread b([&, port = port, token = token] {
        second.set_value(exchange(port, {post(port, token_header(token), R"({"id":"second"})")}));
    });
    while (app.seen().size() < 2) std::this_thread::sleep_for(1ms);
    // Copied under the lock, so the replies below are sent without holding it.
    std::vector<SeenRequest> both;
    {
        const std::scoped_lock lock(mutex);
        both = held;
    }
    ASSERT_EQ(both.size(), 2u);
    // The later arrival is answered first. Either client may have arrived first, so each reply
    // carries the id from its own request; a crossed answer would then show in the bodies compared
    // below, whatever the order was.
    app.reply(both[1].request_id, {{"for", both[1].request["id"]}});
    app.reply(both[0].request_id, {{"for", both[0].request["id"]}});
    EXPECT_EQ(first.get_future().get().body, R"({"for":"first"})");
    EXPECT_EQ(second.get_future().get().body, R"({"for":"second"})");
}

// The user interface's reply only fills an entry of the bridge's table, so it
// is never queued behind a long synchronous command.
TEST(McpHttpEndpoint, ARoundTripDoesNotWaitForALongSynchronousCommand) {
    using ui::testing::HeldSyncCommand;
    auto timings = fast_timings();
    // Longer than the 5 seconds allowed below, so a slow round trip fails on time and is not
    // hidden by a renderer time-out.
    timings.reply_wait = 8s;
    BridgeApp app(timings, echo, HeldSyncCommand::routes());
    const auto [port, token] = app.start();

    // `std::launch::async` forces a thread of its own; a deferred call would not start until
    // `held.get()`, and the command would not be running during the request.
    auto held = std::async(std::launch::async, [&] { return app.call(std::string(HeldSyncCommand::name)); });
    // Proves the long command is under way before the clock starts, otherwise the round trip could
    // slip in ahead of it and show nothing.
    ASSERT_TRUE(HeldSyncCommand::instance().wait_until_running(10s));
    const auto begun = std::chrono::steady_clock::now();
    const HttpAnswer answer = exchange(port, {post(port, token_header(token), kPing)});
    const auto took = std::chrono::steady_clock::now() - begun;
    // Releasing also tells whether the command was still held. It has to come after the answer, to
    // make that meaningful, and before `held.get()`, which waits for the command to end.
    const bool still_running = HeldSyncCommand::instance().release();
    EXPECT_EQ(answer.body, echoed(kPing));
    EXPECT_TRUE(still_running) << "answered only once the long command had ended";
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(held.get().resolved);
}

TEST(McpHttpEndpoint, WritePermissionIsTheSettingAtForwardingTime) {
    BridgeApp app;
    const auto [port, token] = app.start();
    // One text is used for both requests, so a difference in what the user interface sees comes
    // from the setting alone.
    const std::string request = post(port, token_header(token), kPing);
    const int fd = connect_to(port);
    // Sends just the beginning, so the request is already in progress when the setting changes.
    send_bytes(fd, request.substr(0, 20));
    (void)app.value_of("mcp_set_settings", R"({"settings":{"enabled":true,"writePermission":true}})");
    // The rest arrives after write permission was switched on. A bridge that took the setting when
    // the connection was accepted could hand on the old value.
    send_bytes(fd, request.substr(20));
    EXPECT_EQ(parse_answer(read_all(fd)).status, 200);
    ::close(fd);
    (void)app.value_of("mcp_set_settings", R"({"settings":{"enabled":true,"writePermission":false}})");
    EXPECT_EQ(exchange(port, {request}).status, 200);
    const auto seen = app.seen();
    // Stops the test before the two entries are read by index.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].write_permission);
    // The second request is forwarded after the setting was switched off, which shows that the
    // value is looked up for each request and not kept from the first.
    EXPECT_FALSE(seen[1].write_permission);
}

// Clients that start together each open their event stream and send their
// request at the same moment: every request is served, and the event streams
// (refused at once) keep no request out.
TEST(McpHttpEndpoint, ABurstOfClientsEachOpeningAnEventStreamBesideItsRequestIsServed) {
    BridgeApp app;
    const auto [port, token] = app.start();
    const std::string stream = "GET /mcp HTTP/1.1\r\n" + token_header(token) + "Accept: text/event-stream\r\n\r\n";
    // A starting gate: each client counts down once both of its connections are open, and all spin
    // until it reaches zero, so the sends happen as nearly together as the test can arrange.
    std::atomic<int> waiting{static_cast<int>(kMaxHeldRequests)};
    // Sized before the threads start, and each thread writes its own element, so no lock is
    // needed.
    std::vector<std::pair<int, int>> statuses(kMaxHeldRequests);
    {
        // The enclosing block joins the clients when this vector is destroyed, so every status is
        // written before the loop below reads them.
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < kMaxHeldRequests; ++i) {
            clients.emplace_back([&, i, port = port, token = token] {
                // Both connections are opened before the gate, which puts twice `kMaxHeldRequests`
                // connections on the bridge at once.
                const int get = connect_to(port);
                const int request = connect_to(port);
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                // The event stream goes first, so its refusal is in the way of the request if
                // anything is.
                send_bytes(get, stream);
                send_bytes(request, post(port, token_header(token), kPing));
                statuses[i] = {parse_answer(read_all(request)).status, parse_answer(read_all(get)).status};
                ::close(get);
                ::close(request);
            });
        }
    }
    for (const auto& [request, get] : statuses) {
        EXPECT_EQ(request, 200);
        EXPECT_EQ(get, 405);
    }
}

// A request already waiting when the last listener for requests goes away is
// answered as one that finds nobody: at once, not at the end of its wait.
TEST(McpHttpEndpoint, ARequestWaitingWhenTheUserInterfaceLeavesIsAnsweredNoUiAtOnce) {
    auto timings = fast_timings();
    // Much longer than the 5 seconds allowed below, so a prompt answer can come only from the user
    // interface leaving.
    timings.reply_wait = 20s;
    BridgeApp app(timings, [](const SeenRequest&) { return std::nullopt; });
    const auto [port, token] = app.start();
    // Written by the client's thread without a lock; it is read after `client.join()`, which makes
    // that write visible here.
    std::optional<HttpAnswer> answer;
    std::jthread client([&, port = port, token = token] { answer = exchange(port, {post(port, token_header(token), kPing)}); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app.seen().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The request must be waiting before the user interface leaves, or this would repeat the test
    // in which nobody ever listened.
    ASSERT_EQ(app.seen().size(), 1u);
    const auto left = std::chrono::steady_clock::now();
    // Takes the listener away while the request is in the table; nothing else ends the wait.
    app.leave();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - left, 5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, error_body("no_ui"));
    // The entry has to go together with its answer.
    EXPECT_EQ(app.bridge().pending()->size(), 0u);
}

TEST(McpHttpEndpoint, PastTheCapOfHeldRequestsANewOneGetsBusyWholeAndTheBridgeRecovers) {
    auto timings = fast_timings();
    timings.reply_wait = 20s; // held until the test answers them
    BridgeApp app(timings, [](const SeenRequest&) { return std::nullopt; });
    const auto [port, token] = app.start();
    std::vector<std::jthread> held;
    std::atomic<int> held_answered{0};
    // Fills every place with a request that really reached the user interface, each from a thread
    // of its own because `exchange` blocks.
    for (std::size_t i = 0; i < kMaxHeldRequests; ++i) {
        held.emplace_back([&, port = port, token = token] {
            if (exchange(port, {post(port, token_header(token), kPing)}).status == 200) ++held_answered;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The deadline keeps a bridge that loses a request from hanging the test; the check after the
    // loop then reports the number that arrived.
    while (app.seen().size() < kMaxHeldRequests && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(app.seen().size(), kMaxHeldRequests);
    // Every place for a held request is taken, so a newcomer is refused, and
    // its whole request sent at once does not reset the answer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Trailing spaces are valid after a JSON value and 100000 of them stay under the body
        // limit, so the cap is the one reason left to refuse. They also leave a good deal unread
        // when the refusal is sent.
        const Received refused =
            send_whole_and_read(port, post(port, token_header(token), std::string(kPing) + std::string(100000, ' ')));
        EXPECT_TRUE(refused.ended) << "the connection was reset";
        EXPECT_EQ(parse_answer(refused.bytes).status, 503) << refused.bytes;
        EXPECT_EQ(parse_answer(refused.bytes).body, error_body("busy"));
    }
    // At most one thread for each connection, plus the bridge's own: refusing newcomers must not
    // pile up threads.
    EXPECT_LE(bridge_threads(), static_cast<int>(kMaxConnections) + 1);
    EXPECT_EQ(app.seen().size(), kMaxHeldRequests) << "a refused request reached the user interface";

    // All requests carried the id 1, so the reply is matched by the bridge's `request_id` and not
    // by the id in the message.
    for (const SeenRequest& seen : app.seen()) app.reply(seen.request_id, {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {}}});
    // Destroying the threads joins them, which makes the count checked next final.
    held.clear();
    EXPECT_EQ(held_answered.load(), static_cast<int>(kMaxHeldRequests));
    app.set_responder(echo);
    // Served only if the places taken by the held requests were given back after their replies.
    EXPECT_EQ(exchange(port, {post(port, token_header(token), kPing)}).status, 200);
}

TEST(McpHttpEndpoint, AtTheCapTheOldestConnectionStillInItsHeadMakesRoom) {
    auto timings = fast_timings();
    // Both limits are raised far beyond the length of the test, so a connection that ends did so
    // to make room and not through a time-out.
    timings.head_deadline = 20s; // silent connections stay until given up
    timings.request_deadline = 20s;
    BridgeApp app(timings);
    const auto [port, token] = app.start();
    std::vector<int> silent;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        silent.push_back(connect_to(port));
        // Accepted in this order, so the first is the oldest.
        std::this_thread::sleep_for(2ms);
    }
    // Waits until every silent connection is older than the grace period for heads, after which it
    // may be given up for a newcomer.
    std::this_thread::sleep_for(timings.head_grace * 2);
    EXPECT_EQ(exchange(port, {post(port, token_header(token), kPing)}).status, 200);
    // The first to connect is the one expected to have gone. It sent nothing, so it is closed
    // without any answer.
    const Received oldest = read_to_end(silent.front(), 5s);
    EXPECT_TRUE(oldest.ended);
    EXPECT_EQ(oldest.bytes, "") << "given up without an answer";
    for (const int fd : silent) ::close(fd);
}

// Clients that send a byte now and then and never finish their head, always
// as many as the cap, reconnecting when given up: every real request still
// gets through.
TEST(McpHttpEndpoint, SlowHeadsNeverKeepAuthorisedRequestsOut) {
    BridgeApp app;
    const auto [port, token] = app.start();
    // Shared by all the slow clients, which look at it both before connecting again and before
    // each byte, so they stop promptly.
    std::atomic<bool> running{true};
    std::atomic<int> slow_connections{0};
    std::vector<std::jthread> slow;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        slow.emplace_back([&, port = port] {
            while (running.load()) {
                const int fd = connect_to(port);
                ++slow_connections;
                // 10031 bytes at one every 20 ms would take over 200 seconds, and there is no
                // blank line at the end, so such a head does not become complete during the test.
                for (const char byte : std::string("POST /mcp HTTP/1.1\r\nx-padding: ") + std::string(10000, 'p')) {
                    // A send that fails means the bridge gave this connection up; the loop then
                    // closes it and opens another. `MSG_NOSIGNAL` makes that an ordinary error
                    // instead of a SIGPIPE, which would end the whole test process.
                    if (!running.load() || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(20ms);
                }
                ::close(fd);
            }
        });
    }
    while (slow_connections.load() < static_cast<int>(kMaxConnections)) std::this_thread::sleep_for(5ms);
    // Gives the bridge time to accept the connections, so that the real requests meet a full house
    // from the start.
    std::this_thread::sleep_for(100ms);
    int served = 0;
    std::vector<int> other_statuses;
    // The requests come one after another, each needing a place while the slow clients keep taking
    // them back.
    for (int i = 0; i < 100; ++i) {
        const int status = exchange(port, {post(port, token_header(token), kPing)}).status;
        if (status == 200) {
            ++served;
        } else {
            other_statuses.push_back(status);
        }
    }
    // The flag has to be cleared before the vector: destroying the threads waits for them, and
    // they loop for as long as it is set.
    running = false;
    slow.clear();
    EXPECT_EQ(served, 100) << ::testing::PrintToString(other_statuses);
    // Each slow client counts one connection at first, so a higher total means at least one of
    // them was cut off and came back.
    EXPECT_GT(slow_connections.load(), static_cast<int>(kMaxConnections)) << "the slow ones were given up too";
}

// The head's time counts from the connection, not from its last byte: a head
// that keeps trickling in is still given up when its time is over.
TEST(McpHttpEndpoint, AHeadStillTricklingInWhenItsTimeIsOverIsAnsweredTimeOut) {
    BridgeApp app;
    const auto [port, token] = app.start();
    const int fd = connect_to(port);
    // Tells the sending thread to stop once the answer is in.
    std::atomic<bool> answered{false};
    std::jthread trickle([&, fd] {
        // Far longer than the head's time, a byte well within every read's.
        for (const char byte : std::string("POST /mcp HTTP/1.1\r\nx-padding: ") + std::string(4000, 'p')) {
            // Adds up to 4031 bytes at 2 ms or more each, about 8 seconds, so the head is still
            // arriving when the 5 second read below is over. A time limit that restarted with each
            // byte would give no answer by then.
            if (answered.load() || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(2ms);
        }
    });
    // Reads on the same socket while the other thread is still sending, since the answer is
    // expected in the middle of the head.
    const Received received = read_to_end(fd, 5s);
    answered = true;
    // Joined before the descriptor is closed; otherwise the thread could send into another socket
    // that had been given the same number.
    trickle.join();
    ::close(fd);
    EXPECT_TRUE(received.ended) << "no answer while the head kept coming";
    EXPECT_EQ(parse_answer(received.bytes).status, 408) << received.bytes;
    EXPECT_EQ(parse_answer(received.bytes).body, error_body("timeout"));
}

TEST(McpHttpEndpoint, NoDiagnosticOfAWholeSessionShowsTheToken) {
    ::testing::internal::CaptureStderr();
    // Lives outside the block because it is compared after the app is gone.
    std::string token;
    {
        // Destroyed before the capture is read, so messages printed during shutdown are searched
        // too. The session includes a refused token made of the real one and an extra letter,
        // which would expose the real one if the refusal printed what it got.
        BridgeApp app;
        const auto started = app.start();
        token = started.second;
        (void)exchange(started.first, {post(started.first, token_header(token), kPing)});
        (void)exchange(started.first, {post(started.first, token_header(token + "x"), kPing)});
        (void)exchange(started.first, {"garbage\r\n\r\n"});
        (void)app.value_of("mcp_set_settings", R"({"settings":{"enabled":true,"writePermission":true}})");
        (void)app.call("mcp_bridge_stop");
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Makes sure the search below is for a full token, not for an empty or shortened text.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_EQ(printed.find(token), std::string::npos) << printed;
}

// ---------------------------------------------------------------------------
// Other clients.

std::string run_command(const std::string& command) {
    std::string out;
    // Runs the command through the shell and captures its standard output. The exit status is
    // dropped, so callers judge by the output alone.
    FILE* pipe = ::popen(command.c_str(), "r");
    // A command that could not be started looks the same as one that printed nothing, and fails
    // the callers' comparisons.
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

TEST(McpHttpEndpoint, CurlPostsWithEitherTokenFormAndSeesTheEndpointsCodes) {
    BridgeApp app;
    const auto [port, token] = app.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    struct Case {
        const char* name;
        std::string arguments;
        std::string expected; // "{status} {body}"
    };
    // The single quotes keep the shell from touching the double quotes in the JSON. The row with
    // the bare address makes curl send a GET; the others post because they carry data.
    const Case cases[] = {
        {"token header", "-H 'x-korvanel-mcp-token: " + token + "' --data-binary '" + std::string(kPing) + "' " + url,
         "200 " + echoed(kPing)},
        {"bearer", "-H 'Authorization: Bearer " + token + "' --data-binary '" + std::string(kPing) + "' " + url,
         "200 " + echoed(kPing)},
        {"no token", "--data-binary '{}' " + url, "401 " + error_body("unauthorized")},
        {"GET", url, "405 " + error_body("method_not_allowed")},
        {"expect continue", "-H 'Expect: 100-continue' -H 'x-korvanel-mcp-token: " + token + "' --data-binary '" +
                                std::string(kPing) + "' " + url,
         "200 " + echoed(kPing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `-w` makes curl print a newline and the status after the body. The backslash is doubled
        // so that curl, not the C++ compiler, turns `\n` into a newline.
        const std::string out =
            run_command("curl -s --max-time 10 -w '\\n%{http_code}' -H 'Content-Type: application/json' " + c.arguments);
        // The last newline is the one curl added, so a newline inside the body would do no harm.
        const std::size_t newline = out.rfind('\n');
        ASSERT_NE(newline, std::string::npos) << out;
        // Puts the status in front: `{"error":"unauthorized"}`, a newline and `401` become `401
        // {"error":"unauthorized"}`, the form used in the table.
        EXPECT_EQ(out.substr(newline + 1) + " " + out.substr(0, newline), c.expected);
    }
}

TEST(McpHttpEndpoint, PythonHttpClientPostsAndReadsTheAnswerHeaders) {
    BridgeApp app;
    const auto [port, token] = app.start();
    // Takes the port, token and body as arguments and prints one line with the status, three facts
    // about the headers and the body. The length is compared inside the script; its `len` counts
    // characters, which equals bytes here because the body is plain ASCII.
    const std::string script =
        "import http.client, json, sys\n"
        "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
        "c.request('POST', '/mcp', body=sys.argv[3].encode(), headers={'x-korvanel-mcp-token': sys.argv[2],"
        " 'Content-Type': 'application/json'})\n"
        "r = c.getresponse()\n"
        "body = r.read().decode()\n"
        "print(r.status, r.getheader('Content-Type'), r.getheader('Connection'), r.getheader('Content-Length') =="
        " str(len(body)), body)\n";
    const fs::path script_path = app.data_dir().parent_path() / "client.py";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before Python opens it.
    std::ofstream(script_path) << script;
    const std::string out = run_command("/usr/bin/python3 " + script_path.string() + " " + std::to_string(port) + " " +
                                        token + " '" + std::string(kPing) + "'");
    // `True` is the script's comparison of the declared length with the body it read, and the last
    // newline comes from `print`.
    EXPECT_EQ(out, "200 application/json close True " + echoed(kPing) + "\n");
}

// The product's own durations, once each.

TEST(McpHttpEndpointRealDurations, AHeadIsGivenASecondAndAWholeRequestFive) {
    // Default timings instead of `fast_timings()`, so these tests take real seconds and fail if
    // the defaults change.
    BridgeApp app(BridgeTimings{});
    const auto [port, token] = app.start();
    const std::string whole = post(port, token_header(token), kPing);
    struct Case {
        const char* name;
        std::string sent;
        std::chrono::seconds at_least;
        std::chrono::seconds below;
    };
    // The first row does not finish its head and so meets the head's limit. The second has its
    // whole head but lacks the last 20 of the body's 40 bytes, so the limit for the whole request
    // applies.
    const Case cases[] = {
        {"half a head", "POST /mcp HTTP/1.1\r\n", 1s, 3s},
        {"half a body", whole.substr(0, whole.size() - kPing.size() / 2), 5s, 7s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto begun = std::chrono::steady_clock::now();
        const HttpAnswer answer = exchange(port, {c.sent});
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(answer.status, 408);
        // The lower bound catches a client cut off too early, the upper one a limit that is
        // applied late; two seconds of slack allow for a busy machine.
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
    }
}

// A client on a busy machine opens its connections at once and writes its
// requests a few hundred milliseconds later: at the cap a newcomer is refused
// busy, and none of the connections it waits on is cut.
TEST(McpHttpEndpointRealDurations, RequestsWhoseHeadsComeAQuarterSecondLateAreNotGivenUp) {
    BridgeApp app(BridgeTimings{});
    const auto [port, token] = app.start();
    std::vector<int> late;
    // Takes every connection the bridge allows, without sending a byte on any of them.
    for (std::size_t i = 0; i < kMaxConnections; ++i) late.push_back(connect_to(port));
    // Late, but still inside the second a head is given. Unlike the test that waits out the grace
    // period and sees the oldest connection go, here none may be given up yet.
    std::this_thread::sleep_for(250ms);
    // With every place taken and no connection old enough to be cut, the newcomer is the one
    // turned away.
    const HttpAnswer newcomer = exchange(port, {post(port, token_header(token), kPing)});
    EXPECT_EQ(newcomer.status, 503);
    EXPECT_EQ(newcomer.body, error_body("busy"));
    // As many requests at a time as may be held at once.
    for (std::size_t first = 0; first < late.size(); first += kMaxHeldRequests) {
        // The minimum covers a last batch that is smaller. The time for a head runs from the
        // connection, so the earlier batches must be served quickly enough for the later ones to
        // send theirs in time.
        const auto batch = std::span(late).subspan(first, std::min(kMaxHeldRequests, late.size() - first));
        // The whole batch is sent before any answer is read, so its requests are in progress
        // together.
        for (const int fd : batch) send_bytes(fd, post(port, token_header(token), kPing));
        for (const int fd : batch) {
            // The answers come after a 250 ms silence on connections the newcomer could have
            // pushed out; an empty or reset one would mean it did.
            const Received answer = read_to_end(fd, 5s);
            EXPECT_TRUE(answer.ended);
            EXPECT_EQ(parse_answer(answer.bytes).status, 200) << "a waiting connection was cut: " << answer.bytes;
            ::close(fd);
        }
    }
}

TEST(McpHttpEndpointRealDurations, ASilentUserInterfaceIsGivenUpAfterFifteenSeconds) {
    BridgeApp app(BridgeTimings{}, [](const SeenRequest&) { return std::nullopt; });
    const auto [port, token] = app.start();
    const auto begun = std::chrono::steady_clock::now();
    const HttpAnswer answer = exchange(port, {post(port, token_header(token), kPing)});
    const auto took = std::chrono::steady_clock::now() - begun;
    // A silent user interface is reported inside a JSON-RPC answer, so the error code is looked up
    // in the parsed body.
    EXPECT_EQ(answer.json()["error"]["data"]["code"], "renderer_timeout");
    EXPECT_EQ(answer.json()["id"], 1);
    // Not earlier than the full wait, and within three seconds after it.
    EXPECT_GE(took, 15s);
    EXPECT_LT(took, 18s);
}

} // namespace
} // namespace korvanel::mcp
