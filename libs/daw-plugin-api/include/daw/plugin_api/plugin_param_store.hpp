#pragma once
// The normalized parameter values of one plug-in instance and a change epoch,
// shared by the instance (audio thread included) and the user-interface side.
// Lock-free and allocation-free after construction; any number of threads may
// call `set` and `get_or_zero` at once. A reader that sees an advanced epoch
// also sees the value written before that advance, or a later one.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace daw::plugin_api {

class PluginParamStore {
public:
    // `count` values, all 0.0, epoch 0. The only allocation.
    explicit PluginParamStore(std::size_t count)
        : values_(std::make_unique<std::atomic<std::uint32_t>[]>(count)), count_(count) {
        for (std::size_t i = 0; i < count; ++i) values_[i].store(std::bit_cast<std::uint32_t>(0.0f), std::memory_order_relaxed);
    }
    PluginParamStore(const PluginParamStore&) = delete;
    PluginParamStore& operator=(const PluginParamStore&) = delete;

    [[nodiscard]] float get_or_zero(std::size_t index) const noexcept {
        if (index >= count_) return 0.0f;
        return std::bit_cast<float>(values_[index].load(std::memory_order_relaxed));
    }

    // Stores the value as given (range checks belong to the caller), then
    // advances the epoch, wrapping after 4294967295. False for an index out of range.
    bool set(std::size_t index, float value) noexcept {
        if (index >= count_) return false;
        values_[index].store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
        epoch_.fetch_add(1, std::memory_order_release);
        return true;
    }

    // Counts successful sets, not changes.
    [[nodiscard]] std::uint32_t epoch() const noexcept { return epoch_.load(std::memory_order_acquire); }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }

private:
    // The bound is set after the allocation, so g++ 12 sees it fixed where
    // `set` checks it and does not warn of stores into an empty array.
    std::unique_ptr<std::atomic<std::uint32_t>[]> values_;
    const std::size_t count_;
    std::atomic<std::uint32_t> epoch_{0};
};

} // namespace daw::plugin_api
