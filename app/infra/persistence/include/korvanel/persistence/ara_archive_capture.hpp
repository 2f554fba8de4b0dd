#pragma once
// What happens to a project's ARA document archives just before it is saved:
// the port that captures the live archives into a copy of the project, the
// diagnostics it reports per binding, the policy that bounds one capture run
// (manual save or autosave), and the rule that a manual save refuses to write
// when a diagnostic of a blocking kind was reported. Without an ARA runtime in
// the process, `InactiveAraArchiveCapture` is the port: it keeps every stored
// archive and reports each binding it would capture as "runtimeUnavailable"
// ("cancelled" once the policy's cancel flag is set, "deadlineExceeded" once
// its deadline has passed; more than the policy's bindings: one
// "bindingLimitExceeded" and nothing else). Ports are called under the save
// gate on a blocking worker or the autosave worker, never on the main thread.

#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::persistence {

namespace json = daw::core::json;

enum class AraArchiveCaptureDiagnosticCode : std::uint8_t {
    RuntimeUnavailable,
    CaptureFailed,
    LastGoodUsed,
    EncodeFailed,
    CommitFailed,
    AggregateLimitExceeded,
    BindingLimitExceeded,
    DeadlineExceeded,
    Cancelled,
};

// The wire strings ("runtimeUnavailable", ...).
constexpr std::array<std::string_view, 9> json_enum_names(json::Tag<AraArchiveCaptureDiagnosticCode>) {
    return {"runtimeUnavailable",     "captureFailed",        "lastGoodUsed",     "encodeFailed", "commitFailed",
            "aggregateLimitExceeded", "bindingLimitExceeded", "deadlineExceeded", "cancelled"};
}

// The name in texts ("RuntimeUnavailable", ...).
[[nodiscard]] std::string_view debug_name(AraArchiveCaptureDiagnosticCode code) noexcept;
// Every code except "runtimeUnavailable" and "lastGoodUsed" stops a manual save.
[[nodiscard]] bool blocks_manual_save(AraArchiveCaptureDiagnosticCode code) noexcept;

struct AraArchiveCaptureDiagnostic {
    std::string binding_id{};
    AraArchiveCaptureDiagnosticCode code = AraArchiveCaptureDiagnosticCode::RuntimeUnavailable;
    std::string message{};

    bool operator==(const AraArchiveCaptureDiagnostic&) const = default;
};

// {"bindingId", "code", "message"}.
void write_json(json::JsonWriter& writer, const AraArchiveCaptureDiagnostic& diagnostic);

struct AraArchiveCaptureResult {
    project::Project project{}; // the copy with the captured archives
    std::vector<AraArchiveCaptureDiagnostic> diagnostics{};

    // "Project was not saved because live ARA data could not be captured: {}",
    // listing each blocking diagnostic as "{binding} ({DebugName}): {message}"
    // joined by "; ".
    [[nodiscard]] std::expected<void, std::string> ensure_manual_save_is_complete() const;
};

inline constexpr std::string_view kAraCaptureCancelledText = "ARA archive capture was cancelled during shutdown";
inline constexpr std::string_view kAraCaptureDeadlineText = "Project ARA archive capture deadline was exceeded";

inline constexpr std::size_t max_captured_ara_bindings = 32;
inline constexpr std::uint64_t max_captured_ara_archive_bytes = 64ULL * 1024 * 1024;

// The bounds of one capture run.
struct AraArchiveCapturePolicy {
    // Budget for the sum of the project's stored archive sizes.
    std::uint64_t max_project_archive_bytes = max_captured_ara_archive_bytes;
    std::uint64_t max_bindings = max_captured_ara_bindings;
    // Once set, no further binding is captured; none: never.
    std::shared_ptr<const std::atomic<bool>> cancel{};
    // The whole run, from its start, and the longest wait for one archive.
    std::chrono::milliseconds deadline{};
    std::chrono::milliseconds capture_timeout{};
};

// The size a binding's stored archive counts in the capture budget: a
// version-1 archive's declared length; for another JSON object the larger of
// its "byteLength" (a non-negative integer, else 0) and 3 x ceil(length of its
// "dataBase64" text / 4) (else 0), saturating; anything else, or no archive, 0.
[[nodiscard]] std::uint64_t archive_budget_upper_bound(
    const std::optional<project::AraDocumentArchivePayload>& archive) noexcept;

// One binding a capture run asks for: its id, its position in the project's
// binding list and the budget size of the archive it stores now.
struct CaptureTarget {
    std::string binding_id{};
    std::size_t binding_index = 0;
    std::uint64_t stored_bytes = 0;

    bool operator==(const CaptureTarget&) const = default;
};

// The enabled version-1 bindings in bridge or full mode, in list order until
// one past `max_bindings` were found, then sorted by id (byte order) and
// position. More than `max_bindings` targets means the run must not capture.
[[nodiscard]] std::vector<CaptureTarget> capture_targets(const project::Project& project, std::uint64_t max_bindings);

// The one diagnostic of a run with more targets than `max_bindings`: for the
// target at sorted position `max_bindings`.
[[nodiscard]] AraArchiveCaptureDiagnostic binding_limit_diagnostic(const std::vector<CaptureTarget>& targets,
                                                                   std::uint64_t max_bindings);

// 64 MiB, 32 bindings, 15 s in all, 10 s per archive, no cancel flag.
[[nodiscard]] AraArchiveCapturePolicy manual_save_capture_policy();
// 64 MiB, 32 bindings, 3 s in all, 1 s per archive, the autosave's shutdown flag.
[[nodiscard]] AraArchiveCapturePolicy autosave_capture_policy(std::shared_ptr<const std::atomic<bool>> cancel);

class ProjectArchiveCapture {
public:
    virtual ~ProjectArchiveCapture() = default;
    // The copy, with the live archives captured into it within `policy`. The
    // copy is taken at the call: a caller that keeps its project copies it
    // there, one that gives it up moves it in.
    [[nodiscard]] virtual AraArchiveCaptureResult capture(project::Project copy,
                                                          const AraArchiveCapturePolicy& policy) = 0;
};

class InactiveAraArchiveCapture final : public ProjectArchiveCapture {
public:
    [[nodiscard]] AraArchiveCaptureResult capture(project::Project copy, const AraArchiveCapturePolicy& policy) override;
};

} // namespace korvanel::persistence
