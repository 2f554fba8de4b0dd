/*
 * Builds what a registry test feeds in and compares against. A binding id becomes a plan, the plan
 * is paired with a status for configuring, and the same plan is then used to register a live
 * bridge. Ids derive from the binding id alone, so a plan rebuilt later from the same id still
 * names the same source. The outcome helpers at the end build expected capture results or unwrap
 * actual ones.
 */
#pragma once
// Plans, compiled bindings and live bridges for the registry's tests: a plan
// per binding with a stable source id, bridges registered with a fake control
// and an open gate over a recording sink, and readers of capture outcomes.

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"

#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::ara_bridge_registry::testing {

using ara_bridge::AraBridgeArchiveBytes;
using ara_bridge::AraBridgeArchiveMetadata;
using ara_bridge::AraBridgeReasonCode;
using ara_bridge::AraBridgeRuntimeState;
using ara_bridge::testing::FakeAraBridgeControl;
namespace capture = ara_bridge::ara_capture;

// Only the version varies, so a test can use it as a marker to tell archives apart.
inline AraBridgeArchiveMetadata archive_metadata(std::string version = "1.0") {
    return {"com.example.factory", "com.example.archive", "Ara Fx", "Example", "https://example.com",
            std::move(version)};
}

// Size and fill set the content: archive_of(3, 'b') holds "bbb". Equal sizes with different fills
// give archives that differ only in their bytes.
inline AraBridgeRawArchive archive_of(std::size_t size, char fill = 'a') {
    return AraBridgeRawArchive::from_bytes(archive_metadata(), std::string(size, fill));
}

// For "b0" the instance is "fx-b0" and the clip "clip-b0"; the source id hashes "fx-b0", not the
// bare binding id. Omitting the archive leaves the plan with none stored.
inline AraBridgeDesiredPlan plan_for(const std::string& binding_id, std::optional<AraBridgeRawArchive> archive = {}) {
    const std::string instance_id = "fx-" + binding_id;
    return {.binding_id = binding_id,
            .instance_id = instance_id,
            .plugin_identifier = daw::plugin_api::PluginIdentifier::vst3("/v/Ara.vst3", "0123456789ABCDEF"),
            .instrument_track_id = "inst-" + binding_id,
            .bridge_audio_track_id = "bridge-" + binding_id,
            .audio_clip_id = "clip-" + binding_id,
            .document_name = "Song — " + binding_id,
            .archive = std::move(archive),
            .initial_status = std::nullopt,
            .source_id = {daw::core::stable_hash_u64(instance_id)}};
}

// A plan without an initial status, as plan_for makes it, is given a connecting one.
inline AraBridgeCompiledBinding compiled(AraBridgeDesiredPlan plan) {
    // The status is copied out before the plan is moved into the result, which therefore keeps its
    // own initial status.
    AraBridgeRuntimeStatus status = plan.initial_status ? *plan.initial_status
                                                        : AraBridgeRuntimeStatus::connecting(plan.binding_id);
    return {std::move(status), std::move(plan)};
}

// Copies each plan in order, so the caller can change or register its own plans afterwards.
inline std::vector<AraBridgeCompiledBinding> compiled_all(const std::vector<AraBridgeDesiredPlan>& plans) {
    std::vector<AraBridgeCompiledBinding> result;
    for (const AraBridgeDesiredPlan& plan : plans) result.push_back(compiled(plan));
    return result;
}

// Where an open gate forwards to: counts what arrives.
class CountingTransportSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    // Always succeeds, so a refusal seen in a test did not come from this sink.
    std::expected<void, std::string> submit_transport_request(const daw::plugin_api::PluginTransportRequest&) override {
        ++requests;
        return {};
    }
    // A plain int: submissions and reads must not overlap on different threads.
    int requests = 0;
};

// Shares ownership of what the registry was given, so a test can still inspect the gate after the
// bridge is released.
struct LiveBridge {
    std::shared_ptr<FakeAraBridgeControl> control;
    std::shared_ptr<AtomicGatedTransportSink> gate;
};

// Registers a bridge for `plan` whose store answers `archive`, its gate opened
// as instance creation does after the registration.
inline LiveBridge register_bridge(AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan,
                                  std::optional<AraBridgeRawArchive> archive = {}) {
    LiveBridge bridge{std::make_shared<FakeAraBridgeControl>(),
                      std::make_shared<AtomicGatedTransportSink>(std::make_shared<CountingTransportSink>())};
    // Scripted before registration, so the answer is in place by the time the registry can ask for
    // it.
    if (archive) bridge.control->script(std::move(*archive));
    const auto replaced =
        registry.register_active(plan, bridge.control, bridge.gate, AraBridgeRuntimeStatus::active(plan.binding_id));
    // A refusal is recorded but does not end the helper, so the gate is opened and the bridge
    // returned even then. The conditional reads the error only when there is one.
    EXPECT_TRUE(replaced.has_value()) << (replaced ? "" : replaced.error());
    bridge.gate->open();
    return bridge;
}

// Copies the message, so the view need not outlive the call.
inline AraArchiveCaptureOutcome unavailable(std::string_view message, bool live_capture_failed) {
    return capture::Unavailable{std::string(message), live_capture_failed};
}

inline AraArchiveCaptureOutcome last_good(AraBridgeRawArchive archive, bool live_capture_failed) {
    return capture::LastGood{std::move(archive), live_capture_failed};
}

// Any other outcome records a failure with the variant's index and yields a default Captured, so
// the calling test runs on without a null dereference.
inline capture::Captured expect_captured(const AraArchiveCaptureOutcome& outcome) {
    const auto* captured = std::get_if<capture::Captured>(&outcome);
    EXPECT_NE(captured, nullptr) << "outcome " << outcome.index();
    return captured != nullptr ? *captured : capture::Captured{};
}

} // namespace korvanel::ara_bridge_registry::testing
