/*
 * Lists the audio effect classes of one bundle, from its module info if that describes enough
 * classes, otherwise by loading the module and reading its factory. The module is loaded at most
 * for bundles the shortcut does not settle, and only small ones have their classes instantiated to
 * count buses.
 */
#include "daw/plugin_vst3/bundle_scan.hpp"

#include "daw/plugin_vst3/bus_capabilities.hpp"
#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/module_info.hpp"

#include "factory_classes.hpp"

#include <cstdlib>

namespace daw::plugin_vst3 {

std::expected<std::vector<plugin_api::PluginInfo>, audio_api::AudioError> scan_bundle(
    const std::filesystem::path& bundle_path) {
    // The variable only has to exist: even an empty value turns the shortcut off.
    if (std::getenv("DAW_VST3_DISABLE_MODULEINFO") == nullptr) {
        if (const auto module_info = load_module_info(bundle_path)) {
            auto described = plugin_infos_from_module_info(*module_info, bundle_path);
            if (described.size() > kModuleInfoShortcutClasses) return described;
        }
    }

    auto module = process_module_cache()->load(bundle_path);
    if (!module) return std::unexpected(std::move(module.error()));
    // Held until the function returns, so the factory reads and the probes below all run under the
    // module's operation lock.
    const auto lock = (*module)->lock_operations();
    abi::IPluginFactory& factory = (*module)->factory();

    const std::set<std::string> ara_names = collect_ara_main_factory_names(factory);
    const FactoryClassReader reader(factory);
    const abi::int32 count = reader.count();
    const std::string factory_vendor = reader.factory_vendor();
    std::vector<plugin_api::PluginInfo> infos;
    std::vector<abi::Uid> class_ids;
    for (abi::int32 index = 0; index < count; ++index) {
        const auto found = reader.read(index);
        if (!found || found->category.find(abi::kVstAudioEffectClass) == std::string::npos) continue;
        infos.push_back(describe_factory_class(*found, factory_vendor, ara_names, bundle_path));
        // Grows in step with infos, so that index i below names the same class in both lists.
        class_ids.push_back(found->cid);
    }
    if (infos.size() <= kModuleInfoShortcutClasses) {
        for (std::size_t i = 0; i < infos.size(); ++i) {
            auto& capabilities = infos[i].capabilities;
            // A failed probe keeps the capabilities from the description. The ARA flag is passed
            // in because a successful probe replaces the whole struct.
            if (auto probed = probe_class_bus_capabilities(factory, class_ids[i], capabilities.ara)) {
                capabilities = *probed;
            }
        }
    }
    return infos;
}

} // namespace daw::plugin_vst3
