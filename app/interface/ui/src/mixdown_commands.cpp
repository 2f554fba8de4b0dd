/*
 * Connects the interface to the mixdown functions: a full mix, separate stems, a bounce of chosen
 * clips, and cancelling. The three rendering commands decode the sent project while taking their
 * arguments, then pass it on with the mixdown, engine and plug-in host states. Cancelling works
 * through the same MixdownState that the renders were given, which is what links the two.
 */
#include "korvanel/ui/mixdown_commands.hpp"

#include "korvanel/ui/loaded_project_argument.hpp"

#include "korvanel/mixdown_commands/mixdown_commands.hpp"

namespace korvanel::ui::commands {
namespace {

using audio_engine::AudioEngineState;
using mixdown_commands::MixdownExportOptions;
using mixdown_commands::MixdownState;
using plugin_runtime::PluginHostState;

// These selectors are shared by the rendering commands, so all of them reach the same registered
// objects. The mixdown state is the one passed without const.
constexpr auto export_state = args::state<MixdownState>("mixdown_state");
constexpr auto export_engine = args::state<AudioEngineState>("audio_engine_state");
constexpr auto export_plugin_host = args::state<PluginHostState>("plugin_host_state");

} // namespace

// Only the decoded project goes on to the export; the sent id and the diagnostics held in the
// argument are not used here. Missing options stay an empty optional, so the defaults are left to
// the export function.
void export_audio_mixdown(CommandContext& call) {
    call.take(args::required<std::string>("path"), args::required<LoadedProjectArgument>("project"),
              args::optional<MixdownExportOptions>("options"), export_state, export_engine, export_plugin_host,
              args::app)
        .answer([](const std::string& path, const LoadedProjectArgument& project,
                   const std::optional<MixdownExportOptions>& options, MixdownState& state,
                   const AudioEngineState& engine, const PluginHostState& plugins, const shell::AppHandle& app) {
            // The braces build the context by position, with the handle first although it is taken
            // last. The order here follows the context and not take.
            return mixdown_commands::export_audio_mixdown({app, state, engine, plugins}, path, project.loaded.project,
                                                          options);
        });
}

// Has the same shape as the single mix, but the text names a folder for the stems and not a file.
void export_track_stems(CommandContext& call) {
    call.take(args::required<std::string>("dir"), args::required<LoadedProjectArgument>("project"),
              args::optional<MixdownExportOptions>("options"), export_state, export_engine, export_plugin_host,
              args::app)
        .answer([](const std::string& dir, const LoadedProjectArgument& project,
                   const std::optional<MixdownExportOptions>& options, MixdownState& state,
                   const AudioEngineState& engine, const PluginHostState& plugins, const shell::AppHandle& app) {
            return mixdown_commands::export_track_stems({app, state, engine, plugins}, dir, project.loaded.project,
                                                        options);
        });
}

void bounce_clips_to_audio(CommandContext& call) {
    // The order here must match the body's parameters one for one. Start and end beat are both
    // plain doubles, so exchanging them would compile and silently reverse the range.
    call.take(args::required<LoadedProjectArgument>("project"), args::required<std::string>("trackId"),
              args::required<std::vector<std::string>>("clipIds"), args::required<double>("startBeat"),
              args::required<double>("endBeat"), args::optional<std::string>("clipName"),
              args::optional<std::string>("projectPath"), args::optional<double>("tailSeconds"), export_state,
              export_engine, export_plugin_host, args::app)
        .answer([](LoadedProjectArgument project, std::string track_id, std::vector<std::string> clip_ids,
                   double start_beat, double end_beat, std::optional<std::string> clip_name,
                   std::optional<std::string> project_path, std::optional<double> tail_seconds, MixdownState& state,
                   const AudioEngineState& engine, const PluginHostState& plugins, const shell::AppHandle& app) {
            // The body receives its arguments by value, so the project, ids and names can be moved
            // and a large project is not copied. The second pair of braces fills the request by
            // position. The clip name, project path and tail stay optional, so an absent tail is
            // distinct from 0 seconds.
            return mixdown_commands::bounce_clips_to_audio(
                {app, state, engine, plugins},
                {std::move(project.loaded.project), std::move(track_id), std::move(clip_ids), start_beat, end_beat,
                 std::move(clip_name), std::move(project_path), tail_seconds});
        });
}

// Takes the handle it does not use: with a lone state, g++ 12 at -O2 warns,
// falsely, that the taken state may be uninitialised.
void export_audio_mixdown_cancel(CommandContext& call) {
    // Takes no project or path: the shared state alone says what to cancel. The body returns
    // nothing, so there is no result to tell whether a render was running.
    call.take(export_state, args::app).answer([](MixdownState& state, const shell::AppHandle&) {
        mixdown_commands::export_audio_mixdown_cancel(state);
    });
}

} // namespace korvanel::ui::commands
