#pragma once
// One WAV file per audio and instrument track of a project, "{:02} {}.wav"
// (its 1-based position among them, then its sanitised name), each track
// rendered alone over one beat range fixed for all: its folder bus, its sends
// into the return buses and a neutral master, nothing of the other tracks but
// what reaches it through its input (the tracks whose output it takes, played
// muted, so that only the input hears them).
// Every stem is written beside its name and takes its place only when
// complete (mixdown_render.hpp), so a failed or cancelled stem leaves
// whatever had that name as it was (a symbolic link there is replaced, never
// written through), and the stems finished before it stay. Runs on the
// caller's thread, one stem after another; the cancel flag is read at every
// block, so a cancel ends the stem under way and starts no other. Failures are
// texts: "project has no clips to render", "project has no audio/instrument
// tracks to export", "create stems dir {}: {}", or a render's own, unchanged.

#include "korvanel/mixdown/offline_render_options.hpp"
#include "korvanel/mixdown/render_clock.hpp"

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/project/project.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::mixdown {

// One stem written: the track's id, its name as stored, the file's name in the folder.
struct StemFile {
    std::string track_id;
    std::string track_name;
    std::string file_name;

    bool operator==(const StemFile&) const = default;
};

struct StemsOutcome {
    // Cancelled: `stems` holds those finished before the cancel.
    MixdownOutcome::Status status = MixdownOutcome::Status::Completed;
    std::vector<StemFile> stems; // in track order

    bool operator==(const StemsOutcome&) const = default;
};

// (stem index from 0, stem count, the track's name, rendered frames, total
// frames of that stem), at the cadence of `MixdownProgress`.
using StemProgress = std::function<void(std::size_t, std::size_t, const std::string&, std::uint64_t, std::uint64_t)>;

// A track name as a file name: each double quote, asterisk, slash, colon,
// angle bracket, question mark, backslash, vertical bar and control character
// (below U+0020 and U+007F to U+009F) becomes "_", white space and then full
// stops are trimmed from both ends, and nothing left gives "Track".
[[nodiscard]] std::string sanitize_stem_name(std::string_view name);

// "{:02} {}.wav" of the 1-based `position` and the sanitised name.
[[nodiscard]] std::string stem_file_name(std::size_t position, std::string_view track_name);

[[nodiscard]] std::expected<StemsOutcome, std::string> render_stems_to_wavs(
    const project::Project& project, daw::plugin_api::PluginHost& host, const audio_files::AudioRoots& roots,
    std::uint32_t sample_rate, const OfflineRenderOptions& options, const std::filesystem::path& folder,
    const std::atomic<bool>& cancel, const StemProgress& progress, RenderClock& clock = RenderClock::steady(),
    audio_files::PcmCache& cache = audio_files::PcmCache::process_wide());

} // namespace korvanel::mixdown
