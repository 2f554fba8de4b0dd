#pragma once
// The registered state of the MCP bridge: the pending replies, the running
// bridge (a `BridgeHandle`, or none) and the settings, each behind its own
// lock, never two held at once. Start, refresh, stop and the status reads are
// serialised by the state lock; `BridgeHandle::stop` runs after it is released,
// so joining the bridge's threads never blocks a status read. Called from the
// serial command thread and at exit; errors are the texts the commands reject
// with. Destroying the state stops a running bridge. Only the instance that
// owns the data folder writes and removes the descriptor file; another one
// (`set_descriptor_owner(false)`, at start-up) runs its bridge without it.

#include "korvanel/mcp/bridge_run.hpp"
#include "korvanel/mcp/bridge_timings.hpp"
#include "korvanel/mcp/mcp_bridge_records.hpp"
#include "korvanel/mcp/pending_replies.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvanel::mcp {

// A running bridge. Stopping sets the stop flag, wakes the accept loop with a
// short loopback connection, joins the accept thread (which joins every
// connection thread) and removes the descriptor file if this run wrote it and
// it is still this run's. Stopping twice is harmless; destruction stops.
class BridgeHandle {
public:
    BridgeHandle(McpBridgeDescriptor descriptor, std::filesystem::path descriptor_path, bool writes_descriptor,
                 std::shared_ptr<BridgeRun> run, std::thread accept_thread);
    BridgeHandle(const BridgeHandle&) = delete;
    BridgeHandle& operator=(const BridgeHandle&) = delete;
    ~BridgeHandle() { stop(); }

    void stop() noexcept;

    [[nodiscard]] const McpBridgeDescriptor& descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] const std::filesystem::path& descriptor_path() const noexcept { return descriptor_path_; }
    [[nodiscard]] bool writes_descriptor() const noexcept { return writes_descriptor_; }
    // Seen by requests forwarded from now on; the descriptor records it.
    void set_write_permission(bool allowed) noexcept;

private:
    McpBridgeDescriptor descriptor_;
    std::filesystem::path descriptor_path_;
    bool writes_descriptor_;
    std::shared_ptr<BridgeRun> run_;
    std::thread accept_thread_;
};

class McpBridgeState {
public:
    explicit McpBridgeState(BridgeTimings timings = {});
    McpBridgeState(const McpBridgeState&) = delete;
    McpBridgeState& operator=(const McpBridgeState&) = delete;
    ~McpBridgeState();

    // Starts a bridge, or refreshes the running one (same port and token,
    // write permission updated, descriptor rewritten). Records enabled true
    // and `write_permission` first, so a failed start reads enabled and not
    // listening. `events` reach the user interface from the bridge's threads.
    [[nodiscard]] std::expected<McpBridgeDescriptor, std::string> start_inner(BridgeEvents events,
                                                                              const std::filesystem::path& data_dir,
                                                                              bool write_permission);
    // Records enabled false and stops a running bridge; never fails otherwise.
    std::expected<void, std::string> stop();

    [[nodiscard]] McpBridgeStatus status();
    [[nodiscard]] McpStatus preferences_status(const std::filesystem::path& data_dir);
    // "mcp_set_settings": start or refresh when enabled, else record the write
    // permission and stop; then the status.
    [[nodiscard]] std::expected<McpStatus, std::string> apply_settings(BridgeEvents events,
                                                                       const std::filesystem::path& data_dir,
                                                                       McpBridgeSettings settings);

    // Stores the user interface's answer for a waiting request.
    [[nodiscard]] std::expected<void, std::string> reply(McpBridgeReply reply);
    void remove_pending(const std::string& request_id);

    [[nodiscard]] const std::shared_ptr<PendingReplies>& pending() const noexcept { return pending_; }

    // Whether bridges started from now on write and remove "mcp-bridge.json".
    void set_descriptor_owner(bool owner) noexcept { descriptor_owner_.store(owner, std::memory_order_release); }
    [[nodiscard]] bool descriptor_owner() const noexcept { return descriptor_owner_.load(std::memory_order_acquire); }

private:
    void record_settings(McpBridgeSettings settings);
    [[nodiscard]] std::expected<std::unique_ptr<BridgeHandle>, std::string> create_bridge(
        BridgeEvents events, const std::filesystem::path& data_dir, bool write_permission);

    const BridgeTimings timings_;
    const std::shared_ptr<PendingReplies> pending_ = std::make_shared<PendingReplies>();
    std::atomic<bool> descriptor_owner_{true};
    std::mutex state_mutex_;
    std::unique_ptr<BridgeHandle> handle_;
    std::mutex settings_mutex_;
    McpBridgeSettings settings_;
};

} // namespace korvanel::mcp
