/*
 * Finds feedback loops among folder buses and among return buses. Each entry point builds a graph
 * from the model in two passes, first all buses and then their feeds, because a feed to a bus not
 * yet added would be ignored. A depth-first walk then lists the loops as ids, with the first id
 * repeated at the end. The two kinds are searched separately, so a loop that runs through both is
 * not reported.
 */
#include "korvanel/project/bus_cycles.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace korvanel::project {
namespace {

using Cycles = std::vector<std::vector<std::string>>;

// The buses of one kind, the first of each id, and what each one feeds.
class FeedGraph {
public:
    // Keeps a pointer to the id and a view of its text, so `id` must be a string inside the model
    // that outlives the graph, not a temporary. A repeated id is ignored.
    void add_bus(const std::string& id) {
        if (index_of_.try_emplace(id, ids_.size()).second) {
            ids_.push_back(&id);
            feeds_.emplace_back();
        }
    }
    // Whether `bus` is the first of its id (the one whose feeds count).
    [[nodiscard]] bool counts(const std::string& bus) const { return ids_[index_of_.at(bus)] == &bus; }
    // `from` feeds `to` when `to` names a bus of the graph; each feed once.
    void add_feed(const std::string& from, std::string_view to) {
        const auto target = index_of_.find(to);
        if (target == index_of_.end()) return;
        auto& list = feeds_[index_of_.at(from)];
        if (std::find(list.begin(), list.end(), target->second) == list.end()) list.push_back(target->second);
    }

    // Depth first without recursion, so a document cannot exhaust the stack:
    // every feed back into the current walk closes one cycle.
    [[nodiscard]] Cycles cycles() const {
        // OnWalk means on the current path, so meeting it again closes a loop. Done buses are not
        // entered again, which keeps the work bounded; a graph with loops yields at least one, but
        // not each possible one. With A to B and C, both to D, and D to A, only A, B, D, A is
        // found.
        enum class Mark : std::uint8_t { Unseen, OnWalk, Done };
        std::vector<Mark> marks(ids_.size(), Mark::Unseen);
        std::vector<std::pair<std::size_t, std::size_t>> walk; // bus, next feed to follow
        Cycles found;
        for (std::size_t start = 0; start < ids_.size(); ++start) {
            if (marks[start] != Mark::Unseen) continue;
            marks[start] = Mark::OnWalk;
            walk.emplace_back(start, 0);
            while (!walk.empty()) {
                auto& [bus, next] = walk.back();
                if (next == feeds_[bus].size()) {
                    marks[bus] = Mark::Done;
                    walk.pop_back();
                    continue;
                }
                // Advances `next` before the emplace_back below, which may move the walk's storage
                // and leave `bus` and `next` dangling.
                const std::size_t target = feeds_[bus][next++];
                if (marks[target] == Mark::OnWalk) {
                    const auto entered = std::find_if(walk.begin(), walk.end(),
                                                      [&](const auto& step) { return step.first == target; });
                    std::vector<std::string> cycle;
                    // The loop starts where the target was entered, not at the start of the walk:
                    // for X, A, B with B feeding A the result is A, B, A. A bus that feeds itself
                    // gives A, A.
                    for (auto step = entered; step != walk.end(); ++step) cycle.push_back(*ids_[step->first]);
                    cycle.push_back(*ids_[target]);
                    found.push_back(std::move(cycle));
                } else if (marks[target] == Mark::Unseen) {
                    marks[target] = Mark::OnWalk;
                    walk.emplace_back(target, 0);
                }
            }
        }
        return found;
    }

private:
    std::unordered_map<std::string_view, std::size_t> index_of_;
    std::vector<const std::string*> ids_;
    std::vector<std::vector<std::size_t>> feeds_;
};

} // namespace

Cycles detect_folder_bus_cycles(const ProjectModel& model) {
    FeedGraph graph;
    for (const FolderBusTrack& folder : model.folder_buses) graph.add_bus(folder.id);
    for (const FolderBusTrack& folder : model.folder_buses) {
        if (!graph.counts(folder.id)) continue;
        // The parent folder counts as a feed only while mixer_routing.outputs has no entry for
        // this folder.
        if (folder.parent_folder_id && !model.mixer_routing.outputs.contains(folder.id)) {
            graph.add_feed(folder.id, *folder.parent_folder_id);
        }
        for (const SendAmount& send : folder.sends) {
            if (send.target_bus_id != model.master_bus.id) graph.add_feed(folder.id, send.target_bus_id);
        }
    }
    return graph.cycles();
}

// Buses with another role stay out of the graph, so sends to them add no feed.
Cycles detect_return_bus_cycles(const ProjectModel& model) {
    FeedGraph graph;
    for (const BusTrack& bus : model.return_buses) {
        if (std::holds_alternative<ReturnRole>(bus.role)) graph.add_bus(bus.id);
    }
    for (const BusTrack& bus : model.return_buses) {
        if (!std::holds_alternative<ReturnRole>(bus.role) || !graph.counts(bus.id)) continue;
        for (const SendAmount& send : bus.sends) {
            if (send.target_bus_id != model.master_bus.id) graph.add_feed(bus.id, send.target_bus_id);
        }
    }
    return graph.cycles();
}

} // namespace korvanel::project
