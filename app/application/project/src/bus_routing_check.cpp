/*
 * Reports ids used twice among return buses, folder buses or tracks, sends and folder parents that
 * name no valid target, and buses that feed each other in a loop. The model is only read, and the
 * findings share one list: duplicates first, then unknown targets, then cycles. The id sets built
 * while looking for duplicates are the lookup tables of the target checks, so that step has to
 * come first.
 */
#include "korvanel/project/bus_routing_check.hpp"

#include "korvanel/project/bus_cycles.hpp"

#include <set>
#include <string_view>

namespace korvanel::project {
namespace {

using Code = ProjectMigrationDiagnosticCode;
using Names = std::set<std::string_view>;

std::string in_single_quotes(std::string_view text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

void report(std::vector<ProjectMigrationDiagnostic>& out, Code code, std::string_view owner, std::string message) {
    out.push_back(diagnostic(code, ProjectMigrationDiagnosticScope::Project, std::string(owner), std::nullopt,
                             std::move(message)));
}

// Every id of `ids`; one diagnostic for each id met more than once.
template <class Ids>
Names distinct_ids(const Ids& ids, std::string_view kind, std::vector<ProjectMigrationDiagnostic>& out) {
    Names seen;
    Names reported;
    for (const std::string& id : ids) {
        // The first sight of an id enters seen, the second enters reported, and a third fails both
        // inserts and is skipped. Three buses called 'a' therefore give one diagnostic, not two.
        if (seen.insert(id).second || !reported.insert(id).second) continue;
        report(out, Code::DuplicateRoutingId, id, "two " + std::string(kind) + " have the id " + in_single_quotes(id));
    }
    // The set holds views into the strings of ids, so the caller must keep that container alive
    // and unchanged for as long as it uses the result.
    return seen;
}

void report_cycles(std::vector<ProjectMigrationDiagnostic>& out, Code code, std::string_view buses,
                   const std::vector<std::vector<std::string>>& cycles) {
    // A cycle must hold at least one id, because its front becomes the owner of the diagnostic.
    // Folder cycles arrive closed, with the first id repeated at the end, so a, b, a reads "a -> b
    // -> a".
    for (const std::vector<std::string>& cycle : cycles) {
        std::string message(buses);
        message += " feed each other in a cycle: ";
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            if (i != 0) message += " -> ";
            message += cycle[i];
        }
        report(out, code, cycle.front(), std::move(message));
    }
}

} // namespace

std::vector<ProjectMigrationDiagnostic> bus_routing_diagnostics(const ProjectModel& model) {
    std::vector<ProjectMigrationDiagnostic> found;
    std::vector<std::string> return_ids;
    for (const BusTrack& bus : model.return_buses) {
        // An entry with another role is left out, so a send to it counts as unknown unless it
        // bears the master's id.
        if (std::holds_alternative<ReturnRole>(bus.role)) return_ids.push_back(bus.id);
    }
    std::vector<std::string> folder_ids;
    for (const FolderBusTrack& folder : model.folder_buses) folder_ids.push_back(folder.id);
    // Track ids are gathered for the duplicate check alone; no send may target a track, so their
    // set is dropped.
    std::vector<std::string> track_ids;
    for (const Track& track : model.tracks) track_ids.push_back(track_id(track));
    const Names returns = distinct_ids(return_ids, "return buses", found);
    const Names folders = distinct_ids(folder_ids, "folder buses", found);
    (void)distinct_ids(track_ids, "tracks", found);

    const std::string& master = model.master_bus.id;
    const auto unknown_send = [&](std::string_view sender, std::string_view id, const SendAmount& send,
                                  std::string_view reachable) {
        report(found, Code::UnknownSendTarget, id,
               std::string(sender) + " " + in_single_quotes(id) + " sends to " + in_single_quotes(send.target_bus_id) + ", which is no " +
                   std::string(reachable));
    };
    for (const Track& track : model.tracks) {
        std::visit(
            [&](const auto& t) {
                for (const SendAmount& send : t.sends) {
                    // A track may send to the master or a return bus, so even an existing folder
                    // bus is reported here.
                    if (send.target_bus_id != master && !returns.contains(send.target_bus_id)) {
                        unknown_send("track", t.id, send, "return bus");
                    }
                }
            },
            track);
    }
    for (const FolderBusTrack& folder : model.folder_buses) {
        // A hardware output replaces the parent, which the mixer then never looks at.
        if (folder.parent_folder_id && !model.mixer_routing.outputs.contains(folder.id) &&
            !folders.contains(*folder.parent_folder_id)) {
            report(found, Code::UnknownParentFolder, folder.id,
                   "folder bus " + in_single_quotes(folder.id) + " has the parent " + in_single_quotes(*folder.parent_folder_id) +
                       ", which is no folder bus");
        }
        for (const SendAmount& send : folder.sends) {
            // Folder buses have the widest choice: the master, another folder or a return bus.
            if (send.target_bus_id != master && !folders.contains(send.target_bus_id) &&
                !returns.contains(send.target_bus_id)) {
                unknown_send("folder bus", folder.id, send, "folder or return bus");
            }
        }
    }
    for (const BusTrack& bus : model.return_buses) {
        if (!std::holds_alternative<ReturnRole>(bus.role)) continue;
        for (const SendAmount& send : bus.sends) {
            if (send.target_bus_id != master && !returns.contains(send.target_bus_id)) {
                unknown_send("return bus", bus.id, send, "return bus");
            }
        }
    }
    // Feeds to ids that are no folder bus do not disturb this search, which drops them; they were
    // reported above.
    report_cycles(found, Code::FolderBusCycle, "folder buses", detect_folder_bus_cycles(model));
    report_cycles(found, Code::ReturnBusCycle, "return buses", detect_return_bus_cycles(model));
    return found;
}

} // namespace korvanel::project
