#pragma once
// The setup step's runtime part, run once on the main thread when the event
// loop starts: numbered steps in order, each later part of the application
// taking its number. Only the installation of the VST3 main-thread executor
// fails the setup (the process then stops with "Failed to setup app: {}");
// every other step reports a failure as one line on standard error and goes on.

#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/shell/app_handle.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>

namespace korvanel::bootstrap {

// What the steps hand on to later steps.
struct SetupContext {
    shell::AppHandle app;
    // Created by step 3; shared by the workers the later steps start.
    std::shared_ptr<engine_event::EngineEventSink> event_sink;
};

struct SetupStep {
    int number;
    std::expected<void, std::string> (*run)(SetupContext& setup);
};

[[nodiscard]] std::span<const SetupStep> setup_steps();

std::expected<void, std::string> setup_runtime(const shell::AppHandle& app);

} // namespace korvanel::bootstrap
