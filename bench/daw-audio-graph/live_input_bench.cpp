// Sixteen live inputs on one 32-channel device at 128-frame blocks: the device
// thread's fan-out of one buffer into 16 rings, and the audio thread's render
// of all 16 sources, at the device rate and with rate conversion. The
// "of_block_period" counter is the share of the 128-frame period used.

#include <benchmark/benchmark.h>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/audio_graph/audio_interface_input_source.hpp"
#include "daw/audio_graph/input_ring_hub.hpp"

namespace {

using namespace daw;

constexpr std::size_t kInputs = 16;
constexpr std::size_t kBlock = 128;
constexpr std::uint16_t kDeviceChannels = 32;

struct SixteenInputs {
    std::shared_ptr<audio_device::FakeAudioBackend> backend = std::make_shared<audio_device::FakeAudioBackend>();
    std::optional<audio_graph::InputRingHub> hub;
    std::vector<std::unique_ptr<audio_graph::AudioInterfaceInputSource>> sources;
    std::vector<float> device_buffer;

    SixteenInputs(std::uint32_t device_rate, std::uint32_t engine_rate) {
        audio_device::FakeDevice d;
        d.info.id = audio_device::AudioDeviceId{"interface"};
        d.info.max_channels = kDeviceChannels;
        d.info.direction = audio_device::AudioDeviceDirection::Input;
        d.supported_rates = {device_rate};
        d.buffer_frames = kBlock;
        backend->add_device(d);
        hub.emplace(backend, engine_rate);
        for (std::size_t i = 0; i < kInputs; ++i) {
            const audio_device::InputRingKey key{d.info.id, static_cast<std::uint16_t>(2 * i), 2};
            // The last key opens the stream at its full width; earlier keys share it.
            const audio_device::InputRingKey widest{d.info.id, 0, kDeviceChannels};
            if (i == 0) (void)hub->acquire(widest);
            auto ring = hub->acquire(key);
            sources.push_back(std::move(*audio_graph::AudioInterfaceInputSource::create(*ring, key, engine_rate)));
        }
        device_buffer.assign(kBlock * kDeviceChannels, 0.25f);
    }
};

// Time per block over the block's duration: the audio rendered is counted as
// a rate, and its inverse is the share of real time used.
void report_block_share(benchmark::State& state, double sample_rate) {
    state.counters["of_block_period"] = benchmark::Counter(double(state.iterations()) * double(kBlock) / sample_rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FanOutOneBufferToSixteenRings(benchmark::State& state) {
    SixteenInputs inputs(48000, 48000);
    std::vector<float> out(2 * kBlock);
    for (auto _ : state) {
        inputs.backend->deliver_input(audio_device::AudioDeviceId{"interface"}, inputs.device_buffer);
        state.PauseTiming();
        for (auto& s : inputs.sources) s->render(0, 48000, out); // keep the rings from filling
        state.ResumeTiming();
    }
    report_block_share(state, 48000);
}

void BM_RenderSixteenInputs(benchmark::State& state) {
    const auto device_rate = static_cast<std::uint32_t>(state.range(0));
    SixteenInputs inputs(device_rate, 48000);
    std::vector<float> out(2 * kBlock);
    double owed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Keep the rings fed at the device's pace.
        owed += double(kBlock) * device_rate / 48000.0;
        const auto frames = static_cast<std::size_t>(owed);
        owed -= double(frames);
        inputs.backend->deliver_input(audio_device::AudioDeviceId{"interface"},
                                      std::span<const float>(inputs.device_buffer).first(frames * kDeviceChannels));
        state.ResumeTiming();
        for (auto& s : inputs.sources) s->render(0, 48000, out);
        benchmark::DoNotOptimize(out.data());
    }
    report_block_share(state, 48000);
}

BENCHMARK(BM_FanOutOneBufferToSixteenRings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderSixteenInputs)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
