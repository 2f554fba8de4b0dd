#pragma once
// The handle of one live ARA bridge: storing its document's archive and the
// sink through which the engine hands it every new process timeline.
// `store_archive` blocks its caller (a command thread, a save on the blocking
// pool, the autosave worker) until the archive or a failure arrives, at most for
// the timeout; the adapter caps the timeout at 10 seconds. Shared by reference
// counting between the registry and the capture that is running.

#include "korvanel/ara_bridge/ara_bridge_archive.hpp"

#include "daw/plugin_api/plugin_musical_context_sink.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace korvanel::ara_bridge {

// Why a live store produced no archive.
struct AraBridgeStoreFailure {
    enum class Kind : std::uint8_t {
        Unsupported, // the plug-in does not store document archives
        TooLarge,    // the archive exceeds the bounded storage limit
        Failed,      // the plug-in failed to store its archive
        Error,       // the store did not run to an answer (timeout, bridge shut down)
    };
    Kind kind = Kind::Failed;
    std::string text{}; // Error: the plug-in error's display text

    [[nodiscard]] static AraBridgeStoreFailure error(std::string text) { return {Kind::Error, std::move(text)}; }

    bool operator==(const AraBridgeStoreFailure&) const = default;
};

class AraBridgeControl {
public:
    virtual ~AraBridgeControl() = default;

    [[nodiscard]] virtual std::expected<AraBridgeRawArchive, AraBridgeStoreFailure>
    store_archive(std::chrono::milliseconds timeout) = 0;
    [[nodiscard]] virtual std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> musical_context_sink() = 0;
};

} // namespace korvanel::ara_bridge
