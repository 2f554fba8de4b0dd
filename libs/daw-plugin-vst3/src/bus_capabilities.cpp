/*
 * Counts the event and audio buses of a VST3 component, either one the caller already holds or one
 * created from a factory just for the count. The temporary one is initialized first, asked, then
 * terminated, and the result is empty if it cannot be created or initialized.
 */
#include "daw/plugin_vst3/bus_capabilities.hpp"

#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <algorithm>

namespace daw::plugin_vst3 {

namespace {

// Keeps a count within 16 bits: -1 becomes 0 and 70000 becomes 65535 instead of wrapping to 4464.
std::uint16_t clamped_count(abi::int32 count) { return static_cast<std::uint16_t>(std::clamp(count, 0, 65535)); }

} // namespace

plugin_api::PluginCapabilities query_component_bus_capabilities(abi::IComponent& component, bool ara) {
    plugin_api::PluginCapabilities capabilities;
    capabilities.ara = ara;
    capabilities.probed = true;
    capabilities.event_input_buses = clamped_count(component.getBusCount(abi::kEvent, abi::kInput));
    capabilities.event_output_buses = clamped_count(component.getBusCount(abi::kEvent, abi::kOutput));
    capabilities.audio_input_buses = clamped_count(component.getBusCount(abi::kAudio, abi::kInput));
    capabilities.audio_output_buses = clamped_count(component.getBusCount(abi::kAudio, abi::kOutput));
    return capabilities;
}

std::optional<plugin_api::PluginCapabilities> probe_class_bus_capabilities(abi::IPluginFactory& factory,
                                                                           const abi::Uid& class_id, bool ara) {
    // Declared before the component so that it is destroyed after it: the component may use the
    // host until its last release.
    auto host = make_vst_object<HostApplication>();
    void* created = nullptr;
    if (factory.createInstance(class_id.data(), abi::IComponent::iid.data(), &created) != abi::kResultOk ||
        created == nullptr) {
        return std::nullopt;
    }
    auto component = VstRef<abi::IComponent>::adopt(static_cast<abi::IComponent*>(created));
    // A component whose initialize failed is released without terminate.
    if (component->initialize(host.get()) != abi::kResultOk) return std::nullopt;
    auto capabilities = query_component_bus_capabilities(*component, ara);
    component->terminate();
    return capabilities;
}

} // namespace daw::plugin_vst3
