// Bypass and the parameter commands over instances made by creation: what the
// engine plays, the latency registry and delay table, the panic record, and
// the parameter records as the user interface reads them.

#include "instance_command_rig.hpp"

#include "korvanel/plugin_commands/plugin_param_commands.hpp"

#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;

// Checks that a bypass shows in the level the engine plays, in the latency registry and in the
// delay table sent to the engine worker. The fixture puts two doubling effects behind one
// instrument and measures the output once, so that the tests can read later levels as multiples of
// the bare instrument. Its bypass helper issues the command and then runs a block, which makes the
// change audible to the next measurement. The parameter test stands apart: it builds its own rig
// and compares the records as JSON text.
class PluginBypass : public ::testing::Test {
protected:
    // The effects double the tone twice, so a quarter of the output is the instrument alone. The
    // latencies add up to 5 + 16 + 16 = 37, and each partial sum tells which kinds of plug-in are
    // still counted.
    void SetUp() override {
        rig.fakes->offer("Tone", {.latency_samples = 5, .process = writes(0.25f)});
        rig.fakes->offer("Double", {.latency_samples = 16, .process = daw::plugin_api::testing::FakePlugin::gain(2.0f)});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        rig.add("keys", "Double", kInsertSlot, "fx-1");
        rig.add("keys", "Double", kInsertSlot, "fx-2");
        tone = rig.pump()[0] / 4.0f;
    }
    // The block runs after the command, whatever its result, so that the engine takes what was
    // queued before the caller measures.
    std::expected<void, std::string> bypass(const std::string& id, std::optional<std::uint8_t> slot, bool on) {
        auto done = plugin_instance_set_bypass(rig.bypass_services(), id, slot, on);
        rig.pump(1);
        return done;
    }
    float gain() { return rig.pump()[0] / tone; }
    std::uint32_t delay() { return rig.worker.last_table()[source_of("synth")]; }

    InstanceCommandRig rig;
    float tone = 0.0f;
};

TEST_F(PluginBypass, AnEffectOrTheInstrumentIsBypassedByIdOrByItsOwnersSlot) {
    // The 4 follows from the division in SetUp, so this only shows a steady level; the falls to 2
    // and 1 below show what each effect contributes.
    ASSERT_FLOAT_EQ(gain(), 4.0f);
    EXPECT_EQ(delay(), 37u);
    ASSERT_TRUE(bypass("fx-1", std::nullopt, true));
    EXPECT_FLOAT_EQ(gain(), 2.0f);
    EXPECT_EQ(delay(), 21u);
    ASSERT_TRUE(bypass("synth", std::uint8_t{1}, true)) << "slot 1 of the instrument's chain: fx-2";
    EXPECT_FLOAT_EQ(gain(), 1.0f);
    EXPECT_EQ(rig.latencies.effective_latency_of(source_of("fx-2")), 0u);
    EXPECT_EQ(delay(), 5u);
    ASSERT_TRUE(bypass("synth", std::nullopt, true));
    EXPECT_FLOAT_EQ(gain(), 0.0f) << "the instrument itself";
    EXPECT_EQ(delay(), 0u);
    // fx-2 stays bypassed through both calls, so one doubling comes back and the delay is 5 + 16 =
    // 21.
    ASSERT_TRUE(bypass("fx-1", std::nullopt, false));
    ASSERT_TRUE(bypass("synth", std::nullopt, false));
    EXPECT_FLOAT_EQ(gain(), 2.0f);
    EXPECT_EQ(delay(), 21u);
}

TEST_F(PluginBypass, ASlotPastTheChainIsStillSentWithoutTouchingTheLatencies) {
    const std::size_t tables = rig.worker.tables_sent();
    // The chain has slots 0 and 1 only, so slot 3 names no effect, yet the command succeeds.
    ASSERT_TRUE(bypass("synth", std::uint8_t{3}, true));
    EXPECT_EQ(rig.worker.tables_sent(), tables + 1) << "the table is sent again";
    EXPECT_EQ(delay(), 37u);
    EXPECT_FLOAT_EQ(gain(), 4.0f);

    // A full ring shows that the command is sent; nothing else changes then.
    while (rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) {
    }
    // Called directly, because the fixture's helper would run a block and let the engine drain the
    // ring.
    auto refused = plugin_instance_set_bypass(rig.bypass_services(), "synth", std::uint8_t{3}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    refused = plugin_instance_set_bypass(rig.bypass_services(), "fx-1", std::nullopt, true);
    ASSERT_FALSE(refused);
    // A refused command must leave the latency at 16 and send no table, or the compensation would
    // no longer match what the engine plays.
    EXPECT_EQ(rig.latencies.effective_latency_of(source_of("fx-1")), 16u);
    EXPECT_EQ(rig.worker.tables_sent(), tables + 1);
}

TEST_F(PluginBypass, ReEnablingClearsThePanicRecordAndBypassingLeavesIt) {
    const auto entries = rig.panic_monitor.entries();
    const auto synth = std::ranges::find(entries, std::string("synth"), [](const auto& e) { return e.first; });
    ASSERT_NE(synth, entries.end());
    const auto entry = synth->second;
    const auto mark = [&] {
        entry->last_seen.store(3);
        entry->auto_bypassed.store(true);
    };
    // Marked once by hand, with no plug-in panicking: the bypass must leave both values for the
    // re-enabling to clear.
    mark();
    ASSERT_TRUE(bypass("synth", std::nullopt, true));
    EXPECT_EQ(entry->last_seen.load(), 3u);
    EXPECT_TRUE(entry->auto_bypassed.load());
    ASSERT_TRUE(bypass("synth", std::nullopt, false));
    EXPECT_EQ(entry->last_seen.load(), 0u);
    EXPECT_FALSE(entry->auto_bypassed.load());
}

TEST_F(PluginBypass, WithoutAnEngineBypassFails) {
    rig.stop_engine();
    auto refused = plugin_instance_set_bypass(rig.bypass_services(), "fx-1", std::nullopt, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio engine not started");
    EXPECT_EQ(rig.latencies.effective_latency_of(source_of("fx-1")), 16u);
}

TEST(PluginParams, RecordsOfTheListAndTheCurrentValuesAndNoneForAnUnknownId) {
    InstanceCommandRig rig;
    rig.fakes->offer("Eq", {.params = {{.id = 7, .name = "Gain", .unit = "dB", .default_normalized = 0.5f, .can_automate = true},
                                       {.id = 4294967295u,
                                        .name = "Odd",
                                        .unit = "",
                                        .default_normalized = std::numeric_limits<float>::quiet_NaN(),
                                        .step_count = 3}}});
    // The odd entry covers the edges of the record: the largest 32-bit id must print unsigned, and
    // a default that is not a number becomes null.
    rig.add("__master__", "Eq", kInsertSlot, "eq");
    EXPECT_EQ(json::to_compact_json(plugin_instance_list_params(rig.params, "eq")),
              R"([{"paramId":7,"name":"Gain","unit":"dB","defaultNormalized":0.5,"stepCount":0,"canAutomate":true},)"
              R"({"paramId":4294967295,"name":"Odd","unit":"","defaultNormalized":null,"stepCount":3,"canAutomate":false}])");

    // The store is addressed by position, not by parameter id: 1 is the second parameter. The
    // first still reads 0.0 although its described default is 0.5.
    ASSERT_TRUE(rig.params.find(source_of("eq"))->store->set(1, 0.25f));
    EXPECT_EQ(json::to_compact_json(plugin_instance_get_param_values(rig.params, "eq")),
              R"([{"paramId":7,"normalizedValue":0.0},{"paramId":4294967295,"normalizedValue":0.25}])");

    EXPECT_TRUE(plugin_instance_list_params(rig.params, "unknown").empty());
    EXPECT_TRUE(plugin_instance_get_param_values(rig.params, "unknown").empty());
}

} // namespace
} // namespace korvanel::ui::plugin_commands
