/*
 * Checks, on plain bus descriptions and without a plug-in, how the host picks the one input and
 * one output bus it serves. The chosen index then goes into `plan_buses`, which gives a plan for
 * each bus, and `handed_bus_count` turns the plans into the number of buses passed to the plug-in.
 */
#include "daw/plugin_vst3/vst3_bus_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using daw::plugin_api::AudioInputRole;
using daw::plugin_vst3::choose_input_bus;
using daw::plugin_vst3::choose_output_bus;
using daw::plugin_vst3::handed_bus_count;
using daw::plugin_vst3::plan_buses;
using daw::plugin_vst3::Vst3BusDescription;
using daw::plugin_vst3::Vst3BusPlan;
using daw::plugin_vst3::Vst3BusRole;
namespace abi = daw::plugin_vst3::abi;

constexpr Vst3BusDescription main_bus(int channels) { return {abi::kMain, channels}; }
constexpr Vst3BusDescription aux_bus(int channels) { return {abi::kAux, channels}; }

struct InputCase {
    const char* what;
    std::vector<Vst3BusDescription> buses;
    AudioInputRole role;
    // Index into `buses`, or nothing when no bus has channels.
    std::optional<std::size_t> chosen;
};

TEST(BusChoice, InputBusByWhatTheHostInputIs) {
    constexpr auto side_chain = AudioInputRole::SideChain;
    constexpr auto main_input = AudioInputRole::Main;
    // The role only sets which type is looked for first; a bus without channels is passed over in
    // either case. The types 2 and 3 are neither main nor aux, so there the first bus with
    // channels wins, at index 1.
    const InputCase cases[] = {
        {"side chain: the aux bus before the main input", {main_bus(2), aux_bus(1)}, side_chain, 1},
        {"side chain without aux: the main input", {main_bus(2)}, side_chain, 0},
        {"side chain: an aux bus without channels does not count", {aux_bus(0), main_bus(2)}, side_chain, 1},
        {"side chain: neither aux nor main: the first bus with channels", {{2, 0}, {3, 2}}, side_chain, 1},
        {"main: the main input before aux, the bus order aside", {aux_bus(2), main_bus(2)}, main_input, 1},
        {"main: an instrument's main input, not its side chain", {main_bus(2), aux_bus(1)}, main_input, 0},
        {"main: the only input is aux", {aux_bus(2)}, main_input, 0},
        {"main: a main bus without channels does not count", {main_bus(0), aux_bus(1)}, main_input, 1},
        {"no buses", {}, main_input, std::nullopt},
        {"only buses without channels", {main_bus(0), aux_bus(0)}, side_chain, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_input_bus(c.buses, c.role), c.chosen);
    }
}

TEST(BusChoice, OutputBusIsTheFirstMainElseTheFirstWithChannels) {
    EXPECT_EQ(choose_output_bus(std::vector{aux_bus(2), main_bus(6)}), 1u);
    // The main bus has no channels, so the aux bus at index 1 is taken.
    EXPECT_EQ(choose_output_bus(std::vector{main_bus(0), aux_bus(2)}), 1u);
    EXPECT_EQ(choose_output_bus(std::vector{aux_bus(1), aux_bus(2)}), 0u);
    EXPECT_EQ(choose_output_bus(std::vector<Vst3BusDescription>{}), std::nullopt);
    EXPECT_EQ(choose_output_bus(std::vector{main_bus(0)}), std::nullopt);
}

TEST(BusChoice, PlansAskMonoForOneChannelStereoOtherwiseAndLeaveTheRestEmpty) {
    const std::vector buses{main_bus(2), aux_bus(1), main_bus(6)};
    using ::testing::ElementsAre;
    // Only the chosen bus gets a plan. Bus 1 has one channel and is asked for mono.
    EXPECT_THAT(plan_buses(buses, 1, Vst3BusRole::HostInput),
                ElementsAre(Vst3BusPlan{}, Vst3BusPlan{abi::kMono, 1, Vst3BusRole::HostInput, true}, Vst3BusPlan{}));
    // Bus 2 has six channels but is still asked for stereo, as the host serves at most two.
    EXPECT_THAT(plan_buses(buses, 2, Vst3BusRole::HostOutput),
                ElementsAre(Vst3BusPlan{}, Vst3BusPlan{}, Vst3BusPlan{abi::kStereo, 2, Vst3BusRole::HostOutput, true}));
    EXPECT_THAT(plan_buses(buses, std::nullopt, Vst3BusRole::HostInput),
                ElementsAre(Vst3BusPlan{}, Vst3BusPlan{}, Vst3BusPlan{}));

    // The count runs up to the last served bus: index 1 gives 2, index 0 gives 1, and no choice
    // gives 0. Unserved buses before it are included to keep the indexes right.
    EXPECT_EQ(handed_bus_count(plan_buses(buses, 1, Vst3BusRole::HostInput)), 2);
    EXPECT_EQ(handed_bus_count(plan_buses(buses, 0, Vst3BusRole::HostInput)), 1);
    EXPECT_EQ(handed_bus_count(plan_buses(buses, std::nullopt, Vst3BusRole::HostInput)), 0);
}

} // namespace
