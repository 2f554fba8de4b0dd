#pragma once
// A TimeStretcher for tests: it reports the latencies it is given, records every
// call in preallocated storage (so it never allocates on the rendering thread)
// and "stretches" at once, without delay, by picking for each output frame the
// input frame at the same relative position, so time-coded input shows where it
// was read from.

#include <array>
#include <cstddef>
#include <span>

#include "daw/audio_graph/time_stretcher.hpp"

namespace daw::audio_graph::testing {

struct StretcherLog {
    static constexpr std::size_t kCapacity = 256;
    std::size_t resets = 0;
    std::size_t process_calls = 0;
    std::array<std::size_t, kCapacity> input_frames{};  // per process call
    std::array<std::size_t, kCapacity> output_frames{}; // per process call
    double rate = 0.0; // the last one set
    std::size_t prerolls = 0;
    std::size_t preroll_frames = 0;
    double preroll_rate = 0.0;
    float preroll_first_left = 0.0f; // left sample of the first pre-roll frame
    float preroll_last_left = 0.0f;
};

class FakeTimeStretcher final : public TimeStretcher {
public:
    FakeTimeStretcher(StretcherLog& log, std::size_t input_latency, std::size_t output_latency = 0)
        : log_(log), latency_{input_latency, output_latency} {}

    void reset() noexcept override { ++log_.resets; }
    [[nodiscard]] StretchLatency latency() const noexcept override { return latency_; }

    void process(std::span<const float> input, std::span<float> output) noexcept override {
        const std::size_t in_frames = input.size() / 2;
        const std::size_t out_frames = output.size() / 2;
        if (log_.process_calls < StretcherLog::kCapacity) {
            log_.input_frames[log_.process_calls] = in_frames;
            log_.output_frames[log_.process_calls] = out_frames;
        }
        ++log_.process_calls;
        for (std::size_t i = 0; i < out_frames; ++i) {
            const std::size_t from = in_frames == 0 ? 0 : i * in_frames / out_frames;
            output[2 * i] = in_frames == 0 ? 0.0f : input[2 * from];
            output[2 * i + 1] = in_frames == 0 ? 0.0f : input[2 * from + 1];
        }
    }

    void set_rate(double rate) noexcept override { log_.rate = rate; }

    void seek_preroll(std::span<const float> input, double playback_rate) noexcept override {
        ++log_.prerolls;
        log_.preroll_frames = input.size() / 2;
        log_.preroll_rate = playback_rate;
        if (input.size() >= 2) {
            log_.preroll_first_left = input[0];
            log_.preroll_last_left = input[input.size() - 2];
        }
    }

private:
    StretcherLog& log_;
    StretchLatency latency_;
};

} // namespace daw::audio_graph::testing
