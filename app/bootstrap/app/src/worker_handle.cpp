/*
 * Starts a named worker thread and wraps it in a handle whose stored callable ends it. Resetting
 * the jthread requests stop and then joins, so that call blocks until the body returns: a
 * long-running body has to watch its stop token.
 */
#include "korvanel/bootstrap/worker_handle.hpp"

#include "daw/core/thread_name.hpp"

#include <system_error>
#include <thread>

namespace korvanel::bootstrap {

std::expected<WorkerHandle, std::string> WorkerHandle::spawn(std::string_view role,
                                                             std::move_only_function<void(std::stop_token)> body) {
    try {
        auto thread = std::make_unique<std::jthread>(
            [role = std::string(role), body = std::move(body)](std::stop_token stop) mutable {
                daw::core::set_current_thread_role(role);
                body(std::move(stop));
            });
        return WorkerHandle([thread = std::move(thread)]() mutable { thread.reset(); });
    } catch (const std::system_error& error) {
        return std::unexpected("spawn " + std::string(role) + " thread: " + error.what());
    }
}

} // namespace korvanel::bootstrap
