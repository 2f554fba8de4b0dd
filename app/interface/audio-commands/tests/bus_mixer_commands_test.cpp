// The eleven bus commands: the values the strips of the master, return and
// folder buses take, the bus a command may address, and the refusals.

#include "korvanel/audio_commands/bus_mixer_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "daw/engine/source_ids.hpp"
#include "daw/mixer/channel_strip.hpp"
#include "mixer_command_rig.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_engine::AudioEngineState;
using daw::engine::folder_bus_id;
using daw::engine::return_bus_id;
using testing::MixerCommandRig;

using BusCommand = std::function<std::expected<void, std::string>(AudioEngineState&, std::uint8_t)>;

// One command with its other arguments already bound, leaving the bus index open. The folder flag
// picks the word expected in the refusal, "folder" or "return".
struct NamedBusCommand {
    const char* name;
    BusCommand run;
    bool folder; // else a return bus
};

// Lists the commands that take an index, so the range test and the no-engine test cover the same
// set. In "a send's return bus" the index is the target of a send on folder 1, hence the false
// flag. It stands second, behind a valid send to bus 2, so a check of the first send alone would
// not pass. "folder parent" varies the child and keeps a valid parent.
std::vector<NamedBusCommand> indexed_commands() {
    return {
        {"return gain", [](auto& s, std::uint8_t i) { return set_return_bus_gain(s, i, -3.0f); }, false},
        {"return pan", [](auto& s, std::uint8_t i) { return set_return_bus_pan(s, i, 0.5f); }, false},
        {"return mute", [](auto& s, std::uint8_t i) { return set_return_bus_mute(s, i, true); }, false},
        {"folder gain", [](auto& s, std::uint8_t i) { return set_folder_bus_gain(s, i, -3.0f); }, true},
        {"folder pan", [](auto& s, std::uint8_t i) { return set_folder_bus_pan(s, i, 0.5f); }, true},
        {"folder mute", [](auto& s, std::uint8_t i) { return set_folder_bus_mute(s, i, true); }, true},
        {"folder solo", [](auto& s, std::uint8_t i) { return set_folder_bus_solo(s, i, true); }, true},
        {"folder sends", [](auto& s, std::uint8_t i) { return set_folder_bus_sends(s, i, {{20.0f, 1, true}}); }, true},
        {"a send's return bus", [](auto& s, std::uint8_t i) { return set_folder_bus_sends(s, 1, {{0.0f, 2, true}, {0.0f, i, true}}); }, false},
        {"folder parent", [](auto& s, std::uint8_t i) { return set_folder_bus_parent(s, i, 2); }, true},
    };
}

TEST(BusMixerCommands, TheMasterGainTravelsLinear) {
    struct Case {
        float gain_db;
        float linear;
    };
    // Linear gain is 10^(dB / 20): 6 dB gives 1.995 and 12 dB gives 3.981. 20 dB would give 10 but
    // is capped at 4.0, and minus infinity must come out as exactly silent.
    const std::vector<Case> cases = {{0.0f, 1.0f},
                                     {6.0f, 1.9952623f},
                                     {12.0f, 3.9810717f},
                                     {20.0f, 4.0f},
                                     {-std::numeric_limits<float>::infinity(), 0.0f}};
    MixerCommandRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain_db);
        ASSERT_TRUE(set_master_gain_db(rig.state, c.gain_db));
        // Read before the pump, so the value must already be converted and capped when the command
        // is sent; the strip is compared only after the pump.
        EXPECT_NEAR(rig.last_master_gain(), c.linear, 1e-6f);
        rig.pump(1);
        EXPECT_NEAR(rig.mixer().strip(daw::engine::kMasterBusSourceId)->gain, c.linear, 1e-6f);
    }
    ASSERT_TRUE(set_master_mute(rig.state, true));
    rig.pump(1);
    EXPECT_TRUE(rig.mixer().strip(daw::engine::kMasterBusSourceId)->muted);
}

TEST(BusMixerCommands, EachCommandReachesItsBus) {
    MixerCommandRig rig;
    // These are 2^64 - 2 and 2^64 - 33. The span holds 32 ids, just enough for 16 return and 16
    // folder buses, so an index beyond its own range can run into the other kind.
    EXPECT_EQ(return_bus_id(0).value, 18446744073709551614u);
    EXPECT_EQ(folder_bus_id(15).value, 18446744073709551583u);
    // Each call uses its own bus, with both ends, 0 and 15, among them, so a command that lands on
    // the wrong strip shows up. One pump then applies them all.
    ASSERT_TRUE(set_return_bus_gain(rig.state, 0, -3.0f));
    ASSERT_TRUE(set_return_bus_pan(rig.state, 15, 0.5f));
    ASSERT_TRUE(set_return_bus_mute(rig.state, 7, true));
    ASSERT_TRUE(set_folder_bus_gain(rig.state, 0, 6.0f));
    ASSERT_TRUE(set_folder_bus_pan(rig.state, 1, -0.25f));
    ASSERT_TRUE(set_folder_bus_mute(rig.state, 15, true));
    ASSERT_TRUE(set_folder_bus_solo(rig.state, 2, true));
    ASSERT_TRUE(set_folder_bus_sends(rig.state, 3, {{20.0f, 1, true}, {-6.0f, 2, false}}));
    rig.pump(1);
    const daw::mixer::Mixer& mixer = rig.mixer();
    EXPECT_NEAR(mixer.strip(return_bus_id(0))->gain, daw::mixer::gain_db_to_linear(-3.0f), 1e-6f) << "dB, unconverted";
    EXPECT_EQ(mixer.strip(return_bus_id(15))->pan, 0.5f);
    EXPECT_TRUE(mixer.strip(return_bus_id(7))->muted);
    EXPECT_NEAR(mixer.strip(folder_bus_id(0))->gain, 1.9952623f, 1e-6f);
    EXPECT_EQ(mixer.strip(folder_bus_id(1))->pan, -0.25f);
    EXPECT_TRUE(mixer.strip(folder_bus_id(15))->muted);
    EXPECT_TRUE(mixer.strip(folder_bus_id(2))->soloed);
    ASSERT_NE(mixer.sends_of(folder_bus_id(3)), nullptr);
    // Send levels are converted like the master gain: 20 dB is stored as the cap of 4.0, not 10.
    // The second send keeps its place in the list although its flag is false.
    EXPECT_EQ(*mixer.sends_of(folder_bus_id(3)),
              (std::vector<daw::audio_graph::RenderSend>{{4.0f, 1, true}, {daw::mixer::gain_db_to_linear(-6.0f), 2, false}}));
    // After clearing, the mixer answers a null pointer and not an empty list, so readers of
    // sends_of have to test for null.
    ASSERT_TRUE(set_folder_bus_sends(rig.state, 3, {}));
    rig.pump(1);
    EXPECT_EQ(rig.mixer().sends_of(folder_bus_id(3)), nullptr) << "an empty list clears";
}

// A parent that names no folder, the folder itself or a folder inside it is
// refused with a text, and the folder keeps its parent.
TEST(BusMixerCommands, AFolderParentIsABusThatCanFeedIt) {
    // Without a refusal the command must succeed. The stored value is the parent of folder 3
    // afterwards, and 5, set up below, means that it was left unchanged.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> parent;
        std::optional<std::string> refusal;
        std::optional<std::uint8_t> stored;
    };
    // The setup nests 6 in 4, 4 in 3 and 3 in 5. Putting 3 under 6 would close the loop 3 -> 6 ->
    // 4 -> 3, which only a walk up the whole chain of parents finds; looking at the direct parent
    // catches just the case of 4.
    const std::vector<Case> cases = {
        {"a parent", 7, std::nullopt, 7},
        {"absent: under the master", std::nullopt, std::nullopt, std::nullopt},
        {"the folder itself", 3, "folder bus cannot be its own parent: 3", 5},
        {"beyond the buses", 16, "folder bus index out of range: 16", 5},
        {"far beyond", 99, "folder bus index out of range: 99", 5},
        {"a folder below it", 4, "folder bus parent would make a cycle: 3 -> 4 -> 3", 5},
        {"a folder two below it", 6, "folder bus parent would make a cycle: 3 -> 6 -> 4 -> 3", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, because an accepted parent changes the nesting that the next
        // case starts from.
        MixerCommandRig rig;
        ASSERT_TRUE(set_folder_bus_parent(rig.state, 3, 5));
        ASSERT_TRUE(set_folder_bus_parent(rig.state, 4, 3));
        ASSERT_TRUE(set_folder_bus_parent(rig.state, 6, 4));
        // Nothing was pumped since the setup, so the cycle check has to know parents that have
        // been sent but not yet applied by the mixer.
        const auto answer = set_folder_bus_parent(rig.state, 3, c.parent);
        // Success becomes an empty optional, so one comparison checks both acceptance and the
        // exact refusal text.
        EXPECT_EQ(answer ? std::nullopt : std::optional(answer.error()), c.refusal);
        rig.pump(1);
        EXPECT_EQ(rig.mixer().folder_parent(3), c.stored);
    }
}

// Indices 16 to 31 of a return bus once landed on folder buses 0 to 15: now
// an index above 15 is refused before anything is sent, engine or not.
TEST(BusMixerCommands, AnIndexAbove15AddressesNoBus) {
    MixerCommandRig rig;
    AudioEngineState no_engine;
    for (const NamedBusCommand& command : indexed_commands()) {
        SCOPED_TRACE(command.name);
        const std::string expected =
            std::string(command.folder ? "folder" : "return") + " bus index out of range: ";
        // 16 is the first index out of range and 255 the largest the type can hold. The same text
        // with and without an engine shows that the range check comes first.
        for (const std::uint8_t index : {std::uint8_t{16}, std::uint8_t{31}, std::uint8_t{255}}) {
            EXPECT_EQ(command.run(rig.state, index).error(), expected + std::to_string(index));
            EXPECT_EQ(command.run(no_engine, index).error(), expected + std::to_string(index));
        }
    }
    // The pump would apply any command that had slipped through; the folder buses must still have
    // their default gain, mute, sends and parent.
    rig.pump(1);
    for (std::size_t i = 0; i < 16; ++i) {
        const auto folder = rig.mixer().strip(folder_bus_id(i));
        EXPECT_EQ(folder->gain, 1.0f) << i;
        EXPECT_FALSE(folder->muted) << i;
        EXPECT_EQ(rig.mixer().sends_of(folder_bus_id(i)), nullptr) << i;
        EXPECT_FALSE(rig.mixer().folder_parent(i)) << i;
    }
}

TEST(BusMixerCommands, WithoutAnEngineEveryCommandFails) {
    AudioEngineState no_engine;
    for (const NamedBusCommand& command : indexed_commands()) {
        // Index 0 passes the range check, so the missing engine is the only cause left. The master
        // commands take no index and are therefore called separately below.
        EXPECT_EQ(command.run(no_engine, 0).error(), "audio engine not started") << command.name;
    }
    EXPECT_EQ(set_master_gain_db(no_engine, 0.0f).error(), "audio engine not started");
    EXPECT_EQ(set_master_mute(no_engine, true).error(), "audio engine not started");
}

} // namespace
} // namespace korvanel::audio_commands
