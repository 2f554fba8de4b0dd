// One pass of the parameter throttle over 256 instances of 2000 parameters:
// with 16 instances written between passes (events built and handed to a sink
// that counts them, or also encodes each payload as the UI sink does), and
// with every instance quiet. Reported as time per pass, the share of the 33 ms
// cycle it takes, time per quiet instance, and event bytes per second at one
// pass per cycle.

#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"

#include "daw/core/json_write.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using korvanel::engine_event::EngineEvent;

constexpr std::size_t kInstances = 256;
constexpr std::size_t kParams = 2000;
constexpr std::size_t kWritten = 16;
constexpr double kCycleNs = 33e6;

class CountingSink final : public korvanel::engine_event::EngineEventSink {
public:
    explicit CountingSink(bool encode) : encode_(encode) {}
    void emit(const EngineEvent& event) override {
        ++events;
        if (!encode_) return;
        text_.clear();
        auto writer = daw::core::json::JsonWriter::compact(text_);
        writer.value(std::get<EngineEvent::Plugin>(event.value).event);
        bytes += text_.size();
    }
    std::size_t events = 0;
    std::size_t bytes = 0;

private:
    bool encode_;
    std::string text_;
};

struct Instances {
    Instances() {
        std::vector<daw::plugin_api::PluginParamMeta> params;
        for (std::uint32_t p = 0; p < kParams; ++p) params.push_back({.id = p, .name = "", .unit = ""});
        for (std::size_t i = 0; i < kInstances; ++i) {
            stores.push_back(std::make_shared<daw::plugin_api::PluginParamStore>(kParams));
            for (std::size_t p = 0; p < kParams; ++p) stores.back()->set(p, static_cast<float>(p) / kParams);
            registry.register_instance(AudioSourceId{4096 + i}, "plugin#" + std::to_string(i), stores.back(), params,
                                       std::make_shared<daw::plugin_api::ParamGestureQueue>());
        }
    }
    PluginParamRegistry registry;
    std::vector<std::shared_ptr<daw::plugin_api::PluginParamStore>> stores;
};

void BM_ThrottlePassWithWrites(benchmark::State& state) {
    Instances instances;
    CountingSink sink(state.range(0) != 0);
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kWritten; ++k) {
            instances.stores[(k * 16 + round) % kInstances]->set(round % kParams, 0.5F);
        }
        ++round;
        poll_param_changes_once(instances.registry, sink);
    }
    const auto passes = static_cast<double>(state.iterations());
    state.counters["events_per_pass"] = static_cast<double>(sink.events) / passes;
    // Time per pass over the cycle.
    state.counters["cycle_share"] =
        benchmark::Counter(passes * kCycleNs * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (sink.bytes != 0) {
        state.counters["event_bytes_per_s"] = static_cast<double>(sink.bytes) / passes * (1e9 / kCycleNs);
    }
}

void BM_ThrottlePassQuiet(benchmark::State& state) {
    Instances instances;
    CountingSink sink(false);
    poll_param_changes_once(instances.registry, sink);
    for (auto _ : state) poll_param_changes_once(instances.registry, sink);
    state.counters["time_per_instance"] = benchmark::Counter(static_cast<double>(state.iterations() * kInstances),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ThrottlePassWithWrites)->ArgName("encode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThrottlePassQuiet)->Unit(benchmark::kMicrosecond);

} // namespace
