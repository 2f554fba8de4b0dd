#pragma once
// A live VST3 ARA bridge as the application's bridge control and musical
// context sink: stores go to the bridge's coordinator and wait at most the
// timeout (never more than the VST3 layer's 10 s); a new process timeline is
// only queued for the coordinator. Copies share the VST3 layer's handle. Any
// thread but the audio thread and the main thread (a store needs the main
// thread).

#include "korvanel/ara_bridge/ara_bridge_control.hpp"

#include "daw/plugin_api/plugin_musical_context_sink.hpp"
#include "daw/plugin_vst3/ara_bridge/bridge_control.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace korvanel::ara_bridge_host {

class Vst3AraBridgeControl final : public ara_bridge::AraBridgeControl,
                                   public daw::plugin_api::PluginMusicalContextSink {
public:
    explicit Vst3AraBridgeControl(daw::plugin_vst3::AraVst3BridgeControl inner) noexcept : inner_(std::move(inner)) {}

    // The archive with its bytes shared, not copied; or why there is none.
    [[nodiscard]] std::expected<ara_bridge::AraBridgeRawArchive, ara_bridge::AraBridgeStoreFailure>
    store_archive(std::chrono::milliseconds timeout) override;
    // A new control over the same bridge.
    [[nodiscard]] std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> musical_context_sink() override;
    std::expected<void, std::string>
    submit_process_timeline(std::shared_ptr<const daw::transport::ProcessTimeline> timeline) override;

private:
    daw::plugin_vst3::AraVst3BridgeControl inner_;
};

} // namespace korvanel::ara_bridge_host
