#pragma once
// The application's VST3 main-thread executor: on the main thread a job runs
// at once, before `dispatch` returns; elsewhere it is posted to the event loop
// and `dispatch` returns at once (the VST3 host does the bounded waiting);
// `post` posts from every thread. It
// never waits itself. `vst3_main_thread_executor::install` builds it on the
// calling thread, taken as the main thread (the setup step), and installs it
// in the registered `Vst3Host`; a host that already has one refuses with
// "VST3 main-thread executor is already installed".

#include "korvanel/ui/main_thread_identity.hpp"

#include "korvanel/shell/app_handle.hpp"

#include "daw/plugin_vst3/main_thread_executor.hpp"

#include <expected>
#include <string>

namespace korvanel::ui {

class UiVst3MainThreadExecutor final : public daw::plugin_vst3::Vst3MainThreadExecutor {
public:
    explicit UiVst3MainThreadExecutor(shell::AppHandle app) : app_(std::move(app)) {}

    [[nodiscard]] bool is_main_thread() const override { return main_thread_.is_current(); }
    // To the event loop, also from its own thread (the job runs on a later turn).
    std::expected<void, std::string> post(daw::plugin_vst3::MainThreadJob job) override;

private:
    shell::AppHandle app_;
    MainThreadIdentity main_thread_;
};

namespace vst3_main_thread_executor {
std::expected<void, std::string> install(const shell::AppHandle& app);
} // namespace vst3_main_thread_executor

} // namespace korvanel::ui
