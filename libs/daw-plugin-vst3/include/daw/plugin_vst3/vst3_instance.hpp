#pragma once
// One live VST3 plug-in: component, processor, controller (itself, separate
// or none) and their connection, the host objects, parameter store, MIDI map
// and the bus layout of the current activation. One thread at a time uses it:
// processing calls on the audio thread never allocate; state transfer moves
// its component and controller calls to the main thread itself. A restart the
// plug-in asks for runs on the main thread beside the audio thread, which then
// renders silence for the instance. Dropping it destroys it first.

#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/abi/processor.hpp"
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/host_component_handler.hpp"
#include "daw/plugin_vst3/host_connection_proxy.hpp"
#include "daw/plugin_vst3/host_event_list.hpp"
#include "daw/plugin_vst3/host_output_event_list.hpp"
#include "daw/plugin_vst3/host_output_parameter_changes.hpp"
#include "daw/plugin_vst3/host_parameter_changes.hpp"
#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/main_thread_wait.hpp"
#include "daw/plugin_vst3/note_ids.hpp"
#include "daw/plugin_vst3/pending_controller_changes.hpp"
#include "daw/plugin_vst3/pending_param_changes.hpp"
#include "daw/plugin_vst3/process_gate.hpp"
#include "daw/plugin_vst3/vst3_bus_layout.hpp"
#include "daw/plugin_vst3/vst3_module.hpp"
#include "daw/plugin_vst3/vst3_parameters.hpp"
#include "daw/plugin_vst3/vst3_restart_request.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include "daw/plugin_api/param_gesture_queue.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace daw::plugin_vst3 {

class Vst3Host;

class Vst3PluginInstance final : public plugin_api::PluginInstance {
public:
    Vst3PluginInstance(const Vst3PluginInstance&) = delete;
    Vst3PluginInstance& operator=(const Vst3PluginInstance&) = delete;
    ~Vst3PluginInstance() override;

    [[nodiscard]] const plugin_api::PluginDescriptor& descriptor() const noexcept override { return descriptor_; }

    void set_audio_input_role(plugin_api::AudioInputRole role) override;
    std::expected<void, plugin_api::PluginError> activate(std::uint32_t sample_rate, std::uint32_t max_frames) override;
    // Sets up offline processing for this and every later activation.
    std::expected<void, plugin_api::PluginError> activate_offline(std::uint32_t sample_rate,
                                                                  std::uint32_t max_frames) override;
    std::expected<void, plugin_api::PluginError> deactivate() override;

    std::expected<void, plugin_api::PluginProcessError> process_audio(plugin_api::PluginProcessBlock& block) override;
    // Hands pending parameter changes to an active plug-in in a process call
    // without samples; an inactive one keeps them for its first block. Sets
    // the flush fence unless a controller edit crossed the flush.
    std::expected<void, plugin_api::PluginProcessError> flush_pending_state_changes() override;

    std::expected<plugin_api::StateBytes, plugin_api::PluginError> get_state() override;
    std::expected<void, plugin_api::PluginError> set_state(std::span<const std::uint8_t> state) override;
    std::expected<std::optional<plugin_api::StateBytes>, plugin_api::PluginError> get_controller_state() override;
    std::expected<void, plugin_api::PluginError> set_controller_state(std::span<const std::uint8_t> state) override;
    std::expected<plugin_api::PluginStateBundle, plugin_api::PluginError> get_state_bundle() override;
    std::expected<void, plugin_api::PluginError> set_state_bundle(const plugin_api::PluginStateBundle& bundle) override;

    [[nodiscard]] std::shared_ptr<const plugin_api::LatencyReport> latency_report() override { return latency_report_; }
    [[nodiscard]] std::shared_ptr<plugin_api::PluginParamStore> parameter_store() override { return param_store_; }
    [[nodiscard]] std::shared_ptr<plugin_api::ParamGestureQueue> gesture_queue() override { return gesture_queue_; }
    [[nodiscard]] std::shared_ptr<plugin_api::ControllerParamSync> controller_param_sync() override {
        return pending_controller_changes_;
    }

    bool set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t frame_offset,
                                     float value) noexcept override;

    void name_for_crash_report(std::string_view instance_id) override;
    [[nodiscard]] std::unique_ptr<plugin_api::PluginViewFactory> detach_view_factory() override;

    // Runs the teardown once; later calls succeed at once.
    std::expected<void, plugin_api::PluginError> destroy() override;

    // Main thread: answers the plug-in's restart request (a latency or bus
    // change) by deactivating and activating an active instance again, the
    // audio thread kept out meanwhile. Nothing when none is pending.
    void restart_as_requested();

    // --- what the instance holds, for processing and inspection ---
    [[nodiscard]] bool is_active() const noexcept { return active_; }
    [[nodiscard]] bool is_destroyed() const noexcept { return destroyed_; }
    [[nodiscard]] bool has_controller() const noexcept { return static_cast<bool>(controller_); }
    [[nodiscard]] bool has_separate_controller() const noexcept { return separate_controller_; }
    [[nodiscard]] bool component_connected() const noexcept { return component_connected_; }
    [[nodiscard]] bool controller_connected() const noexcept { return controller_connected_; }
    [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] std::uint32_t max_block_size() const noexcept { return max_block_size_; }
    [[nodiscard]] abi::int32 process_mode() const noexcept { return process_mode_; }
    [[nodiscard]] abi::int32 event_output_bus_count() const noexcept {
        return event_output_bus_count_.load(std::memory_order_relaxed);
    }
    // The buses and scratch buffers of the current activation.
    [[nodiscard]] const Vst3BusLayout& bus_layout() const noexcept { return bus_layout_; }
    // The same, for the processing thread, which hands its buffers to the plug-in.
    [[nodiscard]] Vst3BusLayout& bus_layout() noexcept { return bus_layout_; }
    [[nodiscard]] const MidiCcParamMap& midi_cc_param_map() const noexcept { return midi_cc_param_map_; }
    [[nodiscard]] const ParamIndexById& param_index_by_id() const noexcept { return param_index_by_id_; }
    // Raised by the component handler on every edit and restart.
    [[nodiscard]] std::uint64_t controller_edit_count() const noexcept {
        return controller_edit_counter_->load(std::memory_order_acquire);
    }
    [[nodiscard]] std::optional<std::uint64_t> flush_fence() const noexcept { return flush_fence_; }
    [[nodiscard]] abi::IComponent& component() const noexcept { return *component_; }
    [[nodiscard]] abi::IAudioProcessor& processor() const noexcept { return *processor_; }
    // Null without a controller or after destroy; controller calls belong to the main thread.
    [[nodiscard]] abi::IEditController* controller() const noexcept { return controller_.get(); }

private:
    friend class Vst3Host;
    Vst3PluginInstance() = default;

    // Activation without the descriptor: a restart runs it beside threads
    // that read the descriptor, so its latency and bus counts stay those of
    // the owner's activation and instantiation (the latency report carries
    // the new latency). Answers the latency the plug-in reports now.
    std::expected<std::uint32_t, plugin_api::PluginError> start_processing(std::uint32_t sample_rate,
                                                                           std::uint32_t max_frames);
    // The plug-in's process call, marked for the crash report. Audio thread.
    abi::tresult process_marked(abi::ProcessData& data) noexcept;

    // Runs `job` under the controller main-thread rule of this instance.
    template <class Job>
    auto on_controller_thread(Job job);

    // Set once by instantiation.
    plugin_api::PluginDescriptor descriptor_;
    std::shared_ptr<Vst3Module> module_; // keeps the bundle loaded
    VstRef<abi::IComponent> component_;
    VstRef<abi::IAudioProcessor> processor_;
    VstRef<abi::IEditController> controller_; // taken out by destroy
    VstRef<HostApplication> host_application_;
    VstRef<HostComponentHandler> component_handler_;
    // What a separate component and controller were connected to, each
    // standing for the other (none when they were not connected).
    VstRef<HostConnectionProxy> controller_proxy_; // handed to the component
    VstRef<HostConnectionProxy> component_proxy_;  // handed to the controller
    std::shared_ptr<plugin_api::PluginParamStore> param_store_;
    std::shared_ptr<plugin_api::ParamGestureQueue> gesture_queue_;
    std::shared_ptr<std::atomic<std::uint64_t>> controller_edit_counter_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    ParamIndexById param_index_by_id_;
    MidiCcParamMap midi_cc_param_map_{};
    std::shared_ptr<Vst3MainThreadExecutor> main_thread_executor_; // none without an installed executor
    std::chrono::nanoseconds main_thread_wait_ = kVst3MainThreadWait;

    // What a fatal signal inside its process call writes; set before the
    // instance reaches the audio thread, which only points at it.
    std::string crash_line_;

    // Processing state.
    std::shared_ptr<PendingParamChanges> pending_param_changes_; // over the parameter ids in record order
    VstRef<HostParameterChanges> input_param_changes_;           // records + 4096 queues
    VstRef<HostOutputParameterChanges> output_param_changes_;    // records + a margin
    std::shared_ptr<PendingControllerChanges> pending_controller_changes_;
    VstRef<HostEventList> input_events_;
    VstRef<HostOutputEventList> output_events_;
    NoteIds note_ids_; // of the notes the plug-in holds since its activation
    ProcessGate process_gate_;
    std::shared_ptr<Vst3RestartRequest> restart_request_ = std::make_shared<Vst3RestartRequest>();
    std::shared_ptr<plugin_api::LatencyReport> latency_report_ = std::make_shared<plugin_api::LatencyReport>();
    std::optional<std::uint64_t> flush_fence_ = 0;
    Vst3BusLayout bus_layout_;
    std::uint64_t unmapped_midi_cc_events_ = 0;
    std::int64_t continuous_time_samples_ = 0; // frames handed over since instantiation

    // Lifecycle state.
    bool separate_controller_ = false;
    bool component_connected_ = false;
    bool controller_connected_ = false;
    bool teardown_planned_ = false;
    bool active_ = false;
    bool destroyed_ = false;
    bool view_factory_detached_ = false;
    std::uint32_t max_block_size_ = 0;
    std::uint32_t sample_rate_ = 0;
    abi::int32 process_mode_ = abi::kRealtime;
    // A restart rewrites it beside readers on other threads.
    std::atomic<abi::int32> event_output_bus_count_{0};
    plugin_api::AudioInputRole audio_input_role_ = plugin_api::AudioInputRole::Main;
};

} // namespace daw::plugin_vst3
