#include "korvanel/mcp/mcp_bridge_state.hpp"

#include "korvanel/mcp/bridge_endpoint.hpp"
#include "korvanel/mcp/bridge_token.hpp"
#include "korvanel/mcp/descriptor_file.hpp"
#include "korvanel/persistence/system_error_text.hpp"

#include "daw/core/thread_name.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace korvanel::mcp {
namespace {

// Port and address go in network byte order: port 8080 is 0x1F90 and is stored as the bytes 1F 90.
// Port 0 asks `bind` for a free port.
sockaddr_in loopback(std::uint16_t port) noexcept {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Closes the listener on every failed step of a start.
class Listener {
public:
    explicit Listener(int fd) noexcept : fd_(fd) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Leaves -1 behind, so the destructor no longer closes the descriptor the caller has taken
    // over.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

BridgeHandle::BridgeHandle(McpBridgeDescriptor descriptor, std::filesystem::path descriptor_path,
                           bool writes_descriptor, std::shared_ptr<BridgeRun> run, std::thread accept_thread)
    : descriptor_(std::move(descriptor)), descriptor_path_(std::move(descriptor_path)),
      writes_descriptor_(writes_descriptor), run_(std::move(run)), accept_thread_(std::move(accept_thread)) {}

void BridgeHandle::stop() noexcept {
    // After the join below the thread is no longer joinable, so a second call returns here.
    if (!accept_thread_.joinable()) return;
    // The flag must be set before the connection is made: the connection only wakes a thread
    // waiting on the listener, which then has to find the flag already true.
    run_->stop.store(true, std::memory_order_release);
    const int wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (wake >= 0) {
        const sockaddr_in address = loopback(descriptor_.port);
        (void)::connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(wake);
    }
    // The descriptor file is removed only once the accept thread has ended.
    accept_thread_.join();
    if (writes_descriptor_) remove_own_descriptor(descriptor_path_, descriptor_.pid, descriptor_.port);
}

void BridgeHandle::set_write_permission(bool allowed) noexcept {
    // The atomic is what request threads read for each forwarded request, so a change holds from
    // the next one on. The copy in `descriptor_` is the one written to the file and handed to
    // callers; `start_inner` changes it under `state_mutex_`.
    run_->write_permission.store(allowed, std::memory_order_release);
    descriptor_.write_permission = allowed;
}

McpBridgeState::McpBridgeState(BridgeTimings timings) : timings_(timings) {}

McpBridgeState::~McpBridgeState() {
    std::unique_ptr<BridgeHandle> handle;
    {
        const std::scoped_lock lock(state_mutex_);
        // Only moved out here: the handle is destroyed at the end of the destructor, after the
        // lock is released.
        handle = std::move(handle_);
    }
}

void McpBridgeState::record_settings(McpBridgeSettings settings) {
    const std::scoped_lock lock(settings_mutex_);
    settings_ = settings;
}

std::expected<McpBridgeDescriptor, std::string> McpBridgeState::start_inner(BridgeEvents events,
                                                                            const std::filesystem::path& data_dir,
                                                                            bool write_permission) {
    std::unique_lock state(state_mutex_);
    // Already running: port and token stay as they are, and the new `events` are not used. The
    // file is written again even when the permission is unchanged, which restores it if it was
    // deleted.
    if (handle_) {
        if (write_permission != handle_->descriptor().write_permission) {
            handle_->set_write_permission(write_permission);
        }
        if (handle_->writes_descriptor()) {
            if (auto written = write_descriptor(handle_->descriptor_path(), handle_->descriptor()); !written) {
                return std::unexpected(std::move(written.error()));
            }
        }
        // Copied while the lock is held, because once it is released another thread may stop the
        // bridge and destroy the handle.
        McpBridgeDescriptor copy = handle_->descriptor();
        state.unlock();
        record_settings({true, write_permission});
        return copy;
    }
    state.unlock();
    // Recorded before the attempt, so the settings read enabled even when `create_bridge` then
    // fails.
    record_settings({true, write_permission});
    state.lock();
    // Looked at again because another thread may have started a bridge while the lock was
    // released; a second one would replace its handle.
    if (handle_) return handle_->descriptor();
    auto created = create_bridge(std::move(events), data_dir, write_permission);
    if (!created) return std::unexpected(std::move(created.error()));
    handle_ = std::move(*created);
    return handle_->descriptor();
}

std::expected<std::unique_ptr<BridgeHandle>, std::string> McpBridgeState::create_bridge(
    BridgeEvents events, const std::filesystem::path& data_dir, bool write_permission) {
    if (auto created = create_private_folders(data_dir); !created) return std::unexpected(std::move(created.error()));

    Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return std::unexpected("bind mcp bridge: " + persistence::system_error_text(errno));
    // The system picks the port, so it is known only from `getsockname` below, and the descriptor
    // can be filled in only after that.
    const sockaddr_in any_port = loopback(0);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any_port), sizeof any_port) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        return std::unexpected("bind mcp bridge: " + persistence::system_error_text(errno));
    }
    // The present flags are read first so that setting O_NONBLOCK keeps them. With it, an accept
    // that finds no connection returns at once instead of blocking.
    const int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected("set mcp bridge nonblocking: " + persistence::system_error_text(errno));
    }
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        return std::unexpected("read mcp bridge addr: " + persistence::system_error_text(errno));
    }

    auto token = make_bridge_token();
    if (!token) return std::unexpected("create mcp bridge token: " + token.error());
    McpBridgeDescriptor descriptor{"127.0.0.1", ntohs(bound.sin_port), *token, "",
                                   static_cast<std::uint32_t>(::getpid()), write_permission};
    descriptor.url = "http://127.0.0.1:" + std::to_string(descriptor.port) + "/mcp";
    const std::filesystem::path path = data_dir / kDescriptorFileName;
    const bool writes_descriptor = descriptor_owner();
    if (writes_descriptor) {
        // A client may read the file and connect before the accept thread runs: the socket is
        // already listening, so the connection waits in its queue.
        if (auto written = write_descriptor(path, descriptor); !written) return std::unexpected(std::move(written.error()));
    }

    // Filled in completely before the thread starts, so the thread sees these fields without a
    // lock.
    auto run = std::make_shared<BridgeRun>();
    run->token = descriptor.token;
    run->port = descriptor.port;
    run->timings = timings_;
    run->events = std::move(events);
    run->pending = pending_;
    run->write_permission.store(write_permission);
    std::thread accept_thread;
    try {
        accept_thread = std::thread([fd = listener.get(), run] {
            daw::core::set_current_thread_role("korvanel-mcp-bridge");
            run_bridge_loop(fd, run);
        });
    } catch (const std::system_error& failure) {
        // Takes back the file written above, which would otherwise name a port that closes when
        // `listener` goes out of scope.
        if (writes_descriptor) remove_own_descriptor(path, descriptor.pid, descriptor.port);
        return std::unexpected("spawn mcp bridge thread: " + std::string(failure.what()));
    }
    (void)listener.release(); // the accept thread owns it now
    return std::make_unique<BridgeHandle>(std::move(descriptor), path, writes_descriptor, std::move(run),
                                          std::move(accept_thread));
}

std::expected<void, std::string> McpBridgeState::stop() {
    {
        const std::scoped_lock lock(settings_mutex_);
        settings_.enabled = false;
    }
    std::unique_ptr<BridgeHandle> handle;
    {
        const std::scoped_lock lock(state_mutex_);
        // Taking the handle out under the lock leaves a second caller with nothing to stop. The
        // join then runs without the lock, so `status` is not held up and already answers that no
        // bridge is running while the thread is still ending.
        handle = std::move(handle_);
    }
    if (handle) handle->stop();
    return {};
}

McpBridgeStatus McpBridgeState::status() {
    const std::scoped_lock lock(state_mutex_);
    if (!handle_) return {false, std::nullopt};
    return {true, handle_->descriptor()};
}

McpStatus McpBridgeState::preferences_status(const std::filesystem::path& data_dir) {
    McpStatus status;
    {
        // The two locks are taken in turn, so the settings and the listening state may come from
        // slightly different moments.
        const std::scoped_lock lock(settings_mutex_);
        status.settings = settings_;
    }
    {
        const std::scoped_lock lock(state_mutex_);
        status.listening = handle_ != nullptr;
        if (handle_) status.port = handle_->descriptor().port;
    }
    // The writer replaces bytes that are not UTF-8 in every text it writes.
    status.descriptor_path = (data_dir / kDescriptorFileName).string();
    return status;
}

std::expected<McpStatus, std::string> McpBridgeState::apply_settings(BridgeEvents events,
                                                                     const std::filesystem::path& data_dir,
                                                                     McpBridgeSettings settings) {
    if (settings.enabled) {
        if (auto started = start_inner(std::move(events), data_dir, settings.write_permission); !started) {
            return std::unexpected(std::move(started.error()));
        }
    } else {
        {
            const std::scoped_lock lock(settings_mutex_);
            // `stop` clears only `enabled`, so the chosen permission is recorded here for a bridge
            // that is switched off.
            settings_.write_permission = settings.write_permission;
        }
        if (auto stopped = stop(); !stopped) return std::unexpected(std::move(stopped.error()));
    }
    return preferences_status(data_dir);
}

std::expected<void, std::string> McpBridgeState::reply(McpBridgeReply reply) {
    // Fails when the id has no slot, as after the waiting request timed out or was cancelled.
    if (!pending_->store(reply.request_id, std::move(reply.response))) {
        return std::unexpected("mcp bridge request is not pending");
    }
    return {};
}

void McpBridgeState::remove_pending(const std::string& request_id) { pending_->remove(request_id); }

} // namespace korvanel::mcp
