/*
 * Builds one fixed Project by hand, first its extras and then its model, and returns it by value,
 * so each caller owns what it gets. Records with several users, namely the effect plugin and the
 * gain target, are made once and copied into place. Records refer to each other by plain string
 * ids, and nothing here resolves them, so a renamed id must be changed at each use. Local tracks,
 * clips and the main arrangement are completed before they are copied into the model; a later
 * change to a local would not reach the result.
 */
#pragma once
// A project that uses every record and every optional member of the document,
// for round trips through both written forms.

#include "korvanel/project/project.hpp"

namespace korvanel::project::testing {

inline Project full_project() {
    using daw::plugin_api::PluginIdentifier;
    // Designated initialisers must follow the order in which the members are declared, here and in
    // the records below, so a new member has to be slotted in at its declared place. This target
    // names track "audio-1", yet a lane of "midi-1" uses it too, so a target need not belong to
    // the track that holds it.
    const AutomationTarget gain{.track_id = "audio-1", .kind = "gain"};
    // The param_id is the largest 32-bit unsigned value, 4294967295, which a trip through a signed
    // 32-bit integer could not keep.
    const AutomationTarget plugin_param{.track_id = "inst-1", .kind = "pluginParam", .cc_number = 7, .channel = 2,
                                        .plugin_instance_id = "synth", .param_id = 4294967295U, .label = "Cutoff"};
    // One plugin value that is copied into six places below, so the id "eq" is not unique in the
    // project. The x of -5 needs a signed window position, and 0.25F has an exact binary form, so
    // it can be compared for equality after being written as text.
    const TrackPlugin effect{.id = "eq", .identifier = PluginIdentifier::vst3("/usr/lib/vst3/Eq.vst3", "0A1B"),
                             .state_base64 = "AAEC", .controller_state_base64 = "", .bypassed = true,
                             .display_name = "EQ", .plugin_name = "Eq", .vendor_name = "V",
                             .window_state = PluginWindowState{.x = -5, .y = 10, .width = 640, .height = 480, .open = true},
                             .param_snapshot = {{.param_id = 3, .normalized_value = 0.25F}}};

    Project project;
    // A reference into the project, so the assignments below land in the object that is returned;
    // a copy here would lose them.
    KorvanelProjectExtras& extras = project.extras;
    extras.format_version = 14;
    extras.id = "0f8e4d2a-6b1c-4e3f-9a5d-7c2b1e0f3a4d";
    // The quotes inside the name have to be escaped in JSON text, and the escape undone on
    // reading.
    extras.track_groups = {{.id = "g", .name = "Group \"1\"", .color = "#123456", .collapsed = true}};
    extras.loaded_libs = {{.source = "project", .filename = "scales.js"}};
    extras.disabled_factory_libs = {"chords", "arp"};
    extras.scale = ProjectScale{.root = 2, .mode = "dorian"};
    // The text holds a line break and multi-byte UTF-8 characters written as hex escapes. Such an
    // escape swallows every hex digit after it, so the space behind \x94 is needed: without it the
    // "ca" of the next word would become part of the escape.
    extras.notes = "Line 1\nLine 2 \xE2\x80\x94 caf\xC3\xA9";
    // The maximum of 1e20 lies above the 64-bit integer range, which ends near 1.8e19, so this
    // number survives only if it is handled as a floating-point value.
    extras.macros = {{.id = "macro-1", .name = "Tone", .value = 0.5, .default_value = 0.25, .min = -1.0, .max = 1e20}};
    // The binding points at "inst-1", "audio-1" and "ac-1", which are created further down. The
    // kind Other carries its own text beside it, and other_members hold keys that have no named
    // field, on the archive as well as on the binding, so both levels must carry such keys through
    // a trip.
    extras.ara_extension_bindings = {
        {.id = "ara-1", .plugin_identifier = PluginIdentifier::vst3("/ara.vst3", "FFEE"), .instrument_track_id = "inst-1",
         .bridge_audio_track_id = "audio-1", .audio_clip_id = "ac-1",
         .mode = {.kind = AraExtensionMode::Kind::Other, .other = "experimental"},
         .document_archive = AraDocumentArchivePayload(AraDocumentArchive{
             .factory_id = "f", .document_archive_id = "d", .plugin_name = "P", .manufacturer_name = "M",
             .information_url = "https://example.invalid", .plugin_version = "2.0", .byte_length = 3,
             .sha256 = "ab", .data_base64 = "AAAA", .other_members = {{"extra", json::Value::array({1, 2})}}}),
         .enabled = false, .schema_version = 1, .other_members = {{"futureKey", json::Value("kept")}}}};

    ProjectModel& model = project.model;
    model.name = "Full";
    // The same tempo stands in the first tempo_map entry at beat 0.0; 97.5 is exact both as a
    // float and as a double.
    model.bpm = 97.5F;
    model.length_bars = 64;
    model.time_signature = {.numerator = 7, .denominator = 8};
    // Only the middle point sets a curve, so the others go through with the default. 60.1 has no
    // exact binary form, so its text must carry enough digits to give back the same double.
    model.tempo_map = {{.beat = 0.0, .bpm = 97.5},
                       {.beat = 16.0, .bpm = 140.0, .curve = daw::transport::TempoCurve::Linear},
                       {.beat = 32.25, .bpm = 60.1}};
    // Positions here count bars, while the tempo map above counts beats. The entry at bar 0
    // repeats the time signature set on the model.
    model.time_signature_map = {{.bar = 0, .numerator = 7, .denominator = 8}, {.bar = 4, .numerator = 3, .denominator = 4}};

    MidiTrack midi{.id = "midi-1", .name = "Lead", .color = "#ff0000", .description = "d", .group_id = "g",
                   .folder_bus_id = "fold-1", .output_bus_id = "ret-1", .solo_safe = true, .midi_channel = 15,
                   .midi_output = "__off__", .midi_input = "__all__", .midi_input_channel = 3, .armed = true,
                   .mute = true, .solo = true, .thumbnail = TrackThumbnailRef{.source = "app", .filename = "t.png"},
                   .key_labels = {{"60", "Kick"}, {"62", "Snare"}}, .fold_mode = true, .show_labels = true,
                   .score_roll_base_pitch = 48, .cc_lanes = {{.id = "cc", .cc_number = 74, .label = "Filter"}},
                   .automation_lanes = {{.id = "lane", .name = "Gain", .target = gain}},
                   .automation_mode = AutomationMode::Latch,
                   .initial_program = InitialProgram{.enabled = true, .bank_msb = 1, .program = 5},
                   .gain_db = -6.5F, .pan = -0.25F, .sends = {{.target_bus_id = "ret-1", .gain_db = -3.0F, .post_fader = false}}};
    // This clip sits directly on the track, apart from "mc-1", which is kept in the arrangement;
    // it has to be added before midi is copied into the track list.
    midi.clips.push_back({.id = "legacy", .length_beats = 4.0});
    // The mixer input here is a port, and the instrument track below takes a return bus instead,
    // so two alternatives of that member are in use.
    AudioTrack audio{.id = "audio-1", .name = "Vox", .color = "#00ff00", .gain_db = 1.5F, .pan = 0.5F,
                     .effects = {effect}, .mixer_input = InputPortInput{.input_port_id = "in-1"}, .monitor_mode = "auto",
                     .automation_mode = AutomationMode::Read};
    InstrumentTrack instrument{.id = "inst-1", .name = "Synth", .color = "#0000ff", .midi_processors = {effect},
                               .instrument = effect, .effects = {effect}, .midi_input = "Keys", .midi_input_channel = 0,
                               .thumbnail = TrackThumbnailRef{.source = "factory", .filename = "synth.png"},
                               .score_roll_base_pitch = 61,
                               .mixer_input = MixerOutputInput{.source_kind = MixerOutputKind::Return, .source_id = "ret-1"},
                               .automation_lanes = {{.id = "p", .target = plugin_param}}};
    model.tracks = {midi, audio, instrument};
    // The order mixes track ids with the folder bus id "fold-1", so an entry cannot be assumed to
    // name a track.
    model.timeline_order = {"midi-1", "fold-1", "audio-1", "inst-1"};
    // The parent "fold-0" has no record in this project, nor has "ret-2" further down, so code
    // that resolves ids must expect unmatched ones from this fixture.
    model.folder_buses = {{.id = "fold-1", .name = "Folder", .color = "#333333", .parent_folder_id = "fold-0",
                           .collapsed = true, .gain_db = 2.0F, .effects = {effect},
                           .sends = {{.target_bus_id = "ret-1", .gain_db = 0.0F}}}};
    model.mixer_routing.outputs = {{"__master__", "main"}, {"audio-1", "out-3-4"}};

    AudioClip audio_clip{.id = "ac-1", .start_beat = 0.0, .length_beats = 8.0,
                         .audio_file = {.source = "project", .path = "audio/vox.wav", .hash = "abc"},
                         .source_offset_samples = -12, .gain_db = -1.0F, .fade_in_samples = 10, .fade_out_curve = FadeCurve::EqualPower,
                         .gain_envelope = std::vector<AudioClipGainPoint>{{.beat = 1.0, .gain_db = -3.0F}},
                         .warp = AudioClipWarp{.mode = WarpMode::Follow, .source_bpm = 120.0},
                         .name = "Take 1"};
    // This clip starts at beat 6 while "ac-1" runs from 0 to 8, so they overlap for 2 beats, the
    // length of the crossfade "x" below. Moving either clip means adjusting that length as well.
    AudioClip second_clip{.id = "ac-2", .start_beat = 6.0, .length_beats = 4.0,
                          .audio_file = {.source = "absolute", .path = "/tmp/x.wav"}};
    // The rendered notes are present but empty, which is distinct from having none: the clip is
    // written with [] there instead of null.
    MidiClip midi_clip{.id = "mc-1", .start_beat = 4.0, .length_beats = 4.0,
                       .notes = {{.id = "n1", .pitch = 60, .velocity = 100, .start_beat = 0.0, .length_beats = 0.5}},
                       .name = "Riff", .code = "play()", .rendered_notes = std::vector<MidiNote>{},
                       .render_snapshot = RenderSnapshot{.code_hash = "c", .notes_hash = "n"}};
    // The loop starts at 4.0 and ends at 2.0, and the length is 0 bars. Reading and writing must
    // leave such values alone, since swapping or clamping them would give a different project.
    Arrangement main{.id = "arr-main", .name = "Main", .kind = ArrangementKind::Main,
                     .loop_range = ArrangementLoopRange{.start_beat = 4.0, .end_beat = 2.0, .enabled = false},
                     .length_bars = 0};
    main.clips_by_track.push_back({.track_id = "midi-1", .midi_clips = {midi_clip}});
    main.clips_by_track.push_back(
        {.track_id = "audio-1", .audio_clips = {audio_clip, second_clip},
         .automation_clips = {{.id = "auto-1", .name = "Rise", .target = gain, .start_beat = 0.0, .length_beats = 8.0,
                               .points = {{.beat = 0.0, .value = 0.0}, {.beat = 8.0, .value = 1.0, .curve = "scurve"}},
                               .lane_id = "lane"}},
         .audio_crossfades = {{.id = "x", .left_clip_id = "ac-1", .right_clip_id = "ac-2", .length_beats = 2.0,
                               .curve = FadeCurve::Exponential}}});
    // The main arrangement is copied here, so its clips must already be in it. The second one sets
    // only id, name and kind, which sends the defaults of the remaining members through as well.
    model.arrangements = {main, {.id = "scratch-1", .name = "Idea", .kind = ArrangementKind::Scratch}};
    model.active_arrangement_id = "arr-main";
    model.master_bus.gain_db = -0.5F;
    model.master_bus.effects = {effect};
    model.return_buses = {{.id = "ret-1", .name = "Reverb", .color = "#444444", .role = ReturnRole{.return_index = 0},
                           .sends = {{.target_bus_id = "ret-2", .gain_db = -10.0F}}}};
    // The three mappings take one target of each kind: parameter, macro and command. The first
    // fills in its optional members, the second has a source without device or channel, and the
    // third has no source at all.
    model.midi_mappings = {
        {.id = "map-1", .source = MidiMappingSource{.device_key = "Keys", .channel = 1, .message = MidiMappingCc{.number = 7}},
         .target = MidiMappingTarget(MidiMappingParameterTarget{plugin_param}), .takeover = "scaled",
         .range_min = 0.25, .range_max = 0.75, .invert = true},
        {.id = "map-2", .source = MidiMappingSource{.message = MidiMappingCc{.number = 1}},
         .target = MidiMappingTarget(MidiMappingMacroTarget{.macro_id = "macro-1"})},
        {.id = "map-3", .target = MidiMappingTarget(MidiMappingCommandTarget{.command = "transport_play"})}};
    return project;
}

} // namespace korvanel::project::testing
