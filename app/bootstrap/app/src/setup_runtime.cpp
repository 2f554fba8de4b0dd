#include "korvanel/bootstrap/setup_runtime.hpp"

#include "korvanel/mcp/descriptor_file.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"
#include "korvanel/ui/ui_event_sink.hpp"
#include "korvanel/ui/vst3_main_thread_executor.hpp"

#include <array>
#include <cstdio>

namespace korvanel::bootstrap {

namespace {

using StepResult = std::expected<void, std::string>;

// The audio hardware layer here has no main run loop to leave.
StepResult detach_audio_hardware_from_main_loop(SetupContext&) { return {}; }

StepResult install_vst3_main_thread_executor(SetupContext& setup) {
    return ui::vst3_main_thread_executor::install(setup.app);
}

StepResult create_event_sink(SetupContext& setup) {
    setup.event_sink = std::make_shared<ui::UiEventSink>(setup.app);
    return {};
}

StepResult remove_stale_mcp_descriptor(SetupContext& setup) {
    const auto folder = setup.app.app_data_dir();
    std::string failure = folder ? std::string() : folder.error();
    if (folder) {
        if (auto removed = mcp::cleanup_stale_descriptor(*folder); !removed) failure = std::move(removed.error());
    }
    if (!failure.empty()) std::fprintf(stderr, "[mcp_bridge] cleanup stale descriptor failed: %s\n", failure.c_str());
    return {};
}

StepResult build_retirement_queue(SetupContext& setup) {
    // Registered so commands can announce arrivals; a second registration is
    // refused silently, as the queue of the first one stays in use.
    setup.app.manage(ui::build_queue(setup.app));
    return {};
}

StepResult finish(SetupContext&) { return {}; }

constexpr std::array kSteps{
    SetupStep{1, detach_audio_hardware_from_main_loop},
    SetupStep{2, install_vst3_main_thread_executor},
    SetupStep{3, create_event_sink},
    SetupStep{4, remove_stale_mcp_descriptor},
    SetupStep{7, build_retirement_queue},
    SetupStep{21, finish},
};

} // namespace

std::span<const SetupStep> setup_steps() { return kSteps; }

std::expected<void, std::string> setup_runtime(const shell::AppHandle& app) {
    SetupContext setup{.app = app, .event_sink = nullptr};
    for (const SetupStep& step : kSteps) {
        if (auto done = step.run(setup); !done) return done;
    }
    return {};
}

} // namespace korvanel::bootstrap
