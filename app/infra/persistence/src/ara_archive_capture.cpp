#include "korvanel/persistence/ara_archive_capture.hpp"

#include "daw/core/json_fields.hpp"

#include <algorithm>
#include <tuple>

namespace korvanel::persistence {
namespace {

using Code = AraArchiveCaptureDiagnosticCode;

struct CaptureTarget {
    std::string_view binding_id;
    std::size_t binding_index = 0;
};

// Enabled version-1 bindings in bridge or full mode, at most one past the
// limit, in byte order of their id (then their position).
std::vector<CaptureTarget> capture_targets(const project::Project& project, std::uint64_t max_bindings) {
    std::vector<CaptureTarget> targets;
    const auto& bindings = project.extras.ara_extension_bindings;
    for (std::size_t index = 0; index < bindings.size() && targets.size() <= max_bindings; ++index) {
        const auto& binding = bindings[index];
        if (!binding.enabled || binding.schema_version != project::current_ara_binding_schema) continue;
        if (binding.mode.kind == project::AraExtensionMode::Kind::Other) continue;
        targets.push_back({binding.id, index});
    }
    std::sort(targets.begin(), targets.end(), [](const CaptureTarget& a, const CaptureTarget& b) {
        return std::tie(a.binding_id, a.binding_index) < std::tie(b.binding_id, b.binding_index);
    });
    return targets;
}

constexpr auto diagnostic_fields = json::fields<AraArchiveCaptureDiagnostic>(
    "struct AraArchiveCaptureDiagnostic", json::required("bindingId", &AraArchiveCaptureDiagnostic::binding_id),
    json::required("code", &AraArchiveCaptureDiagnostic::code),
    json::required("message", &AraArchiveCaptureDiagnostic::message));

} // namespace

std::string_view debug_name(AraArchiveCaptureDiagnosticCode code) noexcept {
    switch (code) {
    case Code::RuntimeUnavailable: return "RuntimeUnavailable";
    case Code::CaptureFailed: return "CaptureFailed";
    case Code::LastGoodUsed: return "LastGoodUsed";
    case Code::EncodeFailed: return "EncodeFailed";
    case Code::CommitFailed: return "CommitFailed";
    case Code::AggregateLimitExceeded: return "AggregateLimitExceeded";
    case Code::BindingLimitExceeded: return "BindingLimitExceeded";
    case Code::DeadlineExceeded: return "DeadlineExceeded";
    case Code::Cancelled: return "Cancelled";
    }
    return "RuntimeUnavailable";
}

bool blocks_manual_save(AraArchiveCaptureDiagnosticCode code) noexcept {
    return code != Code::RuntimeUnavailable && code != Code::LastGoodUsed;
}

DAW_JSON_WRITER(AraArchiveCaptureDiagnostic, diagnostic_fields)

std::expected<void, std::string> AraArchiveCaptureResult::ensure_manual_save_is_complete() const {
    std::string listed;
    for (const auto& diagnostic : diagnostics) {
        if (!blocks_manual_save(diagnostic.code)) continue;
        if (!listed.empty()) listed += "; ";
        listed += diagnostic.binding_id;
        listed += " (";
        listed += debug_name(diagnostic.code);
        listed += "): ";
        listed += diagnostic.message;
    }
    if (listed.empty()) return {};
    return std::unexpected("Project was not saved because live ARA data could not be captured: " + listed);
}

AraArchiveCapturePolicy manual_save_capture_policy() {
    return {.cancel = nullptr, .deadline = std::chrono::seconds(15), .capture_timeout = std::chrono::seconds(10)};
}

AraArchiveCapturePolicy autosave_capture_policy(std::shared_ptr<const std::atomic<bool>> cancel) {
    return {.cancel = std::move(cancel),
            .deadline = std::chrono::seconds(3),
            .capture_timeout = std::chrono::seconds(1)};
}

AraArchiveCaptureResult InactiveAraArchiveCapture::capture(const project::Project& project,
                                                           const AraArchiveCapturePolicy& policy) {
    const auto deadline = std::chrono::steady_clock::now() + policy.deadline;
    AraArchiveCaptureResult result{project.clone(), {}};
    const auto targets = capture_targets(project, policy.max_bindings);
    if (targets.size() > policy.max_bindings) {
        result.diagnostics.push_back({std::string(targets[policy.max_bindings].binding_id),
                                      Code::BindingLimitExceeded,
                                      "Project has more than " + std::to_string(policy.max_bindings) +
                                          " enabled ARA archive bindings"});
        return result;
    }
    // No archive ever arrives, so the budget never applies; each binding is
    // reported the way the run's cancel flag and deadline find it.
    for (const auto& target : targets) {
        const auto left = std::min<std::chrono::steady_clock::duration>(policy.capture_timeout,
                                                                        deadline - std::chrono::steady_clock::now());
        if (policy.cancel && policy.cancel->load()) {
            result.diagnostics.push_back({std::string(target.binding_id), Code::Cancelled,
                                          "ARA archive capture was cancelled during shutdown"});
        } else if (left <= std::chrono::steady_clock::duration::zero()) {
            result.diagnostics.push_back({std::string(target.binding_id), Code::DeadlineExceeded,
                                          "Project ARA archive capture deadline was exceeded"});
        } else {
            result.diagnostics.push_back({std::string(target.binding_id), Code::RuntimeUnavailable,
                                          "ARA bridge runtime is not active"});
        }
    }
    return result;
}

} // namespace korvanel::persistence
