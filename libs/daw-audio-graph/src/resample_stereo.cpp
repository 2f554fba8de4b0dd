#include "daw/audio_graph/resample_stereo.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <numeric>
#include <span>
#include <string>

#include "daw/audio_graph/windowed_sinc_table.hpp"
#include <daw/core/processor_kernel_choice.hpp>
#include "huge_pages.hpp"
#include "sinc_dot_product.hpp"

namespace daw::audio_graph {
namespace {

__extension__ typedef unsigned __int128 WideUnsigned; // frames x rate overflows 64 bits

constexpr double kCutoff = 0.95;
constexpr std::size_t kOversampling = 128;
constexpr std::ptrdiff_t kHalfTaps = kSincTaps / 2;

// The input position of output frame j is j x from / to input frames, kept as
// an exact whole part and remainder so that long files never drift.
struct Position {
    std::uint64_t frame;
    double fraction;
};

Position position_of(std::uint64_t output_frame, std::uint32_t from, std::uint32_t to) {
    const WideUnsigned scaled = static_cast<WideUnsigned>(output_frame) * from;
    return {static_cast<std::uint64_t>(scaled / to), double(static_cast<std::uint64_t>(scaled % to)) / double(to)};
}

// Conversions whose ratio meets at most this many phases take each phase's
// weights from a table built once (the phases of 44.1 to 48 kHz are 160);
// the others compute them per output frame.
constexpr std::uint64_t kMostTabulatedPhases = 1024;

// The interleaved weights of every phase: row m holds the weights of the
// output frames lying m x gcd / to past an input frame, each weight twice (for
// the left and the right sample), so that one output frame is one pass over
// 2 x kSincTaps contiguous input samples.
std::vector<float> interleaved_phase_weights(const WindowedSincTable& table, std::uint64_t phases,
                                             std::uint64_t phase_step, std::uint32_t to) {
    std::vector<float> rows(phases * 2 * kSincTaps);
    std::array<float, kSincTaps> weights{};
    for (std::uint64_t m = 0; m < phases; ++m) {
        // The fraction as position_of computes it, so the weights are the same.
        table.coefficients_at(double(m * phase_step) / double(to), weights);
        float* row = rows.data() + m * 2 * kSincTaps;
        for (std::size_t k = 0; k < kSincTaps; ++k) row[2 * k] = row[2 * k + 1] = weights[k];
    }
    return rows;
}

// Output frames [first, last) of a conversion whose input position advances by
// `whole` frames and `rest` / `to` of a frame per output frame, each reading
// kSincTaps frames wholly inside the input. Every left and right sample is the
// sum sinc_dot_product forms: sixteen partial sums per channel, each over the
// taps k = j (mod 16) in order, then added up from the first to the last; the
// partial sums of both channels sit side by side in the lanes, so a pass runs
// over whole vectors. Built for the widest vectors the processor has; products
// and sums are rounded one by one in every build (no fused multiply-add), so
// the samples are the same on every processor.
[[gnu::always_inline]] inline void convert_tabulated_interior_body(
    const float* in, const float* rows, std::uint64_t first, std::uint64_t last, std::uint64_t frame,
    std::uint64_t remainder, std::uint64_t whole, std::uint64_t rest, std::uint32_t to, std::uint64_t phase_step,
    float* out) noexcept {
    using Floats16 = float __attribute__((vector_size(64)));
    constexpr std::size_t kLanes = 16;
    for (std::uint64_t j = first; j < last; ++j) {
        const float* x = in + 2 * (frame + 1 - kHalfTaps);
        const float* w = rows + remainder / phase_step * 2 * kSincTaps;
        Floats16 low{};  // partial sums 0 to 7, left and right
        Floats16 high{}; // partial sums 8 to 15
        for (std::size_t k = 0; k < 2 * kSincTaps; k += 2 * kLanes) {
            Floats16 wl, wh, xl, xh;
            std::memcpy(&wl, w + k, sizeof wl);
            std::memcpy(&wh, w + k + kLanes, sizeof wh);
            std::memcpy(&xl, x + k, sizeof xl);
            std::memcpy(&xh, x + k + kLanes, sizeof xh);
            low += wl * xl;
            high += wh * xh;
        }
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t p = 0; p < kLanes; p += 2) {
            left += low[p];
            right += low[p + 1];
        }
        for (std::size_t p = 0; p < kLanes; p += 2) {
            left += high[p];
            right += high[p + 1];
        }
        out[2 * j] = left;
        out[2 * j + 1] = right;
        frame += whole;
        remainder += rest;
        if (remainder >= to) {
            remainder -= to;
            ++frame;
        }
    }
}

using ConvertTabulated = void (*)(const float*, const float*, std::uint64_t, std::uint64_t, std::uint64_t,
                                  std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t, std::uint64_t,
                                  float*) noexcept;

void convert_tabulated_baseline(const float* in, const float* rows, std::uint64_t first, std::uint64_t last,
                                std::uint64_t frame, std::uint64_t remainder, std::uint64_t whole, std::uint64_t rest,
                                std::uint32_t to, std::uint64_t phase_step, float* out) noexcept {
    convert_tabulated_interior_body(in, rows, first, last, frame, remainder, whole, rest, to, phase_step, out);
}

[[gnu::target("avx2")]] void convert_tabulated_avx2(const float* in, const float* rows, std::uint64_t first,
                                                    std::uint64_t last, std::uint64_t frame, std::uint64_t remainder,
                                                    std::uint64_t whole, std::uint64_t rest, std::uint32_t to,
                                                    std::uint64_t phase_step, float* out) noexcept {
    convert_tabulated_interior_body(in, rows, first, last, frame, remainder, whole, rest, to, phase_step, out);
}

[[gnu::target("avx512f")]] void convert_tabulated_avx512(const float* in, const float* rows, std::uint64_t first,
                                                         std::uint64_t last, std::uint64_t frame,
                                                         std::uint64_t remainder, std::uint64_t whole,
                                                         std::uint64_t rest, std::uint32_t to,
                                                         std::uint64_t phase_step, float* out) noexcept {
    convert_tabulated_interior_body(in, rows, first, last, frame, remainder, whole, rest, to, phase_step, out);
}

const ConvertTabulated kConvertTabulatedInterior =
    daw::core::kernel_for_processor<ConvertTabulated>(&convert_tabulated_avx512, &convert_tabulated_avx2,
                                           &convert_tabulated_baseline);

// Output frame j's samples from the weights computed for it alone; near the
// ends of the input the buffer is padded with silence.
void convert_sinc_frame(const WindowedSincTable& table, std::span<const float> in, std::size_t frames,
                        std::uint32_t from, std::uint32_t to, std::size_t j, float* out) {
    std::array<float, kSincTaps> weights{};
    const auto signed_frames = static_cast<std::ptrdiff_t>(frames);
    const Position p = position_of(j, from, to);
    table.coefficients_at(p.fraction, weights);
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(p.frame) - kHalfTaps + 1;
    float left = 0;
    float right = 0;
    if (first >= 0 && first + static_cast<std::ptrdiff_t>(kSincTaps) <= signed_frames) {
        const float* at = in.data() + 2 * first;
        left = sinc_dot_product<2>(weights, at);
        right = sinc_dot_product<2>(weights, at + 1);
    } else {
        for (std::size_t k = 0; k < kSincTaps; ++k) {
            const std::ptrdiff_t i = first + static_cast<std::ptrdiff_t>(k);
            if (i < 0 || i >= signed_frames) continue;
            left += weights[k] * in[2 * i];
            right += weights[k] * in[2 * i + 1];
        }
    }
    out[2 * j] = left;
    out[2 * j + 1] = right;
}

void convert_sinc(std::span<const float> in, std::size_t frames, std::uint32_t from, std::uint32_t to,
                  std::vector<float>& out) {
    const double ratio = double(to) / double(from);
    const WindowedSincTable table(kCutoff * std::min(1.0, ratio), kOversampling, SincWindow::BlackmanSquared);
    const std::size_t out_frames = out.size() / 2;
    // The output frames whose taps lie wholly inside the input:
    // kHalfTaps - 1 <= floor(j x from / to) <= frames - kHalfTaps - 1.
    const WideUnsigned lowest = (WideUnsigned(kHalfTaps - 1) * to + from - 1) / from;
    const WideUnsigned beyond = frames > std::size_t(kHalfTaps)
                                    ? (WideUnsigned(frames - kHalfTaps) * to - 1) / from + 1
                                    : WideUnsigned(0);
    const auto first = static_cast<std::size_t>(std::min<WideUnsigned>(lowest, out_frames));
    const auto last = static_cast<std::size_t>(std::clamp<WideUnsigned>(beyond, first, out_frames));
    const std::uint64_t phase_step = std::gcd(from, to);
    const std::uint64_t phases = to / phase_step;
    std::size_t tabulated_to = first;
    if (phases <= kMostTabulatedPhases && first < last) {
        const std::vector<float> rows = interleaved_phase_weights(table, phases, phase_step, to);
        const Position start = position_of(first, from, to);
        const auto remainder = static_cast<std::uint64_t>((WideUnsigned(first) * from) % to);
        kConvertTabulatedInterior(in.data(), rows.data(), first, last, start.frame, remainder, from / to, from % to,
                                   to, phase_step, out.data());
        tabulated_to = last;
    }
    for (std::size_t j = 0; j < first; ++j) convert_sinc_frame(table, in, frames, from, to, j, out.data());
    for (std::size_t j = tabulated_to; j < out_frames; ++j) {
        convert_sinc_frame(table, in, frames, from, to, j, out.data());
    }
}

void convert_cubic(std::span<const float> in, std::size_t frames, std::uint32_t from, std::uint32_t to,
                   std::vector<float>& out) {
    const std::size_t out_frames = out.size() / 2;
    const auto signed_frames = static_cast<std::ptrdiff_t>(frames);
    auto at = [&](std::ptrdiff_t i, int channel) -> float {
        return (i < 0 || i >= signed_frames) ? 0.0f : in[2 * i + channel];
    };
    for (std::size_t j = 0; j < out_frames; ++j) {
        const Position p = position_of(j, from, to);
        const auto t = static_cast<float>(p.fraction);
        // Lagrange weights of the cubic through frames i-1, i, i+1, i+2.
        const float w0 = -t * (t - 1) * (t - 2) / 6;
        const float w1 = (t + 1) * (t - 1) * (t - 2) / 2;
        const float w2 = -(t + 1) * t * (t - 2) / 2;
        const float w3 = (t + 1) * t * (t - 1) / 6;
        const auto i = static_cast<std::ptrdiff_t>(p.frame);
        for (int c = 0; c < 2; ++c) {
            out[2 * j + c] = w0 * at(i - 1, c) + w1 * at(i, c) + w2 * at(i + 1, c) + w3 * at(i + 2, c);
        }
    }
}

} // namespace

std::expected<std::vector<float>, AudioDataError> resample_stereo(std::span<const float> samples,
                                                                  std::uint32_t from_rate, std::uint32_t to_rate,
                                                                  bool sinc) {
    try {
        if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());
        if (samples.empty()) return std::vector<float>{};
        if (from_rate == 0 || to_rate == 0) {
            return std::unexpected(AudioDataError::resample("build converter: invalid sample rate: from " +
                                                            std::to_string(from_rate) + " to " +
                                                            std::to_string(to_rate)));
        }
        const std::size_t frames = samples.size() / 2;
        const WideUnsigned out_frames =
            (static_cast<WideUnsigned>(frames) * to_rate + from_rate - 1) / from_rate;
        if (out_frames > std::vector<float>().max_size() / 2) {
            return std::unexpected(AudioDataError::resample("convert buffer: output too large"));
        }
        std::vector<float> out;
        out.reserve(2 * static_cast<std::size_t>(out_frames));
        advise_huge_pages(out.data(), out.capacity() * sizeof(float));
        out.resize(out.capacity());
        if (sinc) {
            convert_sinc(samples, frames, from_rate, to_rate, out);
        } else {
            convert_cubic(samples, frames, from_rate, to_rate, out);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioDataError::resample("convert buffer: out of memory"));
    }
}

} // namespace daw::audio_graph
