/*
 * Runs the three exports (whole mix, stems per track, clips bounced to one new audio file) on the
 * calling thread, and passes on the cancel request. Each takes an export context first, which
 * refuses it while another export runs, and keeps that context until it returns. The render reads
 * the context's cancel flag, and its failures and exceptions come back as error strings. Mix and
 * stems go to a path the caller names and report progress as events; a bounce reserves its own
 * file in the app's audio folder and reports none.
 */
#include "korvanel/mixdown_commands/mixdown_commands.hpp"

#include "korvanel/mixdown_commands/export_context.hpp"

#include "korvanel/mixdown/bounce_file.hpp"
#include "korvanel/mixdown/clip_bounce_render.hpp"
#include "korvanel/mixdown/mixdown_render.hpp"
#include "korvanel/mixdown/stems_render.hpp"

#include "daw/core/absolute_path.hpp"
#include "daw/transport/tempo_map.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>

namespace korvanel::mixdown_commands {

namespace {

constexpr double kInstrumentBounceTailSeconds = 2.0;
// Upper limit for the tail a caller may ask for, so a bounce cannot be stretched without end.
constexpr double kLongestBounceTailSeconds = 60.0;

// The context of a mixdown or stems export into `path`. A relative path
// would land wherever the process happens to run: refused before the running
// flag is looked at.
std::expected<ExportContext, std::string> begin_file_export(const ExportServices& services, const std::string& path,
                                                            const std::optional<MixdownExportOptions>& options) {
    if (auto absolute = daw::core::require_absolute_path("export path", path); !absolute) {
        return std::unexpected(std::move(absolute.error()));
    }
    // Absent options become default ones: no range, no project path, and the default tail filled
    // in by `begin_export`.
    return begin_export(services.app, services.state, services.engine, services.plugins,
                        options.value_or(MixdownExportOptions{}));
}

ExportStatus status_of(mixdown::MixdownOutcome::Status status) {
    // Any status other than Completed is reported as Cancelled; failures do not come this way, as
    // they travel in the error of the expected.
    return status == mixdown::MixdownOutcome::Status::Completed ? ExportStatus::Completed : ExportStatus::Cancelled;
}

void emit_progress(const shell::AppHandle& app, const MixdownProgressPayload& payload) {
    (void)app.emit("mixdown:progress", json::to_compact_json(payload));
}

// The render's own result, or `failed` and the exception that ended it.
template <typename Render>
auto caught(std::string_view failed, Render&& render) -> decltype(render()) {
    // Both handlers return the error side of the render's own type, so `render` must return an
    // expected whose error can be built from a string.
    try {
        return render();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(failed) + error.what());
    } catch (...) {
        return std::unexpected(std::string(failed) + "unknown exception");
    }
}

bool is_instrument_track(const project::Project& project, const std::string& track_id) {
    const auto& tracks = project.model.tracks;
    const auto found =
        std::ranges::find_if(tracks, [&](const project::Track& track) { return project::track_id(track) == track_id; });
    // An id that matches no track counts as not an instrument, so a bounce of an unknown track
    // gets no default tail.
    return found != tracks.end() && std::holds_alternative<project::InstrumentTrack>(*found);
}

} // namespace

std::uint64_t wall_clock_epoch_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge stamp;
    // it becomes 0 instead.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<MixdownResult, std::string> export_audio_mixdown(const ExportServices& services, const std::string& path,
                                                               const project::Project& project,
                                                               const std::optional<MixdownExportOptions>& options) {
    auto context = begin_file_export(services, path, options);
    if (!context) return std::unexpected(std::move(context.error()));
    // `context` lives outside the callable, so the running flag is still held while an exception
    // is turned into an error.
    return caught("mixdown worker failed: ", [&]() -> std::expected<MixdownResult, std::string> {
        // The callback keeps its own copy of the handle and gives only the frame counts; the track
        // fields of the payload, which stems fill in, stay at their defaults.
        const mixdown::MixdownProgress progress = [app = services.app](std::uint64_t done, std::uint64_t total) {
            emit_progress(app, {.rendered_frames = done, .total_frames = total});
        };
        auto outcome = mixdown::render_project_to_wav(project, *context->host, context->roots, context->sample_rate,
                                                      context->options, path, *context->cancel, progress, false);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        return MixdownResult{status_of(outcome->status), path, outcome->total_frames, context->sample_rate};
    });
}

std::expected<StemsResult, std::string> export_track_stems(const ExportServices& services, const std::string& dir,
                                                           const project::Project& project,
                                                           const std::optional<MixdownExportOptions>& options) {
    auto context = begin_file_export(services, dir, options);
    if (!context) return std::unexpected(std::move(context.error()));
    return caught("stems worker failed: ", [&]() -> std::expected<StemsResult, std::string> {
        const mixdown::StemProgress progress = [app = services.app](std::size_t index, std::size_t count,
                                                                    const std::string& name, std::uint64_t done,
                                                                    std::uint64_t total) {
            emit_progress(app, {done, total, index, count, name});
        };
        auto outcome = mixdown::render_stems_to_wavs(project, *context->host, context->roots, context->sample_rate,
                                                     context->options, dir, *context->cancel, progress);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        StemsResult result{status_of(outcome->status), dir, {}, context->sample_rate};
        // The outcome is not used again, so its strings are moved out rather than copied.
        for (mixdown::StemFile& stem : outcome->stems) {
            result.stems.push_back({std::move(stem.track_id), std::move(stem.track_name), std::move(stem.file_name)});
        }
        return result;
    });
}

std::expected<BounceClipsResult, std::string> bounce_clips_to_audio(const ExportServices& services,
                                                                    const BounceClipsArguments& arguments) {
    auto context = begin_export(services.app, services.state, services.engine, services.plugins,
                                {.project_path = arguments.project_path});
    if (!context) return std::unexpected(std::move(context.error()));
    const std::uint64_t stamp = services.epoch_ms();
    // The audio folder is optional in the roots. Without it there is nowhere to put the bounce, so
    // it ends here, before any rendering.
    if (!context->roots.app_audio_dir) return std::unexpected(std::string("app audio dir unavailable"));

    const project::Project& project = arguments.project;
    // A tail the caller gives wins over the default, which is 2 seconds for an instrument track
    // and 0 for others. Either is then held within 0 to 60: a request of -1 gives 0, one of 90
    // gives 60.
    const double tail = std::clamp(arguments.tail_seconds.value_or(is_instrument_track(project, arguments.track_id)
                                                                        ? kInstrumentBounceTailSeconds
                                                                        : 0.0),
                                   0.0, kLongestBounceTailSeconds);
    const auto tempo = daw::transport::TempoMap::from_points(project.model.tempo_map, project.model.bpm);
    // The tail is in seconds but the clip length is in beats, so it is converted at the tempo in
    // force after the end beat. At a steady 120 bpm, an end at beat 8 lies at 4 s; with a 2 s tail
    // that makes 6 s, or beat 12, so the tail is 4 beats.
    const double tail_beats =
        tempo.seconds_to_beats(tempo.beats_to_seconds(arguments.end_beat) + tail) - arguments.end_beat;

    return caught("bounce worker failed: ", [&]() -> std::expected<BounceClipsResult, std::string> {
        const mixdown::ClipBounce bounce{arguments.track_id, arguments.clip_ids, arguments.start_beat,
                                         arguments.end_beat,  tail,               context->options.warmup_seconds};
        // Refused before the file is reserved.
        if (auto fits = mixdown::check_render_span(project, context->sample_rate,
                                                   mixdown::clip_bounce_render_options(bounce));
            !fits) {
            return std::unexpected(std::move(fits.error()));
        }
        auto file = mixdown::BounceFile::reserve(*context->roots.app_audio_dir, stamp);
        if (!file) return std::unexpected(std::move(file.error()));
        auto outcome = mixdown::render_clips_raw_to_wav(project, bounce, *context->host, context->roots,
                                                        context->sample_rate, file->path(), *context->cancel);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        BounceClipsResult result{status_of(outcome->status), arguments.track_id, std::nullopt, context->sample_rate};
        // A cancelled bounce is a success without a clip. It returns before `keep()`, which only a
        // completed render reaches.
        if (outcome->status != mixdown::MixdownOutcome::Status::Completed) return result;
        file->keep();
        project::AudioClip clip;
        // The clip takes its id from the reserved file, so the two stay matched.
        clip.id = file->clip_id();
        clip.start_beat = arguments.start_beat;
        // Covers the rendered tail as well, or the clip would cut it off: beats 0 to 8 with a 4
        // beat tail give 12.
        clip.length_beats = arguments.end_beat - arguments.start_beat + tail_beats;
        clip.audio_file = {"app", file->relative_path(), std::nullopt};
        clip.name = arguments.clip_name;
        result.clip = std::move(clip);
        return result;
    });
}

void export_audio_mixdown_cancel(MixdownState& state) { state.request_cancel(); }

} // namespace korvanel::mixdown_commands
