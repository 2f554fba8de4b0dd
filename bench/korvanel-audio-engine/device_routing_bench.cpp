// The device routing compiler for 256 output and 256 input ports on 8 output
// and 8 input devices of 64 channels each, every endpoint enabled, as each
// configuration the user interface sends while routing controls move.
// Goal: at most 20% of a 256-frame period at 48 kHz (1.07 ms). And the
// reader of the configuration argument on a 1 MiB configuration with 4096
// routes. Goal: at most 20 ms.

#include "korvanel/audio_commands/engine_config_input.hpp"
#include "korvanel/audio_engine/device_routing_compiler.hpp"

#include "daw/core/json_parse.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using daw::audio_api::AudioPortLayout;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceId;
using daw::audio_device::AudioDeviceInfo;
using daw::core::InputPortId;
using daw::core::OutputPortId;
using namespace korvanel::audio_engine;

// The endpoints in the set-up are derived from these, but the JSON text further down spells out
// its own device name and channel limits.
constexpr std::uint16_t kDevices = 8;
constexpr std::uint16_t kChannels = 64;
constexpr std::size_t kPorts = 256;

// Ids are rebuilt from direction and number wherever one is needed. Inventory, allowlist and
// mapping refer to the same device only because equal arguments give the same name.
AudioDeviceId device(AudioDeviceDirection direction, std::uint16_t n) {
    return daw::audio_device::make_device_id(direction, "Interface " + std::to_string(n));
}

// The parts have to agree: each port descriptor has a mapping entry under the same id, and each
// mapped device appears in both the inventory and the allowlist.
struct Setup {
    std::vector<OutputPortDescriptor> outputs;
    std::vector<InputPortDescriptor> inputs;
    daw::audio_graph::DeviceRoutingMapping mapping;
    daw::audio_graph::AudioDeviceInventory inventory;
    daw::audio_graph::DeviceEndpointAllowlist allowlist;
};

Setup setup() {
    Setup s;
    std::vector<AudioDeviceInfo> devices;
    for (std::uint16_t d = 0; d < kDevices; ++d) {
        const AudioDeviceId out = device(AudioDeviceDirection::Output, d);
        const AudioDeviceId in = device(AudioDeviceDirection::Input, d);
        // All devices share one display text and differ by id. Only number 0 of each direction
        // gets the true flag.
        devices.push_back({out, "Interface", 2, kChannels, AudioDeviceDirection::Output, d == 0});
        devices.push_back({in, "Interface", 2, kChannels, AudioDeviceDirection::Input, d == 0});
        auto& enabled = s.allowlist.outputs[out];
        for (std::uint16_t c = 0; c < kChannels; ++c) {
            enabled.insert(PhysicalOutputEndpoint::channel(c));
            // Pairs overlap, so they may start on odd channels too. Channel 63 has no right
            // neighbour, which leaves 63 pairs beside the 64 single channels on each output
            // device.
            if (c + 1 < kChannels) enabled.insert(PhysicalOutputEndpoint::stereo_pair(c, c + 1));
            s.allowlist.inputs[in].insert(c);
        }
    }
    // Built after the loop because it is given the finished device list.
    s.inventory = daw::audio_graph::AudioDeviceInventory(devices);
    // Output ports on the open device, stereo on pairs and mono on channels;
    // input ports spread over every input device.
    for (std::size_t p = 0; p < kPorts; ++p) {
        const bool stereo = p % 2 == 0;
        // The modulus of 63 keeps the channel at 62 or below, so channel + 1 still exists for a
        // stereo port. Port 31 gets channel 62 and port 32 wraps to 64 % 63 = 1. With 256 ports,
        // channels are shared by several of them.
        const auto channel = static_cast<std::uint16_t>((p * 2) % (kChannels - 1));
        // Starting at 1000 keeps every number at four digits, so sorting the ids as text matches
        // their numeric order.
        const OutputPortId out{"out-" + std::to_string(1000 + p)};
        s.outputs.push_back({out, "Out", AudioPortLayout{stereo ? AudioPortLayout::Kind::Stereo : AudioPortLayout::Kind::Mono, 0}});
        s.mapping.outputs.emplace(out, daw::audio_graph::ExplicitOutput{
                                           device(AudioDeviceDirection::Output, 0),
                                           stereo ? PhysicalOutputEndpoint::stereo_pair(channel, channel + 1)
                                                  : PhysicalOutputEndpoint::channel(channel)});
        const InputPortId in{"in-" + std::to_string(1000 + p)};
        s.inputs.push_back({in, "In", {stereo ? daw::audio_graph::InputPortLayoutKind::Stereo
                                              : daw::audio_graph::InputPortLayoutKind::Mono, 0}});
        // Each device receives 32 input ports. As p % 8 has the parity of p, the stereo ports land
        // on the even devices and the mono ports on the odd ones.
        s.mapping.inputs.emplace(in, daw::audio_graph::InputPortDeviceMapping{
                                         device(AudioDeviceDirection::Input, static_cast<std::uint16_t>(p % kDevices)),
                                         channel, static_cast<std::uint16_t>(stereo ? 2 : 1)});
    }
    return s;
}

void BM_DeviceRoutingCompile256Plus256(benchmark::State& state) {
    const Setup s = setup();
    const AudioDeviceId open = device(AudioDeviceDirection::Output, 0);
    // Built once outside the loop, so only the compile is timed. The active device is output
    // device 0, the one every output port is mapped to.
    const DeviceRoutingCompileInput input{s.outputs, s.inputs, s.mapping, s.inventory, s.allowlist,
                                          ActiveOutputDevice{open, kChannels}, open};
    std::size_t bound = 0;
    for (auto _ : state) {
        CompiledDeviceRouting routing = DeviceRoutingCompiler{}.compile(input);
        // Kept from the last iteration and reported, so a short time from a compile that bound few
        // ports can be noticed.
        bound = routing.output_bindings.size() + routing.input_bindings.size();
        benchmark::DoNotOptimize(routing);
    }
    state.counters["bound"] = static_cast<double>(bound);
}
BENCHMARK(BM_DeviceRoutingCompile256Plus256)->Unit(benchmark::kMicrosecond);

// About 1 MiB: 4096 port descriptors, 4096 routes and 4096 device mappings.
std::string large_configuration() {
    std::string text = R"({"outputDevice":"name:v1:out:Interface 0","sampleRate":48000,"bufferSize":256,)";
    // The returned text includes its quotes, so it serves both as a JSON value and as an object
    // key. Port 5 becomes "output-port-100005" in all three sections, which is how routes and
    // mappings find their descriptor.
    const auto port = [](std::size_t n) { return "\"output-port-" + std::to_string(100000 + n) + "\""; };
    text += R"("outputPortDescriptors":[)";
    for (std::size_t n = 0; n < 4096; ++n) {
        // The comma goes before every element but the first, since JSON allows none after the
        // last.
        if (n) text += ',';
        text += R"({"id":)" + port(n) + R"(,"label":"Output port number )" + std::to_string(n) +
                R"(","layout":{"kind":"stereo"}})";
    }
    text += R"(],"logicalOutputRouting":{"masterOutputPortId":)" + port(0) + R"(,"routes":[)";
    for (std::size_t n = 0; n < 4096; ++n) {
        if (n) text += ',';
        // The large base keeps the last group at twelve digits, giving each track id the
        // 8-4-4-4-12 shape of a UUID. For n = 7 it ends in 100000000007.
        text += R"({"sourceKind":"track","trackId":"3f2a9c1e-7d4b-4e8a-9b6c-)" + std::to_string(100000000000 + n) +
                R"(","outputPortId":)" + port(n) + "}";
    }
    text += R"(]},"deviceRouting":{"outputs":{)";
    for (std::size_t n = 0; n < 4096; ++n) {
        if (n) text += ',';
        // Left runs from 0 to 61 and right from 1 to 62, starting again at n = 62. Every pair used
        // here is in the enabled list written below, so the two limits of 62 must change together.
        text += port(n) + R"(:{"kind":"explicit","deviceId":"name:v1:out:Interface 0","endpoint":{"kind":"stereo","left":)" +
                std::to_string(n % 62) + R"(,"right":)" + std::to_string(n % 62 + 1) + "}}";
    }
    text += R"(}},"audioOutputConfigurations":{"name:v1:out:Interface 0":{"enabledStereoPairs":[)";
    for (std::size_t n = 0; n < 62; ++n) {
        if (n) text += ',';
        text += R"({"left":)" + std::to_string(n) + R"(,"right":)" + std::to_string(n + 1) + "}";
    }
    // Closes the pair list, the device entry, the configurations object and the root object, in
    // that order.
    text += "]}}}";
    return text;
}

void BM_EngineConfigReadOneMebibyte(benchmark::State& state) {
    const std::string text = large_configuration();
    // Parsed once ahead of the loop, so the timing covers only turning the parsed value into a
    // configuration.
    const auto value = daw::core::json::parse(text);
    if (!value) {
        // Marking the run as failed does not leave the function; the return is what keeps the
        // empty result from being dereferenced below.
        state.SkipWithError(value.error().message.c_str());
        return;
    }
    const daw::core::json::ReadContext argument{daw::core::json::ReadMode::argument};
    for (auto _ : state) {
        auto config = daw::core::json::read<korvanel::audio_commands::EngineConfigInput>(*value, argument);
        if (!config) state.SkipWithError(config.error().message.c_str());
        benchmark::DoNotOptimize(config);
    }
    // The actual length of the text, to be read beside the time, because the generator only
    // approximates 1 MiB.
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EngineConfigReadOneMebibyte)->Unit(benchmark::kMillisecond);

// The same with the parse of the text, as the command surface does both.
void BM_EngineConfigParseAndReadOneMebibyte(benchmark::State& state) {
    const std::string text = large_configuration();
    const daw::core::json::ReadContext argument{daw::core::json::ReadMode::argument};
    for (auto _ : state) {
        // Here the parsed value is made and destroyed in every iteration, so its allocation and
        // release are timed too. The difference from the read-only benchmark is roughly the cost
        // of parsing.
        auto value = daw::core::json::parse(text);
        if (!value) {
            state.SkipWithError(value.error().message.c_str());
            // Leaves the loop before the failed result would be dereferenced.
            break;
        }
        auto config = daw::core::json::read<korvanel::audio_commands::EngineConfigInput>(*value, argument);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_EngineConfigParseAndReadOneMebibyte)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
