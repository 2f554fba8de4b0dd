#include "korvanel/bootstrap/static_state.hpp"

#include "korvanel/bootstrap/audio_backends.hpp"
#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/audio_engine/audio_device_list_cache.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"
#include "korvanel/ara_bridge/ara_bridge_host_state.hpp"
#include "korvanel/ara_bridge_host/vst3_ara_bridge_host.hpp"
#include "korvanel/audio_recording/recording_latency_registry.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/library/library_roots.hpp"
#include "korvanel/mcp/mcp_bridge_state.hpp"
#include "korvanel/mixdown_commands/mixdown_state.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"
#include "korvanel/recovery/recovery_session.hpp"

#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

namespace korvanel::bootstrap {

void stop_audio_engine(audio_engine::AudioEngineState& state, const daw::plugin_vst3::Vst3Host& host,
                       ara_bridge_registry::AraBridgeRuntimeRegistry& bridges) {
    // In the order of a removal: the bridges' transport gates close, the
    // plug-ins leave the audio thread and are released, each bridge tearing
    // its document down before its companion ends, and then the bridges are
    // forgotten. The loop takes no more jobs, so the host has this thread run
    // the teardowns' main-thread parts until the last bridge has ended.
    (void)bridges.disable_all();
    const bool ended = host.release_at_exit(
        [&state] {
            if (std::unique_ptr<daw::engine::AudioEngine> engine = state.take_engine()) {
                // The retirement queue can no longer reach the main thread;
                // this is the main thread, so the engine releases here.
                engine->set_main_thread_retirement_queue(nullptr);
                engine.reset();
            }
            // What the threads stopped at exit retired meanwhile, held for this moment.
            if (auto queue = state.retirement_queue()) queue->drain_here();
        },
        std::chrono::steady_clock::now() + host.main_thread_wait());
    if (!ended) {
        std::fprintf(stderr, "[ara] %zu ARA bridge(s) did not finish tearing down at exit\n",
                     host.exit_main_thread()->running_coordinators());
    }
    (void)bridges.reset();
}

shell::AppBuilder& manage_static_state(shell::AppBuilder& builder, const audio_engine::AudioBackendFactory& backends,
                                       std::shared_ptr<ExitMainThreadDispatcher> main_thread) {
    auto vst3_host = std::make_shared<daw::plugin_vst3::Vst3Host>();
    auto ara_registry = std::make_shared<ara_bridge_registry::AraBridgeRuntimeRegistry>();
    auto audio_engine = std::make_shared<audio_engine::AudioEngineState>();
    auto mcp_bridge = std::make_shared<mcp::McpBridgeState>();
    // Exit owners stop newest first, so this runs last: every thread that
    // retires objects has stopped by then, the task pool (and with it any
    // engine restart) included.
    builder.handle().add_exit_owner([audio_engine, vst3_host, ara_registry, main_thread = std::move(main_thread)] {
        stop_audio_engine(*audio_engine, *vst3_host, *ara_registry);
        main_thread->close();
    });
    // A running bridge's threads emit through the application: stopped at exit,
    // which also removes its descriptor file.
    builder.handle().add_exit_owner([mcp_bridge] { (void)mcp_bridge->stop(); });
    // The exit stops a running scan before the engine worker.
    auto scan_workers = std::make_shared<plugin_runtime::PluginScanWorkerOwner>();
    auto handles = std::make_shared<BootstrapRuntimeHandles>([scan_workers] { scan_workers->shutdown(); });
    auto input_hub = std::make_shared<audio_engine::GuardedInputRingHub>(
        daw::audio_graph::InputRingHub(backend_or_unavailable(backends), kInitialInputHubSampleRate));
    return builder.manage(std::make_shared<engine_worker::Engine>())
        .manage(std::move(audio_engine))
        .manage(std::make_shared<audio_engine::AudioDeviceListCache>(backends))
        .manage(std::move(mcp_bridge))
        .manage(std::make_shared<recovery::RecoverySessionState>())
        .manage(std::make_shared<persistence::ProjectSaveGate>())
        .manage(std::make_shared<plugin_runtime::PluginHostState>(vst3_host))
        .manage(vst3_host)
        .manage(std::make_shared<ara_bridge::AraBridgeHostState>(
            std::make_shared<ara_bridge_host::Vst3AraBridgeHost>(std::move(vst3_host))))
        .manage(ara_registry)
        // Saves capture the live archives of the bridges in the registry.
        .manage<persistence::ProjectArchiveCapture>(
            std::make_shared<ara_archive_capture::LiveAraArchiveCapture>(std::move(ara_registry)))
        .manage(std::make_shared<plugin_runtime::PluginScanState>())
        .manage(std::move(scan_workers))
        .manage(std::make_shared<plugin_runtime::PluginCacheState>())
        .manage(std::make_shared<plugin_window::PluginWindowRegistry>())
        .manage(std::make_shared<plugin_runtime::PluginParamThrottleHandle>())
        .manage(std::make_shared<daw::engine::MeterRegistry>())
        .manage(std::make_shared<daw::engine::PanicMonitorRegistry>())
        .manage(std::make_shared<audio_recording::RecordingLatencyRegistry>())
        // The plug-in runtime's tables, emptied by an engine restart.
        .manage(std::make_shared<plugin_runtime::PluginInstanceMap>())
        .manage(std::make_shared<plugin_runtime::PluginParamRegistry>())
        .manage(std::make_shared<plugin_runtime::PluginLatencyRegistry>())
        .manage(std::make_shared<audio_engine::RealMixerInputSourceFactory>(std::move(input_hub)))
        .manage(std::move(handles))
        // One export at a time; the exit callback cancels the one under way.
        .manage(std::make_shared<mixdown_commands::MixdownState>())
        // The folders the library commands may read and write, project code
        // folders added as the user interface names them.
        .manage(std::make_shared<library::LibraryRoots>(shell::AppFolders{
            builder.handle().app_data_dir(), builder.handle().app_cache_dir(), builder.handle().resource_dir()}));
}

} // namespace korvanel::bootstrap
