#pragma once
// A named background thread that sleeps a fixed interval and then runs one
// pass, over and over. Dropping the handle sets the stop flag and joins: the
// thread finishes its current sleep, runs one more pass and ends. A thread
// that cannot be spawned is a broken invariant, reported with the owner's
// text. Construction and destruction on one control thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace daw::engine {

class PeriodicWorker {
public:
    PeriodicWorker(std::string role, std::chrono::nanoseconds interval, std::function<void()> pass,
                   std::string_view spawn_failure);
    ~PeriodicWorker();
    PeriodicWorker(const PeriodicWorker&) = delete;
    PeriodicWorker& operator=(const PeriodicWorker&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

} // namespace daw::engine
