// What the page gets: waiting meter updates coalesced to the newest in place,
// and events and answers as script values.

#include "page_bridge.hpp"

#include <gtest/gtest.h>

namespace korvanel::shell_gtk {
namespace {

std::vector<shell::Event> events(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<shell::Event> out;
    for (const auto& [name, payload] : list) out.push_back({name, payload});
    return out;
}

// Flattens each event to "name=payload", so that a list compares in one step and a failure prints
// readable text.
std::vector<std::string> payloads(const std::vector<shell::Event>& list) {
    std::vector<std::string> out;
    for (const auto& event : list) out.push_back(event.name + "=" + event.payload);
    return out;
}

// Of the waiting meter updates, the last one keeps its own position and the earlier ones go. Meter
// 1, a, meter 2, b therefore becomes a, meter 2, b.
TEST(PageBridge, OnlyTheNewestWaitingMeterUpdateStaysAtItsPlace) {
    struct Case {
        std::vector<shell::Event> waiting;
        std::vector<std::string> delivered;
    };
    // The last row holds a name that merely begins like the meter event. It must survive, so names
    // have to match in full.
    const Case cases[] = {
        {{}, {}},
        {events({{"a", "1"}, {"b", "2"}}), {"a=1", "b=2"}},
        {events({{"audio:meter-update", "1"}}), {"audio:meter-update=1"}},
        {events({{"audio:meter-update", "1"}, {"a", "x"}, {"audio:meter-update", "2"}, {"b", "y"}}),
         {"a=x", "audio:meter-update=2", "b=y"}},
        {events({{"audio:meter-update", "1"}, {"audio:meter-update", "2"}, {"audio:meter-update", "3"}}),
         {"audio:meter-update=3"}},
        {events({{"audio:meter-updates", "1"}, {"audio:meter-update", "2"}}),
         {"audio:meter-updates=1", "audio:meter-update=2"}},
    };
    // Copied, because the call edits the list in place and the table is const.
    for (auto c : cases) {
        coalesce_meter_updates(c.waiting);
        EXPECT_EQ(payloads(c.waiting), c.delivered);
    }
}

// Payloads go into the script as the JSON they already are, while names and addresses are quoted
// as strings. An empty payload is written as null, since leaving it out would break the script's
// syntax.
TEST(PageBridge, ScriptsCarryJsonValuesAndQuotedTexts) {
    EXPECT_EQ(answer_script(7, true, R"({"a":[1,"x"]})"), R"(window.__korvanelShell.settle(7,true,{"a":[1,"x"]});)");
    EXPECT_EQ(answer_script(8, false, ""), "window.__korvanelShell.settle(8,false,null);");
    EXPECT_EQ(bytes_answer_script(9, "korvanel://localhost/__korvanel/answer/1-2"),
              R"(window.__korvanelShell.settleBytes(9,"korvanel://localhost/__korvanel/answer/1-2");)");
    EXPECT_EQ(events_script(events({{"menu:file-new", "null"}, {"x", R"("a\"b")"}})),
              R"(window.__korvanelShell.deliver([["menu:file-new",null],["x","a\"b"]]);)");
}

} // namespace
} // namespace korvanel::shell_gtk
