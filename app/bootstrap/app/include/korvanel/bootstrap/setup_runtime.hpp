#pragma once
// The setup step's runtime part, run once on the main thread when the event
// loop starts: numbered steps in order, each later part of the application
// taking its number. Only the installation of the VST3 main-thread executor
// fails the setup (the process then stops with "Failed to setup app: {}");
// every other step reports a failure as one line on standard error and goes on.

#include "korvanel/shell/app_handle.hpp"

#include <expected>
#include <span>
#include <string>

namespace korvanel::bootstrap {

struct SetupStep {
    int number;
    std::expected<void, std::string> (*run)(const shell::AppHandle& app);
};

[[nodiscard]] std::span<const SetupStep> setup_steps();

std::expected<void, std::string> setup_runtime(const shell::AppHandle& app);

} // namespace korvanel::bootstrap
