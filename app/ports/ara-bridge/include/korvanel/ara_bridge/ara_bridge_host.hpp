#pragma once
// Instantiating an ARA bridge: the request plug-in instance creation builds
// from a desired plan, and what the host port answers when it produced an
// instance at all (the bridge's own instance, or a plain instance of the same
// class when bridging failed, with the reason). `instantiate` blocks its
// caller (a command thread) until the VST3 layer has finished on the main
// thread; an error text means no instance of the plug-in was created.

#include "korvanel/ara_bridge/ara_archive_restore_class.hpp"
#include "korvanel/ara_bridge/ara_bridge_archive.hpp"
#include "korvanel/ara_bridge/ara_bridge_control.hpp"

#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/transport/process_timeline.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace korvanel::ara_bridge {

struct AraBridgeHostRequest {
    daw::plugin_api::PluginIdentifier plugin_identifier{}; // the companion's class
    std::string binding_id{};
    std::string document_name{};
    std::optional<AraBridgeRawArchive> archive{}; // restored into the new document
    std::shared_ptr<const daw::transport::ProcessTimeline> timeline{}; // the initial musical context
    // Where the plug-in's playback requests go: a gated sink, created closed.
    std::shared_ptr<daw::plugin_api::PluginTransportRequestSink> transport_sink{};
    std::uint32_t sample_rate = 0;
};

enum class AraBridgeInstantiationKind : std::uint8_t {
    Bridged = 0,
    AraNotExposed = 1, // the plug-in offers no ARA VST3 extension
    RoleBindingFailed = 2,
    Fallback = 3, // a plain instance stands in for another reason; the message says which
};

struct AraBridgeInstantiation {
    std::optional<std::string> message{}; // why the instance is not a full bridge
    std::unique_ptr<daw::plugin_api::PluginInstance> instance{};
    std::shared_ptr<AraBridgeControl> control{}; // only for a live bridge
    AraBridgeInstantiationKind kind = AraBridgeInstantiationKind::Bridged;
    AraArchiveRestoreClass restore = AraArchiveRestoreClass::NoArchive;
};

class AraBridgeHost {
public:
    virtual ~AraBridgeHost() = default;

    [[nodiscard]] virtual std::expected<AraBridgeInstantiation, std::string> instantiate(AraBridgeHostRequest request) = 0;
};

} // namespace korvanel::ara_bridge
