/*
 * Runs a function repeatedly on a named thread until the object is destroyed. A thread that cannot
 * be started is a fatal error.
 */
#include "daw/engine/periodic_worker.hpp"

#include <system_error>

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

namespace daw::engine {

PeriodicWorker::PeriodicWorker(std::string role, std::chrono::nanoseconds interval, std::function<void()> pass,
                               std::string_view spawn_failure)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
    try {
        thread_ = std::thread([stop = stop_, role = std::move(role), interval, pass = std::move(pass)] {
            core::set_current_thread_role(role);
            while (!stop->load(std::memory_order_acquire)) {
                // Sleeping first puts the first pass one interval after the start. A stop set
                // during the sleep still lets one more pass run, and the destructor waits for it.
                std::this_thread::sleep_for(interval);
                pass();
            }
        });
    } catch (const std::system_error&) {
        core::fatal_invariant(spawn_failure);
    }
}

PeriodicWorker::~PeriodicWorker() {
    stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

} // namespace daw::engine
