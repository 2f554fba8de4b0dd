/*
 * Hands the latest block from a writer to readers that mix it into their output. Both sides only
 * try the lock, so a contended call skips its block instead of waiting.
 */
#include "daw/mixer/output_tap.hpp"

#include <algorithm>

#include "daw/mixer/mixer_limits.hpp"

namespace daw::mixer {

void OutputTap::write(std::span<const float> block) noexcept {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::size_t n = std::min(block.size(), buffer_.size());
    std::copy_n(block.begin(), n, buffer_.begin());
    // A shorter block lowers this count, which keeps leftovers of a longer one out of the mix.
    valid_.store(n, std::memory_order_release);
}

void OutputTap::add_into(std::span<float> output) noexcept {
    if (valid() == 0) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::size_t n = std::min({output.size(), valid(), buffer_.size()});
    for (std::size_t i = 0; i < n; ++i) output[i] += buffer_[i];
}

void OutputTapSource::render(std::uint64_t, std::uint32_t, std::span<float> output) noexcept {
    // An over-long block would be larger than anything the mixer renders; refuse
    // it whole, as the mixer does.
    if (output.size() > kMaxBlockSamples) {
        std::fill(output.begin(), output.end(), 0.0f);
        return;
    }
    tap_->add_into(output);
}

} // namespace daw::mixer
