// Chain reorder over chains built by instance creation: what the engine plays
// afterwards, the map's new order, what is never sent and the refusals.

#include "instance_command_rig.hpp"

#include "daw/engine/source_ids.hpp"

#include <gtest/gtest.h>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;

// The same arrangement as for removal: a constant 0.25 from "synth" and effects whose arithmetic
// does not commute, so the level alone tells in which order the audio thread ran them.
class PluginInstanceReorder : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f)});
        rig.fakes->offer("AddOne", {.process = adds(1.0f)});
        rig.fakes->offer("Double", {.process = daw::plugin_api::testing::FakePlugin::gain(2.0f)});
        rig.fakes->offer("Times10", {.process = daw::plugin_api::testing::FakePlugin::gain(10.0f)});
        rig.fakes->offer("Arp", {});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        strip = rig.pump()[0] / tone;
        ASSERT_GT(strip, 0.0f);
    }

    // Without a kind the call acts on the effect chain, as "insert" and "audioEffect" do, while
    // "midiProcessor" picks the other chain. The ids must name the whole chain in its new order.
    std::expected<void, std::string> reorder(const std::string& track, std::optional<std::string> kind,
                                             std::vector<std::string> ids) {
        return plugin_instance_reorder(rig.reorder_services(), track, kind, ids);
    }
    // The next block's level relative to the plain instrument's.
    float gain() { return rig.pump()[0] / (tone * strip); }
    // Fills the command queue so that any later send fails. It works only while no block is
    // pumped, and the limit of 100 keeps a queue that never refuses from looping forever.
    void fill_ring() {
        int queued = 0;
        while (queued < 100 && rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) ++queued;
        ASSERT_LT(queued, 100);
    }

    InstanceCommandRig rig;
    float tone = 0.25f; // the instrument's level, ahead of its chain
    float strip = 0.0f; // the track strip's factor, after the chain
};

TEST_F(PluginInstanceReorder, ThirdFirstSecondReachesTheEngineAndTheMapInThatOrder) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.add("keys", "Double", kInsertSlot, "double");
    rig.add("keys", "Times10", kInsertSlot, "times");
    const float before = gain();
    // gain() is relative to the bare instrument, so multiplying by tone gives the level at the end
    // of the chain: 1.25 * 2 * 10 = 25.
    EXPECT_FLOAT_EQ(before * tone, (tone + 1.0f) * 2.0f * 10.0f);

    ASSERT_TRUE(reorder("keys", std::nullopt, {"times", "add", "double"}));
    EXPECT_EQ(rig.effect_chain(source_of("synth")), (std::vector{source_of("times"), source_of("add"), source_of("double")}));
    // Now 0.25 * 10 = 2.5, plus 1 is 3.5, doubled is 7. The map and the engine are checked
    // separately because either could change without the other.
    EXPECT_FLOAT_EQ(gain() * tone, (tone * 10.0f + 1.0f) * 2.0f) << "the audio thread runs the order 2, 0, 1";
}

TEST_F(PluginInstanceReorder, AnIdentityOrderOrAnEmptyChainSendsNothing) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.add("keys", "Double", kInsertSlot, "double");
    fill_ring(); // anything sent now would be refused
    EXPECT_TRUE(reorder("keys", "insert", {"add", "double"}));
    EXPECT_TRUE(reorder("keys", "midiProcessor", {}));
    // A track without an instrument needs this mark. Otherwise even an empty order is refused, as
    // "drums" shows below.
    rig.engine_state.mark_track_effect_owner("vocals");
    EXPECT_TRUE(reorder("vocals", "audioEffect", {}));
    // A real swap as a control: its refusal proves the queue was still full, so the three
    // successes above cannot have sent anything.
    auto refused = reorder("keys", "insert", {"double", "add"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    EXPECT_EQ(rig.effect_chain(source_of("synth")), (std::vector{source_of("add"), source_of("double")}))
        << "a refused send leaves the map";
}

TEST_F(PluginInstanceReorder, BusChainsAndMidiProcessorChainsReorderToo) {
    rig.add("__master__", "AddOne", kInsertSlot, "m-add");
    rig.add("__master__", "Double", kInsertSlot, "m-double");
    const float playing = rig.pump()[0];
    ASSERT_TRUE(reorder("__master__", std::nullopt, {"m-double", "m-add"}));
    EXPECT_EQ(rig.effect_chain(daw::engine::kMasterBusSourceId), (std::vector{source_of("m-double"), source_of("m-add")}));
    const float reordered = rig.pump()[0];
    // Works back to the level x that enters the bus: half of playing, less 1. If x were 0.25,
    // playing would be 2.5 and the new order 1.5. This holds because x is the same in both blocks
    // and nothing after the chain scales it.
    EXPECT_FLOAT_EQ((playing / 2.0f - 1.0f) * 2.0f + 1.0f, reordered) << "(x + 1) * 2 became x * 2 + 1";

    rig.add("keys", "Arp", kMidiProcessorSlot, "arp-a");
    // A second instance of the same plug-in, so only the instance ids can tell the two apart.
    rig.add("keys", "Arp", kMidiProcessorSlot, "arp-b");
    ASSERT_TRUE(reorder("keys", "midiProcessor", {"arp-b", "arp-a"}));
    EXPECT_EQ(rig.midi_chain(source_of("synth")), (std::vector{source_of("arp-b"), source_of("arp-a")}));
}

TEST_F(PluginInstanceReorder, RefusalsLeaveTheChainAsItWas) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.add("keys", "Double", kInsertSlot, "double");
    rig.add("keys", "Times10", kInsertSlot, "times");
    const auto chain = rig.effect_chain(source_of("synth"));
    // Each case is wrong in one respect. The duplicate and the unknown id come in lists of the
    // right length, so the length check cannot catch them, and the unknown kind comes with a valid
    // order. The tracks without an owner send empty lists, which would succeed on an empty chain
    // that has an owner.
    const struct {
        std::string track;
        std::optional<std::string> kind;
        std::vector<std::string> ids;
        std::string error;
    } cases[] = {
        {"keys", std::nullopt, {"add", "double"}, "reorder length mismatch: chain=3 new=2"},
        {"keys", std::nullopt, {"add", "add", "times"}, "reorder: instance add is named twice"},
        {"keys", std::nullopt, {"add", "nope", "times"}, "reorder: instance nope is not in this chain"},
        {"keys", "effect", {"times", "add", "double"}, "unknown plugin chain kind: effect"},
        {"drums", "midiProcessor", {}, "cannot reorder MIDI processors for track drums: no instrument is registered"},
        {"drums", std::nullopt, {}, "cannot reorder effects for track drums: no instrument or registered audio source owner"},
        {"__return_16__", "insert", {},
         "cannot reorder effects for track __return_16__: no instrument or registered audio source owner"},
    };
    for (const auto& c : cases) {
        auto refused = reorder(c.track, c.kind, c.ids);
        ASSERT_FALSE(refused) << c.error;
        EXPECT_EQ(refused.error(), c.error);
        // Compared after every case, so a refusal that had already moved something is pinned to
        // the case that caused it.
        EXPECT_EQ(rig.effect_chain(source_of("synth")), chain) << c.error;
    }
}

TEST_F(PluginInstanceReorder, WithoutAnEngineEveryReorderFailsFirst) {
    rig.stop_engine();
    // Track, ids and, in the second round, the kind are all wrong as well. Getting the engine
    // error regardless fixes the order of the checks: the engine comes before any look at the
    // arguments.
    for (const std::optional<std::string>& kind : {std::optional<std::string>(), std::optional<std::string>("effect")}) {
        auto refused = reorder("nowhere", kind, {"x", "x"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "audio engine not started");
    }
}

} // namespace
} // namespace korvanel::ui::plugin_commands
