#pragma once
// The offline render of a whole project into one two-channel 32-bit float WAV
// file. `PreparedRender::prepare` validates the range, builds the offline
// mixer and compiles the MIDI and automation schedules; `write_wav` creates
// the file beside its target, warms the plug-ins up on silence, chases the
// automation to the range start, renders block by block and puts the
// finished file in the target's place. A failure or cancel removes only the
// file being written, so whatever was at the target stays as it was. Both
// run on the caller's thread; the cancel flag, set by another thread, is read
// at every warm-up pass and block. Plug-ins, mixer and schedulers live only
// as long as the `PreparedRender`. Failures are texts:
// "invalid sample rate", "invalid export range: {} .. {}", "project has no
// clips to render", "export range is shorter than one sample", "render length
// {} s exceeds the longest render of 86400 s (24 hours)", the construction
// texts (offline_mixer.hpp), "build offline
// process timeline: {}", "create export dir {}: {}", "create wav {}: {}",
// "write wav: {}", "finalize wav: {}".

#include "korvanel/mixdown/offline_render_options.hpp"
#include "korvanel/mixdown/render_clock.hpp"

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/project/project.hpp"

#include "daw/mixer/mixer.hpp"
#include "daw/plugin_api/plugin_host.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace korvanel::mixdown {

// Frames per block of the render.
inline constexpr std::uint32_t kRenderBlockFrames = 1024;

// The longest render, range and tail together: 24 hours at any rate (at
// 48 kHz a file of 33 GB, RF64 past 4 GiB). A slip of a digit in a range end
// or a tail would otherwise fill the disk.
inline constexpr std::uint64_t kLongestRenderSeconds = 86400;

// The refusals of the sample rate, the range and its length that `prepare`
// makes before building anything, for callers that make a file or folder
// before they prepare.
[[nodiscard]] std::expected<void, std::string> check_render_span(const project::Project& project,
                                                                 std::uint32_t sample_rate,
                                                                 const OfflineRenderOptions& options);

class PreparedRender {
public:
    // `raw` (clip bounces): no strip values, sends, folders or automation on
    // the rendered sources.
    [[nodiscard]] static std::expected<PreparedRender, std::string> prepare(
        const project::Project& project, daw::plugin_api::PluginHost& host, const audio_files::AudioRoots& roots,
        std::uint32_t sample_rate, const OfflineRenderOptions& options, bool raw,
        audio_files::PcmCache& cache = audio_files::PcmCache::process_wide());
    PreparedRender(PreparedRender&&) noexcept;
    PreparedRender& operator=(PreparedRender&&) noexcept;
    ~PreparedRender();

    // Stereo frames the file will hold: the range and the tail.
    [[nodiscard]] std::uint64_t total_frames() const noexcept;
    // The offline mixer, for inspection before `write_wav`.
    [[nodiscard]] daw::mixer::Mixer& mixer() noexcept;

    // Renders into `output_path` (its missing folders are created). Call once.
    [[nodiscard]] std::expected<MixdownOutcome, std::string> write_wav(const std::filesystem::path& output_path,
                                                                       const std::atomic<bool>& cancel,
                                                                       const MixdownProgress& progress,
                                                                       RenderClock& clock = RenderClock::steady());

private:
    struct State;
    explicit PreparedRender(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// `prepare`, then `write_wav`.
[[nodiscard]] std::expected<MixdownOutcome, std::string> render_project_to_wav(
    const project::Project& project, daw::plugin_api::PluginHost& host, const audio_files::AudioRoots& roots,
    std::uint32_t sample_rate, const OfflineRenderOptions& options, const std::filesystem::path& output_path,
    const std::atomic<bool>& cancel, const MixdownProgress& progress, bool raw,
    RenderClock& clock = RenderClock::steady());

} // namespace korvanel::mixdown
