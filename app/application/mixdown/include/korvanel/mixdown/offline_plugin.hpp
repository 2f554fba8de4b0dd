#pragma once
// Fresh plug-in instances for an offline render: made through the shared host
// (whose own rules decide which calls run on the main thread), activated for
// offline processing in blocks of at most 1024 frames and given back the
// slot's saved component and controller state (strict Base64). Render thread.
// Every failure destroys the instance before its text is returned:
// "instantiate plugin {}: {}", "activate plugin {}: {}", "decode plugin state
// {}: {}", "decode controller state {}: {}", "restore plugin state bundle {}:
// {}" (slot id, then the plug-in error's debug form or the decode fault).

#include "korvanel/project/track_plugin.hpp"

#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace korvanel::mixdown {

// The largest block the offline render hands a plug-in.
inline constexpr std::uint32_t kOfflineBlockFrames = 1024;

using PluginInstancePtr = std::unique_ptr<daw::plugin_api::PluginInstance>;

// `input_role` says what the audio the slot is given is to the plug-in: an
// instrument's is its side chain.
[[nodiscard]] std::expected<PluginInstancePtr, std::string> instantiate_effect(
    daw::plugin_api::PluginHost& host, const project::TrackPlugin& slot, std::uint32_t sample_rate,
    daw::plugin_api::AudioInputRole input_role = daw::plugin_api::AudioInputRole::Main);

[[nodiscard]] std::expected<PluginInstancePtr, std::string> activate_and_restore_plugin(
    PluginInstancePtr instance, const project::TrackPlugin& slot, std::uint32_t sample_rate);

} // namespace korvanel::mixdown
