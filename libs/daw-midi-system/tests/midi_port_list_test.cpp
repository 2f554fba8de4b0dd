/*
 * Runs list_midi_ports against a fake port layer. Names must come back in the layer's order with
 * inputs and outputs kept apart, a client failure must come back as the error text, and the list
 * has a fixed compact JSON form.
 */
#include "daw/midi_system/midi_port_list.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "daw/midi_system/testing/fake_midi_port_layer.hpp"

namespace {

using daw::midi_system::list_midi_ports;
using daw::midi_system::MidiPortList;
using daw::midi_system::testing::FakeMidiPortLayer;

TEST(ListMidiPorts, BothDirectionsInSystemOrderWithoutTheApplicationsOwnPorts) {
    auto layer = std::make_shared<FakeMidiPortLayer>();
    layer->set_inputs({"keys:out", "", "daw-midi-system-03:daw-midi-system", "pads:out"});
    layer->set_outputs({"daw-midi-system:daw-midi-system", "synth:in", "synth:in"});
    const auto listed = list_midi_ports(*layer);
    ASSERT_TRUE(listed) << listed.error();
    // The unreadable empty name and both equal "synth:in" entries stay; only names under the
    // application's own client drop out, also with a number suffix such as "-03".
    EXPECT_EQ(*listed, (MidiPortList{{"keys:out", "", "pads:out"}, {"synth:in", "synth:in"}}));
    // One listing client per direction.
    EXPECT_EQ(layer->clients(), (std::vector<std::string>{"daw-midi-system-list", "daw-midi-system-list"}));
    EXPECT_TRUE(layer->connections().empty());
}

TEST(ListMidiPorts, AnswersTheClientError) {
    auto layer = std::make_shared<FakeMidiPortLayer>();
    layer->fail_clients("MidiInJack::initialize: JACK server not running?");
    EXPECT_EQ(list_midi_ports(*layer), std::unexpected(std::string("MidiInJack::initialize: JACK server not running?")));
}

TEST(ListMidiPorts, JsonForm) {
    EXPECT_EQ(daw::core::json::to_compact_json(MidiPortList{{"a", ""}, {}}), R"({"inputs":["a",""],"outputs":[]})");
}

} // namespace
