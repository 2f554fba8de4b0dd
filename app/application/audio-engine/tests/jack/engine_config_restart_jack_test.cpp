// The restart for a new configuration on a JACK server of the test's own
// (a card arriving and leaving would show in every other test's listing):
// a new buffer size restarts at the server's size, a port mapped onto the
// last pair of a card with 8 playback ports reaches it, and a card that left
// leaves the engine as it is. A JACK device offers only its full width, so
// its engines open every port at once; the wider reopen is shown on the fake
// back end.

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/audio_jack/testing/fake_jack_card.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/audio_jack/testing/private_jack_server.hpp"
#include "korvanel/audio_engine/testing/engine_config_restart_rig.hpp"

namespace korvanel::audio_engine {
namespace {

using namespace std::chrono_literals;
using daw::audio_api::AudioPortLayout;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_graph::DeviceDefaultOutput;
using daw::audio_graph::ExplicitOutput;
using daw::audio_jack::testing::FakeJackCard;
using daw::audio_jack::testing::unique_client_name;
using daw::mixer::LogicalOutputSource;
using Kind = EngineConfigTransitionKind;

using daw::testing::eventually;

// The master on "main", on the device default of `device` (none: the system default).
EngineConfigRequest request(std::uint32_t buffer, std::optional<AudioDeviceId> device = std::nullopt) {
    EngineConfigRequest r;
    r.requested_output_device = std::move(device);
    r.requested_config = {48'000, buffer, 2};
    r.logical_routing = {{LogicalOutputSource::master(), OutputPortId{"main"}}};
    r.output_ports = {{OutputPortId{"main"}, "Main", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0}}};
    r.mapping.outputs.emplace(OutputPortId{"main"}, DeviceDefaultOutput{});
    return r;
}

// How many connections the port `name` has, seen by a client of its own.
int connections_of(const std::string& server, const std::string& name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(unique_client_name("probe").c_str(),
                                             static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                             server.c_str());
    if (client == nullptr) return -1;
    jack_port_t* port = jack_port_by_name(client, name.c_str());
    const int connected = port == nullptr ? -1 : jack_port_connected(port);
    jack_client_close(client);
    return connected;
}

class EngineConfigRestartJackTest : public daw::audio_jack::testing::PrivateJackServer {
protected:
    void SetUp() override {
        PrivateJackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string name = server->name();
        devices = std::make_shared<SystemAudioEngineDeviceRuntime>(
            [name]() -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
                return std::make_shared<daw::audio_jack::JackAudioBackend>(
                    daw::audio_jack::JackBackendOptions{name, unique_client_name("korvanel-engine")});
            });
        rig = std::make_unique<testing::EngineConfigRestartRig>(devices);
    }
    void TearDown() override {
        rig.reset(); // the engine's client leaves before the server
        PrivateJackServer::TearDown();
    }

    Kind kind_of(const EngineConfigRequest& r) { return testing::kind_or_fail(rig->configure(r)); }
    DeviceConfig opened() const {
        return rig->with_engine(
            [](const AudioEngine* e) { return e == nullptr ? DeviceConfig{} : e->device_config(); });
    }
    const AudioEngine* engine() const {
        return rig->with_engine([](const AudioEngine* e) { return e; });
    }

    std::shared_ptr<SystemAudioEngineDeviceRuntime> devices;
    std::unique_ptr<testing::EngineConfigRestartRig> rig;
};

TEST_F(EngineConfigRestartJackTest, ANewBufferSizeRestartsAtTheServersSizeOnce) {
    ASSERT_EQ(kind_of(request(256)), Kind::Restart);
    ASSERT_EQ(rig->state->engine_epoch(), 1u);

    ASSERT_EQ(kind_of(request(512)), Kind::Restart);
    EXPECT_EQ(rig->state->engine_epoch(), 2u);
    EXPECT_EQ(opened().buffer_frames, 256u) << "the server's buffer, not the one asked for";
    rig->with_engine([](const AudioEngine* e) {
        EXPECT_EQ(e->requested_config(), (DeviceConfig{48'000, 512, 2}));
        EXPECT_TRUE(e->stream_alive());
    });

    EXPECT_EQ(kind_of(request(512)), Kind::Keep) << "the requests compare equal";
    EXPECT_EQ(rig->state->engine_epoch(), 2u);
}

TEST_F(EngineConfigRestartJackTest, AWideCardCarriesItsLastPairAndOnceGoneLeavesTheEngineAsItIs) {
    auto card = FakeJackCard::open(unique_client_name("card"), 8, 0, server->name());
    ASSERT_TRUE(card) << card.error();
    const std::string card_name = (*card)->name();
    const AudioDeviceId card_id = daw::audio_device::make_device_id(daw::audio_device::AudioDeviceDirection::Output,
                                                                    card_name);

    ASSERT_EQ(kind_of(request(256, card_id)), Kind::Restart);
    EXPECT_EQ(opened().channels, 8);
    EXPECT_EQ(engine()->resolved_device_id(), card_id);
    EXPECT_EQ(rig->state->engine_epoch(), 1u);

    // A stereo port on its last pair: the engine is wide enough already.
    EngineConfigRequest wide = request(256, card_id);
    const auto pair = PhysicalOutputEndpoint::stereo_pair(6, 7);
    wide.logical_routing.push_back({LogicalOutputSource::track("t1"), OutputPortId{"wide"}});
    wide.output_ports.push_back({OutputPortId{"wide"}, "Wide", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0}});
    wide.mapping.outputs.emplace(OutputPortId{"wide"}, ExplicitOutput{card_id, pair});
    wide.allowlist.outputs[card_id].insert(pair);
    const auto routed = rig->configure(wide);
    ASSERT_TRUE(routed) << routed.error();
    EXPECT_EQ(routed->kind, Kind::ApplyRouting);
    EXPECT_TRUE(routed->routing.diagnostics.empty());
    EXPECT_EQ(routed->routing.output_bindings.at(OutputPortId{"wide"}).endpoint, pair);
    EXPECT_EQ(connections_of(server->name(), card_name + ":playback_8"), 1)
        << "the engine's stream reaches the card's last channel";
    EXPECT_EQ(kind_of(wide), Kind::Keep);
    EXPECT_EQ(rig->state->engine_epoch(), 1u);

    const AudioEngine* before = engine();
    (*card)->close();
    ASSERT_TRUE(eventually([&] { return !before->stream_alive(); }));
    const auto gone = rig->configure(wide);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(gone->kind, Kind::TargetUnavailable);
    EXPECT_EQ(engine(), before);
    EXPECT_EQ(rig->state->engine_epoch(), 1u);
    const std::vector<DeviceRoutingDiagnostic> unavailable{
        {DeviceRoutingPortKind::Output, "main", DeviceRoutingReason::DeviceUnavailable},
        {DeviceRoutingPortKind::Output, "wide", DeviceRoutingReason::DeviceUnavailable}};
    EXPECT_EQ(gone->routing.diagnostics, unavailable);
}

} // namespace
} // namespace korvanel::audio_engine
