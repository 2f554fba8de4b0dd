// The autosave and collect forms of the project save gate on one thread: what
// they capture with, what the autosave prints, what each hands its write step
// and when it writes nothing. The gate held by another save is in the
// concurrency tests.

#include "korvanel/persistence/project_save_gate.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvanel::persistence {
namespace {

using Code = AraArchiveCaptureDiagnosticCode;
using WriteResult = std::expected<std::filesystem::path, std::string>;

// Renames the copy it captures and reports the diagnostics it was given.
class ScriptedCapture final : public ProjectArchiveCapture {
public:
    // Handed back by every capture until a test changes it, so one object can script several
    // outcomes in turn.
    std::vector<AraArchiveCaptureDiagnostic> diagnostics;
    // Stays empty until capture runs, so a value also proves that the gate asked for a capture.
    std::optional<AraArchiveCapturePolicy> policy;

    // The suffix on the name lets a test tell the captured copy from the project it passed in: a
    // write that records "Song" instead of "Song (captured)" got the wrong one.
    AraArchiveCaptureResult capture(project::Project copy, const AraArchiveCapturePolicy& used) override {
        policy = used;
        copy.model.name += " (captured)";
        return {std::move(copy), diagnostics};
    }
};

// A write step that records the name of each project it was handed.
struct RecordingWrite {
    std::vector<std::string> names;
    WriteResult answer = std::filesystem::path("/autosave/written");

    // The returned step holds a pointer to this object, so the object must outlive the call that
    // uses it. The answer is read when the step runs, and the name is recorded even when that
    // answer is an error.
    recovery::AutosaveSaveGate::WriteStep step() {
        return [this](const project::Project& project) {
            names.push_back(project.model.name);
            return answer;
        };
    }
};

project::Project song() {
    auto project = project::Project::new_default();
    project.model.name = "Song";
    return project;
}

std::shared_ptr<std::atomic<bool>> flag(bool set) { return std::make_shared<std::atomic<bool>>(set); }

TEST(ProjectSaveGateAutosave, WritesTheCapturedCopyAfterPrintingEachDiagnostic) {
    ProjectSaveGate gate;
    ScriptedCapture capture;
    capture.diagnostics = {{"vocals", Code::DeadlineExceeded, "Project ARA archive capture deadline was exceeded"},
                           {"drums", Code::LastGoodUsed, "kept"}};
    RecordingWrite write;
    const auto cancel = flag(false);

    ::testing::internal::CaptureStderr();
    // The result has two layers: the outer optional says whether the gate was free, the inner
    // expected holds what the write step answered.
    const auto written = gate.try_run(song(), capture, cancel, "p-42", write.step());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[autosave][ARA] project=p-42 binding=vocals code=DeadlineExceeded: "
              "Project ARA archive capture deadline was exceeded\n"
              "[autosave][ARA] project=p-42 binding=drums code=LastGoodUsed: kept\n");
    ASSERT_TRUE(written.has_value()) << "the gate was free";
    EXPECT_EQ(*written, WriteResult(std::filesystem::path("/autosave/written")));
    EXPECT_EQ(write.names, std::vector<std::string>{"Song (captured)"}) << "a blocking diagnostic stops no autosave";

    ASSERT_TRUE(capture.policy.has_value());
    // 67,108,864 bytes is 64 MiB.
    EXPECT_EQ(capture.policy->max_project_archive_bytes, 67'108'864u);
    EXPECT_EQ(capture.policy->max_bindings, 32u);
    EXPECT_EQ(capture.policy->deadline, std::chrono::seconds(3));
    EXPECT_EQ(capture.policy->capture_timeout, std::chrono::seconds(1));
    // Compares the pointers, not the flag values: the capture must hold the caller's own flag to
    // notice a shutdown that begins while it is working.
    EXPECT_EQ(capture.policy->cancel, cancel);
}

TEST(ProjectSaveGateAutosave, TheWriteStepsAnswerIsTheAnswerAndTheGateIsFreeAfterwards) {
    ProjectSaveGate gate;
    ScriptedCapture capture;
    RecordingWrite failing;
    failing.answer = std::unexpected(std::string("No space left on device"));
    // A failed write is still an engaged optional, here with the error text inside, so a caller
    // can tell it from a gate that was held.
    EXPECT_EQ(gate.try_run(song(), capture, flag(false), "p", failing.step()), std::optional(failing.answer));

    const auto throwing = [](const project::Project&) -> WriteResult { throw std::runtime_error("encoder broke"); };
    // The exception reaches the caller, so the gate has to be released while the stack unwinds;
    // the next call on the same gate would otherwise get an empty optional.
    EXPECT_THROW((void)gate.try_run(song(), capture, flag(false), "p", throwing), std::runtime_error);

    RecordingWrite next;
    // A null cancel flag is accepted and the write goes ahead.
    EXPECT_TRUE(gate.try_run(song(), capture, nullptr, "p", next.step()).has_value())
        << "neither a failed nor a thrown write keeps the gate";
    EXPECT_EQ(next.names.size(), 1u);
}

// During shutdown the capture reports the bindings it gave up on, and nothing
// is written.
TEST(ProjectSaveGateAutosave, ASetShutdownFlagPrintsTheDiagnosticsAndWritesNothing) {
    ProjectSaveGate gate;
    InactiveAraArchiveCapture capture;
    auto project = song();
    // One binding is needed for a diagnostic to appear; a project without bindings gives this
    // capture nothing to report, as the next test shows.
    project.extras.ara_extension_bindings.emplace_back().id = "vocals";
    RecordingWrite write;

    ::testing::internal::CaptureStderr();
    const auto answer = gate.try_run(project, capture, flag(true), "p-42", write.step());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[autosave][ARA] project=p-42 binding=vocals code=Cancelled: "
              "ARA archive capture was cancelled during shutdown\n");
    // Shutdown comes back as an error inside an engaged optional, not as the empty optional of a
    // held gate.
    EXPECT_EQ(answer, std::optional(WriteResult(std::unexpected(std::string("autosave cancelled during shutdown")))));
    EXPECT_TRUE(write.names.empty());
}

TEST(ProjectSaveGateAutosave, AProjectWithoutBindingsPrintsNothing) {
    ProjectSaveGate gate;
    InactiveAraArchiveCapture capture;
    RecordingWrite write;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(gate.try_run(song(), capture, flag(false), "p", write.step()).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The name has no suffix because this capture passes the project on with its name unchanged.
    EXPECT_EQ(write.names, std::vector<std::string>{"Song"});
}

TEST(ProjectSaveGateCollect, HandsTheCapturedCopyToTheCollectAndAnswersTheDiagnostics) {
    ProjectSaveGate gate;
    ScriptedCapture capture;
    // LastGoodUsed does not stop a collect, while CaptureFailed in the next test does.
    capture.diagnostics = {{"drums", Code::LastGoodUsed, "kept"}};
    std::vector<std::string> collected;
    const auto answer = gate.run_collect(song(), capture, [&](project::Project&& captured) {
        collected.push_back(captured.model.name);
        return std::expected<void, std::string>();
    });
    // On success the answer carries the capture's diagnostics, so the caller learns that "drums"
    // used kept data although the collect step itself returns nothing.
    EXPECT_EQ(answer, (std::expected<std::vector<AraArchiveCaptureDiagnostic>, std::string>(capture.diagnostics)));
    EXPECT_EQ(collected, std::vector<std::string>{"Song (captured)"});
    ASSERT_TRUE(capture.policy.has_value());
    // Longer than the autosave's limits of 3 seconds overall and 1 second per capture, and with no
    // cancel flag.
    EXPECT_EQ(capture.policy->deadline, std::chrono::seconds(15)) << "the manual save's policy";
    EXPECT_EQ(capture.policy->capture_timeout, std::chrono::seconds(10));
    EXPECT_EQ(capture.policy->cancel, nullptr);
}

TEST(ProjectSaveGateCollect, AnIncompleteCaptureRefusesWithoutCollectingAndACollectErrorIsTheAnswer) {
    ProjectSaveGate gate;
    ScriptedCapture capture;
    // A blocking code: the gate refuses with the binding, code and message joined into one text.
    // An autosave with a blocking diagnostic still writes.
    capture.diagnostics = {{"vocals", Code::CaptureFailed, "no answer"}};
    bool ran = false;
    const auto collect = [&](project::Project&&) {
        ran = true;
        return std::expected<void, std::string>(std::unexpect, "collect cancelled");
    };
    EXPECT_EQ(gate.run_collect(song(), capture, collect),
              std::unexpected(std::string("Project was not saved because live ARA data could not be captured: "
                                          "vocals (CaptureFailed): no answer")));
    // Checked before the second call, which does run the step and sets the flag.
    EXPECT_FALSE(ran);

    // With no diagnostics left the capture counts as complete, so the error now comes from the
    // collect step and is passed on unaltered.
    capture.diagnostics.clear();
    EXPECT_EQ(gate.run_collect(song(), capture, collect), std::unexpected(std::string("collect cancelled")));
    EXPECT_TRUE(ran);

    const auto throwing = [](project::Project&&) -> std::expected<void, std::string> {
        throw std::runtime_error("disk vanished");
    };
    // The autosave form is then tried on the same gate, which shows that both forms share one lock
    // and that a throwing collect releases it.
    EXPECT_THROW((void)gate.run_collect(song(), capture, throwing), std::runtime_error);
    RecordingWrite next;
    EXPECT_TRUE(gate.try_run(song(), capture, nullptr, "p", next.step()).has_value()) << "the gate is free again";
}

} // namespace
} // namespace korvanel::persistence
