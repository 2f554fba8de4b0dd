// The JACK process adaptor without a server: one device buffer through the
// render direction (a no-op render callback into the scratch, then
// deinterleaving into N port buffers) and the capture direction (N port
// buffers interleaved and handed to a no-op input callback), for 2, 8 and 32
// channels at 64, 256, 1024 and 8192 frames. "of_block_period" is the share
// of the block's duration at 48 kHz that one call takes.

#include <benchmark/benchmark.h>

#include <vector>

#include "daw/audio_jack/jack_process_adaptor.hpp"

namespace {

using namespace daw;

constexpr double kSampleRate = 48000.0;

struct PortBuffers {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    PortBuffers(std::size_t channels, std::size_t frames) : buffers(channels, std::vector<float>(frames, 0.25f)) {
        for (auto& b : buffers) pointers.push_back(b.data());
    }
};

void report_block_share(benchmark::State& state, std::uint32_t frames) {
    state.counters["of_block_period"] = benchmark::Counter(double(state.iterations()) * double(frames) / kSampleRate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderDirection(benchmark::State& state) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    audio_jack::JackRenderAdaptor adaptor(channels, [](std::span<float> out, std::uint32_t, audio_device::CallbackTiming) noexcept {
        benchmark::DoNotOptimize(out.data());
    });
    PortBuffers ports(channels, frames);
    for (auto _ : state) {
        adaptor.process(ports.pointers, frames);
        benchmark::ClobberMemory();
    }
    report_block_share(state, frames);
}

void BM_CaptureDirection(benchmark::State& state) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    audio_jack::JackCaptureAdaptor adaptor(channels, [](std::span<const float> in, std::uint16_t, audio_device::CallbackTiming) {
        benchmark::DoNotOptimize(in.data());
    });
    PortBuffers ports(channels, frames);
    const std::vector<const float*> in(ports.pointers.begin(), ports.pointers.end());
    for (auto _ : state) {
        adaptor.process(in, frames);
        benchmark::ClobberMemory();
    }
    report_block_share(state, frames);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int channels : {2, 8, 32}) {
        for (const int frames : {64, 256, 1024, 8192}) b->Args({channels, frames});
    }
    b->ArgNames({"channels", "frames"});
}

BENCHMARK(BM_RenderDirection)->Apply(sizes);
BENCHMARK(BM_CaptureDirection)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
