#include "korvanel/engine_worker/plugin_restart_services.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <utility>

namespace korvanel::engine_worker {

namespace {

class PluginRestartServices final : public audio_engine::RestartServices {
public:
    PluginRestartServices(std::shared_ptr<plugin_runtime::PluginInstanceMap> instances,
                          std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters,
                          std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies,
                          std::shared_ptr<Engine> engine,
                          std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread,
                          audio_engine::PrepareWindowRetirement windows)
        : instances_(std::move(instances)),
          parameters_(std::move(parameters)),
          latencies_(std::move(latencies)),
          engine_(std::move(engine)),
          main_thread_(std::move(main_thread)),
          windows_(std::move(windows)) {}

    std::expected<std::unique_ptr<audio_engine::WindowRetirementBatch>, daw::audio_api::AudioError>
    prepare_window_retirement() override {
        return windows_();
    }
    void clear_parameter_registry() override { parameters_->clear(); }
    void clear_latency_registry() override { latencies_->clear(); }
    void clear_instance_entries() override { instances_->entries()->clear(); }
    void clear_effect_chains() override { instances_->effect_chains()->clear(); }
    void clear_midi_processor_chains() override { instances_->midi_processor_chains()->clear(); }
    std::unique_lock<std::mutex> lock_instance_operations() override {
        return instances_->lock_operation(*main_thread_);
    }
    void send_empty_delay_compensation() override {
        (void)engine_->send(Command::InstallDelayCompensation{});
    }

private:
    std::shared_ptr<plugin_runtime::PluginInstanceMap> instances_;
    std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters_;
    std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies_;
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread_;
    audio_engine::PrepareWindowRetirement windows_;
};

} // namespace

std::shared_ptr<audio_engine::RestartServices> plugin_restart_services(
    std::shared_ptr<plugin_runtime::PluginInstanceMap> instances,
    std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters,
    std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies, std::shared_ptr<Engine> engine,
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread,
    audio_engine::PrepareWindowRetirement windows) {
    if (!instances || !parameters || !latencies || !engine || !main_thread || !windows) {
        daw::core::fatal_invariant("plug-in restart services are incomplete");
    }
    return std::make_shared<PluginRestartServices>(std::move(instances), std::move(parameters), std::move(latencies),
                                                   std::move(engine), std::move(main_thread), std::move(windows));
}

} // namespace korvanel::engine_worker
