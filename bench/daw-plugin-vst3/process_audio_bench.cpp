// The host's cost of one VST3 block: process_audio on a null plug-in (which
// reads its events and parameter changes and writes nothing) over parameter
// count x block frames x MIDI events per block; the time per iteration is the
// time per block, beside the block's real-time period at 48 kHz. The MIDI
// events are note-ons and note-offs spread over the block. ProcessAudio scans
// the pending changes of untouched parameters; ProcessAudioAllParamsChanged
// sets every parameter before each block (that time included), so all of them
// are drained and handed over.

#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using daw::audio_api::FixedMidiEventBuffer;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessBlock;
namespace vst3 = daw::plugin_vst3;

constexpr std::uint32_t kSampleRate = 48000;

std::unique_ptr<vst3::Vst3PluginInstance> null_instance(std::int64_t params) {
    const std::string count = std::to_string(params);
    ::setenv("DAW_VST3_NULL_PARAMS", count.c_str(), 1);
    vst3::abi::Uid cid;
    std::memcpy(cid.bytes.data(), "DTPNullProcessor", 16);
    auto built = vst3::Vst3Host().instantiate_impl(
        daw::plugin_api::PluginIdentifier::vst3(DAW_VST3_NULL_BUNDLE, vst3::tuid_to_hex(cid)));
    if (!built) return nullptr;
    return std::move(*built);
}

void run_blocks(benchmark::State& state, bool change_all_params) {
    const auto params = state.range(0);
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    const auto events = static_cast<std::size_t>(state.range(2));
    auto instance = null_instance(params);
    if (!instance || instance->descriptor().params.size() != static_cast<std::size_t>(params)) {
        state.SkipWithError("the null plug-in could not be instantiated");
        return;
    }
    if (!instance->activate(kSampleRate, 1024)) {
        state.SkipWithError("activation failed");
        return;
    }
    std::vector<float> input(2 * std::size_t{frames}, 0.25f);
    std::vector<float> output(2 * std::size_t{frames});
    std::vector<TimedMidiEvent> midi;
    for (std::size_t i = 0; i < events; ++i) {
        const auto offset = static_cast<std::uint32_t>(i * frames / events);
        midi.push_back(i % 2 == 0 ? TimedMidiEvent::note_on(0, 60, 100, offset)
                                  : TimedMidiEvent::note_off(0, 60, 0, offset));
    }
    FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
    context.sample_rate = kSampleRate;
    context.frames = frames;
    context.musical = daw::transport::ProcessContext::Musical{};
    std::vector<std::uint32_t> ids;
    for (const auto& p : instance->descriptor().params) ids.push_back(p.id);

    for (auto _ : state) {
        if (change_all_params) {
            for (const std::uint32_t id : ids) instance->set_parameter_normalized_at(id, 0, 0.5f);
        }
        auto block = PluginProcessBlock::create(context, *daw::audio_api::InputAudioBuffer::create(input, frames, 2),
                                                *daw::audio_api::OutputAudioBuffer::create(output, frames, 2), midi,
                                                midi_out);
        const auto result = instance->process_audio(*block);
        if (!result) {
            state.SkipWithError("process_audio failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        context.sample_position += frames;
    }
    state.counters["period_ns"] = 1e9 * frames / kSampleRate;
    (void)instance->deactivate();
}

void ProcessAudio(benchmark::State& state) { run_blocks(state, false); }
void ProcessAudioAllParamsChanged(benchmark::State& state) { run_blocks(state, true); }

BENCHMARK(ProcessAudio)
    ->ArgNames({"params", "frames", "midi"})
    ->ArgsProduct({{0, 128, 4096}, {64, 256, 1024}, {0, 64, 4096}})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(ProcessAudioAllParamsChanged)
    ->ArgNames({"params", "frames", "midi"})
    ->ArgsProduct({{128, 4096}, {256}, {0}})
    ->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
