#pragma once
// The mixing scene of the mixdown benchmarks and the plug-in host they render
// it with: two returns, four folder buses (two nested in the others) and one
// audio track per given file, with gain, pan and a pre-fader and a post-fader
// send. The offline render and the export command benchmarks build it here.

#include "korvanel/project/project.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace bench {

struct MixScene {
    // Track t plays track_files[t] from its start.
    std::vector<std::filesystem::path> track_files;
    double bpm = 120.0;
    double clip_seconds = 180.0;
    std::uint32_t file_rate = 48'000;
    // Each track's clip_seconds cut into this many consecutive clips.
    int clips_per_track = 1;
    // Ids "clip-<track>-<clip>" rather than "clip-<track>".
    bool numbered_clip_ids = false;
    // Fades in and out of every clip; none when empty.
    std::optional<std::uint32_t> fade_frames;
};

[[nodiscard]] korvanel::project::Project mix_scene_project(const MixScene& scene);

// A host that finds no plug-in and instantiates none.
class NoPlugins final : public daw::plugin_api::PluginHost {
public:
    std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::plugin_api::PluginError> scan(
        std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) override;
    std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, daw::plugin_api::PluginError> instantiate(
        const daw::plugin_api::PluginIdentifier& id) override;
};

} // namespace bench
