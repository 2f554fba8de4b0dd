// (a) A warm scan: 1000 bundle folders, each with a small library file where
// the loader looks for it, and a cache whose entries match them all; wall
// time of `scan_with_cache` and the number of probe children it started
// (expected 0).
// (b) `plugin_cache::load` followed by `flatten_plugins` of a cache file of
// 1000 bundles with 10 classes each (10,000 classes).
// (c) `save_atomic` of that file (fsync of the file and of its folder around
// the rename) beside the same bytes written and renamed without any fsync.

#include "korvanel/plugin_catalog/bundle_signature.hpp"
#include "korvanel/plugin_catalog/plugin_cache.hpp"
#include "korvanel/plugin_catalog/scan_with_cache.hpp"

#include "catalog_fixtures.hpp"

#include "daw/core/json_write.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace catalog = korvanel::plugin_catalog;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;
using korvanel::plugin_catalog::testing::TempFolder;
using korvanel::plugin_catalog::testing::write_text;

constexpr int kBundles = 1000;
constexpr int kClassesPerBundle = 10;

PluginInfo class_of(const std::string& bundle, int index) {
    PluginInfo info;
    info.identifier = PluginIdentifier::vst3(bundle, "0123456789ABCDEF0123456789AB" + std::to_string(1000 + index));
    info.name = "Plug-in " + std::to_string(index);
    info.vendor = "Bench Audio";
    info.version = "1.0.0";
    info.category = "Fx|EQ";
    return info;
}

// `bundles` folders Bench<i>.vst3 under `root`, each holding its library, and
// the cache entries that describe them as the last scan left them.
catalog::PluginCacheFile make_bundles(const fs::path& root, int bundles, int classes_per_bundle) {
    catalog::PluginCacheFile file;
    file.scanned_at_iso = "2026-01-31T12:00:00.250+00:00";
    for (int b = 0; b < bundles; ++b) {
        const std::string stem = "Bench" + std::to_string(b);
        const fs::path bundle = root / (stem + ".vst3");
        write_text(bundle / "Contents" / "x86_64-linux" / (stem + ".so"), "library " + std::to_string(b));
        const auto signature = catalog::bundle_signature(bundle).value_or(catalog::BundleSignature{});
        catalog::PluginCacheBundleEntry entry{bundle.string(), signature.mtime_ms, signature.size_bytes, {}, {}};
        for (int c = 0; c < classes_per_bundle; ++c) entry.plugins.push_back(class_of(bundle.string(), c));
        file.entries.push_back(std::move(entry));
    }
    return file;
}

void BM_WarmScanOfUnchangedBundles(benchmark::State& state) {
    const TempFolder folder;
    const fs::path root = folder.path() / "vst3";
    const catalog::PluginCacheFile previous = make_bundles(root, kBundles, 1);
    const korvanel::plugin_catalog::testing::CountedProbes probes;
    catalog::ScanOptions options;
    options.probe = probes.settings;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto result = catalog::scan_with_cache({root}, previous, options);
        listed = result.plugins.size();
        benchmark::DoNotOptimize(result.cache_file.entries.data());
    }
    state.counters["bundles"] = kBundles;
    state.counters["listed_classes"] = static_cast<double>(listed);
    state.counters["children_started"] = probes.count();
}
BENCHMARK(BM_WarmScanOfUnchangedBundles)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// As start-up does it; with `flatten` false only the load, to show the share
// of each.
void BM_LoadAndFlatten10000Classes(benchmark::State& state) {
    const bool flatten = state.range(0) != 0;
    const TempFolder folder;
    const fs::path cache_path = folder.path() / "plugin_cache.json";
    const catalog::PluginCacheFile file = make_bundles(folder.path() / "vst3", kBundles, kClassesPerBundle);
    if (!catalog::plugin_cache::save_atomic(cache_path, file)) {
        state.SkipWithError("the cache file could not be written");
        return;
    }
    std::size_t classes = 0;
    for (auto _ : state) {
        auto loaded = catalog::plugin_cache::load(cache_path);
        if (flatten) {
            const auto flat = std::move(loaded).flatten_plugins();
            classes = flat.size();
            benchmark::DoNotOptimize(flat.data());
        } else {
            classes = loaded.entries.size() * kClassesPerBundle;
            benchmark::DoNotOptimize(loaded.entries.data());
        }
    }
    state.counters["classes"] = static_cast<double>(classes);
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(cache_path)) / 1024;
}
BENCHMARK(BM_LoadAndFlatten10000Classes)->ArgName("flatten")->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveAtomic(benchmark::State& state) {
    const TempFolder folder;
    const fs::path cache_path = folder.path() / "plugin_cache.json";
    const catalog::PluginCacheFile file = make_bundles(folder.path() / "vst3", kBundles, kClassesPerBundle);
    for (auto _ : state) {
        if (!catalog::plugin_cache::save_atomic(cache_path, file)) state.SkipWithError("save failed");
    }
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(cache_path)) / 1024;
}
BENCHMARK(BM_SaveAtomic)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes and the same temporary name, but no fsync at all: what the
// crash safety of `BM_SaveAtomic` costs.
void BM_SaveWithoutFsync(benchmark::State& state) {
    const TempFolder folder;
    const fs::path cache_path = folder.path() / "plugin_cache.json";
    const fs::path temporary = folder.path() / "plugin_cache.json.tmp";
    const catalog::PluginCacheFile file = make_bundles(folder.path() / "vst3", kBundles, kClassesPerBundle);
    for (auto _ : state) {
        const std::string text = daw::core::json::to_pretty_json(file);
        write_text(temporary, text);
        fs::rename(temporary, cache_path);
    }
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(cache_path)) / 1024;
}
BENCHMARK(BM_SaveWithoutFsync)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
