#pragma once
// Describes the plug-in classes of one bundle: from its moduleinfo.json when
// that names more than 32 audio-module classes (the bundle is then not
// loaded), else by loading the bundle through the process-wide module cache
// and reading its factory under the module's operation lock, with a probe of
// each class's bus counts when there are at most 32 classes. Setting
// DAW_VST3_DISABLE_MODULEINFO to any value, even empty, skips the file. Runs on
// the calling thread; fails only when the module cannot be loaded.

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <vector>

namespace daw::plugin_vst3 {

// More descriptions than this in moduleinfo.json settle the scan without
// loading; at most this many classes are probed.
inline constexpr std::size_t kModuleInfoShortcutClasses = 32;

// Classes in factory order (or file order), each identified by the bundle path
// exactly as given.
[[nodiscard]] std::expected<std::vector<plugin_api::PluginInfo>, audio_api::AudioError> scan_bundle(
    const std::filesystem::path& bundle_path);

} // namespace daw::plugin_vst3
