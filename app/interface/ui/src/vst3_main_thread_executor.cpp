/*
 * Gives the VST3 host a way to run its main thread jobs by posting them to the application.
 */
#include "korvanel/ui/vst3_main_thread_executor.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

namespace korvanel::ui {

std::expected<void, std::string> UiVst3MainThreadExecutor::post(daw::plugin_vst3::MainThreadJob job) {
    return app_.post(std::move(job));
}

namespace vst3_main_thread_executor {

std::expected<void, std::string> install(const shell::AppHandle& app) {
    // The host must already be registered as application state when this is called.
    auto& host = app.state<daw::plugin_vst3::Vst3Host>();
    return host.install_main_thread_executor(std::make_shared<UiVst3MainThreadExecutor>(app));
}

} // namespace vst3_main_thread_executor

} // namespace korvanel::ui
