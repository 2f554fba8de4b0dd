/*
 * Tests the capture run from the outside, by its diagnostics, the calls that reach the port and
 * the project that comes back. One test uses the real bridge registry with a fake bridge control,
 * to show that outcomes and commits work together; the other runs use a scripted port, where
 * sizes, delays and refusals can be set exactly. Projects are passed as copies, so a test can
 * compare the result with its untouched original.
 */
#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"
#include "korvanel/persistence/ara_archive_codec.hpp"

#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ara_archive_capture {
namespace {

using ara_bridge::AraArchiveCommitTicket;
using ara_bridge::AraBridgeRawArchive;
using ara_bridge_registry::AraBridgeRuntimeRegistry;
using Code = persistence::AraArchiveCaptureDiagnosticCode;
namespace capture = ara_bridge::ara_capture;

constexpr std::uint64_t MiB = 1024 * 1024;

// The codec needs the factory id: the encode failure test clears it to have the archive refused.
ara_bridge::AraBridgeArchiveMetadata metadata() {
    return {"com.example.factory", "com.example.archive", "Ara Fx", "Example", "https://example.com", "1.0"};
}

AraBridgeRawArchive raw(std::uint64_t size, char fill = 'a') {
    return AraBridgeRawArchive::from_bytes(metadata(), std::string(size, fill));
}

project::AraExtensionBinding binding(std::string id) {
    project::AraExtensionBinding made;
    made.id = std::move(id);
    return made;
}

// A stored archive that declares `size` bytes; only its budget size matters.
project::AraDocumentArchivePayload declared(std::uint64_t size) {
    project::AraDocumentArchive archive;
    archive.factory_id = "com.example.factory";
    archive.document_archive_id = "com.example.archive";
    archive.byte_length = size;
    return archive;
}

project::Project project_with(std::vector<project::AraExtensionBinding> bindings) {
    auto made = project::Project::new_default();
    made.extras.ara_extension_bindings = std::move(bindings);
    return made;
}

// A port that answers each binding from a script (per call, then the last
// answer again), logs the calls and can act during a capture.
class ScriptedPort final : public AraArchiveCapturePort {
public:
    // Each binding that gets captured needs an entry with at least one answer: at() throws for an
    // unknown id, and an empty list has no last answer to repeat.
    std::map<std::string, std::vector<AraArchiveCaptureOutcome>> answers;
    // Ids in the order of the calls, a repeated capture included, so the tests can read the two
    // passes from it.
    std::vector<std::string> captures;
    std::vector<std::chrono::milliseconds> timeouts;
    // Holds successful commits only; a refused one leaves no entry.
    std::vector<std::string> accepted;
    // Runs inside capture_archive on the caller's thread, which lets a test cancel the run or use
    // up its deadline at that point.
    std::function<void()> during_capture;
    std::optional<std::string> refuse_commits;

    AraArchiveCaptureOutcome capture_archive(std::string_view binding_id,
                                             std::chrono::milliseconds timeout) override {
        const std::string id(binding_id);
        // Counted before this call is logged, so the first call for an id gets index 0.
        const std::size_t call = static_cast<std::size_t>(std::count(captures.begin(), captures.end(), id));
        captures.push_back(id);
        timeouts.push_back(timeout);
        if (during_capture) during_capture();
        const auto& scripted = answers.at(id);
        // With two answers the calls get the first, the second, and then the second again.
        return scripted[std::min(call, scripted.size() - 1)];
    }
    std::expected<void, std::string> accept_archive(std::string_view binding_id, const AraArchiveCommitTicket&,
                                                    const AraBridgeRawArchive&) override {
        if (refuse_commits) return std::unexpected(*refuse_commits);
        accepted.emplace_back(binding_id);
        return {};
    }
};

// The ticket numbers are arbitrary, since ScriptedPort ignores the ticket.
capture::Captured fresh(std::uint64_t size, char fill = 'a') { return {raw(size, fill), {1, 1}}; }

// Requires a stored archive of this type: the optional is dereferenced unchecked, and std::get
// throws for another alternative.
const project::AraDocumentArchive& stored_v1(const project::Project& project, std::size_t index) {
    return std::get<project::AraDocumentArchive>(*project.extras.ara_extension_bindings.at(index).document_archive);
}

// What a stored version-1 archive holds, decoded by the project codec.
std::string stored_bytes(const project::Project& project, std::size_t index) {
    auto decoded = persistence::decode_archive(stored_v1(project, index));
    // A decoding failure is reported here and the test goes on with an empty string.
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : std::string();
}

// A capture of each alternative, with the registry as the port: a live store,
// no bridge with and without a last good archive, and a failing live store
// with one. Only what a live bridge stored is committed; the manual save
// refuses only the failed live capture.
TEST(AraArchiveCapture, EachOutcomeOfTheRegistryReachesTheCopy) {
    enum class Live { None, Stores, Fails };
    const struct {
        const char* name;
        Live live;
        bool last_good;
        // Empty when the capture should finish without a diagnostic.
        std::optional<AraArchiveCaptureDiagnostic> diagnostic;
        std::optional<std::string> written; // the stored bytes afterwards, none: unchanged
        bool manual_save;
    } cases[] = {
        {"no bridge, nothing known", Live::None, false,
         AraArchiveCaptureDiagnostic{"b", Code::RuntimeUnavailable, "ARA bridge runtime is not active"},
         std::nullopt, true},
        {"no bridge, last good", Live::None, true,
         AraArchiveCaptureDiagnostic{"b", Code::LastGoodUsed,
                                     "ARA runtime is inactive; the last successfully captured archive was preserved"},
         "old", true},
        {"live store fails, last good", Live::Fails, true,
         AraArchiveCaptureDiagnostic{"b", Code::CaptureFailed,
                                     "live ARA archive capture failed; a previous last-good archive was retained, so "
                                     "the manual save must not publish"},
         "old", false},
        {"live store fails, nothing known", Live::Fails, false,
         AraArchiveCaptureDiagnostic{"b", Code::CaptureFailed, "ARA plug-in failed to store its document archive"},
         std::nullopt, false},
        {"live store", Live::Stores, true, std::nullopt, "live", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto registry = std::make_shared<AraBridgeRuntimeRegistry>();
        ara_bridge::AraBridgeDesiredPlan plan{.binding_id = "b", .instance_id = "fx",
                                              .source_id = {daw::core::stable_hash_u64("fx")}};
        // The plan carries the archive that the registry then offers as last good.
        if (c.last_good) plan.archive = AraBridgeRawArchive::from_bytes(metadata(), "old");
        // The binding is made known as connecting first. The cases without a bridge stop here, so
        // the registry has nothing live to ask.
        static_cast<void>(registry->configure({{ara_bridge::AraBridgeRuntimeStatus::connecting("b"), plan}}));
        auto control = std::make_shared<ara_bridge::testing::FakeAraBridgeControl>();
        if (c.live != Live::None) {
            // A control without a script fails its store, which is what the Fails cases rely on.
            if (c.live == Live::Stores) control->script(AraBridgeRawArchive::from_bytes(metadata(), "live"));
            ASSERT_TRUE(registry->register_active(plan, control, std::make_shared<ara_bridge_registry::AtomicGatedTransportSink>(nullptr),
                                                  ara_bridge::AraBridgeRuntimeStatus::active("b")));
        }
        auto kept = binding("b");
        // The stored archive differs from both "old" and "live", so an archive written by mistake
        // would show in the comparison with the original project.
        kept.document_archive = declared(3);
        const auto project = project_with({kept});

        const auto result = LiveAraArchiveCapture(registry).capture(project, persistence::manual_save_capture_policy());
        EXPECT_EQ(result.diagnostics, c.diagnostic ? std::vector{*c.diagnostic} : std::vector<AraArchiveCaptureDiagnostic>{});
        if (c.written) {
            EXPECT_EQ(stored_bytes(result.project, 0), *c.written);
        } else {
            // Compares the whole project, so a change outside the binding would be noticed as
            // well.
            EXPECT_EQ(result.project, project);
        }
        EXPECT_EQ(result.ensure_manual_save_is_complete().has_value(), c.manual_save);
        if (c.live == Live::Stores) {
            // Committed: the next capture without the bridge finds it as last good.
            static_cast<void>(registry->remove_sources(std::vector{plan.source_id}));
            // Starts from the original project, not from the result, so "live" can only come from
            // the registry. It also shows that the commit replaced the plan's "old".
            const auto again = capture_project_ara_archives_with_policy(project, *registry,
                                                                        persistence::manual_save_capture_policy());
            EXPECT_EQ(stored_bytes(again.project, 0), "live");
        }
    }
}

TEST(AraArchiveCapture, MoreBindingsThanThePolicyAllowsCaptureNothing) {
    std::vector<project::AraExtensionBinding> bindings;
    ScriptedPort port;
    // The manual save policy allows 32 bindings, so 33 is the smallest number that is refused.
    for (int index = 0; index < 33; ++index) {
        char id[8];
        std::snprintf(id, sizeof id, "b%02d", 32 - index); // list order is the reverse of byte order
        bindings.push_back(binding(id));
        // Each binding has a good answer ready, so the empty call log below is due to the limit
        // and not to a port without archives.
        port.answers[id] = {fresh(1)};
    }
    const auto project = project_with(bindings);
    const auto result = capture_project_ara_archives_with_policy(project, port, persistence::manual_save_capture_policy());
    EXPECT_TRUE(port.captures.empty());
    EXPECT_EQ(result.project, project);
    // The diagnostic names b32, the 33rd id in byte order and so the first one past the limit.
    // Counting in list order would have named b00.
    ASSERT_EQ(result.diagnostics, (std::vector<AraArchiveCaptureDiagnostic>{
                                      {"b32", Code::BindingLimitExceeded,
                                       "Project has more than 32 enabled ARA archive bindings"}}));
    EXPECT_EQ(result.ensure_manual_save_is_complete().error(),
              "Project was not saved because live ARA data could not be captured: b32 (BindingLimitExceeded): "
              "Project has more than 32 enabled ARA archive bindings");
}

// Two 30 MiB archives in a 64 MiB budget: the first grows to 40 MiB (70 MiB
// projected) and waits for the second pass, by when the other shrank to 10.
TEST(AraArchiveCapture, GrowingArchivesAreJudgedAfterTheOthersChanged) {
    auto a = binding("a");
    a.document_archive = declared(30 * MiB);
    auto b = binding("b");
    b.document_archive = declared(30 * MiB);
    ScriptedPort port;
    // The total starts at 60 MiB. Replacing b gives 60 - 30 + 10 = 40, and the second look at a
    // gives 40 - 30 + 40 = 50, which fits into 64.
    port.answers = {{"a", {fresh(40 * MiB, 'x')}}, {"b", {fresh(10 * MiB, 'y')}}};
    const auto result =
        capture_project_ara_archives_with_policy(project_with({b, a}), port, persistence::manual_save_capture_policy());
    // The project lists b before a, yet a is asked first: targets are visited by id. The second
    // "a" is the second pass.
    EXPECT_EQ(port.captures, (std::vector<std::string>{"a", "b", "a"}));
    // The first capture of a was set aside without a commit, so a appears once, after b.
    EXPECT_EQ(port.accepted, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(result.diagnostics.empty());
    // Results are looked up by list position, where b is 0 and a is 1.
    EXPECT_EQ(stored_v1(result.project, 0).byte_length, 10 * MiB);
    EXPECT_EQ(stored_v1(result.project, 1).byte_length, 40 * MiB);
}

// The budget, scaled down, counts bindings that are never captured; a
// growing archive that still does not fit is refused in the second pass.
TEST(AraArchiveCapture, BindingsThatAreNotCapturedStillCountTowardsTheBudget) {
    auto disabled = binding("disabled");
    disabled.enabled = false;
    disabled.document_archive = declared(60);
    auto newer = binding("newer");
    // A binding with this schema version is not captured, but its 3 bytes count.
    newer.schema_version = 2;
    newer.document_archive = declared(3);
    auto a = binding("a");
    a.document_archive = declared(1);
    auto same = binding("same");
    // Grows from 0 to 0, so it is applied in the first pass without being weighed against the
    // budget.
    same.document_archive = declared(0);
    ScriptedPort port;
    port.answers = {{"a", {fresh(2)}}, {"same", {fresh(0)}}};
    auto policy = persistence::manual_save_capture_policy();
    // The stored archives add up to 60 + 3 + 1 + 0 = 64, exactly the limit. One more byte for a
    // makes 65, and no other binding shrinks to make room before the second pass.
    policy.max_project_archive_bytes = 64;
    const auto project = project_with({disabled, newer, a, same});

    const auto result = capture_project_ara_archives_with_policy(project, port, policy);
    EXPECT_EQ(port.captures, (std::vector<std::string>{"a", "same", "a"}));
    EXPECT_EQ(result.diagnostics, (std::vector<AraArchiveCaptureDiagnostic>{
                                      {"a", Code::AggregateLimitExceeded,
                                       "ARA archive capture would use 65 bytes; Project maximum is 64 bytes"}}));
    EXPECT_EQ(result.project.extras.ara_extension_bindings[0], disabled);
    EXPECT_EQ(result.project.extras.ara_extension_bindings[1], newer);
    // The refused archive leaves the binding as it was, with its single declared byte.
    EXPECT_EQ(result.project.extras.ara_extension_bindings[2], a);
    EXPECT_EQ(stored_v1(result.project, 3).byte_length, 0u);
    EXPECT_FALSE(result.ensure_manual_save_is_complete().has_value());
}

// Cancelling and the deadline, before a capture and while it runs; a
// candidate that arrives too late is discarded without a commit.
TEST(AraArchiveCapture, CancelAndDeadlineStopTheRun) {
    // Shared by the cases, the policy and the hook of the port, so each case has to set it anew
    // before it runs.
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto cancelled = AraArchiveCaptureDiagnostic{"a", Code::Cancelled,
                                                      "ARA archive capture was cancelled during shutdown"};
    const auto late = AraArchiveCaptureDiagnostic{"a", Code::DeadlineExceeded,
                                                 "Project ARA archive capture deadline was exceeded"};
    const struct {
        const char* name;
        bool cancel_before;
        bool cancel_during;
        std::chrono::milliseconds deadline;
        // How long the port sleeps inside the capture; zero returns at once.
        std::chrono::milliseconds capture_takes;
        std::size_t captures;
        AraArchiveCaptureDiagnostic expected;
    } cases[] = {
        {"cancelled before", true, false, std::chrono::seconds(3), {}, 0, cancelled},
        {"cancelled while capturing", false, true, std::chrono::seconds(3), {}, 1, cancelled},
        {"deadline already past", false, false, std::chrono::milliseconds(0), {}, 0, late},
        {"deadline passed while capturing", false, false, std::chrono::milliseconds(20), std::chrono::milliseconds(60),
         1, late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flag->store(c.cancel_before);
        ScriptedPort port;
        port.answers = {{"a", {fresh(4)}}};
        // Called after the port has logged the capture, so the count is 1 even when the answer is
        // thrown away.
        port.during_capture = [&] {
            if (c.cancel_during) flag->store(true);
            std::this_thread::sleep_for(c.capture_takes);
        };
        // The policy keeps the flag itself, not its value, so setting it during the capture is
        // seen by the check that follows.
        auto policy = persistence::autosave_capture_policy(flag);
        policy.deadline = c.deadline;
        const auto project = project_with({binding("a")});
        const auto result = capture_project_ara_archives_with_policy(project, port, policy);
        EXPECT_EQ(port.captures.size(), c.captures);
        // The late or cancelled archive must not become the port's last good one.
        EXPECT_TRUE(port.accepted.empty());
        EXPECT_EQ(result.diagnostics, std::vector{c.expected});
        EXPECT_EQ(result.project, project);
    }
}

TEST(AraArchiveCapture, EveryTargetOfARunPastItsDeadlineIsReportedWithoutAsking) {
    ScriptedPort port;
    port.answers = {{"a", {fresh(1)}}, {"b", {fresh(1)}}};
    auto policy = persistence::manual_save_capture_policy();
    // A span of zero makes the deadline the starting instant, so no time is left for the first
    // target.
    policy.deadline = std::chrono::milliseconds(0);
    const auto result = capture_project_ara_archives_with_policy(project_with({binding("b"), binding("a")}), port, policy);
    EXPECT_TRUE(port.captures.empty());
    // One diagnostic for each binding shows that the run goes through its targets instead of
    // stopping at the first. They come in id order, although b is listed first.
    ASSERT_EQ(result.diagnostics.size(), 2u);
    EXPECT_EQ(result.diagnostics[0].binding_id, "a");
    EXPECT_EQ(result.diagnostics[1].code, Code::DeadlineExceeded);
}

TEST(AraArchiveCapture, EachCaptureWaitsAtMostItsTimeoutAndTheTimeLeft) {
    ScriptedPort port;
    port.answers = {{"a", {fresh(1)}}};
    auto policy = persistence::manual_save_capture_policy();
    static_cast<void>(capture_project_ara_archives_with_policy(project_with({binding("a")}), port, policy));
    // The second run uses the same port, so its timeout is logged after the first one.
    policy.deadline = std::chrono::milliseconds(500);
    static_cast<void>(capture_project_ara_archives_with_policy(project_with({binding("a")}), port, policy));
    ASSERT_EQ(port.timeouts.size(), 2u);
    // Far more than 10 seconds need not be left for this: the shorter of the policy's timeout and
    // the time left is passed on, and here that is the timeout.
    EXPECT_EQ(port.timeouts[0], std::chrono::seconds(10));
    // Slightly less than 500 ms is left by then, but rounding up to whole milliseconds may bring
    // it back to exactly 500.
    EXPECT_LE(port.timeouts[1], std::chrono::milliseconds(500));
    EXPECT_GT(port.timeouts[1], std::chrono::milliseconds(0));
}

// An archive the codec refuses and a commit the port refuses: each binding
// keeps its stored archive and the manual save is refused.
TEST(AraArchiveCapture, EncodeAndCommitFailuresKeepTheStoredArchive) {
    auto unnamed = raw(2);
    unnamed.metadata.factory_id.clear();
    auto kept = binding("a");
    kept.document_archive = declared(7);
    const auto project = project_with({kept});
    {
        ScriptedPort port;
        port.answers = {{"a", {capture::Captured{unnamed, {1, 1}}}}};
        const auto result = capture_project_ara_archives_with_policy(project, port, persistence::manual_save_capture_policy());
        ASSERT_EQ(result.diagnostics.size(), 1u);
        EXPECT_EQ(result.diagnostics[0].code, Code::EncodeFailed);
        // The expected text is taken from the codec, by encoding with metadata that has no factory
        // id either, so the test does not depend on its wording.
        EXPECT_EQ(result.diagnostics[0].message,
                  persistence::encode_archive({}, "xy").error().display());
        // The failed encoding ends the work on this binding before the port is asked to commit.
        EXPECT_TRUE(port.accepted.empty());
        EXPECT_EQ(result.project, project);
    }
    {
        ScriptedPort port;
        port.answers = {{"a", {fresh(2)}}};
        // The port's own words are expected unchanged in the diagnostic.
        port.refuse_commits = "ARA archive capture became stale before commit";
        const auto result = capture_project_ara_archives_with_policy(project, port, persistence::manual_save_capture_policy());
        EXPECT_EQ(result.diagnostics, (std::vector<AraArchiveCaptureDiagnostic>{
                                          {"a", Code::CommitFailed, "ARA archive capture became stale before commit"}}));
        // The archive was already encoded when the commit was refused, but the copy is only
        // changed after a successful commit.
        EXPECT_EQ(result.project, project);
        EXPECT_FALSE(result.ensure_manual_save_is_complete().has_value());
    }
}

TEST(AraArchiveCapture, ADeadlineBeyondTheClockIsNow) {
    const auto now = std::chrono::steady_clock::now();
    // The largest span does not fit between now and the end of the clock, so the run gets no time
    // at all instead of an overflowed deadline.
    EXPECT_EQ(capture_deadline(now, std::chrono::milliseconds::max()), now);
    // A negative span gives now as well, not an instant in the past.
    EXPECT_EQ(capture_deadline(now, std::chrono::milliseconds(-5)), now);
    EXPECT_EQ(capture_deadline(now, std::chrono::seconds(3)), now + std::chrono::seconds(3));
}

} // namespace
} // namespace korvanel::ara_archive_capture
