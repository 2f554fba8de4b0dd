#pragma once
// A value with the mutex that guards it, reached only through an `Access` that
// holds the mutex for as long as it lives. Any thread; never keep an access
// across a wait for another thread.

#include <mutex>
#include <utility>

namespace korvanel::plugin_window {

template <class T>
class Guarded {
public:
    class Access {
    public:
        T* operator->() const noexcept { return value_; }
        T& operator*() const noexcept { return *value_; }

    private:
        friend Guarded;
        Access(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    [[nodiscard]] Access lock() { return Access(mutex_, value_); }

    // The value, leaving an empty one behind.
    [[nodiscard]] T take() { return std::exchange(*lock(), T{}); }

private:
    std::mutex mutex_;
    T value_{};
};

} // namespace korvanel::plugin_window
