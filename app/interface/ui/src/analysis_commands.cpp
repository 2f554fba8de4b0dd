/*
 * Answers the tempo and transient analysis commands: each reads an absolute path, works out the
 * cache folder from the application's folders on that call, and hands both to the cached analysis.
 * The work runs inside `guarded`, so a standard exception becomes an error answer carrying the
 * task's name.
 */
#include "korvanel/ui/analysis_commands.hpp"

#include "path_argument.hpp"

#include "app_folders_of.hpp"

#include "korvanel/audio_clip/analysis_cache.hpp"
#include "korvanel/audio_clip/cached_source_analysis.hpp"

#include <exception>
#include <expected>
#include <string>
#include <string_view>

namespace korvanel::ui {
namespace {

namespace analysis = audio_clip::audio_analysis;

constexpr double kDefaultSensitivity = 0.5;

// The work's answer, or `task` and what ended it by an exception.
template <typename Work>
auto guarded(std::string_view task, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& failure) {
        // With the task "tempo analysis" and an exception saying "disk full", the answer is the
        // error "tempo analysis task failed: disk full". Whatever does not derive from
        // `std::exception` passes through.
        return std::unexpected(std::string(task) + " task failed: " + failure.what());
    }
}

} // namespace

std::optional<std::filesystem::path> analysis_cache_dir(const shell::AppHandle& app) {
    return analysis::analysis_cache_folder(app_folders_of(app));
}

namespace commands {

void analyze_audio_source_tempo(CommandContext& call) {
    call.take(args::required<AbsolutePath>("absolutePath"), args::app)
        .answer([](const std::string& path, const shell::AppHandle& app) {
            return guarded("tempo analysis",
                           [&] { return analysis::analyze_source_tempo_cached(path, analysis_cache_dir(app)); });
        });
}

void analyze_audio_source_transients(CommandContext& call) {
    call.take(args::required<AbsolutePath>("absolutePath"), args::optional<double>("sensitivity"), args::app)
        .answer([](const std::string& path, std::optional<double> sensitivity, const shell::AppHandle& app) {
            // A missing sensitivity becomes 0.5 first, then default and given values alike are
            // clamped.
            const double clamped = analysis::clamp_sensitivity(sensitivity.value_or(kDefaultSensitivity));
            return guarded("transient analysis", [&] {
                return analysis::analyze_source_transients_cached(path, clamped, analysis_cache_dir(app));
            });
        });
}

} // namespace commands
} // namespace korvanel::ui
