#pragma once
// A value whose release belongs on the main thread (an editor view, a view
// factory, what holds them), carried by a main-thread job. Dropped on the main
// thread it is released there; dropped anywhere else (the job could not be
// posted, so the executor destroyed it on the posting thread) it is kept until
// the process ends, never released on a wrong thread. Not thread-safe itself.

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace korvanel::plugin_window {

// Keeps `value` reachable for the life of the process.
void retain_until_process_exit(std::shared_ptr<void> value);
// How many values were kept so far.
[[nodiscard]] std::size_t retained_until_process_exit();

template <class T>
class MainThreadRelease {
public:
    MainThreadRelease(std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread, T value)
        : main_thread_(std::move(main_thread)), value_(std::move(value)) {}
    MainThreadRelease(MainThreadRelease&& other) noexcept
        : main_thread_(std::move(other.main_thread_)), value_(std::exchange(other.value_, std::nullopt)) {}
    MainThreadRelease& operator=(MainThreadRelease&&) = delete;
    ~MainThreadRelease() {
        if (!value_ || main_thread_->is_main_thread()) return;
        retain_until_process_exit(std::make_shared<T>(std::move(*value_)));
    }

    // Main thread: the value itself, for a release in a chosen order.
    [[nodiscard]] T take() { return *std::exchange(value_, std::nullopt); }
    [[nodiscard]] T& operator*() noexcept { return *value_; }
    [[nodiscard]] T* operator->() noexcept { return &*value_; }

private:
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread_;
    std::optional<T> value_;
};

} // namespace korvanel::plugin_window
