/*
 * Checks the rules a project must keep beyond its JSON shape, and repairs the one problem that can
 * be mended. The three checks stop at the first violation and return a message that names the
 * track. Cycles among mixer inputs are handled differently: the inputs that close them are cleared
 * in the model, and remaining warnings go to stderr without failing the caller.
 */
#include "korvanel/project/project_document_checks.hpp"

#include "blank_text.hpp"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace korvanel::project {
namespace {

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    out += text;
    out += "'";
    return out;
}

// The clips argument carries its own leading space, since it follows the count directly: "Track
// 't1' is MIDI but has 2 audio clips in arrangement 'a1'".
std::string clip_kind_message(std::string_view track, std::string_view kind, std::string_view clips, std::size_t count,
                              std::string_view arrangement) {
    std::string message = "Track ";
    message += single_quoted(track);
    message += " is ";
    message += kind;
    message += " but has ";
    message += std::to_string(count);
    message += clips;
    message += " clips in arrangement ";
    message += single_quoted(arrangement);
    return message;
}

void write_diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The track whose input to clear for a reported cycle, or nullptr for one too
// short to name a victim.
const std::string* cycle_victim(const CycleWarning& cycle) {
    const auto& ids = cycle.tracks;
    if (ids.size() < 2) return nullptr;
    // A closed cycle repeats its first id at the end, so the victim is the one before it: b, c, b
    // gives c, whose input is b. A self loop a, a gives a itself. The pointer refers into the
    // warning and lasts only as long as that does.
    return ids.front() == ids.back() ? &ids[ids.size() - 2] : &ids.back();
}

} // namespace

std::expected<void, std::string> check_midi_processor_limit(const ProjectModel& model) {
    for (const Track& track : model.tracks) {
        const auto* instrument = std::get_if<InstrumentTrack>(&track);
        // A track with exactly the maximum number passes.
        if (instrument == nullptr || instrument->midi_processors.size() <= max_midi_processors_per_track) continue;
        std::string message = "Instrument track ";
        message += single_quoted(instrument->id);
        message += " has ";
        message += std::to_string(instrument->midi_processors.size());
        message += " MIDI processors; maximum is ";
        message += std::to_string(max_midi_processors_per_track);
        return std::unexpected(std::move(message));
    }
    return {};
}

std::expected<void, std::string> validate_clip_kind_invariants(const ProjectModel& model) {
    // A later track with the same id wins.
    std::unordered_map<std::string_view, std::size_t> kinds;
    // The variant index stands for the track kind: 0 is MIDI, 1 audio and 2 instrument. The
    // comparisons below rest on that order, so reordering the alternatives of Track would silently
    // change the rules.
    for (const Track& track : model.tracks) kinds.insert_or_assign(track_id(track), track.index());
    for (const Arrangement& arrangement : model.arrangements) {
        for (const ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            const auto kind = kinds.find(entry.track_id);
            // Clips filed under an id that no track has are not judged here.
            if (kind == kinds.end()) continue;
            const std::size_t audio = entry.audio_clips.size();
            const std::size_t midi = entry.midi_clips.size();
            // MIDI and instrument tracks may hold only MIDI clips and audio tracks only audio
            // clips. Empty lists of the wrong kind are accepted.
            if (kind->second == 0 && audio != 0) {
                return std::unexpected(clip_kind_message(entry.track_id, "MIDI", " audio", audio, arrangement.id));
            }
            if (kind->second == 1 && midi != 0) {
                return std::unexpected(clip_kind_message(entry.track_id, "Audio", " MIDI", midi, arrangement.id));
            }
            if (kind->second == 2 && audio != 0) {
                return std::unexpected(clip_kind_message(entry.track_id, "Instrument", " audio", audio, arrangement.id));
            }
        }
    }
    return {};
}

std::expected<void, std::string> validate_logical_input_port_ids(const ProjectModel& model) {
    for (const Track& track : model.tracks) {
        const std::optional<MixerInput>* input = nullptr;
        if (const auto* audio = std::get_if<AudioTrack>(&track)) input = &audio->mixer_input;
        if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) input = &instrument->mixer_input;
        // Neither a MIDI track, which leaves the pointer null, nor a track with an unset input has
        // a port to check.
        if (input == nullptr || !*input) continue;
        const auto* port = std::get_if<InputPortInput>(&**input);
        if (port == nullptr || !is_blank_text(port->input_port_id)) continue;
        std::string message = "Track ";
        message += single_quoted(track_id(track));
        message += " has an empty logical inputPortId";
        return std::unexpected(std::move(message));
    }
    return {};
}

// Clears one input per cycle, validates again and repeats until no cycle is left or the pass limit
// is reached. Other warnings, such as a missing source track, are only printed and the input is
// kept.
void sanitize_mixer_input_cycles(ProjectModel& model) {
    std::vector<MixerInputWarning> warnings = model.validate_mixer_inputs_with_cycle_check();
    for (std::size_t pass = 0;; ++pass) {
        // Every track has at most one input, so the reported cycles are
        // disjoint and one victim from each breaks them all in one pass.
        std::unordered_set<std::string> victims;
        for (const MixerInputWarning& warning : warnings) {
            const auto* cycle = std::get_if<CycleWarning>(&warning);
            if (cycle == nullptr) continue;
            // The id is copied into the set, because warnings is replaced at the end of the pass.
            if (const std::string* victim = cycle_victim(*cycle)) victims.insert(*victim);
        }
        if (victims.empty()) break;
        // Checked after looking for victims, so a model that became clean in the last allowed pass
        // does not count as a failure to converge.
        if (pass == max_cycle_sanitize_passes) {
            write_diagnostic("[project] cycle sanitize did not converge after 64 passes; giving up");
            break;
        }
        for (Track& track : model.tracks) {
            // Goes by id, so tracks that share a victim's id all lose their input.
            if (!victims.contains(track_id(track))) continue;
            if (auto* audio = std::get_if<AudioTrack>(&track)) audio->mixer_input.reset();
            if (auto* instrument = std::get_if<InstrumentTrack>(&track)) instrument->mixer_input.reset();
        }
        // Validation runs afresh, so the list printed at the end describes the repaired model and
        // cycles broken here no longer appear in it.
        warnings = model.validate_mixer_inputs_with_cycle_check();
    }
    for (const MixerInputWarning& warning : warnings) {
        std::string line = "[project] mixer_input warning: ";
        line += display(warning);
        write_diagnostic(line);
    }
}

} // namespace korvanel::project
