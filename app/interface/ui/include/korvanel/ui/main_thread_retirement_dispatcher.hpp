#pragma once
// The retirement queue's way to the main thread: `dispatch` always posts the
// job to the event loop, also when called on the main thread, so each pump
// runs on a later turn; it fails with the loop's text once the loop is gone.
// `build_queue` makes the queue the application hands to the engine; call it
// on the main thread (the setup step), which it takes as the main thread.

#include "korvanel/ui/main_thread_identity.hpp"

#include "korvanel/shell/app_handle.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/plugin_host/graveyard_item.hpp"

#include <memory>

namespace korvanel::ui {

using PluginRetirementQueue = daw::audio_api::MainThreadRetirementQueue<daw::plugin_host::GraveyardItem>;

class UiMainThreadRetirementDispatcher final : public daw::audio_api::MainThreadDispatcher {
public:
    explicit UiMainThreadRetirementDispatcher(shell::AppHandle app) : app_(std::move(app)) {}

    [[nodiscard]] bool is_main_thread() const override { return main_thread_.is_current(); }
    std::expected<void, std::string> dispatch(daw::audio_api::MainThreadJob job) override {
        return app_.post(std::move(job));
    }

private:
    shell::AppHandle app_;
    MainThreadIdentity main_thread_;
};

[[nodiscard]] std::shared_ptr<PluginRetirementQueue> build_queue(const shell::AppHandle& app);

} // namespace korvanel::ui
