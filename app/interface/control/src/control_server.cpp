/*
 * Accepts connections on the claimed socket and gives a ClientSession to each one that runs as the
 * same user and fits under the client limit. start claims the socket and spawns the accept thread;
 * stop wakes that thread through an eventfd, joins it and then gives the socket up. accept_loop,
 * serve and end_sessions run on the accept thread, which is why they use sessions_ without a lock.
 * The thread also winds the sessions down before it ends, so stop returns after they are gone.
 */
#include "korvanel/control/control_server.hpp"

#include "client_session.hpp"
#include "korvanel/control/control_protocol.hpp"

#include "daw/core/json_write.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/core/thread_name.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvanel::control {
namespace {

// At stop, how long the calls under way may take to answer, how long the
// refusals of the rest may take to be read, and how often that is looked at.
constexpr auto kAnswerGrace = std::chrono::seconds(1);
constexpr auto kRefusalGrace = std::chrono::milliseconds(250);
constexpr auto kStopPoll = std::chrono::milliseconds(5);

// Gives, for example, [{"name":"a","kind":"b"}], or [] without commands. start builds it once and
// keeps it in the settings handed to the sessions.
std::string command_list_json(const std::vector<CommandListing>& commands) {
    std::string out;
    auto writer = daw::core::json::JsonWriter::compact(out);
    writer.begin_array();
    for (const CommandListing& command : commands) {
        writer.begin_object();
        writer.key("name");
        writer.string(command.name);
        writer.key("kind");
        writer.string(command.kind);
        writer.end_object();
    }
    writer.end_array();
    return out;
}

// Whether the peer runs as this process's user.
bool peer_is_owner(int client, uid_t& peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // When the credentials cannot be read the answer is no, and peer keeps the caller's value.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    peer = credentials.uid;
    return credentials.uid == ::geteuid();
}

} // namespace

std::expected<std::unique_ptr<ControlServer>, ClaimError> ControlServer::start(shell::AppHandle app,
                                                                             ControlServerOptions options) {
    auto socket = ClaimedSocket::claim(options.path);
    if (!socket) return std::unexpected(std::move(socket.error()));
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return std::unexpected(ClaimError{false, "control socket: eventfd: " + daw::core::system_error_text(errno)});
    // A zero limit would leave no room for a client or a queued entry, so those are raised to 1; a
    // zero line length selects kMaxLineBytes instead.
    Settings settings{std::max<std::size_t>(options.max_clients, 1),
                      options.max_line_bytes == 0 ? kMaxLineBytes : options.max_line_bytes,
                      std::max<std::size_t>(options.event_queue_capacity, 1),
                      std::max<std::size_t>(options.answer_queue_capacity, 1), command_list_json(options.commands)};
    std::unique_ptr<ControlServer> server(new ControlServer(std::move(app), std::move(*socket), std::move(settings), wake));
    try {
        // The thread keeps a plain pointer. The server lives on the heap, so its address stays the
        // same when the unique_ptr is moved to the caller, and the destructor joins before the
        // object goes.
        server->accept_thread_ = std::thread([raw = server.get()] { raw->accept_loop(); });
    } catch (const std::system_error& error) {
        // The server is destroyed on this return: stop finds no thread to join, and the destructor
        // closes the eventfd.
        return std::unexpected(ClaimError{false, "spawn korvanel-control thread: " + std::string(error.what())});
    }
    return server;
}

ControlServer::ControlServer(shell::AppHandle app, ClaimedSocket socket, Settings settings, int wake_fd)
    : app_(std::move(app)), socket_(std::move(socket)), settings_(std::move(settings)), wake_fd_(wake_fd) {}

ControlServer::~ControlServer() {
    // The accept thread polls wake_fd_, so it has to be joined before the descriptor is closed.
    stop();
    ::close(wake_fd_);
}

void ControlServer::stop() {
    // Makes a second call, such as the destructor's after an explicit stop, do nothing.
    if (!accept_thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    accept_thread_.join();
    // After the join, because the accept loop uses the listener until it ends.
    socket_.release();
}

void ControlServer::accept_loop() {
    daw::core::set_current_thread_role("korvanel-control");
    for (;;) {
        pollfd fds[2] = {{socket_.listener(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the listener, so a steady flow of new clients cannot delay a stop.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(socket_.listener(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client);
    }
    // Clients still waiting to be accepted may have sent requests already:
    // they are taken, so that those are refused like everyone else's.
    for (pollfd waiting{socket_.listener(), POLLIN, 0}; ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;) {
        // The poll above does not wait, so this takes what is queued already and ends once the
        // queue is empty.
        const int client = ::accept4(socket_.listener(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        serve(client);
    }
    end_sessions();
}

// Each step is applied to every session before the wait that follows it, so the sessions share the
// grace periods: with one client or ten, the two waits come to about 1.25 seconds at most, and
// less if the sessions finish early.
void ControlServer::end_sessions() {
    const auto all_finished_by = [&](std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::all_of(sessions_.begin(), sessions_.end(), [](const auto& session) { return session->finished(); })) {
                return;
            }
            std::this_thread::sleep_for(kStopPoll);
        }
    };
    for (const auto& session : sessions_) session->begin_drain();
    all_finished_by(std::chrono::steady_clock::now() + kAnswerGrace);
    for (const auto& session : sessions_) session->refuse_owed();
    // A client that reads gets its refusals at once; one that does not is closed.
    all_finished_by(std::chrono::steady_clock::now() + kRefusalGrace);
    // Comes before the clear, whose joins would otherwise wait on sessions that outlasted both
    // grace periods.
    for (const auto& session : sessions_) session->abort();
    sessions_.clear(); // each joins its threads
}

// Takes over the descriptor: it is closed here on a refusal or handed to a session.
void ControlServer::serve(int client) {
    uid_t peer = 0;
    if (!peer_is_owner(client, peer)) {
        std::fprintf(stderr, "[control] refused a connection from uid %u\n", static_cast<unsigned>(peer));
        ::close(client);
        return;
    }
    // Ended sessions are swept when the next client arrives, and before the count, so that they do
    // not use up the limit.
    std::erase_if(sessions_, [](const auto& session) { return session->finished(); });
    if (sessions_.size() >= settings_.max_clients) {
        // No request has been read, so the refusal answers the id null. The send may neither
        // block, which would hold up the accept thread, nor raise SIGPIPE if the client has
        // already left.
        const std::string line =
            error_line("null", "too many control clients (at most " + std::to_string(settings_.max_clients) + ")");
        (void)::send(client, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(client);
        return;
    }
    auto session = std::make_unique<ClientSession>(app_, client, settings_);
    if (session->start()) sessions_.push_back(std::move(session));
}

} // namespace korvanel::control
