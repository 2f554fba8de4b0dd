#pragma once
// One plug-in format's way in: scanning folders for plug-in classes and creating
// instances. Control threads only; failures are `PluginError` values.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_api/plugin_info.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

namespace daw::plugin_api {

// Called before each bundle with its path, the number of bundles and the number
// finished; after the last, once more with an empty path and finished == total.
using ScanProgress = std::function<void(std::string_view bundle_path, std::size_t total, std::size_t finished)>;

class PluginHost {
public:
    virtual ~PluginHost() = default;
    // Every class found below the roots, root by root; bundles that fail contribute nothing.
    virtual std::expected<std::vector<PluginInfo>, PluginError> scan(std::span<const std::filesystem::path> roots,
                                                                     const ScanProgress& progress) = 0;
    virtual std::expected<std::unique_ptr<PluginInstance>, PluginError> instantiate(const PluginIdentifier& identifier) = 0;
};

} // namespace daw::plugin_api
