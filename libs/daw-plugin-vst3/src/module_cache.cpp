#include "daw/plugin_vst3/module_cache.hpp"

#include <system_error>

namespace daw::plugin_vst3 {

std::expected<std::shared_ptr<Vst3Module>, audio_api::AudioError> Vst3ModuleCache::load(
    const std::filesystem::path& bundle_path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(bundle_path, error);
    const std::string key = error ? bundle_path.native() : canonical.native();

    std::lock_guard lock(mutex_);
    if (const auto found = modules_.find(key); found != modules_.end()) return found->second;
    // Loaded while the lock is held, so that loads of different bundles never
    // overlap; the caller's path, not the key, is opened and named in errors.
    auto library = LoadedVst3Library::open(bundle_path);
    if (!library) return std::unexpected(audio_api::AudioError::io_error(std::move(library.error())));
    auto module = std::make_shared<Vst3Module>(std::move(*library));
    modules_.emplace(key, module);
    return module;
}

const std::shared_ptr<Vst3ModuleCache>& process_module_cache() {
    // Never destroyed: unloading plug-in libraries while the process exits
    // would run their code after the host's own state is gone.
    static const auto* cache = new std::shared_ptr<Vst3ModuleCache>(std::make_shared<Vst3ModuleCache>());
    return *cache;
}

} // namespace daw::plugin_vst3
