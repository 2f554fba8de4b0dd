#pragma once
// Output taps: a fixed buffer into which the mixer copies one track's (or one
// return's) block, and the audio source that plays the last block back as
// another track's input. Shared by the mixer and the tap sources it renders
// itself, so the lock is never contended; the render side only try-locks and
// treats a miss as silence. No allocation after construction.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "daw/mixer/render_interfaces.hpp"

namespace daw::mixer {

class OutputTap {
public:
    explicit OutputTap(std::size_t length) : buffer_(length, 0.0f) {}
    static std::shared_ptr<OutputTap> create(std::size_t length) { return std::make_shared<OutputTap>(length); }

    // Copies the first min(block, length) samples in and makes them valid.
    void write(std::span<const float> block) noexcept;
    // Readers see no samples until the next write.
    void invalidate() noexcept { valid_.store(0, std::memory_order_release); }
    // Adds the valid samples into the start of `output`.
    void add_into(std::span<float> output) noexcept;

    [[nodiscard]] std::size_t valid() const noexcept { return valid_.load(std::memory_order_acquire); }
    [[nodiscard]] std::size_t length() const noexcept { return buffer_.size(); }

private:
    std::mutex mutex_;
    std::vector<float> buffer_;
    std::atomic<std::size_t> valid_{0};
};

using TrackOutputTap = OutputTap;
using ReturnOutputTap = OutputTap;

// The source that renders a tap: another track's output, or a return's previous block.
class OutputTapSource final : public AudioSource {
public:
    OutputTapSource(std::string label, std::shared_ptr<OutputTap> tap)
        : label_(std::move(label)), tap_(std::move(tap)) {}

    void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) noexcept override;
    [[nodiscard]] std::string_view debug_label() const noexcept override { return label_; }
    AudioSource* as_any_mut() noexcept override { return this; }
    [[nodiscard]] const std::shared_ptr<OutputTap>& tap() const noexcept { return tap_; }

private:
    std::string label_;
    std::shared_ptr<OutputTap> tap_;
};

using TrackOutputTapSource = OutputTapSource;
using ReturnOutputTapSource = OutputTapSource;

} // namespace daw::mixer
