#pragma once
// The setup step's runtime part, run once on the main thread when the event
// loop starts: numbered steps in order, each later part of the application
// taking its number. Only the installation of the VST3 main-thread executor
// fails the setup (the process then stops with "Failed to setup app: {}"), and
// only a worker thread that cannot be started stops the process; every other
// step reports a failure as one line on standard error and goes on, so the
// application runs without an audio device or a data folder. Every worker
// started here finds its shared state registered; the ones the exit must stop
// are kept in `BootstrapRuntimeHandles`, the engine worker in `Engine`.

#include "korvanel/audio_engine/audio_backend_factory.hpp"
#include "korvanel/bootstrap/exit_main_thread_dispatcher.hpp"
#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/recovery/autosave_store.hpp"
#include "korvanel/shell/app_handle.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvanel::bootstrap {

// In the application data folder; its holder owns the folder's shared files.
inline constexpr std::string_view kDataFolderLockName = "instance.lock";

// What the steps hand on to later steps.
struct SetupContext {
    shell::AppHandle app;
    // Where the audio engine, the device subscriber and the device lists come from.
    audio_engine::AudioBackendFactory backends;
    // The retirement queue's way to the main thread (step 7).
    std::shared_ptr<ExitMainThreadDispatcher> main_thread;
    // Created by step 3; shared by the workers the later steps start.
    std::shared_ptr<engine_event::EngineEventSink> event_sink;
    // Steps 9 to 11, for the engine worker of step 12.
    std::optional<std::filesystem::path> autosave_dir;
    std::optional<std::filesystem::path> audio_folder;
    std::shared_ptr<recovery::AutosaveStore> autosave_store;
};

struct SetupStep {
    int number;
    std::expected<void, std::string> (*run)(SetupContext& setup);
};

[[nodiscard]] std::span<const SetupStep> setup_steps();

std::expected<void, std::string> setup_runtime(const shell::AppHandle& app, audio_engine::AudioBackendFactory backends,
                                               std::shared_ptr<ExitMainThreadDispatcher> main_thread);

} // namespace korvanel::bootstrap
