#include "korvanel/bootstrap/setup_runtime.hpp"

#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"
#include "korvanel/ui/vst3_main_thread_executor.hpp"

#include <array>

namespace korvanel::bootstrap {

namespace {

using StepResult = std::expected<void, std::string>;

// The audio hardware layer here has no main run loop to leave.
StepResult detach_audio_hardware_from_main_loop(const shell::AppHandle&) { return {}; }

StepResult install_vst3_main_thread_executor(const shell::AppHandle& app) {
    return ui::vst3_main_thread_executor::install(app);
}

StepResult build_retirement_queue(const shell::AppHandle& app) {
    // Registered so commands can announce arrivals; a second registration is
    // refused silently, as the queue of the first one stays in use.
    app.manage(ui::build_queue(app));
    return {};
}

StepResult finish(const shell::AppHandle&) { return {}; }

constexpr std::array kSteps{
    SetupStep{1, detach_audio_hardware_from_main_loop},
    SetupStep{2, install_vst3_main_thread_executor},
    SetupStep{7, build_retirement_queue},
    SetupStep{21, finish},
};

} // namespace

std::span<const SetupStep> setup_steps() { return kSteps; }

std::expected<void, std::string> setup_runtime(const shell::AppHandle& app) {
    for (const SetupStep& step : kSteps) {
        if (auto done = step.run(app); !done) return done;
    }
    return {};
}

} // namespace korvanel::bootstrap
