// One reconfiguration of the ARA bridge registry as the configure command
// makes it: 32 plans, each with a 2 MiB stored archive (the whole 64 MiB
// last-good budget), 16 of them with a live bridge that the configuration
// keeps (only document names change). Reported as time per configuration, its
// share of the 16 ms engine cycle (it runs under the engine lifecycle read
// lock and the instance map's operation lock), the heap the configuration
// grows above what it started with, and the archive byte copies: 2 MiB
// buffers newly allocated while configuring, and last-good archives that do
// not share their plan's buffer.

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"

#include "heap_peak.hpp"

#include "daw/core/stable_hash.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace korvanel::ara_bridge_registry;
using korvanel::ara_bridge::AraBridgeRawArchive;
namespace capture = korvanel::ara_bridge::ara_capture;

constexpr std::size_t kPlans = 32;
constexpr std::size_t kActive = 16;
constexpr std::size_t kArchiveBytes = 2 * 1024 * 1024;
constexpr double kEngineCycleSeconds = 0.016;

std::vector<AraBridgeCompiledBinding> bindings_named(const std::vector<AraBridgeDesiredPlan>& plans,
                                                     const std::string& suffix) {
    std::vector<AraBridgeCompiledBinding> compiled;
    compiled.reserve(plans.size());
    for (AraBridgeDesiredPlan plan : plans) {
        plan.document_name += suffix;
        compiled.push_back({AraBridgeRuntimeStatus::connecting(plan.binding_id), std::move(plan)});
    }
    return compiled;
}

void BM_ConfigureKeepingLiveBridges(benchmark::State& state) {
    std::vector<AraBridgeDesiredPlan> plans;
    for (std::size_t i = 0; i < kPlans; ++i) {
        const std::string id = "binding-" + std::to_string(i);
        const std::string instance = "fx-" + std::to_string(i);
        plans.push_back({.binding_id = id,
                         .instance_id = instance,
                         .plugin_identifier = daw::plugin_api::PluginIdentifier::vst3("/usr/lib/vst3/Ara.vst3", "C0FFEE"),
                         .instrument_track_id = "inst-" + std::to_string(i),
                         .bridge_audio_track_id = "bridge-" + std::to_string(i),
                         .audio_clip_id = "clip-" + std::to_string(i),
                         .document_name = "Song — " + id,
                         .archive = AraBridgeRawArchive::from_bytes(
                             {"com.example.factory", "com.example.archive", "Ara", "Example", "", "1"},
                             std::string(kArchiveBytes, static_cast<char>('a' + i % 26))),
                         .initial_status = std::nullopt,
                         .source_id = {daw::core::stable_hash_u64(instance)}});
    }
    AraBridgeRuntimeRegistry registry;
    (void)registry.configure(bindings_named(plans, ""));
    for (std::size_t i = 0; i < kActive; ++i) {
        auto gate = std::make_shared<AtomicGatedTransportSink>(nullptr, true);
        (void)registry.register_active(plans[i], std::make_shared<korvanel::ara_bridge::testing::FakeAraBridgeControl>(),
                                       gate, AraBridgeRuntimeStatus::active(plans[i].binding_id));
    }
    const std::array<std::vector<AraBridgeCompiledBinding>, 2> variants{bindings_named(plans, " (a)"),
                                                                        bindings_named(plans, " (b)")};

    std::size_t round = 0;
    std::size_t released = 0;
    double configuring_seconds = 0.0;
    std::size_t largest_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<AraBridgeCompiledBinding> compiled = variants[round++ % 2];
        const std::size_t base = bench::heap_in_use();
        bench::reset_heap_peak();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        AraBridgeConfigureResult result = registry.configure(std::move(compiled));
        configuring_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        largest_growth = std::max(largest_growth, bench::heap_peak() - base);
        released += result.released_sources.size();
        benchmark::DoNotOptimize(result);
        state.ResumeTiming();
    }

    // Bindings without a live bridge offer their last-good archive: it must be the plan's own buffer.
    std::size_t unshared = 0;
    for (std::size_t i = kActive; i < kPlans; ++i) {
        const auto offered = registry.capture_raw_archive(plans[i].binding_id, std::chrono::milliseconds{1});
        const auto* last_good = std::get_if<capture::LastGood>(&offered);
        if (last_good == nullptr || last_good->archive.bytes != plans[i].archive->bytes) ++unshared;
    }
    const double per_configure = configuring_seconds / static_cast<double>(state.iterations());
    state.counters["configure_us"] = per_configure * 1e6;
    state.counters["cycle_share_pct"] = 100.0 * per_configure / kEngineCycleSeconds;
    state.counters["heap_growth_kib"] = static_cast<double>(largest_growth) / 1024.0;
    state.counters["archive_copies"] =
        static_cast<double>(largest_growth / kArchiveBytes + unshared);
    state.counters["released"] = static_cast<double>(released);
    state.counters["last_good_mib"] = static_cast<double>(registry.last_good_bytes()) / (1024.0 * 1024.0);
}

BENCHMARK(BM_ConfigureKeepingLiveBridges)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
