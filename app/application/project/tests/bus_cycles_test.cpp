// Cycles of folder buses feeding each other through parent links and sends,
// and of return buses feeding each other through sends.

#include "korvanel/project/bus_cycles.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

// Both feeds of a folder can be given: the parent link, where std::nullopt stands for no parent,
// and the ids its sends target.
FolderBusTrack folder(std::string id, std::optional<std::string> parent = std::nullopt,
                      std::vector<std::string> sends = {}) {
    FolderBusTrack f{.id = std::move(id), .parent_folder_id = std::move(parent)};
    // The vector was taken by value, so its strings can be moved out without touching the caller's
    // data.
    for (std::string& target : sends) f.sends.push_back({.target_bus_id = std::move(target)});
    return f;
}

using Cycles = std::vector<std::vector<std::string>>;

// A cycle is written as the ids along the feeds with the first id repeated at the end, so a folder
// that is its own parent gives {"a","a"}. It starts at the member reached first: d feeds b, b
// feeds a, a feeds c and c feeds b, which gives {"b","a","c","b"} without d. With two cycles
// through one folder, the one by the parent link comes before the one by the send.
TEST(FolderBusCycles, EachCycleOnceInFeedOrder) {
    const struct {
        const char* name;
        std::vector<FolderBusTrack> folders;
        Cycles expected;
    } cases[] = {
        {"no folders", {}, {}},
        {"a nested tree", {folder("a", "b"), folder("b"), folder("c", "b")}, {}},
        {"parents of each other", {folder("a", "b"), folder("b", "a")}, {{"a", "b", "a"}}},
        {"its own parent", {folder("a", "a")}, {{"a", "a"}}},
        {"a send to itself", {folder("a", std::nullopt, {"a"})}, {{"a", "a"}}},
        {"a send against the parent link", {folder("a", "b"), folder("b", std::nullopt, {"a"})}, {{"a", "b", "a"}}},
        {"a send beside the parent link, no cycle", {folder("a", "b", {"b"}), folder("b")}, {}},
        {"feeds that name no folder", {folder("a", "gone", {"ret", "__master__"})}, {}},
        {"entered from a folder outside the cycle",
         {folder("d", "b"), folder("a", "c"), folder("b", "a"), folder("c", "b")},
         {{"b", "a", "c", "b"}}},
        {"two separate cycles", {folder("a", "b"), folder("b", "a"), folder("c", "d"), folder("d", "c")},
         {{"a", "b", "a"}, {"c", "d", "c"}}},
        {"two cycles through one folder", {folder("a", "b", {"c"}), folder("b", "a"), folder("c", "a")},
         {{"a", "b", "a"}, {"a", "c", "a"}}},
        {"the first of two folders with one id", {folder("a", "b"), folder("b"), folder("b", "a")}, {}},
        // A hardware output replaces the parent link; sends still feed.
        {"parents of each other, one with an output", {folder("a", "b"), folder("out", "a"), folder("b", "out")}, {}},
        {"its own parent, with an output", {folder("out", "out")}, {}},
        {"a send from a folder with an output", {folder("a", "out"), folder("out", "a", {"a"})}, {{"a", "out", "a"}}},
        {"a send to the master id", {folder("a", std::nullopt, {"__master__"}), folder("__master__", "a")}, {}},
    };
    for (const auto& c : cases) {
        ProjectModel model;
        model.folder_buses = c.folders;
        // Gives the send to "ret" a real return bus as its target, so that case shows that a
        // return bus does not count as a folder.
        model.return_buses = {{.id = "ret", .role = ReturnRole{}}};
        model.master_bus = BusTrack::default_master();
        // Set for all cases, but it matters just to those with a folder "out". There the link from
        // out to its parent is cut, which breaks the ring a, b, out.
        model.mixer_routing.outputs["out"] = "hw-1";
        EXPECT_EQ(detect_folder_bus_cycles(model), c.expected) << c.name;
    }
}

// Builds a bus with the return role, since a bus of another role in the same list must not take
// part in the search.
BusTrack return_bus(std::string id, std::vector<std::string> sends) {
    BusTrack bus{.id = std::move(id), .role = ReturnRole{}};
    for (std::string& target : sends) bus.sends.push_back({.target_bus_id = std::move(target)});
    return bus;
}

TEST(ReturnBusCycles, EachCycleOnceInFeedOrder) {
    const struct {
        const char* name;
        std::vector<BusTrack> buses;
        Cycles expected;
    } cases[] = {
        {"a chain", {return_bus("a", {"b"}), return_bus("b", {"__master__"})}, {}},
        {"a send to itself", {return_bus("a", {"a"})}, {{"a", "a"}}},
        {"sends to each other", {return_bus("a", {"b"}), return_bus("b", {"a"})}, {{"a", "b", "a"}}},
        {"sends that name no return bus", {return_bus("a", {"gone", "f"})}, {}},
        {"the master bus in the list is no return bus",
         {return_bus("a", {"m"}), BusTrack{.id = "m", .role = MasterRole{}, .sends = {{.target_bus_id = "a"}}}},
         {}},
    };
    for (const auto& c : cases) {
        ProjectModel model;
        model.return_buses = c.buses;
        // This folder closes a loop a, f, a with the case where a sends to "f". The expected
        // result stays empty because the search follows sends between return buses and does not
        // pass through folders.
        model.folder_buses = {{.id = "f", .sends = {{.target_bus_id = "a"}}}};
        model.master_bus = BusTrack::default_master();
        EXPECT_EQ(detect_return_bus_cycles(model), c.expected) << c.name;
    }
}

// A document can nest folders as deep as it likes; the walk must not recurse.
TEST(FolderBusCycles, AVeryLongChainIsWalkedWithoutRecursion) {
    // Folder i has folder i + 1 as parent, and the modulo makes f99999 point back to f0, so all
    // 100000 folders form one ring. One call frame per folder could exhaust the stack. Being
    // constexpr also lets the value be brace-converted to std::size_t below without a narrowing
    // error.
    constexpr int kFolders = 100000;
    ProjectModel model;
    for (int i = 0; i < kFolders; ++i) {
        model.folder_buses.push_back(folder("f" + std::to_string(i), "f" + std::to_string((i + 1) % kFolders)));
    }
    const Cycles cycles = detect_folder_bus_cycles(model);
    // Has to stop the test on failure, as the lines below index into cycles[0].
    ASSERT_EQ(cycles.size(), 1U);
    // One more than the number of folders, because f0 stands at both ends.
    EXPECT_EQ(cycles[0].size(), std::size_t{kFolders} + 1);
    EXPECT_EQ(cycles[0].front(), "f0");
    EXPECT_EQ(cycles[0][1], "f1");
    EXPECT_EQ(cycles[0].back(), "f0");
}

} // namespace
} // namespace korvanel::project
