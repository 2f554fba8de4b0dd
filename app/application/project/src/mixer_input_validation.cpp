/*
 * Finds faulty mixer inputs in a project and puts them into words. One pass checks each track's
 * input by itself against the known track and return ids; a second follows the links from track to
 * track to find feedback cycles. Both produce warnings and leave the model unchanged, so it is up
 * to the caller to repair or report them. The lookup sets and the walk hold string views of ids
 * owned by the model, which therefore must stay unmodified while they run.
 */
#include "korvanel/project/mixer_input_validation.hpp"

#include "daw/core/json_write.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace korvanel::project {
namespace {

// Null means that this kind of track has no input setting at all; a pointer to an empty optional
// means that it has one which is not set. Callers have to test both.
const std::optional<MixerInput>* mixer_input_of(const Track& track) {
    if (const auto* audio = std::get_if<AudioTrack>(&track)) return &audio->mixer_input;
    if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) return &instrument->mixer_input;
    return nullptr;
}

const MixerOutputInput* mixer_output_input_of(const Track& track) {
    const auto* input = mixer_input_of(track);
    if (input == nullptr || !*input) return nullptr;
    return std::get_if<MixerOutputInput>(&**input);
}

// The source track of a track that takes another track's output, or nullptr.
const std::string* source_track_of(const Track& track) {
    const auto* input = mixer_output_input_of(track);
    if (input == nullptr || input->source_kind != MixerOutputKind::Track) return nullptr;
    return &input->source_id;
}

// The cycle without its closing id, rotated to start at its smallest id.
std::string cycle_key(const std::vector<std::string>& cycle) {
    // The cycle must end with its closing id, since that last element is cut off here without a
    // check. detect_cycles passes at least two ids.
    const auto open_end = cycle.end() - 1;
    const auto smallest = std::min_element(cycle.begin(), open_end);
    std::string key;
    for (std::size_t i = 0, n = static_cast<std::size_t>(open_end - cycle.begin()); i < n; ++i) {
        if (i != 0) key += "\u2192";
        // The modulo wraps round to the front: for b, c, a, b the smallest id is at index 2 and n
        // is 3, so indices 2, 0, 1 give a, b, c. The same loop entered at another track yields the
        // same key.
        key += cycle[(static_cast<std::size_t>(smallest - cycle.begin()) + i) % n];
    }
    return key;
}

void append_quoted(std::string& out, std::string_view text) { daw::core::json::append_json_string(out, text); }

} // namespace

std::vector<MixerInputWarning> ProjectModel::validate_mixer_inputs() const {
    std::unordered_set<std::string_view> track_ids;
    // MIDI tracks are included, so an input that names one is not reported as missing.
    for (const Track& track : tracks) track_ids.insert(track_id(track));
    std::unordered_set<std::string_view> return_ids;
    for (const BusTrack& bus : return_buses) return_ids.insert(bus.id);

    std::vector<MixerInputWarning> warnings;
    for (const Track& track : tracks) {
        const MixerOutputInput* input = mixer_output_input_of(track);
        if (input == nullptr) continue;
        const std::string& id = track_id(track);
        switch (input->source_kind) {
        case MixerOutputKind::Master: warnings.emplace_back(MasterAsInputWarning{id}); break;
        case MixerOutputKind::Return:
            if (!return_ids.contains(input->source_id)) {
                warnings.emplace_back(ReturnMissingWarning{id, input->source_id});
            }
            break;
        case MixerOutputKind::Track:
            // Tested before the lookup, because a track's own id is always in the set and a self
            // loop would otherwise go unnoticed here.
            if (input->source_id == id) {
                warnings.emplace_back(SelfLoopWarning{id});
            } else if (!track_ids.contains(input->source_id)) {
                warnings.emplace_back(TrackMissingWarning{id, input->source_id});
            }
            break;
        }
    }
    return warnings;
}

// The cycle warnings come after the single-track ones. A track that feeds itself shows up in both
// groups, as a SelfLoopWarning and as a cycle holding its id twice.
std::vector<MixerInputWarning> ProjectModel::validate_mixer_inputs_with_cycle_check() const {
    std::vector<MixerInputWarning> warnings = validate_mixer_inputs();
    for (std::vector<std::string>& cycle : detect_cycles(*this)) warnings.emplace_back(CycleWarning{std::move(cycle)});
    return warnings;
}

// Each track has at most one source, so from any start there is just one path to follow and no
// need for a branching search. The walk ends when it meets its own path, ground covered by an
// earlier walk, or a track without a track source.
std::vector<std::vector<std::string>> detect_cycles(const ProjectModel& model) {
    // The first audio or instrument track of each id, and the walk's starts.
    std::unordered_map<std::string_view, const Track*> node_tracks;
    std::vector<std::string_view> starts;
    for (const Track& track : model.tracks) {
        if (std::holds_alternative<MidiTrack>(track)) continue;
        node_tracks.try_emplace(track_id(track), &track);
        starts.push_back(track_id(track));
    }

    std::unordered_set<std::string_view> done;
    std::unordered_map<std::string_view, std::size_t> on_path; // id -> position on the current path
    std::vector<std::string_view> path;
    std::unordered_set<std::string> seen_keys;
    std::vector<std::vector<std::string>> cycles;

    for (const std::string_view start : starts) {
        if (done.contains(start)) continue;
        std::string_view current = start;
        while (true) {
            // Meeting an id of the current path closes a cycle, which begins at that id and not at
            // the start. For a, b, c with c fed by b, the path is a, b, c and b is found at
            // position 1, giving b, c, b; a only leads into the loop.
            if (const auto found = on_path.find(current); found != on_path.end()) {
                std::vector<std::string> cycle(path.begin() + static_cast<std::ptrdiff_t>(found->second), path.end());
                cycle.emplace_back(current);
                if (seen_keys.insert(cycle_key(cycle)).second) cycles.push_back(std::move(cycle));
                break;
            }
            // An earlier walk has been here and has already recorded any cycle that can be reached
            // from this id.
            if (done.contains(current)) break;
            on_path.emplace(current, path.size());
            path.push_back(current);
            const auto node = node_tracks.find(current);
            // The id belongs to no audio or instrument track: it is either unknown or a MIDI
            // track, and neither passes on a source.
            if (node == node_tracks.end()) break;
            const std::string* source = source_track_of(*node->second);
            if (source == nullptr) break;
            current = *source;
        }
        // Ids are marked only once the walk is over, whichever way it ended, so later starts can
        // stop at them. The path and its index must be emptied together, as on_path holds
        // positions in path.
        for (const std::string_view id : path) done.insert(id);
        path.clear();
        on_path.clear();
    }
    return cycles;
}

// Builds a one-line text such as SelfLoop { track_id: "t1" } or Cycle { tracks: ["a", "b", "a"] },
// with ids escaped as JSON strings.
std::string display(const MixerInputWarning& warning) {
    std::string out;
    const auto field = [&](std::string_view name, std::string_view value, bool first) {
        out += first ? " { " : ", ";
        out += name;
        out += ": ";
        append_quoted(out, value);
    };
    if (const auto* w = std::get_if<TrackMissingWarning>(&warning)) {
        out = "TrackMissing";
        field("track_id", w->track_id, true);
        field("source_id", w->source_id, false);
    } else if (const auto* w = std::get_if<SelfLoopWarning>(&warning)) {
        out = "SelfLoop";
        field("track_id", w->track_id, true);
    } else if (const auto* w = std::get_if<ReturnMissingWarning>(&warning)) {
        out = "ReturnMissing";
        field("track_id", w->track_id, true);
        field("source_id", w->source_id, false);
    } else if (const auto* w = std::get_if<MasterAsInputWarning>(&warning)) {
        out = "MasterAsInput";
        field("track_id", w->track_id, true);
    } else {
        // The last branch takes whatever is left as a cycle, so std::get would throw for a new
        // warning type that has no branch above.
        out = "Cycle { tracks: [";
        const auto& tracks = std::get<CycleWarning>(warning).tracks;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (i != 0) out += ", ";
            append_quoted(out, tracks[i]);
        }
        out += "]";
    }
    out += " }";
    return out;
}

} // namespace korvanel::project
