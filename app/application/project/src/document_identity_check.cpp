/*
 * Finds ids in a project that cannot tell their owners apart. One entry point renames audio clips
 * whose id is already in use and returns a diagnostic for each new id; the other only reports
 * tracks and return buses that clash. The renaming walks lists that refer straight into the model,
 * so its changes need no copying back.
 */
#include "korvanel/project/document_identity_check.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace korvanel::project {
namespace {

using Code = ProjectMigrationDiagnosticCode;

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

ProjectMigrationDiagnostic identity_report(Code code, std::optional<std::string> owner, std::string message) {
    return diagnostic(code, ProjectMigrationDiagnosticScope::Project, std::move(owner), std::nullopt,
                      std::move(message));
}

// One list of a track's audio clips and the crossfades that name them.
struct ClipList {
    // The members refer into the model, so its tracks, arrangements and clip entries must not be
    // added or removed while a list exists.
    const std::string& track_id;
    std::vector<AudioClip>& clips;
    // Stays null for a track's own clip list, which is handed over without crossfades.
    std::vector<AudioClipCrossfade>* crossfades = nullptr;
};

// Gives clips new ids in the order of the lists: whichever clip comes first keeps its id. An
// object serves for one run, since run moves the findings out.
class ClipIdRepair {
public:
    explicit ClipIdRepair(std::vector<ClipList> lists) : lists_(std::move(lists)) {
        // All ids are collected before the first rename, so a new id cannot hit a clip further on.
        // With a, a and a-2 in one list, the second a becomes a-3.
        for (const ClipList& list : lists_) {
            for (const AudioClip& clip : list.clips) taken_.insert(clip.id);
        }
    }

    std::vector<ProjectMigrationDiagnostic> run() {
        for (ClipList& list : lists_) repair(list);
        return std::move(found_);
    }

private:
    void repair(ClipList& list) {
        std::set<std::string> in_list;
        for (AudioClip& clip : list.clips) {
            // This must be a copy, because clip.id is overwritten below while the old id is still
            // needed for the crossfades and the message.
            const std::string old = clip.id;
            const bool repeated = !in_list.insert(old).second;
            const auto [first, inserted] = owners_.try_emplace(old, list.track_id);
            // The same id in another list of the same track is no clash: a track's own list and an
            // arrangement may both hold the clip.
            const bool other_track = !inserted && first->second != list.track_id;
            if (!repeated && !other_track) continue;
            // The same clip of a track, in its own list and an arrangement, keeps one new id.
            const auto renamed = renamed_.find({list.track_id, old});
            // A repeat within one list never reuses an earlier new id, which would make two clips
            // equal again. Otherwise, if track t2 had its a renamed to a-2 in its own list, its a
            // in an arrangement becomes a-2 as well.
            const bool known = !repeated && renamed != renamed_.end();
            clip.id = known ? renamed->second : fresh_id(old);
            in_list.insert(clip.id);
            if (!repeated) follow_in_crossfades(list, old, clip.id);
            // The diagnostic was given when the id was first replaced, so the later places change
            // silently.
            if (known) continue;
            if (!repeated) renamed_.emplace(std::pair{list.track_id, old}, clip.id);
            std::string message = "audio clip " + single_quoted(old) + " of track " + single_quoted(list.track_id);
            message += repeated ? " has the id of an earlier clip of the track"
                                : " has the id of a clip of track " + single_quoted(first->second);
            message += "; it is now " + single_quoted(clip.id);
            found_.push_back(identity_report(Code::DuplicateClipId, list.track_id, std::move(message)));
        }
    }

    // Counts up from 2 until an id is free and claims it at once, so two calls for the same id
    // give different results. The suffix goes onto the whole old id: a-2 may become a-2-2.
    std::string fresh_id(const std::string& id) {
        for (std::size_t n = 2;; ++n) {
            std::string candidate = id + "-" + std::to_string(n);
            if (taken_.insert(candidate).second) return candidate;
        }
    }

    // A clip repeated within its list leaves its crossfades ambiguous; one
    // renamed for another track's clip takes its entry's crossfades along.
    static void follow_in_crossfades(ClipList& list, const std::string& old, const std::string& now) {
        if (list.crossfades == nullptr) return;
        for (AudioClipCrossfade& crossfade : *list.crossfades) {
            if (crossfade.left_clip_id == old) crossfade.left_clip_id = now;
            if (crossfade.right_clip_id == old) crossfade.right_clip_id = now;
        }
    }

    std::vector<ClipList> lists_;
    std::set<std::string> taken_;
    std::map<std::string, std::string> owners_; // id to the track of its first clip
    std::map<std::pair<std::string, std::string>, std::string> renamed_;
    std::vector<ProjectMigrationDiagnostic> found_;
};

} // namespace

std::vector<ProjectMigrationDiagnostic> repair_duplicate_audio_clip_ids(ProjectModel& model) {
    std::vector<ClipList> lists;
    // Tracks' own lists go first, so their clips claim ids before those of the arrangements.
    for (Track& track : model.tracks) {
        if (auto* audio = std::get_if<AudioTrack>(&track)) lists.push_back({audio->id, audio->clips});
    }
    for (Arrangement& arrangement : model.arrangements) {
        for (ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            lists.push_back({entry.track_id, entry.audio_clips, &entry.audio_crossfades});
        }
    }
    return ClipIdRepair(std::move(lists)).run();
}

std::vector<ProjectMigrationDiagnostic> track_identity_diagnostics(const ProjectModel& model) {
    std::vector<ProjectMigrationDiagnostic> found;
    std::map<std::uint8_t, std::string> return_of_index;
    for (const BusTrack& bus : model.return_buses) {
        const auto* role = std::get_if<ReturnRole>(&bus.role);
        if (role == nullptr) continue;
        // The first bus on an index stays in the map, so three buses on index 1 give two reports,
        // both naming that first bus.
        const auto [first, inserted] = return_of_index.try_emplace(role->return_index, bus.id);
        if (inserted) continue;
        found.push_back(identity_report(Code::DuplicateReturnIndex, bus.id,
                                        "return buses " + single_quoted(first->second) + " and " + single_quoted(bus.id) +
                                            " share return index " + std::to_string(role->return_index) +
                                            "; they play as one return bus"));
    }
    // Every entry of return_buses counts here, whatever its role. The views stay valid because the
    // model is not changed.
    std::set<std::string_view> buses{model.master_bus.id};
    for (const FolderBusTrack& bus : model.folder_buses) buses.insert(bus.id);
    for (const BusTrack& bus : model.return_buses) buses.insert(bus.id);
    for (const Track& track : model.tracks) {
        const std::string& id = track_id(track);
        // Empty ids are handled first and are never compared with the buses; with no id to name,
        // the report has no owner.
        if (id.empty()) {
            found.push_back(identity_report(Code::EmptyTrackId, std::nullopt,
                                            "a track has an empty id; nothing can address its mixer strip"));
        } else if (buses.contains(id)) {
            found.push_back(identity_report(Code::DuplicateRoutingId, id,
                                            "track " + single_quoted(id) + " has the id of a bus; the mixer cannot tell them apart"));
        }
    }
    return found;
}

} // namespace korvanel::project
