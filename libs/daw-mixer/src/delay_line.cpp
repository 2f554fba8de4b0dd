#include "daw/mixer/delay_line.hpp"

#include <algorithm>

namespace daw::mixer {

void DelayLine::process(std::span<float> block, std::size_t delay) noexcept {
    const std::size_t length = buffer_.size();
    const std::size_t n = block.size();
    // Samples whose read would come before anything was written give silence.
    const std::size_t silent = filled_ >= delay ? 0 : std::min(n, delay - filled_);
    std::size_t read_pos = write_pos_ + length - delay;
    if (read_pos >= length) read_pos -= length;
    float* ring = buffer_.data();
    // Swap the block with the ring in pieces no longer than the delay, so a piece
    // never reads what the same piece writes, and none crosses the ring's end.
    constexpr std::size_t kPiece = 256;
    float held[kPiece];
    for (std::size_t i = 0; i < n;) {
        std::size_t piece = std::min({n - i, delay, kPiece, length - read_pos, length - write_pos_});
        std::copy_n(ring + read_pos, piece, held);
        std::copy_n(block.data() + i, piece, ring + write_pos_);
        std::copy_n(held, piece, block.data() + i);
        i += piece;
        read_pos += piece;
        if (read_pos == length) read_pos = 0;
        write_pos_ += piece;
        if (write_pos_ == length) write_pos_ = 0;
    }
    std::fill_n(block.data(), silent, 0.0f);
    filled_ = std::min(filled_ + n, length);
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
