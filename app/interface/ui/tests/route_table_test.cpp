// The route table against the command list as the user interface knows it,
// transcribed here group by group (kind, family, names), and the matching
// rules: exact bytes only, no allocation, lengths no name has refused at once.

#include "korvanel/ui/application_routes.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

// Holds the application's route table to a second, hand-written copy of the command list and
// probes its lookup. The first test goes from the list to the table, finding each name and
// comparing kind and family; the second goes from the table to sets of names, one for each
// property such as having an adapter or a certain placement. The last two take near misses and
// lengths and check that the lookup refuses them. The tests share the one table but only read it,
// so they can run in any order.
struct Group {
    char kind; // 'S' synchronous, 'A' asynchronous, 'D' answered by the dispatcher
    CommandFamily family;
    std::vector<const char*> names;
};

// A group holds names that share both kind and family, so a family with mixed kinds appears more
// than once: ProjectInstall has an 'S' group with transport_set_project and an 'A' group with two
// other names. The order of groups and names does not matter to the tests, but a name may stand in
// just one group, and a command added to the application also changes the totals checked below.
const std::vector<Group> command_list = {
{'D', CommandFamily::Dispatcher, {
         "ensure_dir", "file_metadata", "project_media_build_collect_plan",
         "project_media_search_relink_candidates", "plugin_window_get_preferences",
         "plugin_window_set_header_state", "audio_transport_play"}},
    {'S', CommandFamily::Transport, {
         "transport_play", "transport_pause", "transport_seek", "transport_set_bpm", "transport_set_loop",
         "transport_dispatch", "audio_position_samples", "audio_clock_state", "transport_initial_snapshot",
         "metronome_set_enabled"}},
    {'S', CommandFamily::MidiAndRecording, {
         "engine_play_note", "engine_stop_note", "send_program_change", "midi_learn_set_active",
         "midi_monitor_set_enabled", "list_midi_ports", "transport_set_midi_output",
         "transport_set_midi_port_roles", "transport_set_midi_sync", "transport_set_midi_mappings",
         "transport_set_auto_input", "recording_set_mode", "recording_start", "recording_stop",
         "recording_set_manual_offset"}},
    {'S', CommandFamily::PluginInstance, {
         "plugin_instance_create", "plugin_instance_reorder", "plugin_instance_set_bypass",
         "plugin_instance_get_state", "plugin_instance_list_params", "plugin_instance_get_param_values",
         "plugin_inline_detach", "plugin_relocate"}},
    {'S', CommandFamily::PluginCatalog, {
         "plugin_list_available", "plugin_scan_start", "plugin_scan_status", "plugin_scan_cancel",
         "plugin_window_close", "plugin_window_set_preferences", "ara_bridge_configure_project"}},
    {'S', CommandFamily::AudioClip, {
         "register_audio_clip", "unregister_audio_clip", "update_audio_clip_placement",
         "update_audio_clip_shape", "detect_audio_clip_transients", "analyze_audio_clip_peak",
         "reverse_audio_clip"}},
    {'S', CommandFamily::Library, {
         "app_audio_dir", "factory_audio_dir", "project_audio_dir", "app_libs_codes_dir",
         "factory_libs_codes_dir", "project_libs_codes_dir", "app_templates_dirs", "app_track_thumbnails_dir",
         "list_dir", "search_paths", "read_text_file", "write_text_file", "read_image_data_url"}},
    {'S', CommandFamily::ProjectMedia, {
         "project_media_scan_missing", "project_media_collect", "project_media_inspect_relink_candidate",
         "recordings_scan_unused", "recordings_delete_files"}},
    {'S', CommandFamily::TrackMixer, {
         "set_track_gain", "set_track_pan", "set_track_mute", "set_track_solo", "set_track_send",
         "set_track_input", "set_track_folder_bus", "remove_track_input_runtime"}},
    {'S', CommandFamily::ProjectAndRecovery, {
         "default_project", "load_project", "begin_recovery_session", "commit_recovery", "abort_recovery",
         "confirm_recovery_completed"}},
    {'S', CommandFamily::Preferences, {
         "preferences_load", "preferences_save"}},
    {'S', CommandFamily::Autosave, {
         "autosave_configure", "list_autosaves", "load_autosave", "discard_autosave",
         "autosave_mark_clean_shutdown"}},
    {'A', CommandFamily::ProjectSave, {
         "save_project"}},
    {'S', CommandFamily::ProjectInstall, {
         "transport_set_project"}},
    {'A', CommandFamily::ProjectInstall, {
         "transport_load_project_and_seek", "transport_stop"}},
    {'S', CommandFamily::McpBridge, {
         "mcp_bridge_start", "mcp_bridge_stop", "mcp_bridge_status", "mcp_bridge_reply", "mcp_get_status",
         "mcp_set_settings"}},
    {'S', CommandFamily::NativeMenu, {
         "set_recent_projects"}},
    {'D', CommandFamily::NativeMenu, {
         "set_native_menu_language"}},
    {'S', CommandFamily::MidiFile, {
         "read_midi_file", "write_midi_file", "export_project_midi"}},
    {'A', CommandFamily::AudioAnalysis, {
         "analyze_audio_source_tempo", "analyze_audio_source_transients"}},
    {'S', CommandFamily::Thumbnails, {
         "reveal_in_finder", "list_track_thumbnails"}},
    {'D', CommandFamily::Thumbnails, {
         "factory_track_thumbnails_dir"}},
    {'S', CommandFamily::AraBridgeMedia, {
         "ara_prepare_bridge_media"}},
    {'S', CommandFamily::EngineRuntime, {
         "audio_transport_pause", "audio_transport_seek", "audio_transport_stop", "audio_engine_epoch"}},
    {'A', CommandFamily::EngineRuntime, {
         "audio_engine_status", "audio_list_devices", "audio_list_input_devices", "audio_set_engine_config"}},
    {'S', CommandFamily::AudioMedia, {
         "project_media_cancel_collect"}},
    {'A', CommandFamily::AudioMedia, {
         "audio_file_info", "compute_audio_peaks", "read_audio_preview", "project_media_collect_all_and_save"}},
    {'A', CommandFamily::PluginRuntime, {
         "plugin_instance_remove", "plugin_instance_get_controller_state", "plugin_instance_get_state_bundle",
         "plugin_instance_set_state", "plugin_runtime_reset_for_project_load", "plugin_window_open",
         "plugin_inline_attach"}},
    {'S', CommandFamily::MixerAndMixdown, {
         "set_master_gain_db", "set_master_mute", "set_return_bus_gain", "set_return_bus_pan",
         "set_return_bus_mute", "set_folder_bus_gain", "set_folder_bus_pan", "set_folder_bus_mute",
         "set_folder_bus_solo", "set_folder_bus_sends", "set_folder_bus_parent", "export_audio_mixdown_cancel"}},
    {'A', CommandFamily::MixerAndMixdown, {
         "export_audio_mixdown", "export_track_stems", "bounce_clips_to_audio", "destroy_track_runtime_owner"}},
};

char kind_letter(CommandKind kind) {
    switch (kind) {
    case CommandKind::Sync: return 'S';
    case CommandKind::Async: return 'A';
    case CommandKind::Dispatcher: return 'D';
    }
    // Reached for a value outside the three kinds. No group uses '?', so such a route fails the
    // comparison instead of passing as some other kind. With no default case in the switch, a
    // compiler can warn when a new kind is not handled.
    return '?';
}

// Proves that list and table match in both directions without a second loop. Each listed name must
// be found under its own name, and the listed names are distinct; with 150 on both sides, the
// table has no room for a command the list lacks.
TEST(ApplicationRoutes, HoldEveryCommandOfTheListWithItsKindAndFamily) {
    const RouteTable& table = application_routes();
    std::map<char, int> kinds;
    std::set<std::string> listed;
    for (const Group& group : command_list) {
        for (const char* name : group.names) {
            SCOPED_TRACE(name);
            // insert gives false in `second` for a name already seen. The test goes on after that,
            // so one run reports every repeat.
            EXPECT_TRUE(listed.insert(name).second) << "listed twice";
            const CommandRoute* route = table.find(name);
            // Stops the test here, because the next lines read through the pointer.
            ASSERT_NE(route, nullptr);
            EXPECT_EQ(route->name, name);
            EXPECT_EQ(kind_letter(route->kind), group.kind);
            EXPECT_EQ(route->family, group.family);
            // Counts names by the list's letter, not the route's; the check above has already
            // compared the two. A letter seen for the first time starts from 0.
            ++kinds[group.kind];
        }
    }
    EXPECT_EQ(listed.size(), 150u);
    EXPECT_EQ(table.routes().size(), 150u);
    // The three counts add up to the total: 24 + 9 + 117 = 150. A command that changes kind moves
    // two of them and leaves the total alone.
    EXPECT_EQ(kinds, (std::map<char, int>{{'A', 24}, {'D', 9}, {'S', 117}}));

    // Fixes the lengths that the last test relies on. The set is ordered, so its first element is
    // the shortest length, that of `list_dir`, and its last the longest, that of
    // `project_media_search_relink_candidates`.
    std::set<std::size_t> lengths;
    for (const CommandRoute& route : table.routes()) lengths.insert(route.name.size());
    EXPECT_EQ(*lengths.begin(), 8u);
    EXPECT_EQ(*lengths.rbegin(), 38u);
    // Gaps inside the range 8 to 38. A new command with a name of one of these lengths must also
    // take that length out of the list in the last test.
    for (std::size_t missing : {9, 11, 33, 35}) EXPECT_FALSE(lengths.contains(missing)) << missing;
}

// Sorts the routes into sets in one pass and compares whole sets afterwards, so a name that is
// missing fails just as one that is too many, and the failure prints both sides.
TEST(ApplicationRoutes, OnlyTheWiredCommandsHaveAdaptersAndSavesFinishAtExit) {
    // Grows with every command whose body lands.
    const std::set<std::string> wired = {
        "ensure_dir",        "file_metadata",    "mcp_bridge_start",
        "mcp_bridge_stop",   "mcp_bridge_status", "mcp_bridge_reply",
        "mcp_get_status",    "mcp_set_settings",
        // Audio devices, engine status, clock, metronome and configuration.
        "audio_list_devices", "audio_list_input_devices", "audio_engine_status",
        "audio_clock_state", "audio_position_samples", "audio_engine_epoch",
        "metronome_set_enabled", "audio_set_engine_config",
        // Project, recovery, preferences, autosave, save and MIDI files.
        "default_project", "load_project", "begin_recovery_session", "commit_recovery", "abort_recovery",
        "confirm_recovery_completed", "preferences_load", "preferences_save", "autosave_configure",
        "list_autosaves", "load_autosave", "discard_autosave", "autosave_mark_clean_shutdown", "save_project",
        "read_midi_file", "write_midi_file", "export_project_midi",
        // Transport, MIDI, audition, recording and project installation.
        "audio_transport_play", "transport_play", "transport_pause", "transport_seek", "transport_set_bpm",
        "transport_set_loop", "transport_dispatch", "transport_initial_snapshot", "audio_transport_pause",
        "audio_transport_seek", "audio_transport_stop", "engine_play_note", "engine_stop_note",
        "send_program_change", "midi_learn_set_active", "midi_monitor_set_enabled", "list_midi_ports",
        "transport_set_midi_output", "transport_set_midi_port_roles", "transport_set_midi_sync",
        "transport_set_midi_mappings", "transport_set_auto_input", "recording_set_mode", "recording_start",
        "recording_stop", "recording_set_manual_offset", "transport_set_project", "transport_load_project_and_seek", "transport_stop",
        // Mixdown, stems and clip bounce exports.
        "export_audio_mixdown", "export_track_stems", "bounce_clips_to_audio", "export_audio_mixdown_cancel",
        // The native menu.
        "set_recent_projects", "set_native_menu_language",
        // Audio clips, their analyses and the audio file commands.
        "register_audio_clip", "unregister_audio_clip", "update_audio_clip_placement", "update_audio_clip_shape",
        "detect_audio_clip_transients", "analyze_audio_clip_peak", "reverse_audio_clip",
        "analyze_audio_source_tempo", "analyze_audio_source_transients", "audio_file_info", "compute_audio_peaks",
        "read_audio_preview",
        // Library folders and files, thumbnails and the reveal.
        "app_audio_dir", "factory_audio_dir", "project_audio_dir", "app_libs_codes_dir", "factory_libs_codes_dir",
        "project_libs_codes_dir", "app_templates_dirs", "app_track_thumbnails_dir", "list_dir", "search_paths",
        "read_text_file", "write_text_file", "read_image_data_url", "list_track_thumbnails",
        "factory_track_thumbnails_dir", "reveal_in_finder",
        // Project media and recordings.
        "project_media_scan_missing", "project_media_collect", "project_media_inspect_relink_candidate",
        "recordings_scan_unused", "recordings_delete_files", "project_media_build_collect_plan",
        "project_media_search_relink_candidates", "project_media_cancel_collect",
        "project_media_collect_all_and_save",
        // The media file of an ARA binding's bridge clip.
        "ara_prepare_bridge_media",
        // Plug-in instances, their state and parameters, the catalogue, editor windows and ARA configuration.
        "plugin_instance_create", "plugin_instance_reorder", "plugin_instance_set_bypass", "plugin_instance_get_state",
        "plugin_instance_list_params", "plugin_instance_get_param_values", "plugin_inline_detach", "plugin_relocate",
        "plugin_list_available", "plugin_scan_start", "plugin_scan_status", "plugin_scan_cancel",
        "plugin_window_close", "plugin_window_set_preferences", "ara_bridge_configure_project",
        "plugin_instance_get_controller_state", "plugin_instance_get_state_bundle", "plugin_instance_set_state",
        "plugin_window_open", "plugin_inline_attach", "plugin_window_get_preferences",
        "plugin_window_set_header_state", "plugin_instance_remove", "plugin_runtime_reset_for_project_load",
        "destroy_track_runtime_owner",
        // The live mixer's track, input and bus commands.
        "set_track_gain", "set_track_pan", "set_track_mute", "set_track_solo", "set_track_send", "set_track_input",
        "set_track_folder_bus", "remove_track_input_runtime", "set_master_gain_db", "set_master_mute",
        "set_return_bus_gain", "set_return_bus_pan", "set_return_bus_mute", "set_folder_bus_gain",
        "set_folder_bus_pan", "set_folder_bus_mute", "set_folder_bus_solo", "set_folder_bus_sends",
        "set_folder_bus_parent",
    };
    // A route can land in several of these sets: `destroy_track_runtime_owner` goes into
    // with_adapter, plugin_operations and spanning, while one with default properties may go into
    // none.
    std::set<std::string> with_adapter;
    std::set<std::string> finishing;
    std::set<std::string> walking;
    std::set<std::string> at_once;
    std::set<std::string> plugin_operations;
    std::set<std::string> spanning;
    for (const CommandRoute& route : application_routes().routes()) {
        if (route.placement == Placement::PluginOperations) plugin_operations.emplace(route.name);
        // A subset of plugin_operations: the routes with no function to name a scope. Of the 12
        // expected plug-in operations 4 are expected here, so the other 8 must have scope_of set,
        // and dropping it from one of them fails the test.
        if (route.placement == Placement::PluginOperations && route.scope_of == nullptr) spanning.emplace(route.name);
        if (route.adapter != nullptr) with_adapter.emplace(route.name);
        // Collected from the whole table, so a command given AtExit::Finish by mistake shows up
        // here too, whatever its kind or placement.
        if (route.at_exit == shell::AtExit::Finish) finishing.emplace(route.name);
        if (route.placement == Placement::TaskPool) {
            walking.emplace(route.name);
            // Holds in one direction only: a route on the task pool must be of the dispatcher
            // kind, but `ensure_dir` is of that kind and is not expected on the pool.
            EXPECT_EQ(route.kind, CommandKind::Dispatcher) << route.name;
        }
        if (route.placement == Placement::AtOnce) {
            at_once.emplace(route.name);
            // Likewise one way: the many other synchronous commands are not expected to be placed
            // at once.
            EXPECT_EQ(route.kind, CommandKind::Sync) << route.name;
        }
    }
    // A command that gains or loses its adapter must change `wired` in the same step.
    EXPECT_EQ(with_adapter, wired);
    // Both of these write a project. Long exports such as `export_audio_mixdown` are asynchronous
    // too, yet must not be in this set.
    EXPECT_EQ(finishing, (std::set<std::string>{"project_media_collect_all_and_save", "save_project"}));
    // The relink search and the collect plan walk and hash files: never on the loop thread.
    EXPECT_EQ(walking, (std::set<std::string>{"project_media_build_collect_plan",
                                              "project_media_search_relink_candidates"}));
    // A reply only fills the bridge's table: never queued behind other synchronous commands.
    EXPECT_EQ(at_once, (std::set<std::string>{"mcp_bridge_reply"}));
    // What adds, removes, reorders or bypasses live plug-ins, reads or writes their state or configures their ARA
    // bindings waits for a slow plug-in, in arrival order, off the command thread.
    EXPECT_EQ(plugin_operations,
              (std::set<std::string>{"plugin_instance_create", "plugin_instance_reorder", "plugin_instance_set_bypass",
                                     "plugin_instance_remove", "plugin_runtime_reset_for_project_load",
                                     "destroy_track_runtime_owner", "remove_track_input_runtime",
                                     "plugin_instance_get_state", "plugin_instance_get_controller_state",
                                     "plugin_instance_get_state_bundle", "plugin_instance_set_state",
                                     "ara_bridge_configure_project"}));
    // The others name one track or instance, and those of other tracks go on beside them.
    EXPECT_EQ(spanning, (std::set<std::string>{"plugin_runtime_reset_for_project_load", "destroy_track_runtime_owner",
                                               "remove_track_input_runtime", "ara_bridge_configure_project"}));
}

// Looks up near misses first and the real names second, each under an allocation trap. The strings
// are built before the lookups, since building them may allocate and would set off the trap.
TEST(RouteTable, MatchesExactBytesOnlyWithoutAllocating) {
    const RouteTable& table = application_routes();
    // Holds five near misses for each route and five fixed texts: 150 * 5 + 5 = 755 lookups that
    // must fail. This relies on no command being a near miss of another; a new command equal to an
    // existing one without its last letter would be found and fail the test.
    std::vector<std::string> misses;
    for (const CommandRoute& route : table.routes()) {
        std::string name(route.name);
        std::string other_last = name;
        // Keeps the length and changes just the last byte, so neither the length nor a shared
        // beginning can reject it: `transport_play` becomes `transport_plax`. A name that already
        // ends in x gets y, so the result differs from the name in either case.
        other_last.back() = other_last.back() == 'x' ? 'y' : 'x';
        std::string capital = name;
        // Needs a first letter from a to z, which the command names have: 't' is 116, and 116 - 97
        // + 65 = 84 is 'T'. The arithmetic is done in int, hence the cast back.
        capital.front() = static_cast<char>(capital.front() - 'a' + 'A');
        // In order: a changed last byte, a space after, a space before, a capital first letter and
        // the name cut by one. The lookup must therefore neither trim, nor fold case, nor accept a
        // prefix.
        misses.insert(misses.end(), {other_last, name + " ", " " + name, capital, name.substr(0, name.size() - 1)});
    }
    // The empty text has no first or last byte, so the loop above could not have made it from a
    // name.
    misses.insert(misses.end(), {"", "Transport_play", "transport_play ", "transport_pla", "TRANSPORT_PLAY"});
    for (const std::string& miss : misses) {
        const CommandRoute* found = nullptr;
        // Only the lookup runs inside the trap; its result is kept in `found` and checked outside,
        // where a failure message is free to allocate.
        DAW_EXPECT_NO_ALLOCATION(found = table.find(miss));
        EXPECT_EQ(found, nullptr) << '"' << miss << '"';
    }
    for (const CommandRoute& route : table.routes()) {
        const std::string sent(route.name); // a copy: found by its bytes, not its address
        const CommandRoute* found = nullptr;
        DAW_EXPECT_NO_ALLOCATION(found = table.find(sent));
        // Compares addresses, not contents: the lookup must return the table's own element. If two
        // routes shared a name, the lookup could return just one of them, and the other would fail
        // here.
        EXPECT_EQ(found, &route);
    }
}

// Checks the split of the routes by name length. An empty candidate list means there is no name to
// compare a sent text with, so a text of such a length can be turned away whatever its bytes are.
TEST(RouteTable, ALengthNoNameHasComparesNothing) {
    const RouteTable& table = application_routes();
    // Covers lengths below the shortest name (0, 1, 7), the gaps between names (9, 11, 33, 35) and
    // lengths above the longest, 38. The value 1000 makes sure a length far out of range gets an
    // empty answer as well.
    for (std::size_t length : {0, 1, 7, 9, 11, 33, 35, 39, 40, 64, 65, 1000}) {
        EXPECT_TRUE(table.candidates(length).empty()) << length;
        EXPECT_EQ(table.find(std::string(length, 'a')), nullptr);
    }
    // Sample sizes for the shortest length, a crowded one and the longest. Length 8 has just
    // `list_dir`, and 38 has two names: `project_media_search_relink_candidates` and
    // `project_media_inspect_relink_candidate`. Adding or renaming a command of one of these
    // lengths changes the number.
    EXPECT_EQ(table.candidates(8).size(), 1u);
    EXPECT_EQ(table.candidates(18).size(), 17u);
    EXPECT_EQ(table.candidates(38).size(), 2u);
    // The bound itself is included, so the list for the longest accepted length is checked too.
    // Lengths without names pass with nothing to compare.
    for (std::size_t length = 0; length <= RouteTable::max_name_length; ++length) {
        for (const CommandRoute& route : table.candidates(length)) EXPECT_EQ(route.name.size(), length);
    }
}

} // namespace
} // namespace korvanel::ui
