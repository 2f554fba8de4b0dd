#include "daw/scheduler/cc_curve_expansion.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace daw::scheduler {

CcSegmentSteps::CcSegmentSteps(double a, double c, std::size_t budget) noexcept
    : next_beat_(a + kCcStepBeats), end_(c), budget_(budget), done_(!(c > next_beat_ && next_beat_ > a)) {}

namespace {

// The rounding of a sum g + 1/24 within the binade [2^e, 2^(e + 1)) of g: it
// adds `stride` units of the binade's spacing 2^(e - 52); none where sums
// round to even (the binade from 1/16) or the binade lies outside the table.
struct BinadeStep {
    std::uint64_t stride = 0;
    double spacing = 0.0;
};

constexpr int kFirstRunBinade = -3; // from 1/8
constexpr int kRunBinades = 43;     // below 2^40

const BinadeStep& binade_step(int binade) noexcept {
    static const auto table = [] {
        std::array<BinadeStep, kRunBinades> steps{};
        for (int i = 0; i < kRunBinades; ++i) {
            const double unit = std::ldexp(1.0, kFirstRunBinade + i - 52);
            const double below = std::floor(kCcStepBeats / unit) * unit;
            const double rest = kCcStepBeats - below;
            if (rest == unit / 2) continue;
            const double spacing = rest < unit / 2 ? below : below + unit;
            steps[static_cast<std::size_t>(i)] = {static_cast<std::uint64_t>(spacing / unit), spacing};
        }
        return steps;
    }();
    return table[static_cast<std::size_t>(binade - kFirstRunBinade)];
}

// 2^e for an e whose power is a normal double, without the library call of std::ldexp.
double power_of_two(int e) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// floor(n / d) for whole numbers below 2^53, without a 64-bit division.
std::uint64_t whole_quotient(std::uint64_t n, std::uint64_t d) noexcept {
    auto q = static_cast<std::uint64_t>(static_cast<double>(n) / static_cast<double>(d));
    while (q > 0 && q * d > n) --q;
    while ((q + 1) * d <= n) ++q;
    return q;
}

} // namespace

CcStepRun CcSegmentSteps::next() noexcept {
    if (done_ || budget_ == 0) {
        done_ = true;
        return {};
    }
    const double g = next_beat_;
    const auto bits = std::bit_cast<std::uint64_t>(g);
    const int binade = static_cast<int>(bits >> 52) - 1023; // g > 0 here; a negative g has the sign bit set
    if (binade >= kFirstRunBinade && binade < kFirstRunBinade + kRunBinades && binade_step(binade).stride != 0) {
        // Every sum in the binade rounds the same way: it adds `spacing`.
        const BinadeStep& step = binade_step(binade);
        const double unit = power_of_two(binade - 52);
        constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;
        constexpr std::uint64_t kTop = 2 * kImplicitBit - 1; // the binade's last double, in units
        const std::uint64_t first = (bits & (kImplicitBit - 1)) | kImplicitBit;
        std::uint64_t count = whole_quotient(kTop - first, step.stride) + 1;
        bool reaches_end = false;
        if (end_ <= static_cast<double>(kTop) * unit) {
            const auto end = static_cast<std::uint64_t>(end_ / unit);
            const std::uint64_t below_end = whole_quotient(end - first + step.stride - 1, step.stride);
            if (below_end <= count) {
                count = below_end;
                reaches_end = true;
            }
        }
        count = std::min<std::uint64_t>(count, budget_);
        budget_ -= static_cast<std::size_t>(count);
        const CcStepRun run{g, step.spacing, static_cast<std::size_t>(count)};
        const double last = run.beat(run.count - 1);
        const double next = last + kCcStepBeats;
        if (reaches_end || budget_ == 0 || !(next > last) || !(end_ > next)) {
            done_ = true;
        } else {
            next_beat_ = next;
        }
        return run;
    }
    // One step at a time: near 0, where sums round to even, and beyond 2^40.
    --budget_;
    const double next = g + kCcStepBeats;
    if (!(next > g) || !(end_ > next) || budget_ == 0) {
        done_ = true;
    } else {
        next_beat_ = next;
    }
    return {g, 0.0, 1};
}

} // namespace daw::scheduler
