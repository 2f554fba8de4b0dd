#include "korvanel/bootstrap/exit_main_thread_dispatcher.hpp"

#include <memory>
#include <utility>

namespace korvanel::bootstrap {

void ExitMainThreadDispatcher::capture_main_thread(shell::AppHandle app) {
    const std::scoped_lock lock(mutex_);
    app_.emplace(std::move(app));
    main_thread_ = std::this_thread::get_id();
}

bool ExitMainThreadDispatcher::is_main_thread() const {
    const std::scoped_lock lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

std::expected<void, std::string> ExitMainThreadDispatcher::dispatch(daw::audio_api::MainThreadJob job) {
    std::optional<shell::AppHandle> app;
    {
        const std::scoped_lock lock(mutex_);
        if (closed_ || !app_) return std::unexpected(std::string("the main thread takes no more jobs"));
        app = app_;
    }
    // Held here so a job the loop refuses is not lost with the refusal.
    auto held = std::make_shared<daw::audio_api::MainThreadJob>(std::move(job));
    if (app->post([held] { (*held)(); })) return {};
    const std::scoped_lock lock(mutex_);
    if (closed_) return std::unexpected(std::string("the main thread takes no more jobs"));
    kept_.push_back(std::move(*held));
    return {};
}

void ExitMainThreadDispatcher::run_kept_jobs() {
    for (;;) {
        std::vector<daw::audio_api::MainThreadJob> jobs;
        {
            const std::scoped_lock lock(mutex_);
            if (kept_.empty()) {
                closed_ = true;
                app_.reset();
                return;
            }
            jobs.swap(kept_);
        }
        for (auto& job : jobs) job();
    }
}

} // namespace korvanel::bootstrap
