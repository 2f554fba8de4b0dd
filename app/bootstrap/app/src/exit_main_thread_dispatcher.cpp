/*
 * Keeps an application handle and the main thread's id under one mutex, and posts jobs through a
 * copy of that handle.
 */
#include "korvanel/bootstrap/exit_main_thread_dispatcher.hpp"

#include <utility>

namespace korvanel::bootstrap {

void ExitMainThreadDispatcher::capture_main_thread(shell::AppHandle app) {
    const std::scoped_lock lock(mutex_);
    app_.emplace(std::move(app));
    main_thread_ = std::this_thread::get_id();
}

bool ExitMainThreadDispatcher::is_main_thread() const {
    const std::scoped_lock lock(mutex_);
    // Before the capture this is false on every thread, as a default id matches no running thread;
    // closing leaves the id in place.
    return std::this_thread::get_id() == main_thread_;
}

std::expected<void, std::string> ExitMainThreadDispatcher::dispatch(daw::audio_api::MainThreadJob job) {
    std::optional<shell::AppHandle> app;
    {
        const std::scoped_lock lock(mutex_);
        if (!app_) return std::unexpected(std::string("the main thread takes no more jobs"));
        app = app_;
    }
    // Posted outside the lock, so posting cannot block or deadlock on this mutex.
    return app->post(std::move(job));
}

void ExitMainThreadDispatcher::close() {
    std::optional<shell::AppHandle> app;
    const std::scoped_lock lock(mutex_);
    app.swap(app_); // released after the lock: it may be the application's last handle
}

} // namespace korvanel::bootstrap
