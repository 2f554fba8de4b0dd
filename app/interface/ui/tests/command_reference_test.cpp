// The command reference (docs/commands.md) against the route table and the
// adapters: every command has an entry that says where it runs, and the keys
// its argument table names are exactly the payload arguments its adapter takes,
// each required or optional as the adapter reads it.

#include "command_app.hpp"

#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

// What one heading of the reference says about its command. read_reference fills it and the test
// compares it with the route. `runs` holds the words after "Runs: " and stays empty when that line
// is absent, which then fails the comparison, since no known placement or kind gives an empty
// text.
struct ReferenceEntry {
    std::string runs;
    std::vector<DeclaredArgument> arguments;
};

// Walks the file line by line, with `entry` remembering the command heading last seen. An
// unreadable file fails an expectation but still returns an empty map, so each routed command is
// then reported as lacking an entry.
std::map<std::string, ReferenceEntry> read_reference(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    const std::regex heading(R"(^### `([a-z0-9_]+)`\s*$)");
    const std::regex runs(R"(^Runs: (.+)$)");
    const std::regex argument(R"(^\| `([A-Za-z0-9_]+)` \| [^|]+ \| (required|optional) \|)");
    std::map<std::string, ReferenceEntry> entries;
    ReferenceEntry* entry = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_match(line, match, heading)) {
            // The pointer stays valid while more entries are added, because std::map does not move
            // its elements. A repeated heading returns to the same entry and adds to its
            // arguments.
            entry = &entries[match[1]];
        } else if (line.starts_with("#")) {
            // Any other heading ends the current command, so tables further down are not counted
            // as its arguments.
            entry = nullptr;
        } else if (entry != nullptr && std::regex_match(line, match, runs)) {
            entry->runs = match[1];
        } else if (entry != nullptr && std::regex_search(line, match, argument)) {
            // Rows are kept in file order, and the test compares that order too. A search is
            // enough here, as the pattern stops before the description column.
            entry->arguments.push_back({match[1], match[2] == "required"});
        }
    }
    return entries;
}

// A placement other than ByKind decides the text alone; the kind counts for ByKind only. A Sync
// route placed on PluginOperations therefore reads "in command order, then on the plug-in
// operations lane". The reference has to use these words exactly.
std::string where_it_runs(const CommandRoute& route) {
    switch (route.placement) {
    case Placement::TaskPool: return "on the task pool, answered by the dispatcher";
    case Placement::AtOnce: return "at once, on the calling thread";
    case Placement::PluginOperations: return "in command order, then on the plug-in operations lane";
    case Placement::ByKind: break;
    }
    switch (route.kind) {
    case CommandKind::Sync: return "in command order, on the command thread";
    case CommandKind::Async: return "on the task pool";
    case CommandKind::Dispatcher: return "on the main thread";
    }
    return {};
}

// Runs the real adapter on an empty payload and a reply that drops its outcome. The listing is not
// passed to the adapter: it must be in scope during the call, and is read after it.
std::vector<DeclaredArgument> declared_arguments(const CommandRoute& route, const shell::AppHandle& app) {
    ArgumentListing listing;
    CommandContext call(app, shell::CommandCall{std::string(route.name), shell::JsonPayload{"{}"},
                                                shell::CommandReply(std::string(route.name), [](shell::CommandOutcome) {})});
    route.adapter(call);
    return listing.arguments();
}

// Two arguments, a required and b optional, become " a b?"; no arguments give an empty text.
// Comparing these texts makes a failure show both lists whole.
std::string listed(const std::vector<DeclaredArgument>& arguments) {
    std::ostringstream out;
    for (const auto& argument : arguments) out << " " << argument.key << (argument.required ? "" : "?");
    return out.str();
}

TEST(CommandReference, EveryCommandHasAnEntryTrueToItsRouteAndAdapter) {
    testing::CommandApp app;
    const auto reference = read_reference(KORVANEL_COMMAND_REFERENCE);
    std::set<std::string> routed;
    for (const CommandRoute& route : application_routes().routes()) {
        const std::string name(route.name);
        routed.insert(name);
        ASSERT_NE(route.adapter, nullptr) << name;
        const auto declared = declared_arguments(route, app.handle());
        const auto found = reference.find(name);
        if (found == reference.end()) {
            ADD_FAILURE() << "no entry for `" << name << "` (" << where_it_runs(route) << "; arguments:"
                          << listed(declared) << ")";
            // Going on to the next route lets one run report all missing entries.
            continue;
        }
        EXPECT_EQ(found->second.runs, where_it_runs(route)) << name;
        EXPECT_EQ(listed(found->second.arguments), listed(declared)) << name;
    }
    // The opposite direction: an entry left behind by a removed or renamed command fails here.
    for (const auto& [name, entry] : reference) EXPECT_TRUE(routed.contains(name)) << "entry for no command: " << name;
}

} // namespace
} // namespace korvanel::ui
