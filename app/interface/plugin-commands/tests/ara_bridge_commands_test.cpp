// The ARA bridge commands over the real registry, bridge plan and runtime
// operation locks, with the engine sender and the event emitter recorded.

#include "korvanel/plugin_commands/ara_bridge_commands.hpp"

#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"
#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace korvanel::ui::plugin_commands;
using namespace korvanel::ara_bridge_plan::testing;
namespace ara = korvanel::ara_bridge;
namespace registry_ns = korvanel::ara_bridge_registry;
using ara::AraArchiveRestoreClass;
using ara::AraBridgeInstantiationKind;
using ara::AraBridgeReasonCode;
using daw::audio_api::testing::ManualMainThreadDispatcher;
using korvanel::engine_worker::Command;

// Runs the configure command on a separate thread against a real registry, instance map and engine
// state, then checks the statuses it returns, stores and emits and the commands it sends. The rig
// supplies the services, records sent commands and emitted events under one mutex, and offers
// hooks that run inside a send or an emit so that a test can look at locks and registry state at
// that moment. Tests that need a live bridge first configure a project, take the desired plan from
// the registry and register a bridge for it, because only then does a later configure have
// something to keep or tear down. The remaining tests call the argument reader, the status
// decision and the publish function directly.
struct RecordedEvent {
    std::string name;
    std::string payload;
    bool operator==(const RecordedEvent&) const = default;
};

// The command's collaborators. The command runs on its own thread: the test's
// thread is the main thread of the dispatcher.
class AraCommandRig {
public:
    // The join ends the command before anything is read, so the answer and the recorded vectors
    // can be inspected on the test's thread without taking the mutex.
    std::vector<AraBridgeRuntimeStatus> configure(korvanel::project::Project project) {
        std::vector<AraBridgeRuntimeStatus> answer;
        std::thread command([&] { answer = ara_bridge_configure_project({std::move(project)}, services()); });
        command.join();
        return answer;
    }

    AraBridgeConfigureServices services() {
        return {engine_state, instance_map, main_thread, registry,
                [this](Command command) -> std::expected<void, std::string> {
                    // The hook runs before the mutex is taken, so it may block or start threads
                    // without holding up the recorder.
                    if (on_send) on_send();
                    std::lock_guard lock(mutex);
                    if (const auto* unregister = std::get_if<Command::UnregisterPluginMusicalContext>(&command.value)) {
                        unregistered.push_back(unregister->instance_id);
                    } else {
                        // Anything other than an unregistration is kept by its variant tag, which
                        // lets a test assert that nothing else was sent.
                        other_commands.push_back(command.tag());
                    }
                    return std::unexpected(std::string("engine not started")); // ignored
                },
                emitter()};
    }

    AppEventEmitter emitter() {
        return [this](std::string_view name, std::string_view payload) -> std::expected<std::size_t, std::string> {
            {
                // The inner block releases the mutex before the hook runs. The event is already
                // stored by then, so a hook that counts events includes the one being emitted.
                std::lock_guard lock(mutex);
                events.push_back({std::string(name), std::string(payload)});
            }
            if (on_emit) on_emit();
            return std::unexpected(std::string("no window")); // ignored
        };
    }

    // Registers a live bridge for the plan the project compiles to, as instance creation would.
    std::shared_ptr<registry_ns::AtomicGatedTransportSink> register_bridge(const ara::AraBridgeDesiredPlan& plan) {
        // The gate is handed back so that a test can see what happens to it later: it has to stay
        // open while its bridge is kept and be closed once the bridge is torn down.
        auto gate = std::make_shared<registry_ns::AtomicGatedTransportSink>(nullptr, true);
        const auto replaced = registry.register_active(plan, std::make_shared<ara::testing::FakeAraBridgeControl>(), gate,
                                                       AraBridgeRuntimeStatus::active(plan.binding_id));
        // An ASSERT macro returns void and so cannot be used in a function that returns the gate;
        // a refused registration is recorded as a failure and the test goes on.
        EXPECT_TRUE(replaced.has_value());
        return gate;
    }

    ManualMainThreadDispatcher main_thread;
    korvanel::audio_engine::AudioEngineState engine_state;
    korvanel::plugin_runtime::PluginInstanceMap instance_map;
    registry_ns::AraBridgeRuntimeRegistry registry;
    // Both hooks are optional: an empty std::function is skipped. Set them before calling
    // configure, since they run on the command's thread.
    std::function<void()> on_send;
    std::function<void()> on_emit;
    std::mutex mutex;
    std::vector<std::uint64_t> unregistered;
    std::vector<std::size_t> other_commands;
    std::vector<RecordedEvent> events;
};

// Everything but the bindings stays as in the bridged project, so a difference in outcome comes
// from the bindings alone.
korvanel::project::Project without_bindings() {
    korvanel::project::Project p = bridged_project();
    p.extras.ara_extension_bindings.clear();
    return p;
}

TEST(AraBridgeConfigureProject, ReadsTheProjectArgumentWithTheReadersTexts) {
    const struct {
        std::string_view arguments;
        std::string_view error;
    } cases[] = {
        {"{}", "missing field `project`"},
        {R"({"project":5})", "invalid type: integer `5`, expected struct Project"},
        {R"({"project":{"formatVersion":14}})", "missing field `name`"},
    };
    for (const auto& c : cases) {
        auto value = daw::core::json::parse(c.arguments);
        // Each argument text must be valid JSON, so that the error checked below comes from
        // reading the fields and not from the parser.
        ASSERT_TRUE(value.has_value());
        const auto input = json::read<AraBridgeConfigureProjectInput>(*value, {json::ReadMode::argument});
        ASSERT_FALSE(input.has_value()) << c.arguments;
        EXPECT_EQ(input.error().display(), c.error);
    }
    // The round trip writes a full project and reads it back as the argument, comparing the
    // bindings because those are what the command works on.
    const std::string whole = R"({"project":)" + json::to_compact_json(bridged_project()) + "}";
    auto value = daw::core::json::parse(whole);
    const auto input = json::read<AraBridgeConfigureProjectInput>(*value, {json::ReadMode::argument});
    ASSERT_TRUE(input.has_value()) << input.error().display();
    EXPECT_EQ(input->project.extras.ara_extension_bindings, bridged_project().extras.ara_extension_bindings);
}

TEST(AraBridgeConfigureProject, KeepsLiveBridgesAcrossEditsAndUnregistersEachOneTornDown) {
    AraCommandRig rig;
    const std::vector<AraBridgeRuntimeStatus> first = rig.configure(bridged_project());
    // No bridge is registered yet, so the binding can only be reported as connecting. The same
    // project reports active further down, once a bridge is live.
    EXPECT_EQ(first, std::vector<AraBridgeRuntimeStatus>{AraBridgeRuntimeStatus::connecting("b")});
    const auto plan = rig.registry.desired_for_instance("fx", {daw::core::stable_hash_u64("fx")});
    ASSERT_TRUE(plan.has_value());
    const auto gate = rig.register_bridge(*plan);

    // The name is not part of what the bridge depends on, so this edit must leave the live bridge
    // alone: status still active, gate still open, nothing unregistered.
    korvanel::project::Project renamed = bridged_project();
    renamed.model.name = "Renamed";
    EXPECT_EQ(rig.configure(renamed), std::vector<AraBridgeRuntimeStatus>{AraBridgeRuntimeStatus::active("b")});
    EXPECT_TRUE(gate->is_open());
    EXPECT_TRUE(rig.unregistered.empty());

    // The two earlier calls emitted statuses. Clearing them makes the check below speak only of
    // the call that removes the binding.
    rig.events.clear();
    EXPECT_TRUE(rig.configure(without_bindings()).empty());
    EXPECT_TRUE(rig.events.empty());
    // The unregistration carries the plan's source id, the same value the lookup above was given
    // as the stable hash of "fx".
    EXPECT_EQ(rig.unregistered, std::vector<std::uint64_t>{plan->source_id.value});
    EXPECT_TRUE(rig.other_commands.empty());
    EXPECT_FALSE(gate->is_open());
}

TEST(AraBridgeConfigureProject, AnswersAndEmitsEveryStatusInProjectOrder) {
    AraCommandRig rig;
    korvanel::project::Project p = bridged_project();
    auto& list = p.extras.ara_extension_bindings;
    // The ids are chosen so that project order, z-missing, b, a-off, is the reverse of
    // alphabetical order; an answer sorted by id would fail.
    list.insert(list.begin(), binding("z-missing", "nowhere", "none"));
    list.push_back(binding("a-off", "bridge-off", "clip-off"));
    list.back().enabled = false;

    const std::vector<AraBridgeRuntimeStatus> answer = rig.configure(p);

    // Three outcomes in one project: a binding to an unknown track is degraded with a reason, a
    // valid one without a live bridge is connecting, and a disabled one is disconnected. Absent
    // reasons and messages are left out of the JSON instead of being written as null.
    const std::vector<AraBridgeRuntimeStatus> expected{
        AraBridgeRuntimeStatus::degraded("z-missing", AraBridgeReasonCode::InvalidBinding,
                                         "ARA bridge AudioTrack does not exist"),
        AraBridgeRuntimeStatus::connecting("b"),
        {"a-off", ara::AraBridgeRuntimeState::Disconnected, std::nullopt, std::nullopt, true}};
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(json::to_compact_json(answer),
              R"([{"bindingId":"z-missing","state":"degraded","reasonCode":"invalidBinding",)"
              R"("message":"ARA bridge AudioTrack does not exist","recoverable":true},)"
              R"({"bindingId":"b","state":"connecting","recoverable":false},)"
              R"({"bindingId":"a-off","state":"disconnected","recoverable":true}])");
    // One event is expected per status, in the order of the answer, and each payload is a single
    // status object, not the whole list.
    std::vector<RecordedEvent> expected_events;
    for (const AraBridgeRuntimeStatus& status : expected) {
        expected_events.push_back({"ara:bridge-status", json::to_compact_json(status)});
    }
    EXPECT_EQ(rig.events, expected_events);
    EXPECT_EQ(rig.registry.statuses(), expected);
}

// Both locks are taken before the plan is compiled and still held when the
// last event goes out: no restart (a writer of the lifecycle lock) and no other
// plug-in operation (the instance map's operation lock) gets in meanwhile.
TEST(AraBridgeConfigureProject, HoldsTheRuntimeOperationLocksUntilItAnswers) {
    // This first configure and the bridge registered after it give the second call something to
    // tear down. Without them no unregistration would be sent and the send hook would never run.
    AraCommandRig rig;
    (void)rig.configure(bridged_project());
    const auto plan = rig.registry.desired_for_instance("fx", {daw::core::stable_hash_u64("fx")});
    ASSERT_TRUE(plan.has_value());
    (void)rig.register_bridge(*plan);

    korvanel::project::Project p = without_bindings();
    // Dropping binding "b" causes one unregistration, and the two invalid bindings cause two
    // events, which is the count the emit hook waits for.
    p.extras.ara_extension_bindings = {binding("x", "nowhere", "none"), binding("y", "nowhere-2", "none")};
    // The flags are atomic because the command's thread and the competing thread write them while
    // other threads may read them.
    std::atomic<bool> restart_kept_out_at_send{false};
    std::atomic<bool> restart_kept_out_at_last_emit{false};
    std::atomic<bool> operation_waited{false};
    std::atomic<bool> operation_taken{false};
    std::thread other_operation;
    // The attempt is made on a fresh thread because the calling thread may itself hold the lock,
    // and trying a standard mutex again from its owner is undefined. The join makes the plain bool
    // safe to read.
    const auto writer_kept_out = [&] {
        bool kept_out = false;
        std::thread writer([&] {
            kept_out = !rig.engine_state.lifecycle_lock().try_lock();
            // A lock that was obtained is given back at once, so that a failed check does not
            // leave the lock owned by a finished thread.
            if (!kept_out) rig.engine_state.lifecycle_lock().unlock();
        });
        writer.join();
        return kept_out;
    };
    rig.on_send = [&] { restart_kept_out_at_send = writer_kept_out(); };
    rig.on_emit = [&] {
        // Only the second and last event matters: locks still held here were held through the
        // whole publishing.
        if (rig.events.size() != 2) return;
        restart_kept_out_at_last_emit = writer_kept_out();
        // This thread is left running on purpose. Joining it inside the hook would deadlock, since
        // it waits for a lock that the command releases only after the hook returns.
        other_operation = std::thread([&] {
            auto operation = rig.instance_map.lock_operation(rig.main_thread);
            operation_taken = true;
        });
        // The pause gives the other thread time to take the lock if it were free. A flag still
        // false afterwards means that it was kept waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        operation_waited = !operation_taken.load();
    };

    const std::vector<AraBridgeRuntimeStatus> answer = rig.configure(p);
    // The command has answered, so the waiting thread can now get the operation lock and finish,
    // which sets the flag checked below.
    other_operation.join();

    EXPECT_EQ(answer.size(), 2U);
    EXPECT_EQ(rig.unregistered, std::vector<std::uint64_t>{plan->source_id.value});
    EXPECT_TRUE(restart_kept_out_at_send);
    EXPECT_TRUE(restart_kept_out_at_last_emit);
    EXPECT_TRUE(operation_waited);
    EXPECT_TRUE(operation_taken);
    // Taking the lifecycle lock as a writer succeeds only if the command let go of it on return.
    EXPECT_TRUE(rig.engine_state.lifecycle_lock().try_lock());
    rig.engine_state.lifecycle_lock().unlock();
}

// One row of the decision table: the kind, the optional message, whether a control handle is
// present and the restore class go in, and the status is what must come out.
struct InstantiationCase {
    std::string_view name;
    AraBridgeInstantiationKind kind;
    std::optional<std::string> message;
    bool control;
    AraArchiveRestoreClass restore;
    AraBridgeRuntimeStatus status;
};

// The rows fix the precedence: the kind is looked at first, then the control handle, then the
// restore class. A bridged result with no control and an invalid archive therefore reports
// RuntimeUnavailable, not ArchiveCorrupt. A message from the host replaces the default text.
TEST(AraStatusAfterInstantiation, TheFirstMatchingRowDecides) {
    ara::AraBridgeDesiredPlan plan;
    plan.binding_id = "b";
    const auto degraded = [](AraBridgeReasonCode reason, std::string message) {
        return AraBridgeRuntimeStatus::degraded("b", reason, std::move(message));
    };
    using K = AraBridgeInstantiationKind;
    using R = AraArchiveRestoreClass;
    const std::vector<InstantiationCase> cases = {
        {"no ARA", K::AraNotExposed, std::nullopt, false, R::NoArchive,
         degraded(AraBridgeReasonCode::AraUnsupported, "plug-in does not support ARA")},
        {"no ARA, with a reason", K::AraNotExposed, "plug-in does not expose the ARA VST3 extension", false,
         R::NotRestored, degraded(AraBridgeReasonCode::AraUnsupported, "plug-in does not expose the ARA VST3 extension")},
        {"role binding failed", K::RoleBindingFailed, std::nullopt, false, R::NoArchive,
         degraded(AraBridgeReasonCode::BindFailed, "ARA role binding failed")},
        {"fallback", K::Fallback, std::nullopt, false, R::NoArchive,
         degraded(AraBridgeReasonCode::ModelFailed, "ARA document model creation failed")},
        {"fallback, with a reason, even with a control", K::Fallback, "ARA binding ID must be a non-empty C-string", true,
         R::Restored, degraded(AraBridgeReasonCode::ModelFailed, "ARA binding ID must be a non-empty C-string")},
        {"bridged without control, restore failed", K::Bridged, std::nullopt, false, R::Invalid,
         degraded(AraBridgeReasonCode::RuntimeUnavailable, "ARA bridge returned no control handle")},
        {"bridged, not restored", K::Bridged, std::nullopt, true, R::NotRestored,
         degraded(AraBridgeReasonCode::ArchiveIncompatible, "ARA archive is incompatible; a fresh document was opened")},
        {"bridged, restore unsupported", K::Bridged, std::nullopt, true, R::Unsupported,
         degraded(AraBridgeReasonCode::ArchiveIncompatible, "ARA archive is incompatible; a fresh document was opened")},
        {"bridged, archive of another factory", K::Bridged, std::nullopt, true, R::Mismatch,
         degraded(AraBridgeReasonCode::ArchiveIncompatible, "ARA archive is incompatible; a fresh document was opened")},
        {"bridged, invalid archive", K::Bridged, std::nullopt, true, R::Invalid,
         degraded(AraBridgeReasonCode::ArchiveCorrupt, "ARA archive is corrupt; a fresh document was opened")},
        {"bridged and restored", K::Bridged, std::nullopt, true, R::Restored, AraBridgeRuntimeStatus::active("b")},
        {"bridged, no archive", K::Bridged, std::nullopt, true, R::NoArchive, AraBridgeRuntimeStatus::active("b")},
    };
    for (const InstantiationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ara::AraBridgeInstantiation instantiation;
        instantiation.kind = c.kind;
        instantiation.message = c.message;
        if (c.control) instantiation.control = std::make_shared<ara::testing::FakeAraBridgeControl>();
        instantiation.restore = c.restore;
        EXPECT_EQ(ara_status_after_instantiation(plan, instantiation), c.status);
    }

    // A restored bridge reports the plan's own status when it carries one.
    ara::AraBridgeInstantiation restored;
    // The kind is left at its default here, and the result is the same active status as in the
    // bridged rows.
    restored.control = std::make_shared<ara::testing::FakeAraBridgeControl>();
    restored.restore = R::Restored;
    EXPECT_EQ(json::to_compact_json(ara_status_after_instantiation(plan, restored)),
              R"({"bindingId":"b","state":"active","recoverable":false})");
    // The plan's status wins over active even though the restore itself succeeded, so a problem
    // found while planning is not hidden.
    plan.initial_status = degraded(AraBridgeReasonCode::ArchiveCorrupt, "stored archive refused");
    EXPECT_EQ(ara_status_after_instantiation(plan, restored), *plan.initial_status);
}

TEST(PublishAraBridgeStatus, StoresBeforeItEmits) {
    AraCommandRig rig;
    (void)rig.configure(bridged_project());
    rig.events.clear();
    const AraBridgeRuntimeStatus status =
        AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::PluginUnavailable, "ARA plug-in could not be instantiated: x");
    std::vector<AraBridgeRuntimeStatus> seen_at_emit;
    // The hook copies the registry's statuses in the middle of the emit. Had the event gone out
    // first, the copy would still show the connecting status left by configure.
    rig.on_emit = [&] { seen_at_emit = rig.registry.statuses(); };
    publish_ara_bridge_status(rig.emitter(), rig.registry, status);
    EXPECT_EQ(seen_at_emit, std::vector<AraBridgeRuntimeStatus>{status});
    EXPECT_EQ(rig.events, (std::vector<RecordedEvent>{{"ara:bridge-status", json::to_compact_json(status)}}));
}

} // namespace
