#pragma once
// Loads every bundle at most once per cache; the process keeps one cache for
// its life, so a module is never unloaded while the process runs. Keys are the
// canonical bundle paths (the path as given when that fails). Any thread; the
// lock is held for the whole of a first load. A failed load caches nothing and
// is an I/O error naming the failed step.

#include "daw/plugin_vst3/vst3_module.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace daw::plugin_vst3 {

class Vst3ModuleCache {
public:
    // The module of the bundle, loading it on first use.
    [[nodiscard]] std::expected<std::shared_ptr<Vst3Module>, audio_api::AudioError> load(
        const std::filesystem::path& bundle_path);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Vst3Module>> modules_;
};

// The process-wide cache, created on first use and never destroyed.
[[nodiscard]] const std::shared_ptr<Vst3ModuleCache>& process_module_cache();

[[nodiscard]] inline std::expected<std::shared_ptr<Vst3Module>, audio_api::AudioError> load_cached_vst3_module(
    Vst3ModuleCache& cache, const std::filesystem::path& bundle_path) {
    return cache.load(bundle_path);
}

} // namespace daw::plugin_vst3
