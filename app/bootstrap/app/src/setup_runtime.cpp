/*
 * Brings up the application's runtime by running a fixed table of steps, one after another, over
 * one SetupContext. Early steps fill the context with the event sink, the autosave and audio
 * folders and the autosave store; later steps copy these into the engine worker, the background
 * workers and the editor windows. Everything else is shared through the application's managed
 * state, so two steps that ask for the same type work on the same object. Only the VST3 executor
 * step can hand back an error, which ends the setup; the others report a failure or pass over it
 * and let the application start without that part. Workers started here are kept in slots of
 * BootstrapRuntimeHandles.
 */
#include "korvanel/bootstrap/setup_runtime.hpp"

#include "korvanel/bootstrap/audio_backends.hpp"
#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/audio_engine/audio_device_list_cache.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/engine_config_restart.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/audio_recording/recording_latency_registry.hpp"
#include "korvanel/audio_recording/take_file_repair.hpp"
#include "korvanel/engine_worker/capture_runtime_adapter.hpp"
#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/engine_worker/mixer_input_factory_port.hpp"
#include "korvanel/engine_worker/plugin_engine_worker.hpp"
#include "korvanel/engine_worker/plugin_restart_services.hpp"
#include "korvanel/mcp/descriptor_file.hpp"
#include "korvanel/plugin_commands/engine_restart_windows.hpp"
#include "korvanel/mcp/mcp_bridge_state.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_save_gate_autosave.hpp"
#include "korvanel/recovery/ara_capturing_autosave_store.hpp"
#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_follower.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/plugin_window/plugin_run_loop_source.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"
#include "korvanel/plugin_window/plugin_window_header.hpp"
#include "korvanel/plugin_window/plugin_window_prefs.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"
#include "korvanel/plugin_window/x11_plugin_window_host.hpp"
#include "korvanel/shell/exclusive_file_lock.hpp"
#include "korvanel/ui/autosave_commands.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"
#include "korvanel/ui/ui_event_sink.hpp"
#include "korvanel/ui/vst3_main_thread_executor.hpp"

#include "daw/audio_device/device_event_subscriber.hpp"
#include "daw/engine/meter_emit_worker.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"

#include <array>
#include <cstdio>
#include <type_traits>

namespace korvanel::bootstrap {

namespace {

using StepResult = std::expected<void, std::string>;
using Slot = BootstrapRuntimeHandles::Slot;

// The format goes to fprintf as it stands, so it must be a literal with exactly one %s; run-time
// text belongs in the second argument, where a percent sign in a path or an error does no harm.
void report(const char* format, const std::string& text) { std::fprintf(stderr, format, text.c_str()); }

// The audio hardware layer here has no main run loop to leave.
StepResult detach_audio_hardware_from_main_loop(SetupContext&) { return {}; }

// Passes the result through instead of reporting it: an error here ends the setup, and steps 3 to
// 21 do not run.
StepResult install_vst3_main_thread_executor(SetupContext& setup) {
    return ui::vst3_main_thread_executor::install(setup.app);
}

// Has to come before the steps that copy the pointer (12, 15, 18, 19 and 20). The callbacks of the
// panic monitor and the device subscriber dereference their copy without a check, so a sink
// created later would leave them with null.
StepResult create_event_sink(SetupContext& setup) {
    setup.event_sink = std::make_shared<ui::UiEventSink>(setup.app);
    return {};
}

// Held until the process ends: the instance that holds it owns the data
// folder's shared files.
struct DataFolderLock {
    shell::ExclusiveFileLock held;
};

// The data folder's lock decides who owns "mcp-bridge.json": its holder clears
// whatever one it finds (no other running bridge can own it); a second
// instance on the same folder neither writes nor removes it.
StepResult claim_data_folder(SetupContext& setup) {
    // Without a data folder there is neither a lock to take nor a descriptor to clear, so the step
    // ends here and the ownership flag stays as it was.
    const auto folder = setup.app.app_data_dir();
    if (!folder) {
        report("[mcp_bridge] cleanup stale descriptor failed: %s\n", folder.error());
        return {};
    }
    // Three outcomes follow: the lock is taken and `lock` is set; another instance holds it and
    // the step returns early; or something failed, which leaves `lock` empty and the reason in
    // `lock_failure`. The last case still goes on to the cleanup.
    std::optional<shell::ExclusiveFileLock> lock;
    std::string lock_failure;
    // The folder comes first because the lock file lies inside it. If it cannot be created, the
    // else-if chain skips the attempt to lock and keeps this error as the reason.
    if (auto created = mcp::create_private_folders(*folder); !created) {
        lock_failure = std::move(created.error());
    } else if (auto taken = shell::ExclusiveFileLock::take(*folder / kDataFolderLockName)) {
        lock.emplace(std::move(*taken));
    } else if (taken.error().held) {
        // Returning right after this keeps the cleanup below away from a descriptor that belongs
        // to the holder of the lock.
        setup.app.state<mcp::McpBridgeState>().set_descriptor_owner(false);
        report("[mcp_bridge] data folder %s is in use by another instance; this bridge writes no descriptor\n",
               folder->string());
        return {};
    } else {
        lock_failure = std::string(taken.error().what) + ": " + daw::core::system_error_text(taken.error().error);
    }
    if (lock) {
        setup.app.manage(std::make_shared<DataFolderLock>(std::move(*lock)));
    } else {
        report("[mcp_bridge] lock data folder failed: %s\n", lock_failure);
    }
    // A failed lock proves nothing about other instances, so the cleanup is told `unknown` and not
    // `held`, and its answer decides the ownership.
    const auto hold = lock ? mcp::DataFolderHold::held : mcp::DataFolderHold::unknown;
    if (auto owned = mcp::cleanup_stale_descriptor(*folder, hold); !owned) {
        report("[mcp_bridge] cleanup stale descriptor failed: %s\n", owned.error());
    } else if (!*owned) {
        // A false value is an answer and not an error: the descriptor is not this instance's, so
        // the bridge gives up ownership just as it does when the lock is held elsewhere.
        setup.app.state<mcp::McpBridgeState>().set_descriptor_owner(false);
    }
    return {};
}

// A failed start is reported and no more, so the steps after this one must cope with a state that
// holds no engine. The device runtime is a local object that lives only for this call.
StepResult start_audio_engine(SetupContext& setup) {
    audio_engine::SystemAudioEngineDeviceRuntime runtime(setup.backends);
    auto started = audio_engine::start_default(setup.app.state<audio_engine::AudioEngineState>(), runtime);
    if (!started) report("[audio] %s\n", started.error());
    return {};
}

// The worker gets the same factory object that the engine restart services receive in step 20, so
// a restarted engine and the worker keep working with one set of inputs. It is set before step 12
// starts the worker.
StepResult give_engine_input_factory(SetupContext& setup) {
    setup.app.state<engine_worker::Engine>().set_input_factory(engine_worker::real_mixer_input_factory_port(
        setup.app.shared_state<audio_engine::RealMixerInputSourceFactory>()));
    return {};
}

// The dispatcher captures the main thread before the queue is built on it, so the queue never
// starts out with a dispatcher that has no thread to post to.
StepResult build_retirement_queue(SetupContext& setup) {
    setup.main_thread->capture_main_thread(setup.app);
    auto queue = ui::PluginRetirementQueue::create(setup.main_thread);
    setup.app.state<engine_worker::Engine>().set_main_thread_retirement_queue(queue);
    // Engines started from now on (restarts) and the one already running hand
    // what their audio thread held back to the main thread too.
    auto& audio = setup.app.state<audio_engine::AudioEngineState>();
    // The state is told before the running engine: an engine started between the two calls already
    // takes the queue from the state, while the reverse order could leave one without it.
    audio.set_retirement_queue(queue);
    audio.with_engine([&](daw::engine::AudioEngine* engine) {
        // Null when the start in step 5 failed; the queue set on the state above then serves the
        // first engine that does start.
        if (engine != nullptr) engine->set_main_thread_retirement_queue(queue);
    });
    // Registered so commands can announce arrivals; a second registration is
    // refused silently, as the queue of the first one stays in use.
    setup.app.manage(std::move(queue));
    // The commands whose bodies post to the main thread take the same way there.
    setup.app.manage<daw::audio_api::MainThreadDispatcher>(setup.main_thread);
    return {};
}

StepResult give_engine_latency_registry(SetupContext& setup) {
    setup.app.state<engine_worker::Engine>().set_recording_latency_registry(
        setup.app.shared_state<audio_recording::RecordingLatencyRegistry>());
    return {};
}

// After a crash, says that there is work to recover and how to reach it.
void report_recoverable_projects(const std::filesystem::path& folder) {
    // A listing that fails is treated like an empty one: the message is only a hint, so neither
    // case prints anything or holds up the start.
    const auto listed = persistence::list_autosaves(folder);
    if (!listed || listed->empty()) return;
    // With one autosave this prints "1 project can be recovered" and "lists it"; with three, "3
    // projects can be recovered" and "lists them".
    std::fprintf(stderr, "[autosave] %zu project%s can be recovered: \"list_autosaves\" lists %s\n", listed->size(),
                 listed->size() == 1 ? "" : "s", listed->size() == 1 ? "it" : "them");
}

StepResult resolve_autosave_folder(SetupContext& setup) {
    // On failure `autosave_dir` stays empty, and step 12 then leaves the folder out of the session
    // options; the application starts all the same.
    auto folder = ui::autosave_dir(setup.app);
    if (!folder) {
        report("[autosave] resolve path failed: %s\n", folder.error());
        return {};
    }
    // What autosaves killed in the middle of a write left goes before the first new one.
    persistence::remove_left_autosave_temporaries(*folder);
    setup.autosave_dir = std::move(*folder);
    // `folder` has been moved from by now, so the path is read back from the context.
    report_recoverable_projects(*setup.autosave_dir);
    return {};
}

// Takes a crash cut are repaired before any recording can start.
StepResult resolve_audio_folder(SetupContext& setup) {
    // Without a data folder `audio_folder` stays empty: the repair is skipped, and step 12 passes
    // the empty value on to the worker and its capture factory.
    if (const auto data = setup.app.app_data_dir()) setup.audio_folder = *data / "audio";
    // The result is dropped on purpose of the flow: a take that cannot be repaired does not keep
    // the application from starting.
    if (setup.audio_folder) (void)audio_recording::repair_cut_takes(*setup.audio_folder);
    return {};
}

// Autosaves pass the gate the manual saves use, with the same capture port.
StepResult build_autosave_store(SetupContext& setup) {
    // The gate is the managed object itself, not a second one, since a gate of its own could not
    // hold autosaves and manual saves apart.
    auto gate = std::make_shared<persistence::ProjectSaveGateForAutosave>(
        setup.app.shared_state<persistence::ProjectSaveGate>(),
        setup.app.shared_state<persistence::ProjectArchiveCapture>());
    // Two layers: the outer store works with the gate and the archive capture, the inner one is
    // the file system store it wraps. Step 12 copies the pointer, so the store must exist by then.
    setup.autosave_store = std::make_shared<recovery::AraCapturingAutosaveStore>(
        std::make_shared<persistence::FsAutosaveStore>(), std::move(gate));
    return {};
}

// What "audio_set_engine_config" restarts the engine with, once the worker
// that receives the restart's empty delay table runs and the editor windows
// it closes are known.
void register_engine_config_services(SetupContext& setup, const plugin_window::PluginWindowContext& windows) {
    // Relies on the retirement queue that step 7 registered. It is called from the window step,
    // and not from a step of its own, because the window context it needs is created there.
    auto plugins = engine_worker::plugin_restart_services(
        setup.app.shared_state<plugin_runtime::PluginInstanceMap>(),
        setup.app.shared_state<plugin_runtime::PluginParamRegistry>(),
        setup.app.shared_state<plugin_runtime::PluginLatencyRegistry>(),
        setup.app.shared_state<daw::engine::PanicMonitorRegistry>(), setup.app.shared_state<engine_worker::Engine>(),
        setup.main_thread,
        ui::plugin_commands::engine_restart_window_retirement(windows,
                                                              setup.app.shared_state<ui::PluginRetirementQueue>()));
    setup.app.manage(std::make_shared<audio_engine::EngineConfigTransitionServices>(
        audio_engine::engine_config_transition_services({setup.app.shared_state<audio_engine::AudioEngineState>(),
                                                         std::move(plugins),
                                                         setup.app.shared_state<daw::engine::PanicMonitorRegistry>(),
                                                         setup.app.shared_state<audio_engine::RealMixerInputSourceFactory>(),
                                                         setup.app.shared_state<daw::engine::MeterRegistry>(),
                                                         setup.main_thread})));
}

// Gathers what steps 9 to 11 left in the context into the start arguments. The input factory, the
// retirement queue and the latency registry are not among them; steps 6 to 8 have set those on the
// worker already.
StepResult start_engine_worker(SetupContext& setup) {
    engine_worker::CoordinatorSessionOptions session;
    if (setup.autosave_dir) session.autosave_dir = setup.autosave_dir->string();
    session.autosave_store = setup.autosave_store;
    // Freeing a large replaced document takes milliseconds: the pool does it,
    // never the worker. The pool outlives the worker, which stops first.
    session.release_replaced_project = [pool = &setup.app.tasks()](std::shared_ptr<const project::Project> replaced) {
        (void)pool->spawn([replaced = std::move(replaced)](const shell::TaskToken&) mutable {
            // The task is `mutable` so that this move really hands the reference over. In a plain
            // lambda the capture would be const, the move would turn into a copy, and the task
            // would still hold a reference to the project after this call.
            playback::free_replaced_project(std::move(replaced));
        });
    };
    engine_worker::EngineStartArgs args;
    args.events = setup.event_sink;
    // `session` is moved from here, so each of its options has to be set above this line.
    args.session_factory = engine_worker::coordinator_session_factory(std::move(session));
    // The capture factory and the worker are given the same folder, so both see an empty value
    // when no data folder was found.
    args.capture_factory = engine_worker::make_capture_runtime_factory(setup.audio_folder);
    args.audio_folder = setup.audio_folder;
    args.audio_engine = setup.app.state<audio_engine::AudioEngineState>();
    setup.app.state<engine_worker::Engine>().start(std::move(args));
    return {};
}

StepResult resolve_audio_roots(SetupContext& setup) {
    const shell::AppFolders folders{setup.app.app_data_dir(), setup.app.app_cache_dir(), setup.app.resource_dir()};
    (void)audio_files::init_audio_roots(folders, std::nullopt);
    return {};
}

StepResult load_plugin_cache(SetupContext& setup) {
    plugin_runtime::fill_from_cache_file(setup.app.state<plugin_runtime::PluginCacheState>(), setup.app.app_data_dir());
    return {};
}

// Starts two workers and stores each in its own slot: one for plug-in parameters, which gets the
// event sink, and one that follows reported latencies and reaches the engines directly.
StepResult start_param_throttle(SetupContext& setup) {
    auto worker = plugin_runtime::spawn_plugin_param_throttle(
        setup.app.shared_state<plugin_runtime::PluginParamRegistry>(),
        setup.app.shared_state<plugin_runtime::PluginParamThrottleHandle>(), setup.event_sink);
    // The handle takes ownership of the worker, which therefore lives on after this function
    // returns.
    setup.app.state<BootstrapRuntimeHandles>().store(Slot::ParamThrottle, WorkerHandle::owning(std::move(worker)));
    // Delay compensation follows the latencies plug-ins report while they run.
    auto follower = plugin_runtime::spawn_plugin_latency_follower(
        [&registry = setup.app.state<plugin_runtime::PluginLatencyRegistry>(),
         &instances = setup.app.state<plugin_runtime::PluginInstanceMap>(),
         &audio = setup.app.state<audio_engine::AudioEngineState>(), &engine = setup.app.state<engine_worker::Engine>(),
         main_thread = setup.main_thread] {
            // The callback holds the registry, the instance map, the audio state and the engine by
            // reference, so the follower has to stop before that managed state is released. The
            // port is a light wrapper built anew for each run.
            engine_worker::EngineWorkerPort worker(engine);
            plugin_runtime::follow_reported_latencies_alone(
                audio.lifecycle_lock(), instances, *main_thread, registry, worker,
                [&audio](daw::engine::MasterCommand c) { return audio_engine::send_whole(audio, std::move(c)); });
        });
    setup.app.state<BootstrapRuntimeHandles>().store(Slot::LatencyFollower, WorkerHandle::owning(std::move(follower)));
    return {};
}

// Fills the same meter registry that the emitter of the next step reads. If attaching fails, the
// emitter still starts.
StepResult attach_bus_meters(SetupContext& setup) {
    auto attached = setup.app.state<audio_engine::AudioEngineState>().attach_bus_meters(
        setup.app.state<daw::engine::MeterRegistry>());
    if (!attached) report("[meter] attach bus meters failed: %s\n", attached.error());
    return {};
}

// The callback keeps its own copy of the application handle, because it goes on being called after
// the step has returned. An event that cannot be sent is dropped, and the worker carries on.
StepResult start_meter_emitter(SetupContext& setup) {
    // The emitter sends its event itself, not through the event sink.
    auto emitter = daw::engine::spawn_meter_emit_worker(
        setup.app.shared_state<daw::engine::MeterRegistry>(),
        [app = setup.app](std::string_view event, std::string_view payload) { (void)app.emit(event, payload); });
    setup.app.state<BootstrapRuntimeHandles>().store(Slot::MeterEmitter, WorkerHandle::owning(std::move(emitter)));
    return {};
}

// Turns a report of the engine into the event the user interface receives. The report is taken by
// value so that its strings can be moved into the event and not copied.
engine_event::PluginEvent plugin_event(daw::engine::PanicReport report) {
    // The lambda names its return type because std::visit needs the same one for each alternative,
    // while the two branches build different events.
    return std::visit(
        [](auto&& found) -> engine_event::PluginEvent {
            using Report = std::decay_t<decltype(found)>;
            // `found` is a forwarding reference, so the type is decayed before the comparison;
            // without that it would never match. Each type other than InstanceCrashedReport takes
            // the else branch, so a new alternative needs a branch of its own here.
            if constexpr (std::is_same_v<Report, daw::engine::InstanceCrashedReport>) {
                return engine_event::PluginEvent::InstanceCrashed{
                    {std::move(found.instance_id), std::move(found.track_id), std::move(found.message),
                     found.panic_count}};
            } else {
                return engine_event::PluginEvent::AutoBypassed{{std::move(found.instance_id),
                                                                std::move(found.track_id),
                                                                std::move(found.display_label), found.final_panic_count}};
            }
        },
        std::move(report));
}

// Watches the same registry that the engine restart services are given in step 20, so panics are
// still seen after a restart.
StepResult start_panic_monitor(SetupContext& setup) {
    auto monitor = daw::engine::spawn_panic_monitor_thread(
        setup.app.shared_state<daw::engine::PanicMonitorRegistry>(),
        [sink = setup.event_sink](daw::engine::PanicReport report) {
            // Two wrappings: the report becomes a plug-in event, and that becomes the engine event
            // the sink accepts.
            sink->emit(engine_event::EngineEvent::Plugin{plugin_event(std::move(report))});
        });
    setup.app.state<BootstrapRuntimeHandles>().store(Slot::PanicMonitor, WorkerHandle::owning(std::move(monitor)));
    return {};
}

StepResult start_device_subscriber(SetupContext& setup) {
    // The callback owns shared pointers to the cache and the sink, as device changes arrive long
    // after this step is done.
    auto subscriber = daw::audio_device::DeviceEventSubscriber::start(
        backend_or_unavailable(setup.backends),
        [cache = setup.app.shared_state<audio_engine::AudioDeviceListCache>(), sink = setup.event_sink] {
            // The cache is invalidated before the event goes out; in the other order a listener
            // that asks for the devices at once could still be given the old list.
            cache->invalidate();
            sink->emit(engine_event::EngineEvent::DevicesChanged{});
        });
    setup.app.state<BootstrapRuntimeHandles>().store(Slot::DeviceSubscriber,
                                                     WorkerHandle::owning(std::move(subscriber)));
    return {};
}

// The saved rectangles, then what the editor-window commands work with: the
// registry, the X window host on this (the loop) thread with the window
// shell's main window as "main" (the parent of inline editors, the owner of
// floating ones), the header bars, and the plug-ins' run loop served by this
// loop, without which no editor paints. Without a display the host fails
// every window with its text and nothing else.
StepResult open_plugin_windows(SetupContext& setup) {
    auto prefs = plugin_window::start_plugin_window_prefs(setup.app.app_data_dir());
    // Preferences may be null, and then they are not registered; the window context below receives
    // the null pointer as it is. A copy is registered here, since the pointer is moved into the
    // context later.
    if (prefs) setup.app.manage(prefs);
    auto host = plugin_window::X11PluginWindowHost::open(setup.app.event_loop(), {});
    // Both conditions matter: a headless start has no main window to adopt, and a host without a
    // display has no connection to adopt it on. A failed adoption is reported and the step goes
    // on.
    if (const auto main_window = setup.app.main_window_x_id(); main_window && host->connected()) {
        if (auto adopted = host->adopt_main_window(*main_window); !adopted) {
            report("[plugin_window] main window not adopted: %s\n", adopted.error());
        }
    }
    setup.app.event_loop().add_source(
        std::make_shared<plugin_window::PluginRunLoopSource>(daw::plugin_vst3::process_run_loop()));
    // `host` and `prefs` are moved away here, so adopting the main window and registering the
    // preferences have to come first.
    auto windows = std::make_shared<plugin_window::PluginWindowContext>(plugin_window::PluginWindowContext{
        plugin_window::PluginWindowApp(setup.main_thread, std::move(host)),
        setup.app.shared_state<plugin_window::PluginWindowRegistry>(),
        std::make_shared<plugin_window::PluginWindowHeaders>(setup.event_sink), std::move(prefs), setup.event_sink});
    // Registered as a copy, because the next call still reads the context through `windows`.
    setup.app.manage(windows);
    register_engine_config_services(setup, *windows);
    return {};
}

StepResult finish(SetupContext&) { return {}; }

// Steps run in the order of this array; the loop does not look at the numbers, so keep both in
// line when adding one. Dependencies to respect: 3 before 12, 15, 18, 19 and 20, which copy the
// sink; 7 before 20, which asks for the registered queue; 9 to 11 before 12, which takes their
// results; 12 before 20, whose restart services need the running worker.
constexpr std::array kSteps{
    SetupStep{1, detach_audio_hardware_from_main_loop},
    SetupStep{2, install_vst3_main_thread_executor},
    SetupStep{3, create_event_sink},
    SetupStep{4, claim_data_folder},
    SetupStep{5, start_audio_engine},
    SetupStep{6, give_engine_input_factory},
    SetupStep{7, build_retirement_queue},
    SetupStep{8, give_engine_latency_registry},
    SetupStep{9, resolve_autosave_folder},
    SetupStep{10, resolve_audio_folder},
    SetupStep{11, build_autosave_store},
    SetupStep{12, start_engine_worker},
    SetupStep{13, resolve_audio_roots},
    SetupStep{14, load_plugin_cache},
    SetupStep{15, start_param_throttle},
    SetupStep{16, attach_bus_meters},
    SetupStep{17, start_meter_emitter},
    SetupStep{18, start_panic_monitor},
    SetupStep{19, start_device_subscriber},
    SetupStep{20, open_plugin_windows},
    SetupStep{21, finish},
};

} // namespace

// The span points at an array with static storage, so it stays valid for the whole run of the
// program.
std::span<const SetupStep> setup_steps() { return kSteps; }

// The context lives only for this call, so whatever must last is copied out of it or registered
// with the application. On an error the steps already done are not undone here: their objects stay
// in managed state, and the text goes back to the caller.
std::expected<void, std::string> setup_runtime(const shell::AppHandle& app, audio_engine::AudioBackendFactory backends,
                                               std::shared_ptr<ExitMainThreadDispatcher> main_thread) {
    SetupContext setup{.app = app,
                       .backends = std::move(backends),
                       .main_thread = std::move(main_thread),
                       .event_sink = nullptr,
                       .autosave_dir = std::nullopt,
                       .audio_folder = std::nullopt,
                       .autosave_store = nullptr};
    // The first error ends the loop. If step 2 fails, for example, step 1 has run and step 3 is
    // not reached.
    for (const SetupStep& step : kSteps) {
        if (auto done = step.run(setup); !done) return done;
    }
    return {};
}

} // namespace korvanel::bootstrap
