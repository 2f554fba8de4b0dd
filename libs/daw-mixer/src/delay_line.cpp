#include "daw/mixer/delay_line.hpp"

#include <algorithm>

namespace daw::mixer {

void DelayLine::process(std::span<float> block, std::size_t delay) noexcept {
    const std::size_t length = buffer_.size();
    const std::size_t n = block.size();
    // Samples whose read would come before anything was written give silence.
    const std::size_t silent = filled_ >= delay ? 0 : std::min(n, delay - filled_);
    float* ring = buffer_.data();
    float* samples = block.data();
    if (delay + n <= length) {
        // The block is written first and then read back `delay` behind: a read
        // that lands inside the block finds the sample written `delay` earlier,
        // and none lands on ring content this block has already overwritten.
        const std::size_t head = std::min(n, length - write_pos_);
        std::copy_n(samples, head, ring + write_pos_);
        std::copy_n(samples + head, n - head, ring);
        std::size_t read_pos = write_pos_ + length - delay;
        if (read_pos >= length) read_pos -= length;
        const std::size_t first = std::min(n, length - read_pos);
        std::copy_n(ring + read_pos, first, samples);
        std::copy_n(ring, n - first, samples + first);
        write_pos_ += n;
        if (write_pos_ >= length) write_pos_ -= length;
        // The next block of the same size writes the samples after these.
        prefetch_write(n);
    } else {
        // A delay close to the ring's length: the block's writes would reach
        // samples it has yet to read, so read each sample before writing it.
        std::size_t read_pos = write_pos_ + length - delay;
        if (read_pos >= length) read_pos -= length;
        for (std::size_t i = 0; i < n; ++i) {
            const float delayed = ring[read_pos];
            ring[write_pos_] = samples[i];
            samples[i] = delayed;
            if (++read_pos == length) read_pos = 0;
            if (++write_pos_ == length) write_pos_ = 0;
        }
    }
    std::fill_n(samples, silent, 0.0f);
    filled_ = std::min(filled_ + n, length);
}

void DelayLine::prefetch_write(std::size_t samples) const noexcept {
    const float* ring = buffer_.data();
    const std::size_t head = std::min(samples, buffer_.size() - write_pos_);
    for (std::size_t i = 0; i < head; i += 16) __builtin_prefetch(ring + write_pos_ + i, 1, 1);
    for (std::size_t i = 0; i < samples - head; i += 16) __builtin_prefetch(ring + i, 1, 1);
}

void DelayLine::reset_tail(std::size_t samples) noexcept {
    const std::size_t length = buffer_.size();
    std::size_t pos = write_pos_;
    for (std::size_t n = std::min(samples, length); n > 0; --n) {
        pos = pos == 0 ? length - 1 : pos - 1;
        buffer_[pos] = 0.0f;
    }
}

DelayLineReserve DelayLineReserve::with_lines(std::size_t count) {
    DelayLineReserve reserve;
    reserve.lines_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) reserve.lines_.push_back(std::make_unique<DelayLine>());
    return reserve;
}

std::unique_ptr<DelayLine> DelayLineReserve::take() {
    if (lines_.empty()) return std::make_unique<DelayLine>();
    std::unique_ptr<DelayLine> line = std::move(lines_.back());
    lines_.pop_back();
    return line;
}

} // namespace daw::mixer
