/*
 * Passes a main-thread executor into the host's slot and turns plug-in folders into a list of
 * plug-in descriptions. The scan collects the bundles of all roots first, so the total is fixed
 * before the first bundle is opened. A bundle that cannot be scanned is left out and does not end
 * the scan.
 */
#include "daw/plugin_vst3/vst3_host.hpp"

#include "daw/plugin_vst3/bundle_discovery.hpp"
#include "daw/plugin_vst3/bundle_scan.hpp"

#include "utf8_text.hpp"

namespace daw::plugin_vst3 {

std::expected<void, std::string> Vst3Host::install_main_thread_executor(
    std::shared_ptr<Vst3MainThreadExecutor> executor) {
    if (!executor_slot_->try_fill(std::move(executor))) {
        return std::unexpected("VST3 main-thread executor is already installed");
    }
    return {};
}

std::expected<std::vector<plugin_api::PluginInfo>, plugin_api::PluginError> Vst3Host::scan(
    std::span<const std::filesystem::path> roots, const plugin_api::ScanProgress& progress) {
    std::vector<std::filesystem::path> bundles;
    for (const auto& root : roots) collect_vst3_bundles(root, bundles);
    const std::size_t total = bundles.size();
    std::vector<plugin_api::PluginInfo> infos;
    for (std::size_t i = 0; i < total; ++i) {
        // The last argument counts finished bundles: three bundles report 0, 1 and 2 here, then 3
        // after the loop.
        progress(lossy_utf8(bundles[i].native()), total, i);
        if (auto described = scan_bundle(bundles[i])) {
            infos.insert(infos.end(), std::make_move_iterator(described->begin()),
                         std::make_move_iterator(described->end()));
        }
    }
    progress("", total, total);
    return infos;
}

} // namespace daw::plugin_vst3
