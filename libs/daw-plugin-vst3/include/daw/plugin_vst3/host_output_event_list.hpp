#pragma once
// The output event list of a process call (IEventList): the plug-in adds the
// MIDI it sends, at most 4096 events. A full list keeps events that end notes:
// a note-off (or all-notes-off) may replace the newest other event, a sustain
// change the newest ordinary one; anything else is dropped. The processing
// thread sets the block's limits, reads and clears it; its five counters are
// atomic so deactivation may take them on another thread. Never allocates.

#include "daw/plugin_vst3/abi/events.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace daw::plugin_vst3 {

struct OutputEventTelemetry {
    std::uint64_t raw_overflow = 0;     // added while full and dropped
    std::uint64_t raw_replacement = 0;  // added while full in place of an older event
    std::uint64_t unknown = 0;          // types the engine has no event for
    std::uint64_t invalid = 0;          // out of range or outside the block
    std::uint64_t neutral_overflow = 0; // refused, or stored only by evicting, by the block's MIDI output

    friend bool operator==(const OutputEventTelemetry&, const OutputEventTelemetry&) = default;
};

class HostOutputEventList final : public VstObject<HostOutputEventList, abi::IEventList> {
public:
    static constexpr std::size_t kCapacity = 4096;

    HostOutputEventList() { events_.reserve(kCapacity); }

    abi::int32 getEventCount() override;
    abi::tresult getEvent(abi::int32 index, abi::Event* e) override;
    // kResultOk when stored (appended or in place of an older event),
    // kResultFalse when dropped.
    abi::tresult addEvent(abi::Event* e) override;

    // --- The processing thread. ---
    // The limits the held events are converted and classified with.
    void set_limits(std::uint32_t block_frames, std::uint32_t event_output_bus_count) noexcept {
        block_frames_ = block_frames;
        event_output_bus_count_ = event_output_bus_count;
    }
    [[nodiscard]] std::uint32_t block_frames() const noexcept { return block_frames_; }
    [[nodiscard]] std::uint32_t event_output_bus_count() const noexcept { return event_output_bus_count_; }
    void clear() noexcept {
        events_.clear();
        frame_base_ = 0;
    }
    // The block frame a split process call starts at: its events are held at
    // block offsets.
    void set_frame_base(std::int32_t frame) noexcept { frame_base_ = frame; }
    [[nodiscard]] std::span<const abi::Event> events() const noexcept { return events_; }

    void count_unknown() noexcept { unknown_.fetch_add(1, std::memory_order_relaxed); }
    void count_invalid() noexcept { invalid_.fetch_add(1, std::memory_order_relaxed); }
    void count_neutral_overflow() noexcept { neutral_overflow_.fetch_add(1, std::memory_order_relaxed); }

    // --- Any thread. ---
    [[nodiscard]] OutputEventTelemetry telemetry() const noexcept;
    // Reads and zeroes each counter with one exchange.
    OutputEventTelemetry take_telemetry() noexcept;

private:
    std::vector<abi::Event> events_;
    std::uint32_t block_frames_ = 1;
    std::int32_t frame_base_ = 0;
    std::uint32_t event_output_bus_count_ = 1;
    std::atomic<std::uint64_t> raw_overflow_{0};
    std::atomic<std::uint64_t> raw_replacement_{0};
    std::atomic<std::uint64_t> unknown_{0};
    std::atomic<std::uint64_t> invalid_{0};
    std::atomic<std::uint64_t> neutral_overflow_{0};
};

} // namespace daw::plugin_vst3
