#pragma once
// The owner of one worker thread, whatever its kind: stopping it (or dropping
// the handle) raises the worker's stop flag and joins its thread, once. Built
// from a worker's own handle type (`owning`) or by starting a thread that
// watches a stop token (`spawn`). Move-only; stop on any thread but the
// worker's own.

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace korvanel::bootstrap {

class WorkerHandle {
public:
    explicit WorkerHandle(std::move_only_function<void()> stop_and_join) noexcept
        : stop_and_join_(std::move(stop_and_join)) {}
    WorkerHandle(WorkerHandle&& other) noexcept : stop_and_join_(std::exchange(other.stop_and_join_, nullptr)) {}
    WorkerHandle& operator=(WorkerHandle&& other) noexcept {
        if (this != &other) {
            stop();
            stop_and_join_ = std::exchange(other.stop_and_join_, nullptr);
        }
        return *this;
    }
    ~WorkerHandle() { stop(); }

    // Takes a handle whose destruction stops and joins its worker.
    template <class Handle>
    [[nodiscard]] static WorkerHandle owning(Handle handle) {
        auto boxed = std::make_unique<Handle>(std::move(handle));
        return WorkerHandle([boxed = std::move(boxed)]() mutable { boxed.reset(); });
    }

    // Starts a thread with the role name `role` running `body` until its token
    // asks it to stop; fails with "spawn {role} thread: {}".
    [[nodiscard]] static std::expected<WorkerHandle, std::string> spawn(
        std::string_view role, std::move_only_function<void(std::stop_token)> body);

    void stop() {
        if (auto stop_and_join = std::exchange(stop_and_join_, nullptr)) stop_and_join();
    }

private:
    std::move_only_function<void()> stop_and_join_;
};

} // namespace korvanel::bootstrap
