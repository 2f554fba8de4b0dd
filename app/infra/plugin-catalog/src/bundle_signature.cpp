/*
 * Identifies the state of a bundle by modification time and size, taken from its library where
 * that can be examined and from the bundle path itself otherwise.
 */
#include "korvanel/plugin_catalog/bundle_signature.hpp"

#include "daw/core/epoch_milliseconds.hpp"
#include "daw/plugin_vst3/vst3_module.hpp"

#include <sys/stat.h>

namespace korvanel::plugin_catalog {

std::optional<BundleSignature> bundle_signature(const std::filesystem::path& bundle_path) {
    struct stat info {};
    const auto library = daw::plugin_vst3::locate_vst3_library(bundle_path);
    // The second stat runs when no library was located or its stat failed; only if that fails too
    // is there no signature.
    if ((!library || ::stat(library->c_str(), &info) != 0) && ::stat(bundle_path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return BundleSignature{daw::core::epoch_milliseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                           static_cast<std::uint64_t>(info.st_size)};
}

} // namespace korvanel::plugin_catalog
