#pragma once
// A VST3 instance whose lifecycle runs on the main thread (activation calls
// and destroy wait at most the host's wait; the release does not wait); every
// other call, the audio thread's included, goes straight through. An instance
// the main thread keeps or does not tear down in time is quarantined, never
// touched or freed again; its lifecycle calls then fail and destroy does
// nothing. Any thread may call it, one at a time.

#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/main_thread_wait.hpp"

#include "daw/plugin_api/plugin_instance.hpp"

#include <chrono>
#include <memory>

namespace daw::plugin_vst3 {

class MainThreadOwnedVst3PluginInstance final : public plugin_api::PluginInstance {
public:
    MainThreadOwnedVst3PluginInstance(std::shared_ptr<Vst3MainThreadExecutor> executor,
                                      std::unique_ptr<plugin_api::PluginInstance> instance,
                                      std::chrono::nanoseconds wait = kVst3MainThreadWait);
    MainThreadOwnedVst3PluginInstance(const MainThreadOwnedVst3PluginInstance&) = delete;
    MainThreadOwnedVst3PluginInstance& operator=(const MainThreadOwnedVst3PluginInstance&) = delete;
    ~MainThreadOwnedVst3PluginInstance() override;

    [[nodiscard]] const plugin_api::PluginDescriptor& descriptor() const noexcept override;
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
    [[nodiscard]] std::shared_ptr<const plugin_api::LatencyReport> latency_report() override;
    [[nodiscard]] std::shared_ptr<plugin_api::PluginParamStore> parameter_store() override;
    [[nodiscard]] std::shared_ptr<plugin_api::ParamGestureQueue> gesture_queue() override;
    [[nodiscard]] std::shared_ptr<plugin_api::ControllerParamSync> controller_param_sync() override;
    bool set_parameter_normalized(std::uint32_t param_id, float value) noexcept override;
    bool set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t frame_offset,
                                     float value) noexcept override;
    void name_for_crash_report(std::string_view instance_id) override;
    [[nodiscard]] std::unique_ptr<plugin_api::PluginViewFactory> detach_view_factory() override;
    // Idempotent: a second call succeeds at once.
    std::expected<void, plugin_api::PluginError> destroy() override;

    // False after destroy and after a quarantine.
    [[nodiscard]] bool holds_instance() const noexcept { return static_cast<bool>(inner_); }
    // The wrapped instance; null when it holds none.
    [[nodiscard]] plugin_api::PluginInstance* inner() const noexcept { return inner_.get(); }

private:
    enum class Lifecycle { Activate, ActivateOffline, Deactivate };
    std::expected<void, plugin_api::PluginError> run_lifecycle(Lifecycle call, std::uint32_t sample_rate,
                                                               std::uint32_t max_frames);
    [[nodiscard]] plugin_api::PluginInstance& held() const noexcept;

    std::shared_ptr<Vst3MainThreadExecutor> executor_;
    std::unique_ptr<plugin_api::PluginInstance> inner_;
    std::chrono::nanoseconds wait_;
};

} // namespace daw::plugin_vst3
