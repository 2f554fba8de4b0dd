#pragma once
// A live ARA bridge as the engine and the instance table hold it: one plug-in
// instance wrapping the companion VST3 instance (whose lifecycle runs on the
// main thread). Audio, state and parameter calls go to the companion as for a
// plain instance; editor factories and views are counted by the view lease,
// so destroy is refused while a view is open and the coordinator waits for
// outstanding factories before its teardown. Destroy (and dropping an
// instance that was never destroyed) hands the companion to the coordinator
// thread instead of destroying it here. After that every call answers without
// touching a plug-in: process calls with code -100, parameter calls with
// false, the others with `DestroyFailed` "cannot {} an ARA plug-in after it
// was destroyed". One holder at a time, as for every instance.

#include "daw/plugin_vst3/ara_bridge/view_lease.hpp"
#include "daw/plugin_vst3/ara_bridge/worker_owner.hpp"

#include "daw/plugin_api/plugin_instance.hpp"

#include <memory>
#include <optional>

namespace daw::plugin_vst3 {

class AraBridgeOwnedPluginInstance final : public plugin_api::PluginInstance {
public:
    AraBridgeOwnedPluginInstance(AraBridgeWorkerOwner worker, std::unique_ptr<plugin_api::PluginInstance> companion,
                                 std::shared_ptr<AraBridgeViewLease> lease);
    AraBridgeOwnedPluginInstance(const AraBridgeOwnedPluginInstance&) = delete;
    AraBridgeOwnedPluginInstance& operator=(const AraBridgeOwnedPluginInstance&) = delete;
    ~AraBridgeOwnedPluginInstance() override;

    [[nodiscard]] const plugin_api::PluginDescriptor& descriptor() const noexcept override { return descriptor_; }
    void set_audio_input_role(plugin_api::AudioInputRole role) override;
    std::expected<void, plugin_api::PluginError> activate(std::uint32_t sample_rate, std::uint32_t max_frames) override;
    std::expected<void, plugin_api::PluginError> activate_offline(std::uint32_t sample_rate,
                                                                  std::uint32_t max_frames) override;
    std::expected<void, plugin_api::PluginError> deactivate() override;
    std::expected<void, plugin_api::PluginProcessError> process_audio(plugin_api::PluginProcessBlock& block) override;
    std::expected<void, plugin_api::PluginProcessError> flush_pending_state_changes() override;
    std::expected<plugin_api::StateBytes, plugin_api::PluginError> get_state() override;
    std::expected<void, plugin_api::PluginError> set_state(std::span<const std::uint8_t> state) override;
    std::expected<std::optional<plugin_api::StateBytes>, plugin_api::PluginError> get_controller_state() override;
    std::expected<void, plugin_api::PluginError> set_controller_state(std::span<const std::uint8_t> state) override;
    std::expected<plugin_api::PluginStateBundle, plugin_api::PluginError> get_state_bundle() override;
    std::expected<void, plugin_api::PluginError> set_state_bundle(const plugin_api::PluginStateBundle& bundle) override;
    [[nodiscard]] std::shared_ptr<plugin_api::PluginParamStore> parameter_store() override { return param_store_; }
    [[nodiscard]] std::shared_ptr<plugin_api::ParamGestureQueue> gesture_queue() override { return gesture_queue_; }
    [[nodiscard]] std::shared_ptr<plugin_api::ControllerParamSync> controller_param_sync() override {
        return controller_sync_;
    }
    bool set_parameter_normalized(std::uint32_t param_id, float value) noexcept override;
    bool set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t frame_offset, float value) noexcept override;
    // A factory counted by the lease; none while closing, after destroy or
    // when the companion has none to give.
    void name_for_crash_report(std::string_view instance_id) override;
    [[nodiscard]] std::unique_ptr<plugin_api::PluginViewFactory> detach_view_factory() override;
    // Refused with `DestroyFailed` "close {} active ARA plug-in editor view(s)
    // before destroy" while views are open (closing stays set); a second call
    // after a successful one does nothing.
    std::expected<void, plugin_api::PluginError> destroy() override;

    // The editor count, for inspection.
    [[nodiscard]] const std::shared_ptr<AraBridgeViewLease>& view_lease() const noexcept { return lease_; }

private:
    std::optional<AraBridgeWorkerOwner> worker_;
    plugin_api::PluginDescriptor descriptor_;
    std::shared_ptr<plugin_api::PluginParamStore> param_store_;
    std::shared_ptr<AraBridgeViewLease> lease_;
    std::unique_ptr<plugin_api::PluginInstance> companion_;
    std::shared_ptr<plugin_api::ParamGestureQueue> gesture_queue_;
    std::shared_ptr<plugin_api::ControllerParamSync> controller_sync_;
    bool destroyed_ = false;
};

} // namespace daw::plugin_vst3
