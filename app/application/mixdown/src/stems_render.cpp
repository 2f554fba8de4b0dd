/*
 * Renders each audio and instrument track of a project to its own numbered WAV file in one folder.
 * The range is fixed once and the span checked before the folder is made; then each stem gets a
 * reduced project holding its track and, muted, the tracks that feed it. The stems are rendered
 * one after another, with the cancel flag read before each and passed on to the writer. A cancel
 * returns the stems finished so far, while an error returns only its text.
 */
#include "korvanel/mixdown/stems_render.hpp"

#include "korvanel/mixdown/content_end.hpp"
#include "korvanel/mixdown/mixdown_render.hpp"

#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"
#include "daw/core/white_space.hpp"

#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace korvanel::mixdown {

namespace {

constexpr std::string_view kReplacedInNames = "\"*/:<>?\\|";

// Expects one whole character, not a longer string: a single byte is checked against the ASCII
// controls, DEL and the reserved set, two bytes against the C1 range, and anything longer is kept.
bool is_control_or_reserved(std::string_view character) {
    if (character.size() == 1) {
        const auto byte = static_cast<unsigned char>(character[0]);
        return byte < 0x20 || byte == 0x7F || kReplacedInNames.find(character[0]) != std::string_view::npos;
    }
    // U+0080 to U+009F, the C1 controls.
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

bool renders_a_stem(const project::Track& track) { return !std::holds_alternative<project::MidiTrack>(track); }

// The track whose output a track's input takes, if any.
const std::string* upstream_track(const project::Track& track) {
    // Points at the optional inside the track, so the id returned at the end refers into the
    // project and lives as long as it does. It stays null for a MIDI track.
    const std::optional<project::MixerInput>* input = nullptr;
    if (const auto* audio = std::get_if<project::AudioTrack>(&track)) input = &audio->mixer_input;
    if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) input = &instrument->mixer_input;
    if (input == nullptr || !*input) return nullptr;
    const auto* output = std::get_if<project::MixerOutputInput>(&**input);
    if (output == nullptr || output->source_kind != project::MixerOutputKind::Track) return nullptr;
    return &output->source_id;
}

// The tracks whose output reaches `id` through track inputs, followed upstream.
std::set<std::string> feeding_tracks(const project::Project& project, const std::string& id) {
    std::set<std::string> feeding;
    // Work list of tracks whose own input is still to be followed; the order does not matter,
    // since the result is a set.
    std::vector<std::string> pending{id};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        for (const project::Track& track : project.model.tracks) {
            if (project::track_id(track) != current) continue;
            const std::string* upstream = upstream_track(track);
            // Leaving out `id` and queueing only ids new to the set ends the walk on a loop. If a
            // takes b and b takes a, asking for a gives {b}: b is queued once, and its upstream a
            // is skipped.
            if (upstream != nullptr && *upstream != id && feeding.insert(*upstream).second) pending.push_back(*upstream);
        }
    }
    return feeding;
}

// A track that feeds a stem's track plays into it alone: muted, its own
// output and sends stay out of the stem, while its output still reaches the
// input that takes it, as it does live.
project::Track feeding_only(project::Track track) {
    std::visit(
        [](auto& t) {
            // Solo is cleared along with setting mute, so that a feeding track's saved solo cannot
            // play a part in the stem.
            t.mute = true;
            t.solo = false;
        },
        track);
    return track;
}

const std::string& track_name(const project::Track& track) {
    return std::visit([](const auto& t) -> const std::string& { return t.name; }, track);
}

} // namespace

// Makes a track name usable as part of a file name. "A/B: mix." becomes "A_B_ mix": the slash and
// the colon are replaced and the last dot is cut.
std::string sanitize_stem_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const daw::core::Utf8Sequence sequence = daw::core::scan_utf8_sequence(name, at);
        const std::string_view character = name.substr(at, sequence.length);
        // Bytes that are not valid UTF-8 go to the other branch and are copied as they stand; only
        // whole valid characters are judged.
        if (sequence.valid && is_control_or_reserved(character)) {
            replaced += '_';
        } else {
            replaced += character;
        }
        at += sequence.length;
    }
    std::string_view trimmed = daw::core::trim_white_space(replaced);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
    // A name of nothing but white space or dots, such as "...", is empty by now and gets the
    // fallback.
    return trimmed.empty() ? std::string("Track") : std::string(trimmed);
}

// Position 3 with name "Bass" gives "03 Bass.wav". Positions from 10 on are not padded, so 100
// keeps its three digits. The number also keeps apart tracks that share a name.
std::string stem_file_name(std::size_t position, std::string_view track_name) {
    std::string number = std::to_string(position);
    if (number.size() < 2) number.insert(0, "0");
    return number + " " + sanitize_stem_name(track_name) + ".wav";
}

std::expected<StemsOutcome, std::string> render_stems_to_wavs(
    const project::Project& project, daw::plugin_api::PluginHost& host, const audio_files::AudioRoots& roots,
    std::uint32_t sample_rate, const OfflineRenderOptions& options, const std::filesystem::path& folder,
    const std::atomic<bool>& cancel, const StemProgress& progress, RenderClock& clock, audio_files::PcmCache& cache) {
    // One range for every stem, so that they line up sample for sample.
    OfflineRenderOptions fixed = options;
    if (!fixed.range) {
        const double end = content_end_beats(project);
        // Written as a negated comparison so that a NaN end is refused as well as zero.
        if (!(end > 0.0)) return std::unexpected(std::string("project has no clips to render"));
        fixed.range = {0.0, end};
    }
    // Pointers into the caller's project, which stays unchanged during the call. The list is built
    // first because progress needs the number of stems up front.
    std::vector<const project::Track*> rendered;
    for (const project::Track& track : project.model.tracks) {
        if (renders_a_stem(track)) rendered.push_back(&track);
    }
    if (rendered.empty()) return std::unexpected(std::string("project has no audio/instrument tracks to export"));
    // Checked before the folder is created, so a refused span leaves nothing on disk.
    if (auto fits = check_render_span(project, sample_rate, fixed); !fits) return std::unexpected(std::move(fits.error()));
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) {
        return std::unexpected("create stems dir " + folder.string() + ": " +
                               daw::core::system_error_text(created.value()));
    }

    // The other tracks and the master's own settings are no part of any stem.
    project::Project alone = project;
    // Cleared once here so that the copy made for each stem does not carry every track along.
    // Folders, returns and arrangements stay in the copy.
    alone.model.tracks.clear();
    alone.model.master_bus = project::BusTrack::default_master();

    StemsOutcome outcome;
    for (std::size_t index = 0; index < rendered.size(); ++index) {
        // Stems already written stay on disk and in the outcome; a cancel seen before the first
        // one gives an empty list.
        if (cancel.load(std::memory_order_acquire)) {
            outcome.status = MixdownOutcome::Status::Cancelled;
            return outcome;
        }
        const project::Track& track = *rendered[index];
        const std::string& id = project::track_id(track);
        const std::string& name = track_name(track);
        project::Project stem = alone;
        // The walk needs the full project, since `alone` has no tracks left.
        const std::set<std::string> feeding = feeding_tracks(project, id);
        // Going through the project's list keeps the tracks in their order there, whichever order
        // the walk found them in.
        for (const project::Track& same : project.model.tracks) {
            const std::string& other = project::track_id(same);
            if (other == id) {
                stem.model.tracks.push_back(same);
            } else if (feeding.contains(other)) {
                stem.model.tracks.push_back(feeding_only(same));
            }
        }
        // The number counts rendered tracks, so a MIDI track between two audio tracks leaves no
        // gap: they are 01 and 02.
        StemFile file{id, name, stem_file_name(index + 1, name)};
        auto prepared = PreparedRender::prepare(stem, host, roots, sample_rate, fixed, false, cache);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        const MixdownProgress stem_progress = [&](std::uint64_t done, std::uint64_t total) {
            if (progress) progress(index, rendered.size(), name, done, total);
        };
        auto written = prepared->write_wav(folder / file.file_name, cancel, stem_progress, clock);
        if (!written) return std::unexpected(std::move(written.error()));
        if (written->status == MixdownOutcome::Status::Cancelled) {
            outcome.status = MixdownOutcome::Status::Cancelled;
            return outcome;
        }
        // Added only once the file is complete, so a cancelled stem is never listed.
        outcome.stems.push_back(std::move(file));
    }
    return outcome;
}

} // namespace korvanel::mixdown
