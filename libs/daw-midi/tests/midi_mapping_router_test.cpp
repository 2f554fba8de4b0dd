/*
 * Exercises the mapping router through its public calls: mappings are set, messages are fed in
 * with a flag saying whether their port is a control port, and the results are compared. Commands
 * and learn captures come back from on_incoming directly, while parameter and macro values wait
 * until take_due_intents collects them. The monitor batch is a third way out, filled only while it
 * is switched on. Small builders keep each mapping and message to one expression, and a last test
 * pins the JSON form of the records.
 */
#include "daw/midi/midi_mapping_router.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json_write.hpp"

namespace {

using namespace daw::midi;

// The target type the router is instantiated with here. Equality is needed so that whole intents
// can be compared.
struct Param {
    std::string name;
    friend bool operator==(const Param&, const Param&) = default;
};
using Router = MidiMappingRouter<Param>;
using Entry = MidiMappingEntry<Param>;

// By default the source is port "Ctl" on any channel; passing std::nullopt as the device makes it
// match any port as well.
MappingSource source(std::uint8_t cc, std::optional<std::string> device = "Ctl",
                     std::optional<std::uint8_t> channel = std::nullopt) {
    return {std::move(device), channel, cc};
}
Entry command(std::string id, MappingSource from, std::string name) {
    return {.id = std::move(id), .source = std::move(from), .target = CommandTarget{std::move(name)}};
}
// The default takeover is jump, so values pass straight through unless a test asks for another
// mode.
Entry parameter(std::string id, MappingSource from, std::string name, std::optional<std::string> takeover = "jump") {
    return {.id = std::move(id),
            .source = std::move(from),
            .target = ParameterTarget<Param>{{std::move(name)}},
            .takeover = std::move(takeover)};
}
Entry macro(std::string id, MappingSource from, std::string macro_id) {
    return {.id = std::move(id), .source = std::move(from), .target = MacroTarget{std::move(macro_id)}};
}

// `channel` counts from 0 as in the message bytes, whereas the channel given to source() counts
// from 1.
MidiMessage cc(std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0) {
    return MidiMessage{MidiMessage::Voice{channel, {ChannelVoice::Kind::control_change, number, value}}};
}
MidiMessage note_on(std::uint8_t key, std::uint8_t velocity, std::uint8_t channel = 0) {
    return MidiMessage{MidiMessage::Voice{channel, {ChannelVoice::Kind::note_on, key, velocity}}};
}
MidiMessage note_off(std::uint8_t key, std::uint8_t velocity, std::uint8_t channel = 0) {
    return MidiMessage{MidiMessage::Voice{channel, {ChannelVoice::Kind::note_off, key, velocity}}};
}

// Reports no current value for a parameter, which leaves a fresh takeover slot without a reference
// to wait for.
std::optional<double> unknown(const Param&) { return std::nullopt; }

// Lists the compiled entries in router order, showing both which mappings survived and how they
// are arranged.
std::vector<std::string> ids(const Router& router) {
    std::vector<std::string> out;
    for (const auto& entry : router.entries()) out.push_back(entry.id);
    return out;
}

// The threshold lies between 63 (63/127 is about 0.496) and 64 (about 0.504). Firing depends on
// the previous value too, so the order of the messages in this test matters.
TEST(MidiMappingRouter, ACommandFiresWhenTheValueRisesAboveHalf) {
    Router router;
    router.set_mappings({command("play", source(20), "transport_play")});
    const std::vector<MappedCommandTrigger> fired = {{"play", "transport_play"}};
    EXPECT_EQ(router.on_incoming("Ctl", cc(20, 127), true).triggers, fired) << "the first press after set_mappings";
    EXPECT_TRUE(router.on_incoming("Ctl", cc(20, 0), true).triggers.empty());
    EXPECT_EQ(router.on_incoming("Ctl", cc(20, 127), true).triggers, fired);
    EXPECT_TRUE(router.on_incoming("Ctl", cc(20, 100), true).triggers.empty()) << "still above half";
    EXPECT_TRUE(router.on_incoming("Ctl", cc(20, 64), true).triggers.empty());
    // Dropping to 63 fires nothing but arms the command again, which is why the 64 that follows
    // does fire.
    EXPECT_TRUE(router.on_incoming("Ctl", cc(20, 63), true).triggers.empty());
    EXPECT_EQ(router.on_incoming("Ctl", cc(20, 64), true).triggers, fired);

    // The last value was 64, already above half, so 127 would not count as a rise if the router
    // still remembered it.
    router.set_mappings({command("play", source(20), "transport_play")});
    EXPECT_EQ(router.on_incoming("Ctl", cc(20, 127), true).triggers, fired) << "the last value starts over";
}

TEST(MidiMappingRouter, MappingsMatchOnPortChannelAndController) {
    Router router;
    struct Case {
        const char* port;
        std::uint8_t channel;
        std::vector<MappedCommandTrigger> expected;
    };
    // Message channel 2 is mapping channel 3, so only the first case satisfies the mapping bound
    // to both port and channel. The mapping for controller 21 must not appear in any of them.
    const std::vector<Case> cases = {
        {"Ctl", 2, {{"any-port", "a"}, {"ctl-ch3", "b"}}},
        {"Ctl", 0, {{"any-port", "a"}}},
        {"Other", 2, {{"any-port", "a"}}},
    };
    for (const Case& c : cases) {
        // New mappings each time, so every case starts from released buttons.
        router.set_mappings({command("any-port", source(20, std::nullopt), "a"),
                             command("ctl-ch3", source(20, "Ctl", 3), "b"), command("other-cc", source(21), "c")});
        EXPECT_EQ(router.on_incoming(c.port, cc(20, 127, c.channel), true).triggers, c.expected)
            << c.port << " channel " << int(c.channel);
    }
}

// Covers both sides of each limit: channels 0 and 17 and controller 128 are refused, while
// channels 1 and 16 and controller 127 are accepted.
TEST(MidiMappingRouter, InvalidMappingsAreDropped) {
    Router router;
    Entry no_source = command("no-source", source(1), "x");
    // Source and target are optional in an entry; lacking either one is enough to have it dropped.
    no_source.source.reset();
    Entry no_target = command("no-target", source(1), "x");
    no_target.target.reset();
    router.set_mappings({command("ch0", source(1, "Ctl", 0), "x"), command("ch17", source(1, "Ctl", 17), "x"),
                         command("cc128", source(128), "x"), no_source, no_target,
                         command("ch1", source(1, "Ctl", 1), "x"), command("ch16", source(1, "Ctl", 16), "x"),
                         command("cc127", source(127), "x")});
    // The survivors keep the order in which they were given.
    EXPECT_EQ(ids(router), (std::vector<std::string>{"ch1", "ch16", "cc127"}));
    // Compiled entries hold the channel counted from 0, so 1 and 16 become 0 and 15.
    EXPECT_EQ(router.entries()[0].channel, 0);
    EXPECT_EQ(router.entries()[1].channel, 15);
}

TEST(MidiMappingRouter, CompiledMappingsCarryRangeAndTakeoverMode) {
    Router router;
    Entry ranged = parameter("p", source(1), "gain", "scaled");
    ranged.range_min = 0.9;
    // Out of bounds and below the minimum at once: it is clamped to 0 and the ends are then
    // swapped, giving 0 to 0.9.
    ranged.range_max = -2.0;
    ranged.invert = true;
    // The second entry has no takeover text and the third a capital letter, and both must end up
    // as pickup.
    router.set_mappings({ranged, parameter("q", source(2), "pan", std::nullopt), parameter("r", source(3), "x", "Jump"),
                         parameter("s", source(4), "y", "jump")});
    ASSERT_EQ(router.entries().size(), 4u);
    EXPECT_EQ(router.entries()[0].range, (MappingRange{0.0, 0.9}));
    EXPECT_TRUE(router.entries()[0].invert);
    EXPECT_EQ(router.entries()[0].mode, TakeoverMode::scaled);
    EXPECT_EQ(router.entries()[1].range, (MappingRange{0.0, 1.0}));
    EXPECT_EQ(router.entries()[1].mode, TakeoverMode::pickup);
    EXPECT_EQ(router.entries()[2].mode, TakeoverMode::pickup) << "texts compare exactly";
    EXPECT_EQ(router.entries()[3].mode, TakeoverMode::jump);
}

// Shadowing needs the whole source to be equal. Each surviving global mapping differs from the
// project one in a single respect: a fixed channel, another port, or any port.
TEST(MidiMappingRouter, AProjectMappingShadowsTheGlobalMappingWithTheSameSourceOnly) {
    Router router;
    Entry project = command("project", source(7, "A"), "p");
    project.project_scoped = true;
    // The project mapping comes last, which shows that shadowing does not depend on list order.
    router.set_mappings({command("global-same", source(7, "A"), "g1"), command("global-ch1", source(7, "A", 1), "g2"),
                         command("global-other-port", source(7, "B"), "g3"),
                         command("global-any-port", source(7, std::nullopt), "g4"), project});
    EXPECT_EQ(ids(router), (std::vector<std::string>{"global-ch1", "global-other-port", "global-any-port", "project"}));
}

// Only global mappings can be shadowed, so two project mappings sharing a source do not remove
// each other.
TEST(MidiMappingRouter, TwoProjectMappingsWithOneSourceBothStay) {
    Router router;
    Entry a = command("a", source(7), "x");
    Entry b = parameter("b", source(7), "y");
    a.project_scoped = b.project_scoped = true;
    router.set_mappings({a, b, command("global", source(7), "z")});
    EXPECT_EQ(ids(router), (std::vector<std::string>{"a", "b"}));
}

TEST(MidiMappingRouter, ParameterValuesAreTakenOncePerCycleWithTheLastValue) {
    Router router;
    router.set_mappings({parameter("p", source(7), "gain")});
    // Every value is consumed on arrival, but only the newest one stays pending for the parameter.
    for (std::uint8_t value : {10, 20, 127}) EXPECT_TRUE(router.on_incoming("Ctl", cc(7, value), true).consumed);
    const auto due = router.take_due_intents(unknown);
    ASSERT_EQ(due.parameters.size(), 1u);
    // The intent carries the normalized value, 127/127 = 1.0, beside the raw controller value.
    EXPECT_EQ(due.parameters[0], (MappingTargetIntent<Param>{"p", {"gain"}, 1.0, 127}));
    EXPECT_TRUE(due.macros.empty());
    // Taking the intents clears what was pending, so a second call without new input returns
    // nothing.
    EXPECT_EQ(router.take_due_intents(unknown), DueIntents<Param>{}) << "nothing new";
}

// The messages arrive for controllers 3, 2 and 1, the reverse of the entry order, so arrival order
// cannot produce the expected result by accident.
TEST(MidiMappingRouter, DueIntentsGoThroughRangeAndTakeoverInEntryOrder) {
    Router router;
    Entry ranged = parameter("ranged", source(2), "b", "jump");
    ranged.range_min = 0.2;
    ranged.range_max = 0.8;
    ranged.invert = true;
    router.set_mappings({parameter("pickup", source(1), "a", std::nullopt), ranged, macro("m", source(3), "macro-1")});
    (void)router.on_incoming("Ctl", cc(3, 127), true);
    (void)router.on_incoming("Ctl", cc(2, 127), true);
    (void)router.on_incoming("Ctl", cc(1, 0), true);
    // Records which parameters the router asks about, and in what order.
    std::vector<std::string> asked;
    const auto due = router.take_due_intents([&](const Param& p) -> std::optional<double> {
        asked.push_back(p.name);
        return p.name == "a" ? std::optional<double>(0.9) : std::nullopt;
    });
    // The macro is absent because its current value is never requested from the callback.
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
    // Pickup waits: the knob at 0 is far from the parameter at 0.9.
    EXPECT_EQ(due.parameters, (std::vector<MappingTargetIntent<Param>>{{"ranged", {"b"}, 0.2, 127}}));
    // A macro has its own list and goes through without a known parameter value: 127 becomes 1.0.
    EXPECT_EQ(due.macros, (std::vector<MacroIntent>{{"macro-1", 1.0}}));
}

// One message may serve several mappings: the command fires at once, as 100 is above half, and the
// same value waits for the parameter.
TEST(MidiMappingRouter, ACommandAndAParameterOnOneControllerFireAndRecordTogether) {
    Router router;
    router.set_mappings({command("c", source(5), "toggle"), parameter("p", source(5), "gain")});
    const RouterOutput out = router.on_incoming("Ctl", cc(5, 100), true);
    EXPECT_EQ(out.triggers, (std::vector<MappedCommandTrigger>{{"c", "toggle"}}));
    EXPECT_TRUE(out.consumed);
    EXPECT_EQ(router.take_due_intents(unknown).parameters.size(), 1u);
}

TEST(MidiMappingRouter, SustainAndTheChannelModeControllersAreNeverConsumed) {
    Router router;
    router.set_monitor_enabled(true);
    struct Case {
        std::uint8_t controller;
        bool consumed;
    };
    // Controller 121 shows that the exception covers just the listed numbers and not the whole
    // channel mode range.
    for (const Case c : {Case{7, true}, Case{64, false}, Case{120, false}, Case{123, false}, Case{121, true}}) {
        router.set_mappings({parameter("p", source(c.controller), "gain")});
        (void)router.take_monitor_batch();
        EXPECT_EQ(router.on_incoming("Ctl", cc(c.controller, 100), true).consumed, c.consumed) << int(c.controller);
        // Exactly one event, because the batch was emptied after the mapping was replaced;
        // otherwise events from earlier cases would still be there.
        ASSERT_EQ(router.monitor_batch().size(), 1u);
        EXPECT_EQ(router.monitor_batch()[0].routed_to, c.consumed ? MonitorRoute::control : MonitorRoute::track)
            << int(c.controller);
        // Not being consumed affects only the routing: the message also goes on to the tracks, yet
        // the mapped parameter still gets its value.
        EXPECT_EQ(router.take_due_intents(unknown).parameters.size(), 1u) << "the value is still noted";
    }
}

// Learn stays armed through messages it cannot use, then takes a single control change and
// switches itself off.
TEST(MidiMappingRouter, LearnCapturesTheNextControlChangeFromAControlPort) {
    Router router;
    router.set_learn_active(true);
    EXPECT_EQ(router.on_incoming("Ctl", note_on(60, 100), true), RouterOutput{}) << "a note is not learned";
    EXPECT_TRUE(router.learn_active());
    EXPECT_EQ(router.on_incoming("Keys", cc(9, 50), false), RouterOutput{}) << "not a control port";
    EXPECT_TRUE(router.learn_active());
    const RouterOutput out = router.on_incoming("Ctl", cc(9, 50, 4), true);
    // The captured channel counts from 1, so message channel 4 is reported as 5.
    EXPECT_EQ(out.capture, (LearnCapture{"Ctl", 5, 9, 50}));
    EXPECT_TRUE(out.consumed) << "learned, though no mapping uses it";
    EXPECT_FALSE(router.learn_active());
    // No mapping exists in this test, so once learn is over nothing is left to consume the
    // message.
    EXPECT_FALSE(router.on_incoming("Ctl", cc(9, 51, 4), true).consumed) << "learn was a one-shot";
}

TEST(MidiMappingRouter, ControlChangesFromOtherPortsNeverTouchMappings) {
    Router router;
    router.set_monitor_enabled(true);
    // Both mappings accept any port, so only the false flag passed to on_incoming keeps them from
    // matching.
    router.set_mappings({command("c", source(5, std::nullopt), "toggle"), parameter("p", source(5, std::nullopt), "g")});
    EXPECT_EQ(router.on_incoming("Keys", cc(5, 127), false), RouterOutput{});
    EXPECT_EQ(router.take_due_intents(unknown), DueIntents<Param>{});
    // The monitor still shows the message, routed to the track because nothing consumed it.
    EXPECT_EQ(router.monitor_batch(), (std::vector<MonitorEvent>{
                                          {"Keys", 1, MonitorKind::cc, 5, 127, MonitorRoute::track}}));
}

// Learn and monitor are both on, so an ignored message must leave each of them as it was.
TEST(MidiMappingRouter, OtherMessagesAreIgnored) {
    Router router;
    router.set_monitor_enabled(true);
    router.set_learn_active(true);
    // 0xF8 is the timing clock, which has no channel and is therefore held as raw bytes.
    const MidiMessage clock{MidiMessage::Other{{0xF8}}};
    const MidiMessage program{MidiMessage::Voice{0, {ChannelVoice::Kind::program_change, 3, 0}}};
    EXPECT_EQ(router.on_incoming("Ctl", clock, true), RouterOutput{});
    EXPECT_EQ(router.on_incoming("Ctl", program, true), RouterOutput{});
    EXPECT_TRUE(router.monitor_batch().empty()) << "only notes and control changes are monitored";
    EXPECT_TRUE(router.learn_active());
}

TEST(MidiMappingRouter, MonitorEventsForNotesAndControlChanges) {
    Router router;
    router.set_monitor_enabled(true);
    (void)router.on_incoming("Keys", note_on(60, 90, 2), false);
    (void)router.on_incoming("Keys", note_on(61, 0, 2), false);
    (void)router.on_incoming("Keys", note_off(62, 40, 2), false);
    (void)router.on_incoming("Keys", cc(1, 33, 15), false);
    // Channels are shown from 1, so 2 and 15 appear as 3 and 16. The note-on with velocity 0 is
    // listed as a note-off, and the release velocity of 40 is shown as 0.
    const std::vector<MonitorEvent> expected = {
        {"Keys", 3, MonitorKind::note_on, 60, 90, MonitorRoute::track},
        {"Keys", 3, MonitorKind::note_off, 61, 0, MonitorRoute::track},
        {"Keys", 3, MonitorKind::note_off, 62, 0, MonitorRoute::track},
        {"Keys", 16, MonitorKind::cc, 1, 33, MonitorRoute::track},
    };
    // Taking the batch hands over its events in arrival order and leaves it empty.
    EXPECT_EQ(router.take_monitor_batch(), expected);
    EXPECT_TRUE(router.monitor_batch().empty());
}

TEST(MidiMappingRouter, TheMonitorCollapsesRepeatsAndKeepsTheLatest64) {
    Router router;
    router.set_monitor_enabled(true);
    router.set_mappings({parameter("p", source(7), "gain")});
    (void)router.on_incoming("Ctl", cc(7, 1), false);
    (void)router.on_incoming("Ctl", cc(7, 2), true);
    ASSERT_EQ(router.monitor_batch().size(), 1u);
    // The second message updated the first event in place, including its route, which changed from
    // track to control.
    EXPECT_EQ(router.monitor_batch()[0], (MonitorEvent{"Ctl", 1, MonitorKind::cc, 7, 2, MonitorRoute::control}));

    // Sixty-four different keys make sixty-four separate events, one more than fits beside the
    // knob's event.
    for (std::uint8_t n = 0; n < 64; ++n) (void)router.on_incoming("Keys", note_on(n, 100), false);
    const auto& batch = router.monitor_batch();
    ASSERT_EQ(batch.size(), 64u);
    EXPECT_EQ(batch.front().number, 0) << "the knob's event was the oldest and is gone";
    EXPECT_EQ(batch.front().kind, MonitorKind::note_on);
    EXPECT_EQ(batch.back().number, 63);
}

// Both the collected events and the flush time must go, so that switching the monitor on again
// starts from nothing.
TEST(MidiMappingRouter, SwitchingTheMonitorOffDropsTheBatchAndTheLastFlush) {
    Router router;
    router.set_monitor_enabled(true);
    (void)router.on_incoming("Keys", note_on(60, 90), false);
    router.set_last_monitor_flush(Router::Clock::now());
    router.set_monitor_enabled(false);
    EXPECT_TRUE(router.monitor_batch().empty());
    EXPECT_EQ(router.last_monitor_flush(), std::nullopt);
    (void)router.on_incoming("Keys", note_on(60, 90), false);
    EXPECT_TRUE(router.monitor_batch().empty()) << "off collects nothing";
}

// Replacing the mappings clears only state tied to them. The value 90 was never taken and is lost,
// even though the new mapping is identical to the old one.
TEST(MidiMappingRouter, NewMappingsResetPendingValuesButKeepLearnAndMonitor) {
    Router router;
    router.set_monitor_enabled(true);
    router.set_mappings({parameter("p", source(7), "gain")});
    (void)router.on_incoming("Ctl", cc(7, 90), true);
    router.set_learn_active(true);
    router.set_mappings({parameter("p", source(7), "gain")});
    EXPECT_EQ(router.take_due_intents(unknown), DueIntents<Param>{});
    EXPECT_TRUE(router.learn_active());
    EXPECT_TRUE(router.monitor_enabled());
    EXPECT_EQ(router.monitor_batch().size(), 1u);
}

TEST(MidiMappingRouter, TakeoverSlotsStartFreshWithNewMappings) {
    Router router;
    router.set_mappings({parameter("p", source(7), "gain", std::nullopt)});
    // Builds a callback that reports the same current value for any parameter.
    const auto at = [](double v) { return [v](const Param&) -> std::optional<double> { return v; }; };
    (void)router.on_incoming("Ctl", cc(7, 64), true);
    // The knob at 64/127 is about 0.0039 from 0.5, well inside the window of about 0.0157.
    ASSERT_EQ(router.take_due_intents(at(0.5)).parameters.size(), 1u) << "caught within 2/127";
    (void)router.on_incoming("Ctl", cc(7, 0), true);
    // The parameter now reads 64/127, where the knob last stood, so the sweep down to 0 starts on
    // it and is followed.
    ASSERT_EQ(router.take_due_intents(at(64.0 / 127.0)).parameters.size(), 1u) << "engaged: follows";
    router.set_mappings({parameter("p", source(7), "gain", std::nullopt)});
    (void)router.on_incoming("Ctl", cc(7, 127), true);
    // The old slot would have remembered the knob at 0, level with the parameter, and let the
    // sweep to 127 through. A fresh slot has no earlier position and sees only a distance of 1.
    EXPECT_TRUE(router.take_due_intents(at(0.0)).parameters.empty()) << "a fresh slot must catch the parameter again";
}

// Pins key names, key order and the texts of the enumerations, since a reader of this JSON depends
// on the exact spelling.
TEST(MappingRouterRecords, JsonKeys) {
    using daw::core::json::to_compact_json;
    EXPECT_EQ(to_compact_json(MappedCommandTrigger{"m1", "transport_play"}),
              R"({"mappingId":"m1","command":"transport_play"})");
    EXPECT_EQ(to_compact_json(LearnCapture{"Ctl", 16, 74, 127}),
              R"({"deviceKey":"Ctl","channel":16,"ccNumber":74,"value":127})");
    EXPECT_EQ(to_compact_json(MacroIntent{"macro-1", 0.5}), R"({"macroId":"macro-1","normalized":0.5})");
    // The kinds are written as noteOn, noteOff and cc, and the routes as track and control; the
    // three monitor cases together cover each of them.
    EXPECT_EQ(to_compact_json(MonitorEvent{"Keys", 1, MonitorKind::note_on, 60, 90, MonitorRoute::track}),
              R"({"deviceKey":"Keys","channel":1,"kind":"noteOn","number":60,"value":90,"routedTo":"track"})");
    EXPECT_EQ(to_compact_json(MonitorEvent{"K", 2, MonitorKind::note_off, 1, 0, MonitorRoute::control}),
              R"({"deviceKey":"K","channel":2,"kind":"noteOff","number":1,"value":0,"routedTo":"control"})");
    EXPECT_EQ(to_compact_json(MonitorEvent{"K", 3, MonitorKind::cc, 7, 5, MonitorRoute::track}),
              R"({"deviceKey":"K","channel":3,"kind":"cc","number":7,"value":5,"routedTo":"track"})");
}

} // namespace
