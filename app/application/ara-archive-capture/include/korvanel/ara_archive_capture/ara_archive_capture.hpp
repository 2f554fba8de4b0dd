#pragma once
// Capturing a project's live ARA document archives into a copy of it before
// the copy is written. For each enabled binding the capture port (the bridge
// registry) gives the live bridge's fresh archive or the binding's last good
// one; it is encoded into the stored form, a fresh one is committed as the new
// last good archive, and it replaces the binding's stored archive in the copy.
// Whatever fails becomes a diagnostic of its binding, which then keeps the
// archive it had. The policy bounds the run: the sum of the stored archives
// (archives that grow are judged in a second pass, after the others have been
// updated), the number of bindings, a deadline for the whole run, a timeout
// per binding and a cancel flag read before and after each capture. Runs on
// the caller's thread (a save worker or the autosave worker) under the save
// gate; the archive bytes are shared with the port, never copied.

#include "korvanel/ara_bridge/ara_archive_capture_port.hpp"

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/project/project.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvanel::ara_archive_capture {

using ara_bridge::AraArchiveCaptureOutcome;
using ara_bridge::AraArchiveCapturePort;
using persistence::AraArchiveCaptureDiagnostic;
using persistence::AraArchiveCapturePolicy;
using persistence::AraArchiveCaptureResult;
using persistence::CaptureTarget;

// The size counted for one archive: its byte count, at most one past the
// largest archive a project may store.
inline constexpr std::uint64_t kCountedArchiveBytesLimit = 67'108'865;

// `now + span`, or `now` when that instant cannot be represented.
[[nodiscard]] std::chrono::steady_clock::time_point capture_deadline(std::chrono::steady_clock::time_point now,
                                                                     std::chrono::milliseconds span) noexcept;

// Captures into `copy`, taken at the call (see `ProjectArchiveCapture`).
[[nodiscard]] AraArchiveCaptureResult capture_project_ara_archives_with_policy(project::Project copy,
                                                                               AraArchiveCapturePort& port,
                                                                               const AraArchiveCapturePolicy& policy);

// The archive the port gives for `target`, unless the run was cancelled, its
// deadline passed (before or during the capture) or the port had none; each
// of those records its diagnostic.
[[nodiscard]] std::optional<AraArchiveCaptureOutcome> capture_candidate(
    const CaptureTarget& target, AraArchiveCapturePort& port, std::chrono::steady_clock::time_point deadline,
    const AraArchiveCapturePolicy& policy, std::vector<AraArchiveCaptureDiagnostic>& diagnostics);

// Encodes the candidate, commits a fresh one through the port, updates the
// running total and puts the encoded archive into the copy's binding; a last
// good archive records why it was used. On an encode or commit failure the
// binding keeps its stored archive.
void apply_candidate(std::vector<project::AraExtensionBinding>& bindings, const CaptureTarget& target,
                     const AraArchiveCaptureOutcome& candidate, std::uint64_t& running_total,
                     AraArchiveCapturePort& port, std::vector<AraArchiveCaptureDiagnostic>& diagnostics);

// The save gate's capture port over the application's bridge registry.
class LiveAraArchiveCapture final : public persistence::ProjectArchiveCapture {
public:
    explicit LiveAraArchiveCapture(std::shared_ptr<AraArchiveCapturePort> port) : port_(std::move(port)) {}

    [[nodiscard]] AraArchiveCaptureResult capture(project::Project copy, const AraArchiveCapturePolicy& policy) override {
        return capture_project_ara_archives_with_policy(std::move(copy), *port_, policy);
    }

private:
    std::shared_ptr<AraArchiveCapturePort> port_;
};

} // namespace korvanel::ara_archive_capture
