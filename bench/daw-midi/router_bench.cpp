// The MIDI mapping router against 500 mappings: `on_incoming` for a burst of
// 16 control changes (one 16 ms engine worker cycle at 1000 messages per
// second) followed by `take_due_intents`, against the 16 ms cycle (target: at
// most 1%, 160 us). Mappings spread over 8 ports, 16 channels and 128
// controllers, most of them parameters, the rest macros and commands.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/midi/midi_mapping_router.hpp"

namespace {

using namespace daw::midi;

constexpr double kWorkerCycleSeconds = 0.016;

// Shaped like the application's automation target: a few texts and numbers.
struct Target {
    std::string track_id;
    std::string kind;
    std::optional<std::string> plugin_instance_id;
    std::optional<std::uint32_t> param_id;
};

std::vector<MidiMappingEntry<Target>> mappings(std::size_t count) {
    std::vector<MidiMappingEntry<Target>> entries;
    for (std::size_t i = 0; i < count; ++i) {
        MidiMappingEntry<Target> entry;
        entry.id = "mapping-" + std::to_string(i);
        entry.source = MappingSource{"controller-" + std::to_string(i % 8) + ":out",
                                     static_cast<std::uint8_t>(1 + i % 16), static_cast<std::uint8_t>(i % 128)};
        if (i % 10 == 0) {
            entry.target = CommandTarget{"transport_play"};
        } else if (i % 10 == 1) {
            entry.target = MacroTarget{"macro-" + std::to_string(i)};
        } else {
            entry.target = ParameterTarget<Target>{
                {"track-" + std::to_string(i % 32), "pluginParam", "plugin-" + std::to_string(i), std::uint32_t(i)}};
        }
        entry.takeover = i % 3 == 0 ? "jump" : i % 3 == 1 ? "scaled" : "pickup";
        entry.project_scoped = i % 2 == 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

void BM_BurstAndDueIntents(benchmark::State& state) {
    MidiMappingRouter<Target> router;
    router.set_mappings(mappings(static_cast<std::size_t>(state.range(0))));
    router.set_monitor_enabled(true);
    // A burst of 16 control changes that hit mappings: port p, channel c, controller n.
    std::vector<std::pair<std::string, MidiMessage>> burst;
    for (std::size_t k = 0; k < 16; ++k) {
        const std::size_t i = k * 31 % 500;
        burst.emplace_back("controller-" + std::to_string(i % 8) + ":out",
                           MidiMessage{MidiMessage::Voice{static_cast<std::uint8_t>(i % 16),
                                                          {ChannelVoice::Kind::control_change,
                                                           static_cast<std::uint8_t>(i % 128), 0}}});
    }
    std::uint8_t value = 0;
    std::size_t intents = 0;
    for (auto _ : state) {
        value = static_cast<std::uint8_t>((value + 5) & 0x7F);
        for (auto& [port, message] : burst) {
            std::get<MidiMessage::Voice>(message.value).voice.value = value;
            benchmark::DoNotOptimize(router.on_incoming(port, message, true));
        }
        const auto due = router.take_due_intents([](const Target&) -> std::optional<double> { return 0.5; });
        intents += due.parameters.size() + due.macros.size();
        (void)router.take_monitor_batch();
    }
    state.counters["intents_per_cycle"] = static_cast<double>(intents) / static_cast<double>(state.iterations());
    state.counters["cycle_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWorkerCycleSeconds,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BurstAndDueIntents)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
