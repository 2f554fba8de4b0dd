/*
 * Reports values that leave part of a project silent: clips without a positive length, automation
 * with an unknown target kind, and buses beyond what the mixer plays. Nothing is repaired; the
 * model is read from tracks to arrangements to buses, and each finding names the track or bus it
 * belongs to. A clip held both by a track and by an arrangement is checked in both places.
 */
#include "korvanel/project/document_value_check.hpp"

#include "korvanel/project/playable_limits.hpp"

#include "daw/core/number_display.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korvanel::project {
namespace {

using Code = ProjectMigrationDiagnosticCode;

// The message in check_arrangement spells out these same names, so a new kind has to be added
// there too.
constexpr std::array<std::string_view, 4> played_automation_kinds = {"gain", "pan", "pluginParam", "midiCc"};

std::string quoted_name(std::string_view text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

void report_silent(std::vector<ProjectMigrationDiagnostic>& out, Code code, const std::string& owner,
                   std::string message) {
    out.push_back(diagnostic(code, ProjectMigrationDiagnosticScope::Project, owner, std::nullopt, std::move(message)));
}

// "of track 't'" or "of track 't' in arrangement 'a'".
std::string clip_place(const std::string& track_id, const std::string* arrangement_id) {
    // The leading space lets callers append the result straight after the quoted clip name. A null
    // arrangement means the clip is in the track's own list.
    std::string place = " of track " + quoted_name(track_id);
    if (arrangement_id != nullptr) place += " in arrangement " + quoted_name(*arrangement_id);
    return place;
}

template <class Clip>
void check_clip_lengths(std::vector<ProjectMigrationDiagnostic>& out, std::string_view kind,
                        const std::vector<Clip>& clips, const std::string& track_id,
                        const std::string* arrangement_id) {
    for (const Clip& clip : clips) {
        // Asking for more than zero, rather than testing for zero or less, also reports a NaN
        // length, since a comparison with NaN is false.
        if (clip.length_beats > 0.0) continue;
        report_silent(out, Code::InvalidClipLength, track_id,
                      std::string(kind) + " clip " + quoted_name(clip.id) + clip_place(track_id, arrangement_id) +
                          " is " + daw::core::display_number(clip.length_beats) +
                          " beats long; a clip must last more than 0 beats, so it plays nothing");
    }
}

void check_track_clips(std::vector<ProjectMigrationDiagnostic>& out, const Track& track) {
    // One generic lambda serves each kind of track, so a new kind needs an id and clips members.
    // Whatever is not an AudioTrack, an instrument track included, has its clips called MIDI.
    std::visit(
        [&](const auto& t) {
            using Kind = std::decay_t<decltype(t)>;
            check_clip_lengths(out, std::is_same_v<Kind, AudioTrack> ? "audio" : "MIDI", t.clips, t.id, nullptr);
        },
        track);
}

void check_arrangement(std::vector<ProjectMigrationDiagnostic>& out, const Arrangement& arrangement) {
    for (const ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
        check_clip_lengths(out, "MIDI", entry.midi_clips, entry.track_id, &arrangement.id);
        check_clip_lengths(out, "audio", entry.audio_clips, entry.track_id, &arrangement.id);
        for (const AutomationClip& clip : entry.automation_clips) {
            // The kind must match exactly, including case: "pluginParam" is found, "pluginparam"
            // is reported.
            if (std::ranges::find(played_automation_kinds, clip.target.kind) != played_automation_kinds.end()) continue;
            report_silent(out, Code::UnknownAutomationTarget, entry.track_id,
                          "automation clip " + quoted_name(clip.id) + clip_place(entry.track_id, &arrangement.id) +
                              " targets " + quoted_name(clip.target.kind) +
                              ", which is no kind of target (gain, pan, pluginParam, midiCc); it does nothing");
        }
    }
}

} // namespace

std::vector<ProjectMigrationDiagnostic> unplayable_value_diagnostics(const ProjectModel& model) {
    std::vector<ProjectMigrationDiagnostic> found;
    for (const Track& track : model.tracks) check_track_clips(found, track);
    for (const Arrangement& arrangement : model.arrangements) check_arrangement(found, arrangement);
    for (const BusTrack& bus : model.return_buses) {
        const auto* role = std::get_if<ReturnRole>(&bus.role);
        // The limit itself is still a valid index; only greater ones are reported. Entries without
        // a return role have no index to check.
        if (role == nullptr || role->return_index <= last_bus_index) continue;
        report_silent(found, Code::ReturnIndexOutOfRange, bus.id,
                      "return bus " + quoted_name(bus.id) + " has return index " + std::to_string(role->return_index) +
                          ", past the last return bus " + std::to_string(last_bus_index) +
                          "; it and the sends to it are not played");
    }
    // Folder buses are judged by their position in the list, not by a stored index, so reordering
    // them changes which are reported. If last_bus_index were 7, places 0 to 7 would pass and the
    // ninth folder would be the first reported. A short list never enters the loop.
    for (std::size_t place = std::size_t{last_bus_index} + 1; place < model.folder_buses.size(); ++place) {
        const FolderBusTrack& bus = model.folder_buses[place];
        report_silent(found, Code::FolderBusOutOfRange, bus.id,
                      "folder bus " + quoted_name(bus.id) + " comes after the first " +
                          std::to_string(std::size_t{last_bus_index} + 1) +
                          " folder buses, all that the mixer has; it is not played");
    }
    return found;
}

} // namespace korvanel::project
