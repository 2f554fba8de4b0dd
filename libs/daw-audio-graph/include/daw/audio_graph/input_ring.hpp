#pragma once
// One live input ring: a lock-free single-producer single-consumer ring of
// interleaved float samples at the device stream's native channel count. The
// producer end sits in the stream's fan-out and is written on the device's
// input thread; the consumer end is taken once, on a control thread, by the
// source that reads it on the audio thread. The `InputRing` itself is shared
// by reference count and keeps the lease that keeps its producer registered.
// The ring also tells the device frame time of the first frame written into it
// (set once by the producer, read by any thread), so a recording can place its
// first frame against the output stream's blocks, how many samples the
// producer dropped for want of room, and where frames are missing that the
// device never delivered (a block whose frame time lies past the end of the
// one before: a server overrun), so a recording keeps its timing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "daw/core/float_ring.hpp"
#include "daw/core/spsc_ring.hpp"

namespace daw::audio_graph {

// `samples` samples (whole frames) the device never delivered, missing just
// before the sample that follows the first `at` samples written into the ring.
struct InputGap {
    std::uint64_t at = 0;
    std::uint64_t samples = 0;
    friend bool operator==(const InputGap&, const InputGap&) = default;
};

// What the producer tells of its ring: the device frame time of the ring's
// first frame (written once), the samples it dropped (a running total) and
// the gaps in what the device delivered, in order.
class InputRingStart {
public:
    // Gaps held for the consumer; past them a gap counts as dropped samples.
    static constexpr std::size_t kGapCapacity = 64;

    // Producer.
    void add_dropped(std::size_t samples) noexcept { dropped_.fetch_add(samples, std::memory_order_release); }
    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_acquire); }
    // Producer: pushed before the samples that follow the gap are written, so a
    // consumer that finds those samples readable finds the gap too.
    void add_gap(InputGap gap) noexcept {
        if (!gaps_.try_push(gap)) add_dropped(static_cast<std::size_t>(gap.samples));
    }
    // Consumer: the oldest gap not taken yet.
    [[nodiscard]] std::optional<InputGap> take_gap() noexcept { return gaps_.try_pop(); }

    // Producer: the first call wins; `frame_time` absent when the device gave none.
    void mark(std::optional<std::uint64_t> frame_time) noexcept {
        if (marked_.load(std::memory_order_relaxed)) return;
        known_ = frame_time.has_value();
        frame_time_ = frame_time.value_or(0);
        marked_.store(true, std::memory_order_release);
    }
    [[nodiscard]] bool frame_time_marked() const noexcept { return marked_.load(std::memory_order_acquire); }
    // None until the first frame arrived, or when its device gave no frame time.
    [[nodiscard]] std::optional<std::uint64_t> frame_time() const noexcept {
        if (!marked_.load(std::memory_order_acquire) || !known_) return std::nullopt;
        return frame_time_;
    }

private:
    std::atomic<std::uint64_t> dropped_{0};
    core::SpscRing<InputGap> gaps_{kGapCapacity};
    std::atomic<bool> marked_{false};
    bool known_ = false;
    std::uint64_t frame_time_ = 0;
};

// The producer end; device input thread only.
class InputRingProducer {
public:
    explicit InputRingProducer(std::shared_ptr<core::FloatRing> ring, std::shared_ptr<InputRingStart> start = nullptr)
        : ring_(std::move(ring)), start_(std::move(start)) {}

    // One device block of whole frames of `frame_samples` samples whose first
    // frame has the device frame time `frame_time`: as many frames as there is
    // room for are written, the rest is dropped. Frame times count modulo 2^32
    // (a JACK server's); a block that starts past the end of the one before
    // tells of the frames between as a gap, once the ring has its first frame.
    // A frame time behind the expected one (a restarted clock) is no gap.
    void deliver(std::span<const float> block, std::size_t frame_samples,
                 std::optional<std::uint64_t> frame_time) noexcept {
        if (block.empty()) return;
        const std::size_t frame = frame_samples == 0 ? 1 : frame_samples;
        note_frame_time(frame_time, block.size() / frame, frame);
        const std::size_t room = ring_->writable();
        const std::size_t fitting = room >= block.size() ? block.size() : room - room % frame;
        write(block.first(fitting), frame_time);
        drop(block.size() - fitting);
    }

private:
    // Empty spans never reach the ring: their data pointer may be null.
    std::size_t write(std::span<const float> samples, std::optional<std::uint64_t> frame_time) noexcept {
        if (samples.empty()) return 0;
        const std::size_t written = ring_->write(samples);
        written_ += written;
        if (written > 0 && start_) start_->mark(frame_time);
        return written;
    }
    // Samples of a buffer that found no room; counted once the ring has its first frame.
    void drop(std::size_t samples) noexcept {
        if (start_ && samples > 0 && start_->frame_time_marked()) start_->add_dropped(samples);
    }
    void note_frame_time(std::optional<std::uint64_t> frame_time, std::size_t frames, std::size_t frame) noexcept {
        if (!frame_time) {
            next_frame_time_.reset();
            return;
        }
        const auto now = static_cast<std::uint32_t>(*frame_time);
        if (next_frame_time_ && start_ && start_->frame_time_marked()) {
            const std::uint32_t missing = now - *next_frame_time_;
            if (missing != 0 && missing < (std::uint32_t{1} << 31)) {
                start_->add_gap(InputGap{written_, std::uint64_t{missing} * frame});
            }
        }
        next_frame_time_ = now + static_cast<std::uint32_t>(frames);
    }

    std::shared_ptr<core::FloatRing> ring_;
    std::shared_ptr<InputRingStart> start_;
    std::uint64_t written_ = 0;                       // samples written into the ring
    std::optional<std::uint32_t> next_frame_time_;    // of the frame after the last block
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
              std::uint32_t device_sample_rate, std::uint32_t device_buffer_frames, std::uint16_t native_channels,
              std::shared_ptr<InputRingStart> start = nullptr)
        : lease_(std::move(lease)),
          capacity_(capacity),
          consumer_(std::move(consumer)),
          device_sample_rate_(device_sample_rate),
          device_buffer_frames_(device_buffer_frames),
          native_channels_(native_channels),
          start_(std::move(start)) {}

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
    // The device frame time of the first frame written into the ring; none
    // before it arrived or when the device tells no frame time.
    [[nodiscard]] std::optional<std::uint64_t> first_frame_time() const noexcept {
        return start_ ? start_->frame_time() : std::nullopt;
    }
    // Samples the producer dropped since the ring's first frame (0 when not counted).
    [[nodiscard]] std::uint64_t dropped_samples() const noexcept { return start_ ? start_->dropped() : 0; }
    // The thread that reads the consumer end: the next gap in the device's
    // blocks, in order, each once; none while there is none.
    [[nodiscard]] std::optional<InputGap> take_gap() noexcept { return start_ ? start_->take_gap() : std::nullopt; }

private:
    std::unique_ptr<InputRingLease> lease_;
    std::size_t capacity_;
    std::mutex consumer_mutex_;
    std::optional<InputRingConsumer> consumer_;
    std::uint32_t device_sample_rate_;
    std::uint32_t device_buffer_frames_;
    std::uint16_t native_channels_;
    std::shared_ptr<InputRingStart> start_;
};

} // namespace daw::audio_graph
