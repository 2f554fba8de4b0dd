#pragma once
// What the application holds of a live ARA bridge: `AraVst3BridgeControl`
// submits new musical contexts and asks for document archives, both carried
// out by the bridge's coordinator thread ("ara-model") on the main thread. The
// state it shares with the coordinator and the bridge instance holds the
// coordinator's command channel (8 commands; every send is non-blocking), the
// bridge's mailboxes and two flags: running (the coordinator accepts work)
// and store in flight (one archive store at a time).
//
// Any thread but the audio thread. `update_musical_context` never waits.
// `store_archive_with_timeout` waits for the coordinator, at most 10 s, and is
// refused on the main thread, which the store itself needs. Every error is a
// `PluginError` of kind `Other`.

#include "daw/plugin_vst3/ara/archive.hpp"
#include "daw/plugin_vst3/ara/musical_context_mailbox.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/ara_bridge/bounded_channel.hpp"
#include "daw/plugin_vst3/ara_bridge/view_lease.hpp"

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <thread>
#include <variant>

namespace daw::transport {
class ProcessTimeline;
}

namespace daw::plugin_vst3 {

inline constexpr std::size_t kAraWorkerCommandCapacity = 8;
// The longest a store request waits for its archive.
inline constexpr std::chrono::seconds kAraArchiveStoreMaxWait{10};

// What the coordinator is asked to do, in the order asked.
struct AraBridgeWorkerCommand {
    struct StoreArchive {
        ChannelSender<AraArchiveStoreOutcome> reply;
        std::uint64_t max_archive_bytes = kAraArchiveMaxBytes;
    };
    // Tear the companion and the session down once no editor is left.
    struct Shutdown {
        std::unique_ptr<plugin_api::PluginInstance> companion;
        std::shared_ptr<AraBridgeViewLease> lease;
    };
    std::variant<StoreArchive, Shutdown> value;
};

struct AraVst3BridgeControlState {
    AraVst3BridgeControlState(ChannelSender<AraBridgeWorkerCommand> commands, std::thread::id main_thread,
                              std::shared_ptr<PlaybackMailbox> playback,
                              std::shared_ptr<MusicalContextMailbox> musical_context) noexcept
        : commands(std::move(commands)), main_thread(main_thread), playback(std::move(playback)),
          musical_context(std::move(musical_context)) {}

    ChannelSender<AraBridgeWorkerCommand> commands;
    const std::thread::id main_thread; // the thread that bound the session
    const std::shared_ptr<PlaybackMailbox> playback;
    const std::shared_ptr<MusicalContextMailbox> musical_context;
    std::atomic<bool> running{true};          // cleared when shutdown begins and when the coordinator ends
    std::atomic<bool> store_in_flight{false}; // from a store request's send until the coordinator handled it
};

class AraVst3BridgeControl {
public:
    explicit AraVst3BridgeControl(std::shared_ptr<AraVst3BridgeControlState> state) noexcept
        : state_(std::move(state)) {}

    // The mailbox's `SubmitResult` (only the newest timeline waits), or
    // "ARA model worker is not running".
    [[nodiscard]] std::expected<std::uint8_t, plugin_api::PluginError> update_musical_context(
        std::shared_ptr<const transport::ProcessTimeline> timeline) const;

    // The document's archive (at most 64 MiB) as the coordinator stored it,
    // waiting at most `timeout`, and never more than 10 s. A store that timed
    // out keeps the next one busy until the coordinator finished it.
    [[nodiscard]] std::expected<AraArchiveStoreOutcome, plugin_api::PluginError> store_archive_with_timeout(
        std::chrono::nanoseconds timeout) const;

    [[nodiscard]] bool running() const noexcept { return state_->running.load(std::memory_order_acquire); }
    [[nodiscard]] bool store_in_flight() const noexcept {
        return state_->store_in_flight.load(std::memory_order_acquire);
    }
    [[nodiscard]] const std::shared_ptr<AraVst3BridgeControlState>& state() const noexcept { return state_; }

private:
    [[nodiscard]] std::expected<AraArchiveStoreOutcome, plugin_api::PluginError> store_archive_with_limit_and_timeout(
        std::chrono::nanoseconds timeout) const;

    std::shared_ptr<AraVst3BridgeControlState> state_;
};

} // namespace daw::plugin_vst3
