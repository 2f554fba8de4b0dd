#pragma once
// The real restart for a new configuration as tests run it: over the given
// device runtime, with journalled plug-in services and a manual main thread
// (the thread that builds the rig). `configure` runs a transition the way the
// command does, on a command thread of its own; `on_command_thread` runs any
// work there. Dropping the rig drops the
// engine and runs what it queued for the main thread. The test's thread only.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/audio_device/fake_audio_backend.hpp"
#include "korvanel/audio_engine/engine_config_restart.hpp"
#include "korvanel/audio_engine/testing/recording_restart_services.hpp"

namespace korvanel::audio_engine::testing {

// The kind of a transition that had to succeed; a failure fails the test and reads as `Keep`.
inline EngineConfigTransitionKind kind_or_fail(const std::expected<EngineConfigTransitionResult, std::string>& result) {
    if (!result) {
        ADD_FAILURE() << result.error();
        return EngineConfigTransitionKind::Keep;
    }
    return result->kind;
}

class EngineConfigRestartRig {
public:
    // New project runtimes get `meters` when given.
    explicit EngineConfigRestartRig(std::shared_ptr<AudioEngineDeviceRuntime> devices,
                                    std::shared_ptr<daw::engine::MeterRegistry> meters = nullptr)
        : devices_(std::move(devices)) {
        state->set_retirement_queue(daw::engine::PluginRetirementQueue::create(dispatcher));
        // Track inputs are not exercised: an input hub over no devices.
        auto hub = std::make_shared<GuardedInputRingHub>(
            daw::audio_graph::InputRingHub(std::make_shared<daw::audio_device::FakeAudioBackend>(), 48'000));
        services = engine_config_transition_services(
            {state, plugins, std::make_shared<daw::engine::PanicMonitorRegistry>(),
             std::make_shared<RealMixerInputSourceFactory>(std::move(hub)), std::move(meters), dispatcher});
    }
    ~EngineConfigRestartRig() {
        (void)state->take_engine();
        dispatcher->run_all();
    }
    EngineConfigRestartRig(const EngineConfigRestartRig&) = delete;
    EngineConfigRestartRig& operator=(const EngineConfigRestartRig&) = delete;

    // Runs `work` on a thread of its own, as the command thread runs a command.
    template <typename Work>
    static auto on_command_thread(Work&& work) {
        std::optional<decltype(work())> result;
        std::thread command([&] { result.emplace(work()); });
        command.join();
        return std::move(*result);
    }

    // One configuration on the devices listed now.
    std::expected<EngineConfigTransitionResult, std::string> configure(const EngineConfigRequest& request) {
        return on_command_thread([&]() -> std::expected<EngineConfigTransitionResult, std::string> {
            auto scan = devices_->inventory();
            if (!scan) return std::unexpected(scan.error());
            return reconcile_engine_config_transition(*state, request, scan->inventory, scan->system_default_output,
                                                      DeviceRoutingCompiler{}, *devices_, services);
        });
    }

    // The running engine (null without one), for a short look.
    template <typename Visit>
    decltype(auto) with_engine(Visit&& visit) const {
        return state->with_engine(std::forward<Visit>(visit));
    }

    std::shared_ptr<daw::audio_api::testing::ManualMainThreadDispatcher> dispatcher =
        std::make_shared<daw::audio_api::testing::ManualMainThreadDispatcher>();
    std::shared_ptr<AudioEngineState> state = std::make_shared<AudioEngineState>();
    std::shared_ptr<RecordingRestartServices> plugins = std::make_shared<RecordingRestartServices>();
    EngineConfigTransitionServices services;

private:
    std::shared_ptr<AudioEngineDeviceRuntime> devices_;
};

} // namespace korvanel::audio_engine::testing
