/*
 * Checks how ARA archive capture chooses bindings, estimates their stored size and reports
 * problems. Projects with hand-made bindings go through the inactive capture, which must return
 * them unchanged with a diagnostic per affected binding. The helpers below it are then tested
 * alone: the budget bound, the target selection, and the rule that decides whether diagnostics
 * block a manual save.
 */
#include "korvanel/persistence/ara_archive_capture.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using Code = AraArchiveCaptureDiagnosticCode;

// Only the id is set; the tests rely on the remaining defaults describing an enabled version-1
// binding in a known mode, which the capture reports.
project::AraExtensionBinding binding(std::string id) {
    project::AraExtensionBinding made;
    made.id = std::move(id);
    return made;
}

// Without a runtime only enabled version-1 bindings in a known mode are
// reported, in byte order of their id; the project is kept as it was.
TEST(InactiveAraArchiveCapture, ReportsTheBindingsItWouldCapture) {
    auto project = project::Project::new_default();
    // Each of the next three bindings breaks exactly one condition for being reported: enabled,
    // schema version, known mode.
    auto disabled = binding("a-disabled");
    disabled.enabled = false;
    auto newer = binding("b-newer");
    newer.schema_version = 2;
    auto other_mode = binding("c-other");
    other_mode.mode.kind = project::AraExtensionMode::Kind::Other;
    other_mode.mode.other = "future";
    auto full = binding("d-full");
    full.mode.kind = project::AraExtensionMode::Kind::Full;
    // "z-bridge" is listed first but expected last, which shows that the diagnostics do not follow
    // list order.
    project.extras.ara_extension_bindings = {binding("z-bridge"), disabled, newer, other_mode, full};

    const auto result = InactiveAraArchiveCapture().capture(project, manual_save_capture_policy());
    EXPECT_EQ(result.project, project);
    // An assertion, not an expectation, because the lines below index both entries.
    ASSERT_EQ(result.diagnostics.size(), 2u);
    EXPECT_EQ(result.diagnostics[0], (AraArchiveCaptureDiagnostic{"d-full", Code::RuntimeUnavailable,
                                                                   "ARA bridge runtime is not active"}));
    EXPECT_EQ(result.diagnostics[1].binding_id, "z-bridge");
    // An inactive runtime does not block a manual save, even though two bindings were reported.
    EXPECT_TRUE(result.ensure_manual_save_is_complete().has_value());
}

// What each binding gets under a policy's binding count, cancel flag and deadline.
TEST(InactiveAraArchiveCapture, ReportsEachBindingAsThePolicyFindsIt) {
    auto project = project::Project::new_default();
    project.extras.ara_extension_bindings = {binding("b"), binding("a")};
    // The policy takes a shared pointer to a flag, so the two constant flags stand for a shutdown
    // under way and none.
    const auto set = std::make_shared<const std::atomic<bool>>(true);
    const auto clear = std::make_shared<const std::atomic<bool>>(false);
    // Takes the policy by value, so each case changes its own copy and leaves the others alone.
    const auto with = [](AraArchiveCapturePolicy policy, auto change) {
        change(policy);
        return policy;
    };
    // The list order is b, a, yet two-entry results start with a. A value-initialized deadline
    // already counts as passed. With a limit of 1, the two bindings give a single diagnostic,
    // naming b, instead of one per binding.
    const struct {
        const char* name;
        AraArchiveCapturePolicy policy;
        std::vector<AraArchiveCaptureDiagnostic> expected;
    } cases[] = {
        {"autosave", autosave_capture_policy(clear),
         {{"a", Code::RuntimeUnavailable, "ARA bridge runtime is not active"},
          {"b", Code::RuntimeUnavailable, "ARA bridge runtime is not active"}}},
        {"cancelled", autosave_capture_policy(set),
         {{"a", Code::Cancelled, "ARA archive capture was cancelled during shutdown"},
          {"b", Code::Cancelled, "ARA archive capture was cancelled during shutdown"}}},
        {"deadline passed", with(manual_save_capture_policy(), [](auto& p) { p.deadline = {}; }),
         {{"a", Code::DeadlineExceeded, "Project ARA archive capture deadline was exceeded"},
          {"b", Code::DeadlineExceeded, "Project ARA archive capture deadline was exceeded"}}},
        {"one binding allowed", with(manual_save_capture_policy(), [](auto& p) { p.max_bindings = 1; }),
         {{"b", Code::BindingLimitExceeded, "Project has more than 1 enabled ARA archive bindings"}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto result = InactiveAraArchiveCapture().capture(project, entry.policy);
        EXPECT_EQ(result.diagnostics, entry.expected);
        EXPECT_EQ(result.project, project);
    }
}

// The budget size of what a binding may store: a version-1 archive's declared
// length; for another object the larger of its declared length and what its
// Base64 text can hold, saturating; nothing else counts.
TEST(ArchiveBudgetUpperBound, CountsEveryShapeABindingMayStore) {
    // Parses into the JSON alternative of the payload, so a case can store shapes that a version-1
    // archive could not express, such as an array or a negative length.
    const auto kept = [](const char* text) {
        return std::optional<project::AraDocumentArchivePayload>{json::Value::parse(text)};
    };
    project::AraDocumentArchive v1;
    v1.byte_length = 5;
    v1.data_base64 = std::string(400, 'A'); // the declared length counts, not the text
    // Each started group of four characters counts as three bytes: 41 characters make 11 groups,
    // so the bound is 33.
    const std::string huge_text = R"({"dataBase64":")" + std::string(41, 'A') + R"("})";
    // The seven characters of the rounded-up case make two groups, hence 6. A negative or
    // fractional length is ignored rather than converted, so the text alone decides: 3 for four
    // characters, 0 without text. The largest length is the maximum of a 64-bit unsigned integer
    // and must come back without wrapping.
    const struct {
        const char* name;
        std::optional<project::AraDocumentArchivePayload> archive;
        std::uint64_t expected;
    } cases[] = {
        {"none", std::nullopt, 0},
        {"version 1", project::AraDocumentArchivePayload{v1}, 5},
        {"declared only", kept(R"({"byteLength":10})"), 10},
        {"text only, rounded up", kept(R"({"dataBase64":"QUJDRA="})"), 6},
        {"declared above the text", kept(R"({"byteLength":100,"dataBase64":"QUJD"})"), 100},
        {"text above the declared", kept(huge_text.c_str()), 33},
        {"negative length", kept(R"({"byteLength":-4,"dataBase64":"QUJD"})"), 3},
        {"fractional length", kept(R"({"byteLength":2.5})"), 0},
        {"text that is not a string", kept(R"({"dataBase64":12})"), 0},
        {"largest length", kept(R"({"byteLength":18446744073709551615})"), 18446744073709551615ULL},
        {"an array", kept("[1,2]"), 0},
        {"a string", kept(R"("abc")"), 0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(archive_budget_upper_bound(entry.archive), entry.expected);
    }
}

// Targets carry what their binding stores now; the selection stops one past
// the limit in list order.
TEST(CaptureTargets, SelectsInListOrderAndSortsById) {
    auto project = project::Project::new_default();
    auto stored = binding("c");
    project::AraDocumentArchive v1;
    v1.byte_length = 9;
    stored.document_archive = v1;
    // The two bindings named "a" sit at positions 2 and 4, to show that duplicates are both kept
    // and stay in position order.
    project.extras.ara_extension_bindings = {binding("d"), stored, binding("a"), binding("b"), binding("a")};
    // A target holds the id, the position in the list and the stored size; 9 is the declared
    // length of the archive in "c". The limit of 32 is above the five bindings, so all of them
    // appear.
    EXPECT_EQ(capture_targets(project, 32),
              (std::vector<CaptureTarget>{{"a", 2, 0}, {"a", 4, 0}, {"b", 3, 0}, {"c", 1, 9}, {"d", 0, 0}}));
    // Limit 1 takes the first two of the list, d and c, and sorts them afterwards. Sorting first
    // would have given the two "a" entries. The extra target distinguishes a project over the
    // limit from one exactly at it.
    EXPECT_EQ(capture_targets(project, 1), (std::vector<CaptureTarget>{{"c", 1, 9}, {"d", 0, 0}}));
}

// Two of the four codes block, CaptureFailed and DeadlineExceeded; the message joins those in list
// order with "; ". The other two leave the save alone.
TEST(AraArchiveCaptureResult, OnlyBlockingDiagnosticsRefuseAManualSave) {
    AraArchiveCaptureResult result;
    result.diagnostics = {{"a", Code::LastGoodUsed, "kept"},
                          {"b", Code::CaptureFailed, "no answer"},
                          {"c", Code::RuntimeUnavailable, "off"},
                          {"d", Code::DeadlineExceeded, "late"}};
    EXPECT_EQ(result.ensure_manual_save_is_complete().error(),
              "Project was not saved because live ARA data could not be captured: b (CaptureFailed): no answer; "
              "d (DeadlineExceeded): late");
    // The JSON form spells the code in camelCase, unlike the refusal text, which uses the
    // enumerator's spelling.
    EXPECT_EQ(json::to_compact_json(result.diagnostics[1]),
              R"({"bindingId":"b","code":"captureFailed","message":"no answer"})");
}

} // namespace
} // namespace korvanel::persistence
