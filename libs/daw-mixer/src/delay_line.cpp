#include "daw/mixer/delay_line.hpp"

#include <algorithm>

namespace daw::mixer {

void DelayLine::process(std::span<float> block, std::size_t delay) noexcept {
    const std::size_t length = buffer_.size();
    std::size_t read_pos = write_pos_ + length - delay;
    if (read_pos >= length) read_pos -= length;
    float* ring = buffer_.data();
    for (float& sample : block) {
        const float delayed = filled_ >= delay ? ring[read_pos] : 0.0f;
        if (filled_ < length) ++filled_;
        ring[write_pos_] = sample;
        if (++write_pos_ == length) write_pos_ = 0;
        if (++read_pos == length) read_pos = 0;
        sample = delayed;
    }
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
