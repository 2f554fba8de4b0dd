#pragma once
// The input event list of a process call (IEventList). Room for 4096 events is
// reserved at creation and never grows; the thread that processes the instance
// clears and appends, the plug-in only reads (its addEvent is refused). The
// dropped counter is atomic: deactivation takes it, possibly on another thread.

#include "daw/plugin_vst3/abi/events.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace daw::plugin_vst3 {

class HostEventList final : public VstObject<HostEventList, abi::IEventList> {
public:
    static constexpr std::size_t kCapacity = 4096;

    HostEventList() { events_.reserve(kCapacity); }

    abi::int32 getEventCount() override;
    abi::tresult getEvent(abi::int32 index, abi::Event* e) override;
    abi::tresult addEvent(abi::Event* e) override;

    // --- The processing thread. ---
    void clear() noexcept {
        events_.clear();
        window_ = {0, 0, 0, false};
    }
    // A process call split at parameter changes sees only the events of its
    // frames [first, end), at offsets from `first`; the events are held in
    // offset order. `show_all` ends the window.
    void show_frames(std::int32_t first, std::int32_t end) noexcept;
    void show_all() noexcept { window_.active = false; }
    // Stores nothing and returns false when the list is full.
    bool try_append(const abi::Event& event) noexcept {
        abi::Event* slot = append_slot();
        if (slot != nullptr) *slot = event;
        return slot != nullptr;
    }
    // A new zeroed event at the end to be written in place; null when full.
    [[nodiscard]] abi::Event* append_slot() noexcept { return full() ? nullptr : &events_.emplace_back(); }
    [[nodiscard]] std::span<const abi::Event> events() const noexcept { return events_; }
    [[nodiscard]] bool full() const noexcept { return events_.size() >= kCapacity; }

    // --- Any thread. ---
    void count_dropped() noexcept { dropped_.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t take_dropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

private:
    struct Window {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::int32_t base = 0;
        bool active = false;
    };

    std::vector<abi::Event> events_;
    Window window_;
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace daw::plugin_vst3
