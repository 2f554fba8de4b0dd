#include "daw/audio_graph/resample_stereo.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "daw/audio_graph/windowed_sinc_table.hpp"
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

void convert_sinc(std::span<const float> in, std::size_t frames, std::uint32_t from, std::uint32_t to,
                  std::vector<float>& out) {
    const double ratio = double(to) / double(from);
    const WindowedSincTable table(kCutoff * std::min(1.0, ratio), kOversampling, SincWindow::BlackmanSquared);
    std::array<float, kSincTaps> weights{};
    const std::size_t out_frames = out.size() / 2;
    const auto signed_frames = static_cast<std::ptrdiff_t>(frames);
    for (std::size_t j = 0; j < out_frames; ++j) {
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
            // Near the ends the buffer is padded with silence.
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
