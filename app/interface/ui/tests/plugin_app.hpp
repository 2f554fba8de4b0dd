#pragma once
// Test support for the plug-in command adapters: the registered state the
// plug-in catalogue and the editor windows take, added to an application
// the way start-up adds it, and the application's main thread registered as
// the commands' way there (from the setup step, which runs on that thread).

#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <expected>
#include <memory>
#include <string>

namespace korvanel::ui::testing {

inline void register_main_thread(shell::AppBuilder& builder) {
    builder.setup([](const shell::AppHandle& app) -> std::expected<void, std::string> {
        app.manage<daw::audio_api::MainThreadDispatcher>(std::make_shared<UiMainThreadRetirementDispatcher>(app));
        return {};
    });
}

inline void register_catalog(shell::AppBuilder& builder) {
    builder.manage(std::make_shared<plugin_runtime::PluginScanState>())
        .manage(std::make_shared<plugin_runtime::PluginScanWorkerOwner>())
        .manage(std::make_shared<plugin_runtime::PluginCacheState>());
}

} // namespace korvanel::ui::testing
