#include "daw/mixer/delay_line.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "daw/core/processor_kernel_choice.hpp"
#include "daw/core/spsc_ring.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace daw::mixer {
namespace {

// The samples at the end of `block` whose bits are all zero (a negative zero
// is not one: the ring must give back exactly what went in).
std::size_t trailing_zero_samples(std::span<const float> block) noexcept {
    constexpr std::size_t kStep = 8;
    std::size_t i = block.size();
    while (i >= kStep) {
        std::uint32_t bits = 0;
        for (std::size_t k = 1; k <= kStep; ++k) bits |= std::bit_cast<std::uint32_t>(block[i - k]);
        if (bits != 0) break;
        i -= kStep;
    }
    while (i > 0 && std::bit_cast<std::uint32_t>(block[i - 1]) == 0) --i;
    return block.size() - i;
}

// Copies `count` samples from `from` to `to` with stores that bypass the
// cache where the target allows: a ring sample written now is read again only
// `delay` later, by when the render cycle has moved every other source's
// samples through the cache, so fetching its line first only to evict it
// later costs two memory transfers for nothing. The widest stores fill a
// whole line at once, which the processor drains fastest.
void store_past_cache_sse2(float* to, const float* from, std::size_t count) noexcept {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i < count && (reinterpret_cast<std::uintptr_t>(to + i) & 15) != 0; ++i) to[i] = from[i];
    for (; i + 4 <= count; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    for (; i < count; ++i) to[i] = from[i];
#else
    std::copy_n(from, count, to);
#endif
}

#if defined(__x86_64__)
[[gnu::target("avx512f")]] void store_past_cache_avx512(float* to, const float* from, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i < count && (reinterpret_cast<std::uintptr_t>(to + i) & 63) != 0; ++i) to[i] = from[i];
    for (; i + 16 <= count; i += 16) _mm512_stream_ps(to + i, _mm512_loadu_ps(from + i));
    for (; i < count; ++i) to[i] = from[i];
}
const auto kStorePastCache = core::kernel_for_processor(&store_past_cache_avx512, &store_past_cache_sse2,
                                                        &store_past_cache_sse2);
#else
const auto kStorePastCache = &store_past_cache_sse2;
#endif

void store_past_cache(float* to, const float* from, std::size_t count) noexcept { kStorePastCache(to, from, count); }

// The first sample of `storage` on a cache line.
float* first_on_cache_line(float* storage) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(storage);
    const std::uintptr_t aligned = (address + core::kCacheLine - 1) & ~std::uintptr_t{core::kCacheLine - 1};
    return storage + (aligned - address) / sizeof(float);
}

static_assert(DelayLine::kLineSamples * sizeof(float) == core::kCacheLine);
static_assert(DelayLine::kLength % DelayLine::kLineSamples == 0 && DelayLine::kLength >= 2 * (DelayLine::kMaxDelayFrames + 1));

} // namespace

DelayLine::DelayLine()
    : storage_(kLength + kRecentCapacity + core::kCacheLine / sizeof(float), 0.0f),
      ring_(first_on_cache_line(storage_.data())), recent_(ring_ + kLength) {}

void DelayLine::process(std::span<float> block, std::size_t delay) noexcept {
    const std::size_t length = kLength;
    const std::size_t n = block.size();
    // The block is delayed in place: what it held is gone before it could be kept.
    recent_count_ = 0;
    // Samples whose read would come before anything was written give silence.
    const std::size_t silent = filled_ >= delay ? 0 : std::min(n, delay - filled_);
    float* ring = ring_;
    float* samples = block.data();
    const std::size_t zeros = trailing_zero_samples(block);
    if (zeros == n && zero_tail_ >= length) {
        // Silence into a ring of silence: every read gives zero and every
        // write leaves the sample it replaces as it was.
        write_pos_ = (write_pos_ + n) % length;
        filled_ = std::min(filled_ + n, length);
        return;
    }
    zero_tail_ = zeros == n ? std::min(zero_tail_ + n, length) : zeros;
    if (delay >= n && delay + n <= length) {
        // Every read lands before the block: chunk by chunk the delayed
        // samples are taken out, then the block's go into the ring past the cache.
        std::size_t read_pos = write_pos_ + length - delay;
        if (read_pos >= length) read_pos -= length;
        constexpr std::size_t kChunk = 64;
        float held[kChunk];
        for (std::size_t i = 0; i < n;) {
            const std::size_t c = std::min({kChunk, n - i, length - read_pos, length - write_pos_});
            std::copy_n(ring + read_pos, c, held);
            store_past_cache(ring + write_pos_, samples + i, c);
            std::copy_n(held, c, samples + i);
            i += c;
            read_pos += c;
            if (read_pos == length) read_pos = 0;
            write_pos_ += c;
            if (write_pos_ == length) write_pos_ = 0;
        }
    } else if (delay + n <= length) {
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
        prefetch(n, 0);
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

void DelayLine::process_shifted(std::span<float> buffer, std::size_t delay) noexcept {
    const std::size_t n = buffer.size() - delay;
    const std::span<const float> in(buffer.data() + delay, n);
    if (delay == 0 || delay >= n || delay > recent_count_ || delay + n > kLength) {
        std::copy_n(in.data(), n, buffer.data());
        const std::span<float> block(buffer.data(), n);
        // In place the block's last samples are gone once it is delayed; the
        // ring alone is read, so they can be kept first.
        const bool keep = delay > 0 && delay < n && delay <= kRecentCapacity;
        if (keep) std::copy_n(block.data() + n - delay, delay, recent_);
        process(block, delay);
        recent_count_ = keep ? delay : 0;
        return;
    }
    // Samples whose read would come before anything was written give silence.
    const std::size_t silent = filled_ >= delay ? 0 : delay - filled_;
    const std::size_t zeros = trailing_zero_samples(in);
    if (zeros == n && zero_tail_ >= kLength) {
        // Silence into a ring of silence (the recent samples are zeros too).
        std::fill_n(buffer.data(), n, 0.0f);
        write_pos_ = (write_pos_ + n) % kLength;
        filled_ = std::min(filled_ + n, kLength);
        return;
    }
    zero_tail_ = zeros == n ? std::min(zero_tail_ + n, kLength) : zeros;
    store_block(in);
    // The room before the block takes the samples before it; the block's
    // last ones then replace them as the recent samples.
    std::copy_n(recent_ + recent_count_ - delay, delay, buffer.data());
    std::copy_n(in.data() + n - delay, delay, recent_);
    recent_count_ = delay;
    std::fill_n(buffer.data(), silent, 0.0f);
    filled_ = std::min(filled_ + n, kLength);
}

void DelayLine::store_block(std::span<const float> block) noexcept {
    const std::size_t n = block.size();
    const std::size_t head = std::min(n, kLength - write_pos_);
    store_past_cache(ring_ + write_pos_, block.data(), head);
    store_past_cache(ring_, block.data() + head, n - head);
    write_pos_ += n;
    if (write_pos_ >= kLength) write_pos_ -= kLength;
}

void DelayLine::prefetch(std::size_t samples, std::size_t delay) const noexcept {
    if (delay > 0 && delay < samples && delay <= recent_count_) {
        // Only the recent samples are read, and the block's last ones replace them.
        const float* recent = recent_;
        for (std::size_t i = 0; i < recent_count_; i += 16) __builtin_prefetch(recent + i, 1, 3);
        // The ring is only stored to, past the cache; one line's fetch finds
        // its page, so the stores need not wait for that.
        __builtin_prefetch(ring_ + write_pos_, 1, 0);
        return;
    }
    const float* ring = ring_;
    const std::size_t length = kLength;
    samples = std::min(samples, length);
    if (delay < samples) {
        // Stored through the cache (see `process`).
        const std::size_t head = std::min(samples, length - write_pos_);
        for (std::size_t i = 0; i < head; i += 16) __builtin_prefetch(ring + write_pos_ + i, 1, 1);
        for (std::size_t i = 0; i < samples - head; i += 16) __builtin_prefetch(ring + i, 1, 1);
    }
    // Reads at or past the write position find the block itself.
    delay = std::min(delay, length);
    const std::size_t from = (write_pos_ + length - delay) % length;
    const std::size_t span = std::min(delay, samples);
    const std::size_t first = std::min(span, length - from);
    for (std::size_t i = 0; i < first; i += 16) __builtin_prefetch(ring + from + i, 0, 1);
    for (std::size_t i = 0; i < span - first; i += 16) __builtin_prefetch(ring + i, 0, 1);
}

void DelayLine::complete_stores() noexcept {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void DelayLine::reset_tail(std::size_t samples) noexcept {
    const std::size_t length = kLength;
    const std::size_t silenced = std::min(samples, length);
    std::size_t pos = write_pos_;
    for (std::size_t n = silenced; n > 0; --n) {
        pos = pos == 0 ? length - 1 : pos - 1;
        ring_[pos] = 0.0f;
    }
    const std::size_t recent_silenced = std::min(silenced, recent_count_);
    std::fill_n(recent_ + recent_count_ - recent_silenced, recent_silenced, 0.0f);
    zero_tail_ = std::max(zero_tail_, silenced);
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
