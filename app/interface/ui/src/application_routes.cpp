/*
 * Holds the fixed table that ties each command name to its adapter, its kind and family and, where
 * an entry spells them out, what happens at exit, where it runs and which scope function it uses.
 * The table is written by family, checked at compile time for empty, overlong and repeated names,
 * rearranged by `by_name_length` and wrapped in one constant `RouteTable`, which
 * `application_routes` hands out. Nothing here is built or changed at run time, so there is no
 * registration step and no order of calls to keep. The adapter for changing the engine
 * configuration is defined here too.
 */
#include "korvanel/ui/application_routes.hpp"

#include "korvanel/audio_commands/engine_config_command.hpp"
#include "korvanel/ui/ara_media_commands.hpp"
#include "korvanel/ui/audio_engine_commands.hpp"
#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/dispatcher_commands.hpp"
#include "korvanel/ui/autosave_commands.hpp"
#include "korvanel/ui/engine_commands.hpp"
#include "korvanel/ui/mcp_bridge_commands.hpp"
#include "korvanel/ui/menu_commands.hpp"
#include "korvanel/ui/midi_file_commands.hpp"
#include "korvanel/ui/midi_recording_commands.hpp"
#include "korvanel/ui/mixdown_commands.hpp"
#include "korvanel/ui/preferences_commands.hpp"
#include "korvanel/ui/project_commands.hpp"
#include "korvanel/ui/recovery_commands.hpp"
#include "korvanel/ui/transport_commands.hpp"
#include "korvanel/ui/ara_bridge_commands.hpp"
#include "korvanel/ui/bus_mixer_commands.hpp"
#include "korvanel/ui/plugin_catalog_commands.hpp"
#include "korvanel/ui/plugin_instance_commands.hpp"
#include "korvanel/ui/plugin_operation_scopes.hpp"
#include "korvanel/ui/plugin_runtime_commands.hpp"
#include "korvanel/ui/plugin_window_commands.hpp"
#include "korvanel/ui/track_mixer_commands.hpp"

#include "korvanel/ui/analysis_commands.hpp"
#include "korvanel/ui/audio_file_commands.hpp"
#include "korvanel/ui/clip_commands.hpp"
#include "korvanel/ui/library_commands.hpp"
#include "korvanel/ui/project_media_commands.hpp"
#include "korvanel/ui/reveal_commands.hpp"
#include "korvanel/ui/thumbnail_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace korvanel::ui {
namespace {

// The restart services are the registered `EngineConfigTransitionServices`;
// the devices are reached through the registered device runtime, else the system's.
void audio_set_engine_config(CommandContext& call) {
    // The four items taken here arrive as the four lambda parameters in the same order, so a new
    // argument has to be added at the same position in both lists. The configuration comes from
    // the call's own arguments, while the engine state and the restart services are registered
    // objects and the handle is the application's. The device runtime is not among them because it
    // is optional: it is looked up inside the lambda, where a missing one has a fallback.
    call.take(args::required<audio_commands::EngineConfigInput>("config"),
              args::state<audio_engine::AudioEngineState>("state"),
              args::state<audio_engine::EngineConfigTransitionServices>("engineConfigServices"), args::app)
        .answer([](const audio_commands::EngineConfigInput& config, audio_engine::AudioEngineState& state,
                   const audio_engine::EngineConfigTransitionServices& services, const shell::AppHandle& app) {
            // This lookup may find nothing, and that is a normal case rather than an error. The
            // result is kept in a local for the whole lambda, because it is both tested and
            // dereferenced below, and the reference handed to the engine change comes from it.
            const auto registered = app.try_state<audio_engine::AudioEngineDeviceRuntime>();
            // Declared outside any branch so that the fallback lives until the lambda returns.
            // `runtime` below is a reference into this optional when nothing is registered; a
            // runtime created inside the `if` would be gone before the engine change used it.
            std::optional<audio_engine::SystemAudioEngineDeviceRuntime> system;
            // The system runtime is constructed only when it is needed. With a registered runtime
            // the optional stays empty, so exactly one of the two sources is usable from here on.
            if (!registered) system.emplace();
            // The same test as above picks the source, which keeps both dereferences valid: with a
            // registered runtime `*registered` is read and the empty optional is not touched;
            // without one, `emplace` has just filled `*system`. Both sides bind as references to
            // the base type, so the system runtime is used in place and keeps its overrides. If
            // the two conditions ever differed, an empty optional could be dereferenced.
            audio_engine::AudioEngineDeviceRuntime& runtime = registered ? *registered : *system;
            // The body takes the state before the configuration, unlike the lambda's parameter
            // list. Its result is returned as it is and becomes the command's answer, so its error
            // text reaches the caller without a prefix from here.
            return audio_commands::audio_set_engine_config(state, config, runtime, services);
        });
}

// Synchronous commands run one after another on the command thread unless the entry names another
// placement, so a slow adapter holds up those queued behind it. The kind alone does not settle
// where the work happens: "plugin_instance_create" is synchronous yet placed with the plug-in
// operations, and "mcp_bridge_reply" is placed at once so that it need not wait its turn.
constexpr CommandKind S = CommandKind::Sync;
// Asynchronous commands are tasks, so at exit it matters whether they may be cut short. The two
// that write a project, "save_project" and "project_media_collect_all_and_save", ask for
// `AtExit::Finish`, as cancelling them could lose the user's save. The last fields of an entry are
// positional: giving a placement means spelling out the exit rule before it, and giving a scope
// means spelling out both.
constexpr CommandKind A = CommandKind::Async;
// Commands answered by the dispatcher itself. Work that may take long should not stay there, which
// is why the two that build a collect plan and search for relink candidates carry
// `Placement::TaskPool`. The kind is independent of the family: "set_native_menu_language" and
// "factory_track_thumbnails_dir" are of this kind but sit with the menu and thumbnail commands.
constexpr CommandKind D = CommandKind::Dispatcher;
using F = CommandFamily;

// Grouped by family. An entry without an adapter is known and rejected as not
// implemented; wiring a command is adding its adapter to its entry.
constexpr std::array<CommandRoute, 150> routes{{
    {"ensure_dir", D, F::Dispatcher, &commands::ensure_dir},
    {"file_metadata", D, F::Dispatcher, &commands::file_metadata},
    {"project_media_build_collect_plan", D, F::Dispatcher, &commands::project_media_build_collect_plan, shell::AtExit::Cancel, Placement::TaskPool},
    {"project_media_search_relink_candidates", D, F::Dispatcher, &commands::project_media_search_relink_candidates, shell::AtExit::Cancel, Placement::TaskPool},
    {"plugin_window_get_preferences", D, F::Dispatcher, &commands::plugin_window_get_preferences},
    {"plugin_window_set_header_state", D, F::Dispatcher, &commands::plugin_window_set_header_state},
    {"audio_transport_play", D, F::Dispatcher, &commands::audio_transport_play},

    {"transport_play", S, F::Transport, &commands::transport_play},
    {"transport_pause", S, F::Transport, &commands::transport_pause},
    {"transport_seek", S, F::Transport, &commands::transport_seek},
    {"transport_set_bpm", S, F::Transport, &commands::transport_set_bpm},
    {"transport_set_loop", S, F::Transport, &commands::transport_set_loop},
    {"transport_dispatch", S, F::Transport, &commands::transport_dispatch},
    {"audio_position_samples", S, F::Transport, &commands::audio_position_samples},
    {"audio_clock_state", S, F::Transport, &commands::audio_clock_state},
    {"transport_initial_snapshot", S, F::Transport, &commands::transport_initial_snapshot},
    {"metronome_set_enabled", S, F::Transport, &commands::metronome_set_enabled},

    {"engine_play_note", S, F::MidiAndRecording, &commands::engine_play_note},
    {"engine_stop_note", S, F::MidiAndRecording, &commands::engine_stop_note},
    {"send_program_change", S, F::MidiAndRecording, &commands::send_program_change},
    {"midi_learn_set_active", S, F::MidiAndRecording, &commands::midi_learn_set_active},
    {"midi_monitor_set_enabled", S, F::MidiAndRecording, &commands::midi_monitor_set_enabled},
    {"list_midi_ports", S, F::MidiAndRecording, &commands::list_midi_ports},
    {"transport_set_midi_output", S, F::MidiAndRecording, &commands::transport_set_midi_output},
    {"transport_set_midi_port_roles", S, F::MidiAndRecording, &commands::transport_set_midi_port_roles},
    {"transport_set_midi_sync", S, F::MidiAndRecording, &commands::transport_set_midi_sync},
    {"transport_set_midi_mappings", S, F::MidiAndRecording, &commands::transport_set_midi_mappings},
    {"transport_set_auto_input", S, F::MidiAndRecording, &commands::transport_set_auto_input},
    {"recording_set_mode", S, F::MidiAndRecording, &commands::recording_set_mode},
    {"recording_start", S, F::MidiAndRecording, &commands::recording_start},
    {"recording_stop", S, F::MidiAndRecording, &commands::recording_stop},
    {"recording_set_manual_offset", S, F::MidiAndRecording, &commands::recording_set_manual_offset},

    {"plugin_instance_create", S, F::PluginInstance, &commands::plugin_instance_create, shell::AtExit::Cancel, Placement::PluginOperations, &creation_operation_scope},
    {"plugin_instance_reorder", S, F::PluginInstance, &commands::plugin_instance_reorder, shell::AtExit::Cancel, Placement::PluginOperations, &track_operation_scope},
    {"plugin_instance_set_bypass", S, F::PluginInstance, &commands::plugin_instance_set_bypass, shell::AtExit::Cancel, Placement::PluginOperations, &instance_operation_scope},
    {"plugin_instance_get_state", S, F::PluginInstance, &commands::plugin_instance_get_state, shell::AtExit::Cancel, Placement::PluginOperations, &instance_operation_scope},
    {"plugin_instance_list_params", S, F::PluginInstance, &commands::plugin_instance_list_params},
    {"plugin_instance_get_param_values", S, F::PluginInstance, &commands::plugin_instance_get_param_values},
    {"plugin_inline_detach", S, F::PluginInstance, &commands::plugin_inline_detach},
    {"plugin_relocate", S, F::PluginInstance, &commands::plugin_relocate},

    {"plugin_list_available", S, F::PluginCatalog, &commands::plugin_list_available},
    {"plugin_scan_start", S, F::PluginCatalog, &commands::plugin_scan_start},
    {"plugin_scan_status", S, F::PluginCatalog, &commands::plugin_scan_status},
    {"plugin_scan_cancel", S, F::PluginCatalog, &commands::plugin_scan_cancel},
    {"plugin_window_close", S, F::PluginCatalog, &commands::plugin_window_close},
    {"plugin_window_set_preferences", S, F::PluginCatalog, &commands::plugin_window_set_preferences},
    {"ara_bridge_configure_project", S, F::PluginCatalog, &commands::ara_bridge_configure_project, shell::AtExit::Cancel, Placement::PluginOperations},

    {"register_audio_clip", S, F::AudioClip, &commands::register_audio_clip},
    {"unregister_audio_clip", S, F::AudioClip, &commands::unregister_audio_clip},
    {"update_audio_clip_placement", S, F::AudioClip, &commands::update_audio_clip_placement},
    {"update_audio_clip_shape", S, F::AudioClip, &commands::update_audio_clip_shape},
    {"detect_audio_clip_transients", S, F::AudioClip, &commands::detect_audio_clip_transients},
    {"analyze_audio_clip_peak", S, F::AudioClip, &commands::analyze_audio_clip_peak},
    {"reverse_audio_clip", S, F::AudioClip, &commands::reverse_audio_clip},

    {"app_audio_dir", S, F::Library, &commands::app_audio_dir},
    {"factory_audio_dir", S, F::Library, &commands::factory_audio_dir},
    {"project_audio_dir", S, F::Library, &commands::project_audio_dir},
    {"app_libs_codes_dir", S, F::Library, &commands::app_libs_codes_dir},
    {"factory_libs_codes_dir", S, F::Library, &commands::factory_libs_codes_dir},
    {"project_libs_codes_dir", S, F::Library, &commands::project_libs_codes_dir},
    {"app_templates_dirs", S, F::Library, &commands::app_templates_dirs},
    {"app_track_thumbnails_dir", S, F::Library, &commands::app_track_thumbnails_dir},
    {"list_dir", S, F::Library, &commands::list_dir},
    {"search_paths", S, F::Library, &commands::search_paths},
    {"read_text_file", S, F::Library, &commands::read_text_file},
    {"write_text_file", S, F::Library, &commands::write_text_file},
    {"read_image_data_url", S, F::Library, &commands::read_image_data_url},

    {"project_media_scan_missing", S, F::ProjectMedia, &commands::project_media_scan_missing},
    {"project_media_collect", S, F::ProjectMedia, &commands::project_media_collect},
    {"project_media_inspect_relink_candidate", S, F::ProjectMedia, &commands::project_media_inspect_relink_candidate},
    {"recordings_scan_unused", S, F::ProjectMedia, &commands::recordings_scan_unused},
    {"recordings_delete_files", S, F::ProjectMedia, &commands::recordings_delete_files},

    {"set_track_gain", S, F::TrackMixer, &commands::set_track_gain},
    {"set_track_pan", S, F::TrackMixer, &commands::set_track_pan},
    {"set_track_mute", S, F::TrackMixer, &commands::set_track_mute},
    {"set_track_solo", S, F::TrackMixer, &commands::set_track_solo},
    {"set_track_send", S, F::TrackMixer, &commands::set_track_send},
    {"set_track_input", S, F::TrackMixer, &commands::set_track_input},
    {"set_track_folder_bus", S, F::TrackMixer, &commands::set_track_folder_bus},
    {"remove_track_input_runtime", S, F::TrackMixer, &commands::remove_track_input_runtime, shell::AtExit::Cancel, Placement::PluginOperations},

    {"default_project", S, F::ProjectAndRecovery, &commands::default_project},
    {"load_project", S, F::ProjectAndRecovery, &commands::load_project},
    {"begin_recovery_session", S, F::ProjectAndRecovery, &commands::begin_recovery_session},
    {"commit_recovery", S, F::ProjectAndRecovery, &commands::commit_recovery},
    {"abort_recovery", S, F::ProjectAndRecovery, &commands::abort_recovery},
    {"confirm_recovery_completed", S, F::ProjectAndRecovery, &commands::confirm_recovery_completed},

    {"preferences_load", S, F::Preferences, &commands::preferences_load},
    {"preferences_save", S, F::Preferences, &commands::preferences_save},

    {"autosave_configure", S, F::Autosave, &commands::autosave_configure},
    {"list_autosaves", S, F::Autosave, &commands::list_autosaves},
    {"load_autosave", S, F::Autosave, &commands::load_autosave},
    {"discard_autosave", S, F::Autosave, &commands::discard_autosave},
    {"autosave_mark_clean_shutdown", S, F::Autosave, &commands::autosave_mark_clean_shutdown},

    {"save_project", A, F::ProjectSave, &commands::save_project, shell::AtExit::Finish},

    {"transport_set_project", S, F::ProjectInstall, &commands::transport_set_project},
    {"transport_load_project_and_seek", A, F::ProjectInstall, &commands::transport_load_project_and_seek},
    {"transport_stop", A, F::ProjectInstall, &commands::transport_stop},

    {"mcp_bridge_start", S, F::McpBridge, &commands::mcp_bridge_start},
    {"mcp_bridge_stop", S, F::McpBridge, &commands::mcp_bridge_stop},
    {"mcp_bridge_status", S, F::McpBridge, &commands::mcp_bridge_status},
    // Only fills an entry of the bridge's pending replies; a connection waits for it.
    {"mcp_bridge_reply", S, F::McpBridge, &commands::mcp_bridge_reply, shell::AtExit::Cancel, Placement::AtOnce},
    {"mcp_get_status", S, F::McpBridge, &commands::mcp_get_status},
    {"mcp_set_settings", S, F::McpBridge, &commands::mcp_set_settings},

    {"set_recent_projects", S, F::NativeMenu, &commands::set_recent_projects},
    {"set_native_menu_language", D, F::NativeMenu, &commands::set_native_menu_language},

    {"read_midi_file", S, F::MidiFile, &commands::read_midi_file},
    {"write_midi_file", S, F::MidiFile, &commands::write_midi_file},
    {"export_project_midi", S, F::MidiFile, &commands::export_project_midi},

    {"analyze_audio_source_tempo", A, F::AudioAnalysis, &commands::analyze_audio_source_tempo},
    {"analyze_audio_source_transients", A, F::AudioAnalysis, &commands::analyze_audio_source_transients},

    {"reveal_in_finder", S, F::Thumbnails, &commands::reveal_in_finder},
    {"list_track_thumbnails", S, F::Thumbnails, &commands::list_track_thumbnails},
    {"factory_track_thumbnails_dir", D, F::Thumbnails, &commands::factory_track_thumbnails_dir},

    {"ara_prepare_bridge_media", S, F::AraBridgeMedia, &commands::ara_prepare_bridge_media},

    {"audio_transport_pause", S, F::EngineRuntime, &commands::transport_pause},
    {"audio_transport_seek", S, F::EngineRuntime, &commands::audio_transport_seek},
    {"audio_transport_stop", S, F::EngineRuntime, &commands::audio_transport_stop},
    {"audio_engine_epoch", S, F::EngineRuntime, &commands::audio_engine_epoch},
    {"audio_engine_status", A, F::EngineRuntime, &commands::audio_engine_status},
    {"audio_list_devices", A, F::EngineRuntime, &commands::audio_list_devices},
    {"audio_list_input_devices", A, F::EngineRuntime, &commands::audio_list_input_devices},
    {"audio_set_engine_config", A, F::EngineRuntime, &audio_set_engine_config},

    {"project_media_cancel_collect", S, F::AudioMedia, &commands::project_media_cancel_collect},
    {"audio_file_info", A, F::AudioMedia, &commands::audio_file_info},
    {"compute_audio_peaks", A, F::AudioMedia, &commands::compute_audio_peaks},
    {"read_audio_preview", A, F::AudioMedia, &commands::read_audio_preview},
    {"project_media_collect_all_and_save", A, F::AudioMedia, &commands::project_media_collect_all_and_save, shell::AtExit::Finish},

    {"plugin_instance_remove", A, F::PluginRuntime, &commands::plugin_instance_remove, shell::AtExit::Cancel, Placement::PluginOperations, &instance_operation_scope},
    {"plugin_instance_get_controller_state", A, F::PluginRuntime, &commands::plugin_instance_get_controller_state, shell::AtExit::Cancel, Placement::PluginOperations, &instance_operation_scope},
    {"plugin_instance_get_state_bundle", A, F::PluginRuntime, &commands::plugin_instance_get_state_bundle, shell::AtExit::Cancel, Placement::PluginOperations, &instance_operation_scope},
    {"plugin_instance_set_state", A, F::PluginRuntime, &commands::plugin_instance_set_state, shell::AtExit::Cancel, Placement::PluginOperations, &instance_operation_scope},
    {"plugin_runtime_reset_for_project_load", A, F::PluginRuntime, &commands::plugin_runtime_reset_for_project_load, shell::AtExit::Cancel, Placement::PluginOperations},
    {"plugin_window_open", A, F::PluginRuntime, &commands::plugin_window_open},
    {"plugin_inline_attach", A, F::PluginRuntime, &commands::plugin_inline_attach},

    {"set_master_gain_db", S, F::MixerAndMixdown, &commands::set_master_gain_db},
    {"set_master_mute", S, F::MixerAndMixdown, &commands::set_master_mute},
    {"set_return_bus_gain", S, F::MixerAndMixdown, &commands::set_return_bus_gain},
    {"set_return_bus_pan", S, F::MixerAndMixdown, &commands::set_return_bus_pan},
    {"set_return_bus_mute", S, F::MixerAndMixdown, &commands::set_return_bus_mute},
    {"set_folder_bus_gain", S, F::MixerAndMixdown, &commands::set_folder_bus_gain},
    {"set_folder_bus_pan", S, F::MixerAndMixdown, &commands::set_folder_bus_pan},
    {"set_folder_bus_mute", S, F::MixerAndMixdown, &commands::set_folder_bus_mute},
    {"set_folder_bus_solo", S, F::MixerAndMixdown, &commands::set_folder_bus_solo},
    {"set_folder_bus_sends", S, F::MixerAndMixdown, &commands::set_folder_bus_sends},
    {"set_folder_bus_parent", S, F::MixerAndMixdown, &commands::set_folder_bus_parent},
    {"export_audio_mixdown_cancel", S, F::MixerAndMixdown, &commands::export_audio_mixdown_cancel},
    {"export_audio_mixdown", A, F::MixerAndMixdown, &commands::export_audio_mixdown},
    {"export_track_stems", A, F::MixerAndMixdown, &commands::export_track_stems},
    {"bounce_clips_to_audio", A, F::MixerAndMixdown, &commands::bounce_clips_to_audio},
    {"destroy_track_runtime_owner", A, F::MixerAndMixdown, &commands::destroy_track_runtime_owner, shell::AtExit::Cancel, Placement::PluginOperations},
}};

// Runs at compile time over the whole table and also guards its length. The size 150 is written in
// the table, in this parameter and in the rearranged copy, and all three have to change together
// when a route is added or removed. One entry too many does not compile; one too few leaves a last
// entry with an empty name, which is refused here. Adapters are not looked at, so an entry without
// one passes.
constexpr bool names_are_unique_and_short(const std::array<CommandRoute, 150>& table) {
    // Stops at the first bad entry without saying which it was, so after a failed build the routes
    // just added or renamed are the ones to look at.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The length is compared with the route table's own limit, so the two cannot drift apart.
        // A name exactly at the limit passes. "project_media_inspect_relink_candidate" has 38
        // characters, so the limit cannot be lowered below 38 without renaming commands.
        if (table[i].name.empty() || table[i].name.size() > RouteTable::max_name_length) return false;
        // Starting behind `i` compares each pair once and no entry with itself. For 150 entries
        // that is 150 * 149 / 2 = 11175 comparisons, all done by the compiler; for the last entry
        // the loop does not run.
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            // Only names have to differ, since a name must lead to a single route. Two names may
            // share an adapter, as "transport_pause" and "audio_transport_pause" do. The
            // comparison is exact, so names differing only in case count as different.
            if (table[i].name == table[j].name) return false;
        }
    }
    // Reached only when every entry has passed both the length test and the comparison with all
    // later ones.
    return true;
}
// Makes a repeated, empty or overlong name a build error instead of a command that goes wrong at
// run time. It checks the table as written above, before it is rearranged, so the assertion
// belongs with `routes` and holds whatever order the entries are in.
static_assert(names_are_unique_and_short(routes));

// The route table is built from this copy and not from `routes`, which leaves the source free to
// stay grouped by family: a new command goes beside its relatives, and its place in the final
// order is worked out during compilation.
constexpr std::array<CommandRoute, 150> routes_by_length = by_name_length(routes);
// Both this object and the array it is built from are constants with static storage, so the
// entries live as long as the table. Being `constexpr`, it is complete before any code runs, and
// no start-up order can expose it half built.
constexpr RouteTable table{routes_by_length};

} // namespace

// Every call returns the same object, and the reference stays valid for the whole run, so callers
// may keep it. Since the table is constant and needs no first-use set-up, calling this from
// several threads requires no lock.
const RouteTable& application_routes() noexcept { return table; }

} // namespace korvanel::ui
