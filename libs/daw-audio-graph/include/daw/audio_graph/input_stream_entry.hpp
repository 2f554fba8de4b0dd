#pragma once
// One open device input stream and its fan-out: the list of ring producers
// that every buffer of the stream is copied into. The device's input thread
// only tries the fan-out lock and drops a buffer rather than wait (the next
// buffer's frame time tells each ring of the gap); control
// threads take it only to insert or empty one slot. Rings made on the entry
// are leased: dropping the last holder of a ring frees its slot.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_graph/input_ring.hpp"

namespace daw::audio_graph {

struct InputFanout {
    std::mutex mutex;
    std::vector<std::optional<InputRingProducer>> slots; // an emptied slot is reused

    // The stream callback (device input thread): copies the buffer into every
    // ring, as many whole frames as each has room for; `frame_time` is the
    // device's frame time of the buffer's first frame.
    void deliver_realtime(std::span<const float> interleaved, std::uint16_t channels,
                          std::optional<std::uint64_t> frame_time = std::nullopt) noexcept;
};

// Ring capacity in samples: a power of two covering four device buffers or
// 40 milliseconds, whichever is longer, of every native channel.
[[nodiscard]] std::size_t input_ring_capacity(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                              std::uint16_t channels) noexcept;

class InputStreamEntry {
public:
    InputStreamEntry(std::unique_ptr<audio_device::StreamHandle> stream, std::shared_ptr<InputFanout> fanout,
                     std::uint32_t device_sample_rate, std::uint32_t device_buffer_frames,
                     std::uint16_t native_channels);

    // A new ring on this stream (control thread).
    [[nodiscard]] std::shared_ptr<InputRing> create_ring();

    [[nodiscard]] bool is_active() const noexcept { return stream_->is_active(); }
    [[nodiscard]] std::size_t live_rings() const noexcept { return live_rings_->load(); }
    [[nodiscard]] std::size_t ring_capacity() const noexcept { return ring_capacity_; }
    [[nodiscard]] std::uint32_t device_sample_rate() const noexcept { return device_sample_rate_; }
    [[nodiscard]] std::uint32_t device_buffer_frames() const noexcept { return device_buffer_frames_; }
    [[nodiscard]] std::uint16_t native_channels() const noexcept { return native_channels_; }

private:
    std::shared_ptr<InputFanout> fanout_;
    std::shared_ptr<std::atomic<std::size_t>> live_rings_;
    std::size_t ring_capacity_;
    std::uint32_t device_sample_rate_;
    std::uint32_t device_buffer_frames_;
    std::uint16_t native_channels_;
    std::unique_ptr<audio_device::StreamHandle> stream_; // last: closed before the fan-out goes
};

} // namespace daw::audio_graph
