#pragma once
// The module cache: every bundle is loaded at most once per cache, and the
// process keeps one cache for its whole life, so a loaded module is never
// unloaded while the process runs. Keys are canonical bundle paths (symbolic
// links and relative parts resolved; the path unchanged when that fails).
// Any thread may load; the cache lock is held for the whole of a first load,
// so first loads are serialised. A failed load leaves no entry; its error is
// an I/O error whose detail names the step that failed.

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
