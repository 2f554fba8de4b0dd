/*
 * Drives SystemMidiSink over a fake port layer and a clock the tests move by hand. A test sets the
 * layer's outputs, sends through the sink, then reads back the clients, listings, connections and
 * messages the layer recorded, or the text printed to stderr. A send to a named port opens it on
 * demand, while a broadcast or panic lists the ports first and opens the new ones. Connections are
 * kept and reused, so the order of sends and port list changes within a test matters.
 */
#include "daw/midi_system/system_midi_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daw/midi_system/testing/fake_midi_port_layer.hpp"

namespace {

using namespace std::chrono_literals;
using daw::midi_system::SystemMidiSink;
using daw::midi_system::testing::FakeConnection;
using daw::midi_system::testing::FakeMidiPortLayer;
using daw::midi_system::testing::FakeSentMessage;
using Bytes = std::vector<std::uint8_t>;

// The client name the sink lists ports under, distinct from the "daw-midi-system" client that
// holds a connection, so listings can be counted on their own.
constexpr std::string_view kList = "daw-midi-system-list";
constexpr std::array<std::uint8_t, 1> kClock{0xF8};

class SystemMidiSinkTest : public ::testing::Test {
protected:
    SystemMidiSinkTest() : sink(layer, [this] { return now; }) {}

    // What the sink printed while `action` ran.
    template <typename Action>
    std::string printed(Action&& action) {
        ::testing::internal::CaptureStderr();
        action();
        return ::testing::internal::GetCapturedStderr();
    }

    // Must stay declared before `sink`: members are initialised in declaration order, and the
    // constructor passes `layer` on and gives the sink a clock that reads `now`.
    std::shared_ptr<FakeMidiPortLayer> layer = std::make_shared<FakeMidiPortLayer>();
    SystemMidiSink::TimePoint now{};
    SystemMidiSink sink;
};

TEST_F(SystemMidiSinkTest, APortIsOpenedOnFirstUseAndKept) {
    layer->set_outputs({"synth:in", "drums:in"});
    sink.send_to("drums:in", {0x90, 60, 100});
    sink.send_to_2("drums:in", {0xC0, 5});
    sink.send_to_raw("drums:in", kClock);
    // The number is the port's position in the layer's full list, counted from 0.
    EXPECT_EQ(layer->connections(), (std::vector<FakeConnection>{{"drums:in", 1}}));
    EXPECT_EQ(layer->sent(), (std::vector<FakeSentMessage>{
                                 {"drums:in", {0x90, 60, 100}}, {"drums:in", {0xC0, 5}}, {"drums:in", {0xF8}}}));
    // One client for the connection; addressed sends to an open port list nothing.
    EXPECT_EQ(layer->clients(), (std::vector<std::string>{"daw-midi-system-list", "daw-midi-system"}));
    EXPECT_EQ(layer->listings_by(kList), 1u);
    EXPECT_EQ(sink.open_ports(), (std::vector<std::string>{"drums:in"}));
}

TEST_F(SystemMidiSinkTest, AnUnknownPortIsReportedAndTriedAgainOnlyAfterASecondOrAChangedPortList) {
    layer->set_outputs({"synth:in"});
    EXPECT_EQ(printed([&] { sink.send_to_raw("X", kClock); }),
              "[midi] open output failed for 'X': output port not found: X\n");
    // Still inside the second that follows a failure, with the same port list, so all 48 sends
    // stay silent.
    now += 500ms;
    EXPECT_EQ(printed([&] {
                  for (int i = 0; i < 48; ++i) sink.send_to_raw("X", kClock);
              }),
              "") << "a clock to a missing port must not retry on every pulse";
    layer->set_outputs({"synth:in", "other:in"});
    EXPECT_EQ(printed([&] { sink.send_to_raw("X", kClock); }),
              "[midi] open output failed for 'X': output port not found: X\n")
        << "the port list changed";
    // The failed retry at 500 ms started a new wait. At 1499 ms the port is still left alone,
    // although the first failure is over a second old; the next millisecond completes the second
    // and the error is printed again.
    now += 999ms;
    EXPECT_EQ(printed([&] { sink.ensure_port("X"); }), "");
    now += 1ms;
    EXPECT_EQ(printed([&] { sink.ensure_port("X"); }), "[midi] open output failed for 'X': output port not found: X\n");
    EXPECT_TRUE(layer->sent().empty());
    EXPECT_EQ(layer->clients(), (std::vector<std::string>{"daw-midi-system-list"}))
        << "a name the listing lacks costs no client";

    // The clock has not moved since the last failure, so only the changed list can cause this
    // attempt.
    layer->set_outputs({"synth:in", "X"});
    EXPECT_EQ(printed([&] { sink.send_to_raw("X", kClock); }), "") << "found as soon as it appears";
    EXPECT_EQ(layer->sent(), (std::vector<FakeSentMessage>{{"X", {0xF8}}}));
}

TEST_F(SystemMidiSinkTest, RawSendsOfNoBytesOpenNothing) {
    layer->set_outputs({"synth:in"});
    sink.send_to_raw("synth:in", {});
    sink.broadcast_raw({});
    // Not even the listing client may be created for an empty message.
    EXPECT_TRUE(layer->clients().empty());
    EXPECT_TRUE(layer->sent().empty());
}

TEST_F(SystemMidiSinkTest, PanicListsOnceAndSendsChannelByChannelToEveryPort) {
    layer->set_outputs({"a:in", "b:in"});
    sink.panic_all();
    std::vector<FakeSentMessage> expected;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        // All notes off (123), then all sound off (120), each to both ports before the next
        // controller. Channel index 2 gives status 0xB2; in total 16 channels x 2 controllers x 2
        // ports make 64 messages.
        for (std::uint8_t controller : {123, 120}) {
            expected.push_back({"a:in", {status, controller, 0}});
            expected.push_back({"b:in", {status, controller, 0}});
        }
    }
    EXPECT_EQ(layer->sent(), expected);
    EXPECT_EQ(layer->listings_by(kList), 1u);
    sink.panic_all();
    // A panic lists again even when its ports are already open.
    EXPECT_EQ(layer->listings_by(kList), 2u);
    EXPECT_EQ(layer->connections().size(), 2u) << "the second panic opens nothing new";
}

TEST_F(SystemMidiSinkTest, BroadcastsReachOpenPortsAndPickUpNewOnes) {
    layer->set_outputs({"a:in"});
    sink.ensure_port("a:in");
    layer->set_outputs({"b:in"}); // a:in went away, b:in arrived
    // a:in still receives this because an open connection stays in use after its port leaves the
    // list; b:in is opened by the broadcast itself.
    sink.broadcast({0xB0, 7, 100});
    layer->set_outputs({"b:in", "c:in"});
    sink.broadcast_2({0xC0, 1});
    EXPECT_EQ(layer->sent(), (std::vector<FakeSentMessage>{{"a:in", {0xB0, 7, 100}},
                                                          {"b:in", {0xB0, 7, 100}},
                                                          {"a:in", {0xC0, 1}},
                                                          {"b:in", {0xC0, 1}},
                                                          {"c:in", {0xC0, 1}}}));
}

TEST_F(SystemMidiSinkTest, AnUnreadableNameIsNeverOpenedAndOfTwoEqualNamesTheFirstIsUsed) {
    layer->set_outputs({"", "twin:in", "twin:in"});
    sink.broadcast_raw(kClock);
    // Position 1 is the first "twin:in"; the equal name at position 2 gets no connection of its
    // own.
    EXPECT_EQ(layer->connections(), (std::vector<FakeConnection>{{"twin:in", 1}}));
    // The layer does list an empty name, yet asking for it by name counts as not found.
    EXPECT_EQ(printed([&] { sink.send_to_raw("", kClock); }),
              "[midi] open output failed for '': output port not found: \n");
    EXPECT_EQ(layer->connections().size(), 1u);
    EXPECT_EQ(layer->sent(), (std::vector<FakeSentMessage>{{"twin:in", {0xF8}}}));
}

TEST_F(SystemMidiSinkTest, TheApplicationsOwnPortsAreNeverOpened) {
    layer->set_outputs({"daw-midi-system:daw-midi-system", "daw-midi-system-01:daw-midi-system",
                        "daw-midi-system-list:x", "synth:in", "daw-midi-system-other:in"});
    sink.panic_all();
    // Positions still count the three skipped ports, hence 3 and 4. The last name shows that
    // beginning with "daw-midi-system-" alone does not make a port the application's own.
    EXPECT_EQ(layer->connections(), (std::vector<FakeConnection>{{"synth:in", 3}, {"daw-midi-system-other:in", 4}}));
    EXPECT_EQ(printed([&] { sink.ensure_port("daw-midi-system:daw-midi-system"); }),
              "[midi] open output failed for 'daw-midi-system:daw-midi-system': output port not found: "
              "daw-midi-system:daw-midi-system\n");
}

TEST_F(SystemMidiSinkTest, ClientAndConnectionFailuresArePrintedAndTheRestStillWorks) {
    layer->set_outputs({"a:in", "b:in"});
    layer->refuse_connections_to("a:in");
    EXPECT_EQ(printed([&] { sink.broadcast({0xB0, 1, 2}); }),
              "[midi] open output failed for 'a:in': connection refused: a:in\n");
    EXPECT_EQ(layer->sent(), (std::vector<FakeSentMessage>{{"b:in", {0xB0, 1, 2}}}));

    // A fresh sink has no listing client yet, so the client failure set next also hits its
    // listing.
    SystemMidiSink down(layer, [this] { return now; });
    layer->fail_clients("server not running");
    EXPECT_EQ(printed([&] { down.send_to("a:in", {0x90, 1, 1}); }),
              "[midi] open output failed for 'a:in': server not running\n");
    // The named send above reports a failed open, whereas a broadcast has no port to name and
    // reports the failed listing.
    EXPECT_EQ(printed([&] { down.broadcast({0x90, 1, 1}); }), "[midi] list output ports failed: server not running\n");
}

TEST_F(SystemMidiSinkTest, OneListingClientServesEveryBroadcast) {
    layer->set_outputs({"a:in"});
    for (int i = 0; i < 5; ++i) sink.broadcast_raw(kClock);
    const auto clients = layer->clients();
    EXPECT_EQ(std::count(clients.begin(), clients.end(), kList), 1);
    // Each broadcast lists anew to find new ports, but through the same client.
    EXPECT_EQ(layer->listings_by(kList), 5u);
}

TEST_F(SystemMidiSinkTest, WithoutAListingClientPortsStillOpenByNameAndBroadcastsReachThem) {
    layer->set_outputs({"a:in", "b:in"});
    layer->fail_listing_clients("no listing");
    // With no list to check the name against, the sink tries the connection directly and prints
    // nothing.
    EXPECT_EQ(printed([&] { sink.ensure_port("a:in"); }), "");
    EXPECT_EQ(printed([&] { sink.broadcast_raw(kClock); }), "[midi] list output ports failed: no listing\n");
    // b:in gets nothing, since without a listing the broadcast reaches only the port already open.
    EXPECT_EQ(layer->sent(), (std::vector<FakeSentMessage>{{"a:in", {0xF8}}}));
}

} // namespace
