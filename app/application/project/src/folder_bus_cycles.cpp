/*
 * Finds loops among folder buses, where a folder feeds its parent and the targets of its sends.
 * Ids are first turned into dense indexes, then into lists of feeds, and a depth-first walk over
 * those lists collects the cycles. Each cycle lists its ids in feeding order and ends with the one
 * it began with.
 */
#include "korvanel/project/folder_bus_cycles.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace korvanel::project {

std::vector<std::vector<std::string>> detect_folder_bus_cycles(const ProjectModel& model) {
    std::unordered_map<std::string_view, std::size_t> index_of;
    // A repeated id adds nothing and so leaves no gap: a, b, a gives a index 0 and b index 1.
    for (const FolderBusTrack& folder : model.folder_buses) index_of.try_emplace(folder.id, index_of.size());
    std::vector<const FolderBusTrack*> folders(index_of.size());
    for (const FolderBusTrack& folder : model.folder_buses) {
        // The first folder with an id stands for it; the parent and sends of a later one are not
        // followed.
        if (folders[index_of.at(folder.id)] == nullptr) folders[index_of.at(folder.id)] = &folder;
    }

    // The folders each one feeds, parent first, each once.
    std::vector<std::vector<std::size_t>> feeds(folders.size());
    const auto add_feed = [&](std::size_t from, std::string_view to) {
        const auto target = index_of.find(to);
        // Targets that are no folder, such as the master, cannot be part of a folder loop.
        if (target == index_of.end()) return;
        auto& list = feeds[from];
        // Without this test, a folder that also sends to its own parent would have the same loop
        // reported twice.
        if (std::find(list.begin(), list.end(), target->second) == list.end()) list.push_back(target->second);
    };
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i]->parent_folder_id) add_feed(i, *folders[i]->parent_folder_id);
        for (const SendAmount& send : folders[i]->sends) add_feed(i, send.target_bus_id);
    }

    // Depth first without recursion, so a document cannot exhaust the stack:
    // every feed back into the current walk closes one cycle.
    enum class Mark : std::uint8_t { Unseen, OnWalk, Done };
    std::vector<Mark> marks(folders.size(), Mark::Unseen);
    std::vector<std::pair<std::size_t, std::size_t>> walk; // folder, next feed to follow
    std::vector<std::vector<std::string>> cycles;
    // Starting from each unseen folder also reaches groups that are not connected to one another.
    for (std::size_t start = 0; start < folders.size(); ++start) {
        if (marks[start] != Mark::Unseen) continue;
        marks[start] = Mark::OnWalk;
        walk.emplace_back(start, 0);
        while (!walk.empty()) {
            auto& [folder, next] = walk.back();
            if (next == feeds[folder].size()) {
                marks[folder] = Mark::Done;
                walk.pop_back();
                continue;
            }
            // The position is advanced before a folder is pushed below, because growing walk can
            // invalidate the references to its last entry.
            const std::size_t target = feeds[folder][next++];
            if (marks[target] == Mark::OnWalk) {
                const auto entered = std::find_if(walk.begin(), walk.end(), [&](const auto& step) {
                    return step.first == target;
                });
                std::vector<std::string> cycle;
                // The loop starts at the target, not at the start of the walk: with a, b, c on the
                // walk and c feeding b, the result is b, c, b.
                for (auto step = entered; step != walk.end(); ++step) cycle.push_back(folders[step->first]->id);
                cycle.push_back(folders[target]->id);
                cycles.push_back(std::move(cycle));
            } else if (marks[target] == Mark::Unseen) {
                marks[target] = Mark::OnWalk;
                walk.emplace_back(target, 0);
            }
        }
    }
    return cycles;
}

} // namespace korvanel::project
