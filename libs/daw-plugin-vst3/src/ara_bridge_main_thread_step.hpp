#pragma once
// The main-thread step of instantiating an ARA bridge: the companion, its
// session opened, the bridge model installed, bound, the archive restored and
// the model assigned, all under the companion module's operation lock; and
// what the step hands back. Main thread only.
//
// The handed-back value may be dropped on the main thread unread, when its
// caller stopped waiting before it arrived: holding a companion and a bound
// session, it then tears both down itself, in order, so the companion is never
// destroyed while its document is still bound.

#include "daw/plugin_vst3/ara/archive.hpp"
#include "daw/plugin_vst3/ara/document_spec.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/ara_bridge/instantiation.hpp"
#include "daw/plugin_vst3/ara_bridge/session_token.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/transport/process_timeline.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

namespace daw::plugin_vst3 {

struct AraMainThreadInitialization {
    AraMainThreadInitialization() = default;
    AraMainThreadInitialization(AraMainThreadInitialization&&) noexcept = default;
    AraMainThreadInitialization& operator=(AraMainThreadInitialization&&) = delete;
    ~AraMainThreadInitialization();

    std::thread::id main_thread{};
    // None after a clean failure teardown (then `fallback` is set).
    std::unique_ptr<Vst3PluginInstance> companion;
    // Present exactly when bridged.
    std::unique_ptr<AraMainThreadSessionToken> token;
    AraVst3BridgeOutcome outcome{};
    std::optional<AraArchiveRestoreOutcome> restore;
    // An ARA attempt failed and was torn down cleanly: a fresh plain companion is needed.
    bool fallback = false;
};

// What the step builds the bridge from.
struct AraBridgeRequest {
    plugin_api::PluginIdentifier identifier;
    std::uint32_t known_roles = 0;
    std::uint32_t assigned_roles = 0;
    AraBridgeDocumentSpec spec;
    std::optional<AraArchive> archive;
    std::shared_ptr<const transport::ProcessTimeline> timeline;
};

// A failed companion instantiation is its mapped error; a failure teardown
// that failed is its error (the owners are quarantined).
[[nodiscard]] std::expected<AraMainThreadInitialization, plugin_api::PluginError> run_ara_main_thread_step(
    const Vst3Host& host, AraBridgeRequest request, std::shared_ptr<PlaybackMailbox> playback);

} // namespace daw::plugin_vst3
