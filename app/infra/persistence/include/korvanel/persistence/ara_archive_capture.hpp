#pragma once
// What happens to a project's ARA document archives just before it is saved:
// the port that captures the live archives into a copy of the project, the
// diagnostics it reports per binding, and the rule that a manual save refuses
// to write when a diagnostic of a blocking kind was reported. Without an ARA
// runtime in the process, `InactiveAraArchiveCapture` is the port: it keeps
// every stored archive and reports each binding it would capture as
// "runtimeUnavailable" (more than 32 such bindings: one "bindingLimitExceeded"
// and nothing else). Ports are called under the save gate on a blocking
// worker, never on the main thread; the values are plain.

#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <expected>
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

inline constexpr std::size_t max_captured_ara_bindings = 32;

// Captures under the manual-save policy (32 bindings, 64 MiB of archives,
// 15 seconds).
class ProjectArchiveCapture {
public:
    virtual ~ProjectArchiveCapture() = default;
    [[nodiscard]] virtual AraArchiveCaptureResult capture_for_manual_save(const project::Project& project) = 0;
};

class InactiveAraArchiveCapture final : public ProjectArchiveCapture {
public:
    [[nodiscard]] AraArchiveCaptureResult capture_for_manual_save(const project::Project& project) override;
};

} // namespace korvanel::persistence
