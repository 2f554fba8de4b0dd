/*
 * Checks the gate between a plug-in's transport requests and the sink behind it, using a real
 * command channel so that what passes through can be read back. Requests go through the gate to
 * the worker's sink, which queues them as commands, and the test drains the channel after each
 * phase. The phases share one gate and one channel, so every drain must empty the queue before the
 * next begins.
 */
#include "korvanel/ara_bridge_registry/atomic_gated_transport_sink.hpp"

#include "korvanel/engine_worker/engine.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using korvanel::ara_bridge_registry::AtomicGatedTransportSink;
namespace plugin_api = daw::plugin_api;
namespace engine_worker = korvanel::engine_worker;

// Empties the channel without waiting and keeps arrival order; commands of other kinds are taken
// out and discarded.
std::vector<plugin_api::PluginTransportRequest> drain_requests(engine_worker::CommandReceiver& receiver) {
    std::vector<plugin_api::PluginTransportRequest> requests;
    // The loop ends on either receive error, so an empty queue and a disconnected one look the
    // same here.
    while (auto command = receiver.try_receive()) {
        if (const auto* request = std::get_if<engine_worker::Command::PluginTransportRequest>(&command->value)) {
            requests.push_back(request->request);
        }
    }
    return requests;
}

// Around the engine worker's own sink: an open gate forwards, and the worker's
// refusal of a non-finite position still reaches the plug-in side.
TEST(AtomicGatedTransportSink, ForwardsToTheEngineOnlyWhileOpen) {
    auto channel = engine_worker::make_channel<engine_worker::Command>();
    AtomicGatedTransportSink gate(std::make_shared<engine_worker::PluginTransportActorSink>(channel.sender));
    const plugin_api::PluginTransportRequest locate = plugin_api::Locate{2.5};
    // NaN passes through a closed gate as success but is refused once open, which tells the two
    // paths apart.
    const plugin_api::PluginTransportRequest not_finite = plugin_api::Locate{std::numeric_limits<double>::quiet_NaN()};

    EXPECT_FALSE(gate.is_open());
    EXPECT_TRUE(gate.submit_transport_request(locate));
    EXPECT_TRUE(gate.submit_transport_request(not_finite)); // dropped unseen while closed
    EXPECT_TRUE(drain_requests(channel.receiver).empty());

    gate.open();
    EXPECT_TRUE(gate.submit_transport_request(locate));
    EXPECT_TRUE(gate.submit_transport_request(plugin_api::StartPlayback{}));
    EXPECT_EQ(gate.submit_transport_request(not_finite),
              std::unexpected(std::string(engine_worker::kNonFinitePluginTransport)));
    // Only two of the three submissions are queued: the refused NaN must leave no command behind.
    EXPECT_EQ(drain_requests(channel.receiver),
              (std::vector<plugin_api::PluginTransportRequest>{locate, plugin_api::StartPlayback{}}));

    // Only the call that changes the gate from open to closed returns true.
    EXPECT_TRUE(gate.close());
    EXPECT_FALSE(gate.close());
    EXPECT_TRUE(gate.submit_transport_request(locate));
    EXPECT_TRUE(drain_requests(channel.receiver).empty());
}

// A null inner sink must not be dereferenced, and the plug-in still gets success.
TEST(AtomicGatedTransportSink, WithoutAnInnerSinkDropsEverything) {
    AtomicGatedTransportSink gate(nullptr, true);
    EXPECT_TRUE(gate.submit_transport_request(plugin_api::StopPlayback{}));
}

} // namespace
