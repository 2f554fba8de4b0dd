/*
 * Checks the map that records which plugin instances exist and who owns them, along with two text
 * helpers for bus names and display labels. The map keeps an entry per instance and, apart from
 * that, ordered chains of ids per owner. Removal plans and lookups combine the two, so the tests
 * fill both sides by hand and also let them disagree to see what is refused.
 */
#include "korvanel/plugin_runtime/bus_owner.hpp"
#include "korvanel/plugin_runtime/display_label.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using Plan = PluginRemovalPlan;

constexpr AudioSourceId I{5001};
constexpr AudioSourceId X1{5002};
constexpr AudioSourceId X2{5003};
constexpr AudioSourceId Y1{5004};
// All 64 bits set, the same id that the name "__master__" resolves to. A bus can own an effect
// chain without having an entry of its own.
constexpr AudioSourceId Bus{~std::uint64_t{0}};

PluginIdentifier plugin(const char* name) { return PluginIdentifier::vst3(std::string("/p/") + name + ".vst3", "C"); }

// Instrument I on "track-1" with MIDI processors X1, X2 and effect Y1, as the
// creation commands leave the map.
void add_instrument_with_chains(PluginInstanceMap& map) {
    auto entries = map.entries();
    (*entries)[I] = {PluginInstanceKind::Instrument{"track-1", plugin("I")}};
    (*entries)[X1] = {PluginInstanceKind::MidiProcessor{plugin("X1"), I}};
    (*entries)[X2] = {PluginInstanceKind::MidiProcessor{plugin("X2"), I}};
    (*entries)[Y1] = {PluginInstanceKind::InsertEffect{plugin("Y1"), I}};
    (*map.midi_processor_chains())[I] = {X1, X2};
    (*map.effect_chains())[I] = {Y1};
}

TEST(PluginRemovalPlan, PlansPerKindOfEntry) {
    PluginInstanceMap map;
    add_instrument_with_chains(map);
    (*map.effect_chains())[Bus] = {AudioSourceId{7001}, AudioSourceId{7002}};
    (*map.entries())[AudioSourceId{7002}] = {PluginInstanceKind::InsertEffect{plugin("B"), Bus}};

    struct Case {
        const char* what;
        AudioSourceId source;
        Plan expected;
    };
    // Slots are positions in the owner's chain: X2 is second in {X1, X2} and so gets slot 1. A
    // source without an entry is planned like an instrument without a track, made of its own id
    // and the ids its chains list. That is why 7001 appears in the plan of the bus although it has
    // no entry.
    const Case cases[] = {
        {"never created", AudioSourceId{9999}, {Plan::Instrument{{AudioSourceId{9999}}, std::nullopt}}},
        {"instrument with its chains", I, {Plan::Instrument{{I, X1, X2, Y1}, "track-1"}}},
        {"bus owner without entry", Bus, {Plan::Instrument{{Bus, AudioSourceId{7001}, AudioSourceId{7002}}, std::nullopt}}},
        {"second MIDI processor", X2, {Plan::MidiProcessorSlot{I, 1}}},
        {"effect of an instrument", Y1, {Plan::EffectSlot{I, 0}}},
        {"effect of a bus", AudioSourceId{7002}, {Plan::EffectSlot{Bus, 1}}},
    };
    for (const Case& c : cases) {
        const auto plan = map.removal_plan(c.source);
        ASSERT_TRUE(plan.has_value()) << c.what << ": " << plan.error();
        EXPECT_EQ(*plan, c.expected) << c.what;
    }
}

TEST(PluginRemovalPlan, RefusesEntriesTheirOwnerChainDoesNotHold) {
    PluginInstanceMap map;
    add_instrument_with_chains(map);
    constexpr AudioSourceId no_list_owner{8001};
    constexpr AudioSourceId stray_effect{8002};
    constexpr AudioSourceId orphan_effect{8003};
    constexpr AudioSourceId stray_processor{8004};
    {
        auto entries = map.entries();
        (*entries)[stray_effect] = {PluginInstanceKind::InsertEffect{plugin("S"), I}};
        (*entries)[orphan_effect] = {PluginInstanceKind::InsertEffect{plugin("O"), no_list_owner}};
        (*entries)[stray_processor] = {PluginInstanceKind::MidiProcessor{plugin("P"), no_list_owner}};
    }
    // 300 effects on one bus: the last ones do not fit the 8-bit slot index.
    std::vector<AudioSourceId> long_chain;
    // The ids run from 10000 to 10299, so long_chain[n] is the effect at slot n.
    for (std::uint64_t i = 0; i < 300; ++i) long_chain.push_back(AudioSourceId{10000 + i});
    (*map.effect_chains())[Bus] = long_chain;
    for (const AudioSourceId id : long_chain) (*map.entries())[id] = {PluginInstanceKind::InsertEffect{plugin("L"), Bus}};

    const std::pair<AudioSourceId, std::string_view> cases[] = {
        {stray_effect, "effect entry is missing from owner chain"},
        {orphan_effect, "effect entry is missing from owner chain"},
        {stray_processor, "MIDI processor entry is missing from owner chain"},
        {long_chain[256], "effect slot index exceeds u8"},
    };
    for (const auto& [source, text] : cases) {
        const auto plan = map.removal_plan(source);
        // Stops the test here, since reading error() of a result that holds a plan is not allowed.
        ASSERT_FALSE(plan.has_value()) << text;
        EXPECT_EQ(plan.error(), text);
    }
    // 255 is the largest value of an 8-bit index and still gets a plan, so the refusal begins
    // exactly at 256.
    EXPECT_EQ(map.removal_plan(long_chain[255]), (Plan{Plan::EffectSlot{Bus, 255}}));
}

TEST(PluginInstanceMap, RemovingAnInstrumentOwnerDropsItsWholeChain) {
    PluginInstanceMap map;
    add_instrument_with_chains(map);
    constexpr AudioSourceId other{6001};
    (*map.entries())[other] = {PluginInstanceKind::Instrument{"track-2", plugin("J")}};

    // The ids come back as owner, MIDI processors, then effects, each group in chain order, the
    // same order as in the removal plan.
    EXPECT_EQ(map.remove_instrument_owner(I), (std::vector<AudioSourceId>{I, X1, X2, Y1}));
    for (const AudioSourceId id : {I, X1, X2, Y1}) EXPECT_FALSE(map.entries()->contains(id));
    EXPECT_FALSE(map.midi_processor_chains()->contains(I));
    EXPECT_FALSE(map.effect_chains()->contains(I));
    EXPECT_TRUE(map.entries()->contains(other));
    // An owner the map does not know drops only itself.
    EXPECT_EQ(map.remove_instrument_owner(AudioSourceId{42}), std::vector<AudioSourceId>{AudioSourceId{42}});
}

TEST(PluginInstanceMap, InstrumentLookupsByTrackAndChains) {
    PluginInstanceMap map;
    add_instrument_with_chains(map);
    constexpr AudioSourceId bare{6001};
    (*map.entries())[bare] = {PluginInstanceKind::Instrument{"track-2", plugin("J")}};

    EXPECT_EQ(map.instrument_for_track("track-1"), I);
    EXPECT_EQ(map.instrument_for_track("track-2"), bare);
    // A track id has to match as a whole and in the same case; a common prefix is not enough.
    EXPECT_EQ(map.instrument_for_track("track-"), std::nullopt);
    EXPECT_EQ(map.instrument_for_track("TRACK-1"), std::nullopt);

    auto chains = map.instrument_chains();
    // The test does not rely on an order between instruments, so it sorts them by id first. Inside
    // one instrument the order counts: MIDI processors before effects.
    std::sort(chains.begin(), chains.end(), [](const auto& a, const auto& b) { return a.instrument < b.instrument; });
    EXPECT_EQ(chains, (std::vector<InstrumentChain>{{I, {X1, X2, Y1}}, {bare, {}}}));
}

TEST(BusOwner, NamesOnlyTheSixteenBusesOfEachKind) {
    constexpr std::uint64_t max = ~std::uint64_t{0};
    // Ids count down from the largest 64-bit value: return n is max - 1 - n and folder n is max -
    // 17 - n, so return 15 at max - 16 is directly followed by folder 0. A leading plus or zero is
    // accepted, which makes "+3" and "03" both max - 4. The number 256 would become 0 if it were
    // cut to 8 bits, so it must be refused before any such narrowing.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"__master__", max},
        {"__return_0__", max - 1},
        {"__return_+3__", max - 4},
        {"__return_03__", max - 4},
        {"__return_15__", max - 16},
        {"__folder_0__", max - 17},
        {"__folder_15__", max - 32},
        {"__return_16__", std::nullopt},
        {"__folder_16__", std::nullopt},
        {"__return_255__", std::nullopt},
        {"__return_256__", std::nullopt},
        {"__return_-1__", std::nullopt},
        {"__return_+__", std::nullopt},
        {"__return_++1__", std::nullopt},
        {"__return___", std::nullopt},
        {"__return_ 1__", std::nullopt},
        {"__return_1x__", std::nullopt},
        {"__return_1_", std::nullopt},
        {"__master_", std::nullopt},
        {"__MASTER__", std::nullopt},
        {"track-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, id] : cases) {
        const auto owner = resolve_bus_owner(text);
        // Compared apart from the value, so that a name wrongly accepted or wrongly refused fails
        // here and the value is read just when both sides have one.
        EXPECT_EQ(owner.has_value(), id.has_value()) << text;
        if (owner && id) {
            EXPECT_EQ(owner->value, *id) << text;
        }
    }
}

TEST(DisplayLabel, LastPathComponentOrTheFallback) {
    // Trailing slashes and a trailing "." are skipped, but ".." is not resolved to a parent and
    // gives the fallback. The bytes C3 A9 are valid UTF-8 and are kept, while a lone FF is not
    // valid and gives the fallback for the whole label.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/x/Foo.vst3", "Foo.vst3"},
        {"/x/Foo.vst3/", "Foo.vst3"},
        {"/x/Foo.vst3//", "Foo.vst3"},
        {"/x/Foo.vst3/.", "Foo.vst3"},
        {"Foo.vst3", "Foo.vst3"},
        {"/x/Caf\xC3\xA9.vst3", "Caf\xC3\xA9.vst3"},
        {"/", "fallback"},
        {"", "fallback"},
        {".", "fallback"},
        {"/x/..", "fallback"},
        {"/x/Bad\xFF.vst3", "fallback"},
    };
    for (const auto& [path, label] : cases) EXPECT_EQ(display_label_for(path, "fallback"), label) << path;
}

} // namespace
