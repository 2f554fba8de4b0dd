#pragma once
// A value with the mutex that guards it: the value is reached only through an
// `Access`, which holds the mutex for as long as it lives. Any thread except
// the audio thread; never keep an access across a wait for another thread.

#include <mutex>
#include <utility>

namespace daw::core {

template <typename T>
class Guarded {
public:
    template <typename U>
    class Access {
    public:
        U* operator->() const noexcept { return value_; }
        U& operator*() const noexcept { return *value_; }

    private:
        friend Guarded;
        Access(std::mutex& mutex, U& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        U* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    [[nodiscard]] Access<T> lock() { return Access<T>(mutex_, value_); }
    [[nodiscard]] Access<const T> lock() const { return Access<const T>(mutex_, value_); }

    // The value, leaving a default one behind.
    [[nodiscard]] T take() { return std::exchange(*lock(), T{}); }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace daw::core
