// What the live instance commands hand the engine while its command ring is
// full: a ring that drains within the retries takes it, one that stays full
// refuses the whole step, so an instrument never plays without its track
// meter and a refused creation leaves everything as it was.

#include "instance_command_rig.hpp"
#include "runtime_snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using audio_engine::RetryPause;
using daw::engine::MasterCommand;

class FullCommandRing : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f)});
        rig.fakes->offer("Double", {.process = daw::plugin_api::testing::FakePlugin::gain(2.0f)});
    }

    // Fills the ring until it takes only `single_sends_left` more single
    // commands. A block applies a bounded number of commands: a few empty it.
    void fill_ring(int single_sends_left) {
        rig.pump(8);
        int taken = 0;
        while (rig.engine_state.send(MasterCommand::SetMasterGain{1.0f})) ++taken;
        rig.pump(8);
        for (int i = 0; i < taken - single_sends_left; ++i) {
            ASSERT_TRUE(rig.engine_state.send(MasterCommand::SetMasterGain{1.0f}));
        }
    }
    // A pause between two tries that lets the audio thread drain the ring at its `at`th call.
    RetryPause draining_at(int at) {
        pauses = 0;
        return [this, at](std::chrono::milliseconds) {
            if (++pauses == at) rig.pump(1);
        };
    }
    RetryPause never_draining() {
        pauses = 0;
        return [this](std::chrono::milliseconds) { ++pauses; };
    }
    std::expected<std::string, std::string> create(PluginInstanceCreateInput input, RetryPause pause) {
        auto services = rig.create_services();
        services.retry_pause = std::move(pause);
        return plugin_instance_create(services, input);
    }
    [[nodiscard]] float track_meter_peak(const std::string& track) {
        return rig.meters.get_or_create(daw::engine::MeterKey::track(track))->peek().peak_left;
    }

    InstanceCommandRig rig;
    int pauses = 0;
};

TEST_F(FullCommandRing, AnInstrumentWaitsForTheRingAndPlaysWithItsTrackMeter) {
    fill_ring(0);
    const auto created = create({.track_id = "keys", .plugin_id = fake_plugin_id("Tone"), .slot = "instrument",
                                 .instance_id = "synth"},
                                draining_at(3));
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(pauses, 3);
    EXPECT_GT(rig.pump()[0], 0.0f) << "the instrument plays";
    EXPECT_GT(track_meter_peak("keys"), 0.0f) << "and its track meter with it";
}

TEST_F(FullCommandRing, ARingThatStaysFullRefusesTheInstrumentWithItsMeterAndKeepsNothing) {
    // Room for the node alone: its meter would find the ring full.
    fill_ring(1);
    // A track's meter cell outlives what hangs on it; only what reaches the engine counts here.
    (void)rig.meters.get_or_create(daw::engine::MeterKey::track("keys"));
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    const auto refused = create({.track_id = "keys", .plugin_id = fake_plugin_id("Tone"), .slot = "instrument",
                                 .instance_id = "synth"},
                                never_draining());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    EXPECT_EQ(pauses, 100) << "retried for the whole limit";
    EXPECT_TRUE(RuntimeSnapshot::of(rig) == before);
    ASSERT_EQ(rig.fakes->probes().size(), 1u);
    EXPECT_EQ(rig.fakes->probes()[0]->destroy_calls.load(), 1u) << "the refused plug-in is destroyed here";
    rig.pump(1);
    EXPECT_EQ(rig.pump()[0], 0.0f) << "nothing plays";
    EXPECT_EQ(track_meter_peak("keys"), 0.0f);
}

// Each command that hands the engine one step waits for a ring full when it
// sends and succeeds once the audio thread drained it.
TEST_F(FullCommandRing, InsertsRemovalsReordersAndBypassesWaitForTheRing) {
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    const float tone = rig.pump()[0];
    ASSERT_GT(tone, 0.0f);
    rig.add("keys", "Double", kInsertSlot, "first");
    rig.add("keys", "Double", kInsertSlot, "second");
    const AudioSourceId synth = source_of("synth");
    struct Case {
        const char* what;
        std::function<std::expected<void, std::string>(RetryPause)> run;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"insert",
         [&](RetryPause pause) -> std::expected<void, std::string> {
             auto created = create({.track_id = "keys", .plugin_id = fake_plugin_id("Double"), .slot = "insert",
                                    .instance_id = "third"},
                                   std::move(pause));
             if (!created) return std::unexpected(created.error());
             return {};
         },
         [&] {
             EXPECT_EQ(rig.effect_chain(synth),
                       (std::vector{source_of("first"), source_of("second"), source_of("third")}));
             EXPECT_FLOAT_EQ(rig.pump()[0], 8 * tone);
         }},
        {"reorder",
         [&](RetryPause pause) {
             auto services = rig.reorder_services();
             services.retry_pause = std::move(pause);
             return plugin_instance_reorder(services, "keys", std::nullopt, {"third", "first", "second"});
         },
         [&] {
             EXPECT_EQ(rig.effect_chain(synth),
                       (std::vector{source_of("third"), source_of("first"), source_of("second")}));
         }},
        {"bypass",
         [&](RetryPause pause) {
             auto services = rig.bypass_services();
             services.retry_pause = std::move(pause);
             return plugin_instance_set_bypass(services, "first", std::nullopt, true);
         },
         [&] { EXPECT_FLOAT_EQ(rig.pump()[0], 4 * tone); }},
        {"removal",
         [&](RetryPause pause) {
             auto services = rig.remove_services();
             services.retry_pause = std::move(pause);
             return plugin_instance_remove(services, "third");
         },
         [&] {
             EXPECT_EQ(rig.effect_chain(synth), (std::vector{source_of("first"), source_of("second")}));
             EXPECT_FLOAT_EQ(rig.pump()[0], 2 * tone);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill_ring(0);
        const auto done = c.run(draining_at(2));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(pauses, 2);
        c.check();
        EXPECT_TRUE(rig.settle());
    }
}

} // namespace
} // namespace korvanel::ui::plugin_commands
