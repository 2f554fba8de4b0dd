// readAudioSamples of the ARA audio access table, called through the table as
// a plug-in calls it: 4,096 frames of 2 channels from a 10 s source at 48 kHz,
// for a 32-bit and a 64-bit reader, at a position inside the source,
// straddling its start, straddling its end and outside it. Each iteration
// times a batch of reads and a batch of the least any zero-filling copy
// costs, a memset plus a memcpy of the same output bytes per channel;
// "read_ns" and "memset_memcpy_ns" are per call and "ratio" is their
// quotient (target <= 1.3).

#include "ara_shim_probe_session.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace shim = daw::plugin_vst3::ara_shim;
namespace ara = daw::plugin_vst3::abi::ara;

constexpr std::int64_t kFrames = 4096;
constexpr std::int64_t kSourceSamples = 480'000;
constexpr int kBatch = 64;

enum Where : std::int64_t { kInside, kStraddlingStart, kStraddlingEnd, kOutside };

std::int64_t position_of(std::int64_t where) {
    switch (where) {
    case kInside: return 100'000;
    case kStraddlingStart: return -kFrames / 2;
    case kStraddlingEnd: return kSourceSamples - kFrames / 2;
    default: return kSourceSamples + 100'000;
    }
}

// A session serving a two-channel source, as install leaves it.
struct BridgeSource {
    BridgeSource() : session(nullptr, nullptr), samples(2, std::vector<float>(kSourceSamples)) {
        for (std::int64_t i = 0; i < kSourceSamples; ++i) {
            samples[0][static_cast<std::size_t>(i)] = static_cast<float>(i % 1000) / 1000.0f;
            samples[1][static_cast<std::size_t>(i)] = -samples[0][static_cast<std::size_t>(i)];
        }
        const float* channels[] = {samples[0].data(), samples[1].data()};
        shim::publish_sample_source(session, channels, 2, kSourceSamples);
    }
    shim::ProbeSession session;
    std::vector<std::vector<float>> samples;
};

double elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - since).count();
}

template <class Sample>
void ReadAudioSamples(benchmark::State& state) {
    static BridgeSource source;
    const ara::ARADocumentControllerHostInstance& host = source.session.host_instance;
    const ara::ARAAudioAccessControllerInterface& audio = *host.audioAccessControllerInterface;
    const bool wide = sizeof(Sample) == sizeof(double);
    auto* reader = audio.createAudioReaderForSource(host.audioAccessControllerHostRef,
                                                    source.session.audio_source_host_ref(), wide ? 1 : 0);
    const std::int64_t position = position_of(state.range(0));

    std::vector<std::vector<Sample>> out(2, std::vector<Sample>(kFrames));
    void* const buffers[] = {out[0].data(), out[1].data()};
    // The baseline copies the same number of output bytes from a source of the output's sample type.
    std::vector<std::vector<Sample>> copy_from(2, std::vector<Sample>(kFrames));
    const std::size_t bytes = kFrames * sizeof(Sample);

    double read_ns = 0.0;
    double baseline_ns = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(
                audio.readAudioSamples(host.audioAccessControllerHostRef, reader, position, kFrames, buffers));
            benchmark::ClobberMemory();
        }
        read_ns += elapsed_ns(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            for (int channel = 0; channel < 2; ++channel) {
                std::memset(out[channel].data(), 0, bytes);
                std::memcpy(out[channel].data(), copy_from[channel].data(), bytes);
            }
            benchmark::ClobberMemory();
        }
        baseline_ns += elapsed_ns(start);
    }
    audio.destroyAudioReader(host.audioAccessControllerHostRef, reader);
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["read_ns"] = read_ns / calls;
    state.counters["memset_memcpy_ns"] = baseline_ns / calls;
    state.counters["ratio"] = read_ns / baseline_ns;
}

void Positions(benchmark::internal::Benchmark* bench) {
    bench->ArgName("where(0_inside_1_start_2_end_3_outside)");
    for (std::int64_t where : {kInside, kStraddlingStart, kStraddlingEnd, kOutside}) bench->Arg(where);
}

BENCHMARK(ReadAudioSamples<float>)->Apply(Positions);
BENCHMARK(ReadAudioSamples<double>)->Apply(Positions);

} // namespace

BENCHMARK_MAIN();
