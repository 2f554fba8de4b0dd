#pragma once
// The render of chosen clips of one track into one WAV file, as a clip
// bounce needs it: a copy of the project reduced to that track and those
// clips, rendered raw (unity gain, centre, no sends, mute, solo, folder or
// automation; the track's instrument, MIDI processors and inserts stay) into
// a neutral master without return buses, over the given beat range and tail.
// Runs on the caller's thread and reports no progress; the cancel flag is
// read at every block; the caller's project is left as it was. Failures are
// texts: "no clips selected for bounce", "track {} not found", "selected
// clips not found on track", or the render's own (mixdown_render.hpp).

#include "korvanel/mixdown/offline_render_options.hpp"
#include "korvanel/mixdown/render_clock.hpp"

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/project/project.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::mixdown {

struct ClipBounce {
    std::string track_id;
    std::vector<std::string> clip_ids;
    double start_beat = 0.0;
    double end_beat = 0.0;
    double tail_seconds = 0.0;   // negative counts as none
    double warmup_seconds = 0.0;
};

// The reduced copy: only the track `bounce.track_id`; the default master and
// no return buses (folder buses stay); on an audio or instrument track only
// its own clips named in `clip_ids`, no sends, neither muted nor soloed; in
// every arrangement only the MIDI and audio clips named, and no automation
// clips (crossfades stay). A selection that leaves neither the track's own
// clips nor its entry in the active arrangement anything is refused.
[[nodiscard]] std::expected<project::Project, std::string> clip_bounce_project(const project::Project& project,
                                                                               const ClipBounce& bounce);

// The range, tail and warm-up the bounce renders with, for `check_render_span`.
[[nodiscard]] OfflineRenderOptions clip_bounce_render_options(const ClipBounce& bounce);

[[nodiscard]] std::expected<MixdownOutcome, std::string> render_clips_raw_to_wav(
    const project::Project& project, const ClipBounce& bounce, daw::plugin_api::PluginHost& host,
    const audio_files::AudioRoots& roots, std::uint32_t sample_rate, const std::filesystem::path& output_path,
    const std::atomic<bool>& cancel, RenderClock& clock = RenderClock::steady());

} // namespace korvanel::mixdown
