// The panic monitor's reports as a plug-in's panic counter rises between
// polls, and the registry's replacements and resets.

#include "daw/engine/panic_monitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace daw::engine {
namespace {

// A report as (kind, count), the way the cases below read them.
struct Seen {
    // In the tables below 7 is a crash and 9 an automatic bypass. They are written as numbers, so
    // a change to either kKind constant makes these tests fail.
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Each call uses up what it reports: the registry is const here, but the monitor remembers the
// last count it saw, so a second poll without a rise returns nothing. If full is given, the
// complete reports are appended to it in the same order.
std::vector<Seen> poll(const PanicMonitorRegistry& registry, std::vector<PanicReport>* full = nullptr) {
    std::vector<Seen> seen;
    panic_monitor::poll_registry(registry, [&](PanicReport report) {
        if (const auto* crash = std::get_if<InstanceCrashedReport>(&report)) {
            seen.push_back({InstanceCrashedReport::kKind, crash->panic_count});
        } else {
            // std::get throws if the report holds any other type, so a new kind of report cannot
            // pass as a bypass.
            seen.push_back({AutoBypassedReport::kKind, std::get<AutoBypassedReport>(report).final_panic_count});
        }
        // The move comes last because crash points into the report and the counts are read from it
        // above.
        if (full) full->push_back(std::move(report));
    });
    return seen;
}

TEST(PanicMonitor, EachRiseIsACrashAndPassingTwoBypassesOnce) {
    struct Step {
        // The counter's new total, not the amount added to it.
        std::uint32_t counter; // before the poll
        std::vector<Seen> reports;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A poll sees only the total, so a jump from zero to five is one crash report with the count
    // 5. A total above 2 adds the bypass after the crash in the same poll; exactly 2 does not.
    // Once bypassed, an instance reports nothing more, even when its counter rises to 4 and 9.
    const std::vector<Case> cases = {
        {"one, then two", {{1, {{7, 1}}}, {2, {{7, 2}}}}},
        {"one, then three", {{1, {{7, 1}}}, {3, {{7, 3}, {9, 3}}}}},
        {"zero to five at once", {{5, {{7, 5}, {9, 5}}}}},
        {"no rise", {{0, {}}, {2, {{7, 2}}}, {2, {}}}},
        {"silent once bypassed", {{3, {{7, 3}, {9, 3}}}, {4, {}}, {9, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanicMonitorRegistry registry;
        // The test keeps its own handle on the counter the registry watches, and storing to it
        // stands for panics in the plug-in.
        auto counter = plugin_api::make_panic_counter();
        registry.register_instance("i1", "t1", "Reverb", counter);
        for (const Step& step : c.steps) {
            counter->store(step.counter);
            EXPECT_EQ(poll(registry), step.reports) << "counter " << step.counter;
        }
    }
}

TEST(PanicMonitor, ReportsCarryTheInstanceAndTheMessage) {
    PanicMonitorRegistry registry;
    auto counter = plugin_api::make_panic_counter();
    registry.register_instance("i#2", "track-1", "Delay", counter);
    counter->store(3);
    std::vector<PanicReport> reports;
    (void)poll(registry, &reports);
    ASSERT_EQ(reports.size(), 2u);
    // The crash message contains the total in brackets. Only the bypass report carries the
    // instance's name, "Delay".
    EXPECT_EQ(std::get<InstanceCrashedReport>(reports[0]),
              (InstanceCrashedReport{"i#2", "track-1", "process_audio panic / Err (3)", 3}));
    EXPECT_EQ(std::get<AutoBypassedReport>(reports[1]), (AutoBypassedReport{"i#2", "track-1", "Delay", 3}));
}

TEST(PanicMonitor, AResetRearmsTheBypassAndASecondRegistrationReplacesTheFirst) {
    PanicMonitorRegistry registry;
    auto counter = plugin_api::make_panic_counter();
    registry.register_instance("i1", "t1", "A", counter);
    counter->store(3);
    (void)poll(registry);
    // The reset zeroes the shared counter and must also forget the last count seen and the bypass.
    // If 3 were still remembered, the later 1 would not count as a rise.
    registry.reset("i1");
    EXPECT_EQ(counter->load(), 0u);
    EXPECT_EQ(poll(registry), std::vector<Seen>{});
    counter->store(1);
    EXPECT_EQ(poll(registry), (std::vector<Seen>{{7, 1}}));
    // Going from 1 to 4 passes two again, and the bypass is reported a second time because the
    // reset rearmed it.
    counter->store(4);
    EXPECT_EQ(poll(registry), (std::vector<Seen>{{7, 4}, {9, 4}}));

    auto second = plugin_api::make_panic_counter();
    // The same instance id with another track and counter replaces the entry instead of adding
    // one. The new entry starts fresh: the old one was bypassed, yet a count of 1 on the second
    // counter is reported below.
    registry.register_instance("i1", "t2", "B", second);
    ASSERT_EQ(registry.entries().size(), 1u);
    counter->store(9);
    EXPECT_EQ(poll(registry), std::vector<Seen>{}) << "the first counter is no longer watched";
    second->store(1);
    std::vector<PanicReport> reports;
    EXPECT_EQ(poll(registry, &reports), (std::vector<Seen>{{7, 1}}));
    EXPECT_EQ(std::get<InstanceCrashedReport>(reports[0]).track_id, "t2");

    registry.unregister("i1");
    EXPECT_TRUE(registry.entries().empty());
    // The counter is registered again under a new id so that clear has an entry to remove; the
    // rise to 5 afterwards must go unnoticed.
    registry.register_instance("i2", "t", "C", second);
    registry.clear();
    second->store(5);
    EXPECT_EQ(poll(registry), std::vector<Seen>{});
}

} // namespace
} // namespace daw::engine
