/*
 * Checks how a port id becomes a physical output. A table is built from bindings and looked up by
 * exact id, and it yields an endpoint only when the endpoint's kind, the port's layout and the
 * fold flag agree. Unknown ports and mismatches give an empty result.
 */
#include "daw/audio_api/output_port.hpp"

#include <gtest/gtest.h>

namespace {

using namespace daw::audio_api;
using LayoutKind = AudioPortLayout::Kind;

OutputPortBinding binding(const char* id, LayoutKind layout, PhysicalOutputEndpoint endpoint, bool fold) {
    return {OutputPortId{id}, id, AudioPortLayout{layout, 0}, endpoint, fold};
}

TEST(OutputPortTable, ResolvesAnEndpointOnlyWhenItFitsTheLayout) {
    const auto pair = PhysicalOutputEndpoint::stereo_pair(2, 3);
    const auto single = PhysicalOutputEndpoint::channel(4);
    // Three of these combinations resolve: stereo on a pair and mono on a channel, both without
    // fold, and stereo on one channel with it. A fold flag that is not needed fails the binding
    // just as a missing one does.
    const struct {
        LayoutKind layout;
        PhysicalOutputEndpoint endpoint;
        bool fold;
        bool resolves;
    } cases[] = {
        {LayoutKind::Stereo, pair, false, true},
        {LayoutKind::Stereo, pair, true, false},
        {LayoutKind::Stereo, single, true, true},
        {LayoutKind::Stereo, single, false, false},
        {LayoutKind::Mono, single, false, true},
        {LayoutKind::Mono, single, true, false},
        {LayoutKind::Mono, pair, false, false},
        {LayoutKind::Discrete, pair, false, false},
        {LayoutKind::Discrete, single, true, false},
    };
    for (const auto& c : cases) {
        const auto table = OutputPortTable::from_bindings({binding("out", c.layout, c.endpoint, c.fold)});
        const auto endpoint = table.resolve_endpoint(OutputPortId{"out"});
        ASSERT_EQ(endpoint.has_value(), c.resolves)
            << "layout " << int(c.layout) << " endpoint kind " << c.endpoint.kind << " fold " << c.fold;
        if (endpoint) {
            EXPECT_EQ(*endpoint, c.endpoint);
        }
    }
}

TEST(OutputPortTable, LaterBindingOfOneIdWinsAndUnknownPortsAreUnrouted) {
    const auto table = OutputPortTable::from_bindings({
        binding("main", LayoutKind::Stereo, PhysicalOutputEndpoint::stereo_pair(0, 1), false),
        binding("main", LayoutKind::Stereo, PhysicalOutputEndpoint::stereo_pair(6, 7), false),
    });
    EXPECT_EQ(table.resolve_endpoint(OutputPortId::main()), PhysicalOutputEndpoint::stereo_pair(6, 7));
    // Ids compare exactly, so a capital letter or a trailing space names another port.
    EXPECT_EQ(table.resolve(OutputPortId{"Main"}), nullptr);
    EXPECT_EQ(table.resolve_endpoint(OutputPortId{"main "}), std::nullopt);
}

TEST(OutputPortTable, ABindingStoredUnderAnotherKeyNeverResolves) {
    std::map<OutputPortId, OutputPortBinding> map;
    // Passing a map directly allows a key that differs from its binding's own id. `resolve` goes
    // by the key, while `resolve_endpoint` yields nothing for either name.
    map.emplace(OutputPortId{"a"}, binding("b", LayoutKind::Stereo, PhysicalOutputEndpoint::stereo_pair(0, 1), false));
    const OutputPortTable table(std::move(map));
    EXPECT_NE(table.resolve(OutputPortId{"a"}), nullptr);
    EXPECT_EQ(table.resolve_endpoint(OutputPortId{"a"}), std::nullopt);
    EXPECT_EQ(table.resolve_endpoint(OutputPortId{"b"}), std::nullopt);
}

TEST(PhysicalOutputEndpoint, OrdersByKindThenChannels) {
    EXPECT_LT(PhysicalOutputEndpoint::channel(9), PhysicalOutputEndpoint::stereo_pair(0, 1));
    // The first channel outweighs the second: 0 before 1 decides, although 5 is above 0.
    EXPECT_LT(PhysicalOutputEndpoint::stereo_pair(0, 5), PhysicalOutputEndpoint::stereo_pair(1, 0));
    EXPECT_LT(PhysicalOutputEndpoint::stereo_pair(1, 0), PhysicalOutputEndpoint::stereo_pair(1, 2));
}

} // namespace
