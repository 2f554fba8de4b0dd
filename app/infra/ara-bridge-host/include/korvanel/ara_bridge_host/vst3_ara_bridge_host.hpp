#pragma once
// The application's ARA bridge host over its VST3 host: a request becomes the
// bridge's private one-clip document (one tenth of a second of stereo silence
// at the request's rate), its archive and all three ARA roles, and the VST3
// layer instantiates the plug-in as a bridge on the main thread. Whatever
// keeps the plug-in from being bridged, here or in the VST3 layer, still gives
// a plain instance of the same class with the reason, so the effect runs; only
// when no instance can be made at all does `instantiate` fail. Blocks the
// calling command thread until the main thread has answered.

#include "korvanel/ara_bridge/ara_bridge_host.hpp"

#include "daw/plugin_vst3/ara/document_spec.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvanel::ara_bridge_host {

inline constexpr std::string_view kInvalidAraBindingId = "ARA binding ID must be a non-empty C-string";
inline constexpr std::string_view kAraNotExposed = "plug-in does not expose the ARA VST3 extension";
inline constexpr std::string_view kAraRoleBindingFailed = "ARA role binding failed";

// The document of a request's bridge, or why it cannot be built.
[[nodiscard]] std::expected<daw::plugin_vst3::AraBridgeDocumentSpec, std::string> bridge_document_spec(
    const ara_bridge::AraBridgeHostRequest& request);

class Vst3AraBridgeHost final : public ara_bridge::AraBridgeHost {
public:
    explicit Vst3AraBridgeHost(std::shared_ptr<daw::plugin_vst3::Vst3Host> host) noexcept : host_(std::move(host)) {}

    [[nodiscard]] std::expected<ara_bridge::AraBridgeInstantiation, std::string> instantiate(
        ara_bridge::AraBridgeHostRequest request) override;

    // A plain instance of the request's class standing in for the bridge, with
    // `reason`; the VST3 host's error text when there is none either.
    [[nodiscard]] std::expected<ara_bridge::AraBridgeInstantiation, std::string> fallback(
        const ara_bridge::AraBridgeHostRequest& request, std::string reason) const;

    [[nodiscard]] const std::shared_ptr<daw::plugin_vst3::Vst3Host>& vst3_host() const noexcept { return host_; }

private:
    std::shared_ptr<daw::plugin_vst3::Vst3Host> host_;
};

} // namespace korvanel::ara_bridge_host
