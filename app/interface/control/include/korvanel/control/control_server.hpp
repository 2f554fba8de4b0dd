#pragma once
// The control channel's listener: a Unix-domain stream socket (claimed as
// control_socket_file.hpp says) whose clients call commands and hear events
// exactly as the user interface does. Each connection is first checked with
// SO_PEERCRED: a peer of another user is closed unanswered. At most
// `max_clients` are served at once; one more gets one error line and is
// closed. Requests (control_protocol.hpp) go to `AppHandle::invoke`, so every
// call takes the dispatcher's path; answers are written in the order they
// come. A subscription streams the events whose names start with one of its
// prefixes through a queue of `event_queue_capacity` lines: when the client
// reads too slowly the oldest are dropped and the next line says how many.
// Answers are never dropped; while `answer_queue_capacity` of one client's
// answers are owed or unread, its further requests are not read.
// A line longer than `max_line_bytes` gets one error line and the connection
// is closed. A client that ends its side still gets the answers of its calls.
// Threads: "korvanel-control" accepts; each client has a reader, a writer and,
// once subscribed, an event pump. `stop` (any thread but those) stops taking
// bytes from the clients (their later sends fail), refuses the requests they
// had sent with "control channel is stopping", lets the calls under way answer
// for at most a second (then refuses them with "control channel stopped before
// the answer"), closes every connection, joins every thread and removes the
// socket file.

#include "korvanel/control/control_socket_file.hpp"

#include "korvanel/shell/app_handle.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::control {

struct CommandListing {
    std::string name;
    std::string kind; // "sync", "async" or "dispatcher"
};

struct ControlServerOptions {
    std::filesystem::path path;
    std::vector<CommandListing> commands; // the answer to {"listCommands"}
    // The MCP bridge keeps up to 32 requests waiting for the user interface,
    // which may answer each over a connection of its own (as `korvanel-ctl
    // call mcp_bridge_reply` does), beside its standing connections.
    std::size_t max_clients = 64;
    std::size_t max_line_bytes = 0; // 0: kMaxLineBytes
    std::size_t event_queue_capacity = 1024;
    std::size_t answer_queue_capacity = 1024;
};

class ClientSession;

class ControlServer {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<ControlServer>, ClaimError> start(shell::AppHandle app,
                                                                                       ControlServerOptions options);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void stop();
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return socket_.path(); }

    struct Settings {
        std::size_t max_clients;
        std::size_t max_line_bytes;
        std::size_t event_queue_capacity;
        std::size_t answer_queue_capacity;
        std::string command_list_json;
    };

private:
    ControlServer(shell::AppHandle app, ClaimedSocket socket, Settings settings, int wake_fd);
    void accept_loop();
    void serve(int client);
    // Stop: each session drains, then is refused what it still owes, then closed.
    void end_sessions();

    shell::AppHandle app_;
    ClaimedSocket socket_;
    const Settings settings_;
    int wake_fd_ = -1;
    std::vector<std::unique_ptr<ClientSession>> sessions_; // accept thread only
    std::thread accept_thread_;
};

} // namespace korvanel::control
