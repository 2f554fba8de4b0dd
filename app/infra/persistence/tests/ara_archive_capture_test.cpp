#include "korvanel/persistence/ara_archive_capture.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using Code = AraArchiveCaptureDiagnosticCode;

project::AraExtensionBinding binding(std::string id) {
    project::AraExtensionBinding made;
    made.id = std::move(id);
    return made;
}

// Without a runtime only enabled version-1 bindings in a known mode are
// reported, in byte order of their id; the project is kept as it was.
TEST(InactiveAraArchiveCapture, ReportsTheBindingsItWouldCapture) {
    auto project = project::Project::new_default();
    auto disabled = binding("a-disabled");
    disabled.enabled = false;
    auto newer = binding("b-newer");
    newer.schema_version = 2;
    auto other_mode = binding("c-other");
    other_mode.mode.kind = project::AraExtensionMode::Kind::Other;
    other_mode.mode.other = "future";
    auto full = binding("d-full");
    full.mode.kind = project::AraExtensionMode::Kind::Full;
    project.extras.ara_extension_bindings = {binding("z-bridge"), disabled, newer, other_mode, full};

    const auto result = InactiveAraArchiveCapture().capture_for_manual_save(project);
    EXPECT_EQ(result.project, project);
    ASSERT_EQ(result.diagnostics.size(), 2u);
    EXPECT_EQ(result.diagnostics[0], (AraArchiveCaptureDiagnostic{"d-full", Code::RuntimeUnavailable,
                                                                   "ARA bridge runtime is not active"}));
    EXPECT_EQ(result.diagnostics[1].binding_id, "z-bridge");
    EXPECT_TRUE(result.ensure_manual_save_is_complete().has_value());
}

TEST(AraArchiveCaptureResult, OnlyBlockingDiagnosticsRefuseAManualSave) {
    AraArchiveCaptureResult result;
    result.diagnostics = {{"a", Code::LastGoodUsed, "kept"},
                          {"b", Code::CaptureFailed, "no answer"},
                          {"c", Code::RuntimeUnavailable, "off"},
                          {"d", Code::DeadlineExceeded, "late"}};
    EXPECT_EQ(result.ensure_manual_save_is_complete().error(),
              "Project was not saved because live ARA data could not be captured: b (CaptureFailed): no answer; "
              "d (DeadlineExceeded): late");
    EXPECT_EQ(json::to_compact_json(result.diagnostics[1]),
              R"({"bindingId":"b","code":"captureFailed","message":"no answer"})");
}

} // namespace
} // namespace korvanel::persistence
