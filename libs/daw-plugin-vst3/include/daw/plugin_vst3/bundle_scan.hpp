#pragma once
// Describes the classes of one bundle: from moduleinfo.json when it names more
// than 32 audio modules (nothing is loaded), else from the factory of the
// module loaded through the process-wide cache, under its operation lock, with
// each class's buses probed when there are at most 32. DAW_VST3_DISABLE_MODULEINFO
// (any value) skips the file. Calling thread; fails only when loading fails.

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
