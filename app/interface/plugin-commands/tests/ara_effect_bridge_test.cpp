// Creating the insert an ARA binding names: the real runtime registry and
// bridge plan, a fake ARA bridge host, an engine worker that records what it
// is sent, and the statuses published on the way.

#include "instance_command_rig.hpp"

#include "korvanel/ara_bridge_plan/ara_bridge_plan.hpp"
#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"

#include "daw/core/json_write.hpp"
#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using ara_bridge::AraBridgeReasonCode;
using ara_bridge::AraBridgeRuntimeStatus;
using ara_bridge_plan::testing::kAraClass;

// Creates the effect "fx" through the instance command and checks which host makes it, what the
// engine worker receives and which status is published. The rig compiles the bridged project into
// the registry, so a request that matches the plan goes to the ARA bridge host, while a mismatch
// or a missing transport sink leads to a plain instance. On the bridged path the transport gate
// stays closed until the musical context is registered. The failure tests then break one step at a
// time and check that a failure before the engine took the effect fails the command, whereas a
// later one keeps the effect and gives up only the bridge.
const std::string kAraPluginId = kAraClass.path + "|" + kAraClass.class_id;

std::string status_payload(const AraBridgeRuntimeStatus& status) { return json::to_compact_json(status); }

// Builds the expected event payload as compact JSON for binding "b", so that it can be compared
// directly with the recorded strings.
std::string degraded(AraBridgeReasonCode reason, std::string message) {
    return status_payload(AraBridgeRuntimeStatus::degraded("b", reason, std::move(message)));
}

// A rig whose registry holds the bridged project's plan: the effect "fx" on
// the audio track "bridge", binding "b".
struct AraRig : InstanceCommandRig {
    AraRig() {
        (void)ara_registry.configure(ara_bridge_plan::compile_ara_bridge_project(ara_bridge_plan::testing::bridged_project()));
        // The registry must be configured first: the plan comes from what was just compiled, and
        // the optional is dereferenced without a check.
        plan = *ara_registry.desired_for_instance("fx", source_of("fx"));
        // Both tracks are marked because one mismatch case creates the effect on "other" and still
        // expects it to succeed.
        engine_state.mark_track_effect_owner("bridge");
        engine_state.mark_track_effect_owner("other");
        // The plain host can also make this plug-in, so the tests tell the two paths apart by its
        // instantiation count and by the requests the bridge host received.
        fakes->offer_path(kAraClass.path, {.name = "AraFx"});
    }

    // The defaults match the plan in track, class and slot; changing any one of them makes a
    // mismatch. The instance id is always "fx", the one the binding names.
    std::expected<std::string, std::string> create_fx(std::string track = "bridge", std::string plugin_id = kAraPluginId,
                                                      std::string slot = "insert",
                                                      std::optional<std::string> state = std::nullopt) {
        return create({.track_id = std::move(track),
                       .plugin_id = std::move(plugin_id),
                       .slot = std::move(slot),
                       .state_base64 = std::move(state),
                       .instance_id = "fx"});
    }
    // The payloads of the "ara:bridge-status" events so far.
    [[nodiscard]] std::vector<std::string> statuses() const {
        std::vector<std::string> payloads;
        for (const RecordedEvent& event : events()) {
            if (event.name == kAraBridgeStatusEvent) payloads.push_back(event.payload);
        }
        return payloads;
    }
    bool forwards_transport(const ara_bridge::AraBridgeHostRequest& request) {
        // The worker's counter is compared before and after the submission, so the helper can be
        // called repeatedly. The submission has to succeed even when the gate is closed: a closed
        // gate accepts the request but does not pass it on.
        const int before = worker.sink->requests.load();
        EXPECT_TRUE(request.transport_sink->submit_transport_request(daw::plugin_api::StartPlayback{}));
        return worker.sink->requests.load() > before;
    }
    // Whether the registry holds a live bridge for the binding.
    bool bridge_is_live() {
        // Liveness is read from the outcome of a short capture. A captured archive proves a live
        // bridge, and so does a failed live capture, because there was something to ask. A last
        // good archive, or none, without that flag means no bridge is held.
        const auto outcome = ara_registry.capture_raw_archive("b", std::chrono::milliseconds(10));
        if (std::holds_alternative<ara_bridge::ara_capture::Captured>(outcome)) return true;
        if (const auto* last = std::get_if<ara_bridge::ara_capture::LastGood>(&outcome)) return last->live_capture_failed;
        return std::get<ara_bridge::ara_capture::Unavailable>(outcome).live_capture_failed;
    }
    [[nodiscard]] bool fx_registered() const { return instance_map.entries()->contains(source_of("fx")); }

    ara_bridge::AraBridgeDesiredPlan plan;
    std::shared_ptr<daw::plugin_api::testing::FakePluginProbe> probe; // of a scripted bridge instance
};

TEST(AraEffectBridge, TheBridgeHostMakesTheInsertAndItsGateOpensOnceItsMusicalContextIsRegistered) {
    AraRig rig;
    bool gate_closed_while_made = false;
    // The answer runs while the host is making the instance, so the latest request is the one in
    // progress and its transport sink can be tried before creation finishes.
    rig.ara_host.answer_with([&]() -> std::expected<ara_bridge::AraBridgeInstantiation, std::string> {
        gate_closed_while_made = !rig.forwards_transport(rig.ara_host.requests().back());
        return FakeAraBridgeHost::bridged(std::make_shared<ara_bridge::testing::FakeAraBridgeControl>());
    });
    auto created = rig.create_fx();
    ASSERT_TRUE(created) << created.error();

    const auto requests = rig.ara_host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].binding_id, "b");
    EXPECT_EQ(requests[0].plugin_identifier, kAraClass);
    EXPECT_EQ(requests[0].document_name, rig.plan.document_name);
    EXPECT_EQ(requests[0].archive, rig.plan.archive);
    EXPECT_EQ(requests[0].timeline, rig.worker.timeline);
    EXPECT_EQ(requests[0].sample_rate, 48'000u);
    EXPECT_TRUE(gate_closed_while_made);
    // This is the same sink that held its request back during creation; the gate was opened in
    // place, with no new sink handed to the host.
    EXPECT_TRUE(rig.forwards_transport(requests[0])) << "open once registered";
    // The plain host was not used at all: the bridge host's instance is the insert.
    EXPECT_EQ(rig.fakes->instantiations(), 0u);

    EXPECT_EQ(rig.worker.registered(), std::vector{source_of("fx").value});
    EXPECT_EQ(rig.statuses(), std::vector{status_payload(AraBridgeRuntimeStatus::active("b"))});
    EXPECT_EQ(rig.ara_registry.statuses(), std::vector{AraBridgeRuntimeStatus::active("b")});
    EXPECT_TRUE(rig.bridge_is_live());
    EXPECT_EQ(rig.effect_chain(daw::engine::track_input_source_id("bridge")), std::vector{source_of("fx")});
}

TEST(AraEffectBridge, ABindingForAnotherTrackClassOrSlotPublishesTheMismatchAndMakesAPlainInstance) {
    // Each row departs from the plan in exactly one respect: the track, then the class id, then
    // the slot.
    const struct {
        std::string track, plugin_id, slot;
    } cases[] = {
        {"other", kAraPluginId, "insert"},
        {"bridge", kAraClass.path + "|FFEEDDCCBBAA99887766554433221100", "insert"},
        {"bridge", kAraPluginId, "instrument"},
    };
    for (const auto& c : cases) {
        // A new rig per row keeps the counts and statuses of one case out of the next.
        AraRig rig;
        auto created = rig.create_fx(c.track, c.plugin_id, c.slot);
        ASSERT_TRUE(created) << c.track << " " << c.slot << ": " << created.error();
        EXPECT_EQ(rig.statuses(), std::vector{degraded(AraBridgeReasonCode::InvalidBinding,
                                                       "ARA desired effect does not match the generic plugin reconcile request")});
        // The bridge host is never asked, one plain instance is made and no musical context is
        // registered, yet the effect ends up in the instance map.
        EXPECT_TRUE(rig.ara_host.requests().empty());
        EXPECT_EQ(rig.fakes->instantiations(), 1u);
        EXPECT_TRUE(rig.worker.registered().empty());
        EXPECT_TRUE(rig.fx_registered());
    }
}

TEST(AraEffectBridge, WithoutTheTransportSinkAPlainInsertIsMadeAndTheStatusFollowsItsRegistration) {
    AraRig rig;
    // With no transport sink to be had, the command falls back to a plain insert and still
    // succeeds.
    rig.worker.sink_failure = "engine not started";
    bool registered_when_published = false;
    auto services = rig.create_services();
    // This emitter replaces the recording one to look at the instance map at the moment of
    // publishing. It stores no events, so the status is checked through the registry below.
    services.emit = [&](std::string_view, std::string_view) -> std::expected<std::size_t, std::string> {
        registered_when_published = rig.fx_registered();
        return 1;
    };
    auto created =
        plugin_instance_create(services, {.track_id = "bridge", .plugin_id = kAraPluginId, .slot = "insert", .instance_id = "fx"});
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(registered_when_published);
    EXPECT_EQ(rig.fakes->instantiations(), 1u);
    EXPECT_TRUE(rig.ara_host.requests().empty());
    EXPECT_EQ(rig.ara_registry.statuses(),
              std::vector{AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::RuntimeUnavailable,
                                                           "ARA transport actor is unavailable: engine not started")});
    EXPECT_FALSE(rig.bridge_is_live());
    EXPECT_TRUE(rig.worker.registered().empty());
}

TEST(AraEffectBridge, AFailedMusicalContextRegistrationKeepsTheEffectWithItsGateClosedAndForgetsTheBridge) {
    AraRig rig;
    // The registration fails after the effect has been made and added to the chain, so the command
    // still succeeds and the effect stays on its track.
    rig.worker.register_failure = "sending on a closed channel";
    auto created = rig.create_fx();
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(rig.fx_registered());
    EXPECT_EQ(rig.effect_chain(daw::engine::track_input_source_id("bridge")), std::vector{source_of("fx")});
    EXPECT_FALSE(rig.forwards_transport(rig.ara_host.requests().at(0)));
    EXPECT_FALSE(rig.bridge_is_live());
    // An unregistration is sent even though the registration failed.
    EXPECT_EQ(rig.worker.unregistered(), std::vector{source_of("fx").value});
    EXPECT_EQ(rig.statuses().back(),
              degraded(AraBridgeReasonCode::RuntimeUnavailable,
                       "ARA musical-context sink registration failed: sending on a closed channel"));
}

TEST(AraEffectBridge, FailuresBeforeTheEngineTookTheEffectPublishTheirStatusAndFailTheCommand) {
    // A row breaks one step through arrange and names both texts expected: the error the command
    // returns and the status it publishes, which often wraps that error in its own wording.
    struct Case {
        std::string what;
        std::function<void(AraRig&)> arrange;
        std::optional<std::string> state;
        std::string error;
        std::string status;
    };
    const Case cases[] = {
        {"bridge host", [](AraRig& rig) {
             rig.ara_host.answer_with([] { return std::expected<ara_bridge::AraBridgeInstantiation, std::string>(
                                               std::unexpect, "no ARA factory"); });
         },
         std::nullopt, "no ARA factory",
         degraded(AraBridgeReasonCode::PluginUnavailable, "ARA plug-in could not be instantiated: no ARA factory")},
        {"plain host without transport sink", [](AraRig& rig) {
             // The missing sink alone would lead to a plain insert; failing the plain host as well
             // makes the command fail. Only the instantiation failure is published, not the
             // missing transport.
             rig.worker.sink_failure = "engine not started";
             rig.fakes->fail_path(kAraClass.path, {daw::plugin_api::PluginErrorKind::NotFound, "gone"});
         },
         std::nullopt, "audio io error: NotFound: gone",
         degraded(AraBridgeReasonCode::PluginUnavailable, "audio io error: NotFound: gone")},
        {"restore", [](AraRig& rig) {
             rig.ara_host.answer_with([&rig] {
                 auto made = FakeAraBridgeHost::bridged(std::make_shared<ara_bridge::testing::FakeAraBridgeControl>());
                 auto plugin = daw::plugin_api::testing::FakePlugin::make(
                     {.state_error = daw::plugin_api::PluginError{daw::plugin_api::PluginErrorKind::StateFailed, "bad"}});
                 // The probe is kept in the rig so that the plug-in's counters can still be read
                 // after the plug-in is destroyed.
                 rig.probe = plugin->probe();
                 made.instance = std::move(plugin);
                 return std::expected<ara_bridge::AraBridgeInstantiation, std::string>(std::move(made));
             });
         },
         "AAEC", "audio io error: StateFailed: bad",
         degraded(AraBridgeReasonCode::ModelFailed, "ARA companion VST3 lifecycle failed: audio io error: StateFailed: bad")},
        {"engine enqueue", [](AraRig& rig) {
             // The queue is filled until a send is refused, so the command's own attempt to add
             // the effect finds it full.
             while (rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) {
             }
         },
         std::nullopt, "audio command queue is full",
         degraded(AraBridgeReasonCode::RuntimeUnavailable, "ARA effect graph enqueue failed: audio command queue is full")},
    };
    for (const Case& c : cases) {
        AraRig rig;
        c.arrange(rig);
        auto refused = plugin_instance_create(rig.create_services(), {.track_id = "bridge",
                                                                      .plugin_id = kAraPluginId,
                                                                      .slot = "insert",
                                                                      .state_base64 = c.state,
                                                                      .instance_id = "fx"});
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error(), c.error) << c.what;
        // Comparing the whole list also proves that exactly one status was published, with no
        // active or intermediate one before it.
        EXPECT_EQ(rig.statuses(), std::vector{c.status}) << c.what;
        // A failed creation leaves nothing behind: no instance map entry, no live bridge and no
        // registered musical context.
        EXPECT_FALSE(rig.fx_registered()) << c.what;
        EXPECT_FALSE(rig.bridge_is_live()) << c.what;
        EXPECT_TRUE(rig.worker.registered().empty()) << c.what;
        // Only the restore case sets a probe. Its plug-in was never activated, as the sample rate
        // is still zero, and it was destroyed exactly once.
        if (rig.probe) {
            EXPECT_EQ(rig.probe->activated_sample_rate.load(), 0u) << "a bridged insert restores before it activates";
            EXPECT_EQ(rig.probe->destroy_calls.load(), 1u);
        }
    }
}

} // namespace
} // namespace korvanel::ui::plugin_commands
