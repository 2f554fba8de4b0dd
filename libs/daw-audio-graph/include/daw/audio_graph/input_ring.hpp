#pragma once
// One live input ring: a lock-free single-producer single-consumer ring of
// interleaved float samples at the device stream's native channel count. The
// producer end sits in the stream's fan-out and is written on the device's
// input thread; the consumer end is taken once, on a control thread, by the
// source that reads it on the audio thread. The `InputRing` itself is shared
// by reference count and keeps the lease that keeps its producer registered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "daw/core/float_ring.hpp"

namespace daw::audio_graph {

// The producer end; device input thread only.
class InputRingProducer {
public:
    explicit InputRingProducer(std::shared_ptr<core::FloatRing> ring) : ring_(std::move(ring)) {}
    // Empty spans never reach the ring: their data pointer may be null.
    std::size_t write(std::span<const float> samples) noexcept {
        return samples.empty() ? 0 : ring_->write(samples);
    }
    [[nodiscard]] std::size_t writable() const noexcept { return ring_->writable(); }

private:
    std::shared_ptr<core::FloatRing> ring_;
};

// The consumer end; the thread that renders the mixer only.
class InputRingConsumer {
public:
    explicit InputRingConsumer(std::shared_ptr<core::FloatRing> ring) : ring_(std::move(ring)) {}
    std::size_t read(std::span<float> out) noexcept { return out.empty() ? 0 : ring_->read(out); }
    [[nodiscard]] std::size_t readable() const noexcept { return ring_->readable(); }

private:
    std::shared_ptr<core::FloatRing> ring_;
};

// An object that must stay alive while the ring is in use.
class InputRingLease {
public:
    virtual ~InputRingLease() = default;
};

class InputRing {
public:
    InputRing(std::unique_ptr<InputRingLease> lease, std::size_t capacity, InputRingConsumer consumer,
              std::uint32_t device_sample_rate, std::uint32_t device_buffer_frames, std::uint16_t native_channels)
        : lease_(std::move(lease)),
          capacity_(capacity),
          consumer_(std::move(consumer)),
          device_sample_rate_(device_sample_rate),
          device_buffer_frames_(device_buffer_frames),
          native_channels_(native_channels) {}

    // The consumer end the first time, none afterwards (control thread).
    [[nodiscard]] std::optional<InputRingConsumer> take_consumer() {
        std::lock_guard lock(consumer_mutex_);
        std::optional<InputRingConsumer> out = std::move(consumer_);
        consumer_.reset();
        return out;
    }

    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] std::uint32_t device_sample_rate() const noexcept { return device_sample_rate_; }
    [[nodiscard]] std::uint32_t device_buffer_frames() const noexcept { return device_buffer_frames_; }
    // Channels per frame of the stream, at least 1.
    [[nodiscard]] std::uint16_t native_channels() const noexcept {
        return native_channels_ == 0 ? std::uint16_t{1} : native_channels_;
    }

private:
    std::unique_ptr<InputRingLease> lease_;
    std::size_t capacity_;
    std::mutex consumer_mutex_;
    std::optional<InputRingConsumer> consumer_;
    std::uint32_t device_sample_rate_;
    std::uint32_t device_buffer_frames_;
    std::uint16_t native_channels_;
};

} // namespace daw::audio_graph
