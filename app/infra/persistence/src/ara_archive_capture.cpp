/*
 * Picks the ARA bindings whose archives a save should capture, estimates how large each stored
 * archive could be, and reports the outcome as diagnostics. A run works on its own project copy:
 * capture_targets lists the bindings in a fixed order, and the inactive implementation answers
 * each with a diagnostic instead of an archive. The result carries copy and diagnostics together,
 * and a manual save then asks it whether one of them forbids writing.
 */
#include "korvanel/persistence/ara_archive_capture.hpp"

#include "daw/core/json_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>
#include <variant>

namespace korvanel::persistence {
namespace {

using Code = AraArchiveCaptureDiagnosticCode;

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

// Names the codes that do not block, so a newly added enumerator blocks manual saves until it is
// listed here.
bool blocks_manual_save(AraArchiveCaptureDiagnosticCode code) noexcept {
    return code != Code::RuntimeUnavailable && code != Code::LastGoodUsed;
}

DAW_JSON_WRITER(AraArchiveCaptureDiagnostic, diagnostic_fields)

std::expected<void, std::string> AraArchiveCaptureResult::ensure_manual_save_is_complete() const {
    // Doubles as the found-one flag: an entry adds at least its brackets, so the text stays empty
    // only when no diagnostic blocks. Two entries read "b1 (CaptureFailed): text; b2 (Cancelled):
    // text".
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

// Takes the larger of the declared length and what the base64 text could decode to, so an
// understated byteLength cannot hide a long text. A typed archive counts by its byte_length; an
// absent one, or kept JSON that is not an object, counts as 0.
std::uint64_t archive_budget_upper_bound(const std::optional<project::AraDocumentArchivePayload>& archive) noexcept {
    if (!archive) return 0;
    if (const auto* v1 = std::get_if<project::AraDocumentArchive>(&*archive)) return v1->byte_length;
    const auto& kept = std::get<json::Value>(*archive);
    if (!kept.is_object()) return 0;
    std::uint64_t declared = 0;
    // A length held as a signed integer takes the second branch; a negative, fractional or text
    // value leaves 0 instead of wrapping to a huge unsigned number.
    if (const auto length = kept.find("byteLength"); length != kept.end() && length->is_number_unsigned()) {
        declared = length->get<std::uint64_t>();
    } else if (length != kept.end() && length->is_number_integer() && length->get<std::int64_t>() >= 0) {
        declared = static_cast<std::uint64_t>(length->get<std::int64_t>());
    }
    std::uint64_t decoded_capacity = 0;
    if (const auto data = kept.find("dataBase64"); data != kept.end() && data->is_string()) {
        const std::uint64_t chars = data->get_ref<const std::string&>().size();
        // Rounds up to whole groups of four characters, each worth at most 3 bytes: 10 characters
        // give 3 groups, so 9 bytes.
        const std::uint64_t quads = chars / 4 + (chars % 4 != 0 ? 1 : 0);
        if (__builtin_mul_overflow(quads, std::uint64_t{3}, &decoded_capacity)) {
            decoded_capacity = std::numeric_limits<std::uint64_t>::max();
        }
    }
    return std::max(declared, decoded_capacity);
}

std::vector<CaptureTarget> capture_targets(const project::Project& project, std::uint64_t max_bindings) {
    std::vector<CaptureTarget> targets;
    const auto& bindings = project.extras.ara_extension_bindings;
    // Collects at most max_bindings + 1 entries: with a limit of 2 the loop stops at 3, enough for
    // the caller to see the excess without walking the rest.
    for (std::size_t index = 0; index < bindings.size() && targets.size() <= max_bindings; ++index) {
        const auto& binding = bindings[index];
        if (!binding.enabled || binding.schema_version != project::current_ara_binding_schema) continue;
        if (binding.mode.kind == project::AraExtensionMode::Kind::Other) continue;
        targets.push_back({binding.id, index, archive_budget_upper_bound(binding.document_archive)});
    }
    // The index breaks ties, so bindings that share an id still get a fixed order.
    std::sort(targets.begin(), targets.end(), [](const CaptureTarget& a, const CaptureTarget& b) {
        return std::tie(a.binding_id, a.binding_index) < std::tie(b.binding_id, b.binding_index);
    });
    return targets;
}

// Needs targets.size() > max_bindings, which capture checks first. The list is sorted after
// collecting stopped, so the binding named is the one with the greatest id among those collected.
AraArchiveCaptureDiagnostic binding_limit_diagnostic(const std::vector<CaptureTarget>& targets,
                                                     std::uint64_t max_bindings) {
    return {targets[max_bindings].binding_id, Code::BindingLimitExceeded,
            "Project has more than " + std::to_string(max_bindings) + " enabled ARA archive bindings"};
}

AraArchiveCapturePolicy manual_save_capture_policy() {
    return {.cancel = nullptr, .deadline = std::chrono::seconds(15), .capture_timeout = std::chrono::seconds(10)};
}

AraArchiveCapturePolicy autosave_capture_policy(std::shared_ptr<const std::atomic<bool>> cancel) {
    return {.cancel = std::move(cancel),
            .deadline = std::chrono::seconds(3),
            .capture_timeout = std::chrono::seconds(1)};
}

AraArchiveCaptureResult InactiveAraArchiveCapture::capture(project::Project copy,
                                                           const AraArchiveCapturePolicy& policy) {
    const auto deadline = std::chrono::steady_clock::now() + policy.deadline;
    AraArchiveCaptureResult result{std::move(copy), {}};
    const auto targets = capture_targets(result.project, policy.max_bindings);
    if (targets.size() > policy.max_bindings) {
        result.diagnostics.push_back(binding_limit_diagnostic(targets, policy.max_bindings));
        return result;
    }
    // No archive ever arrives, so the budget never applies; each binding is
    // reported the way the run's cancel flag and deadline find it.
    for (const auto& target : targets) {
        // The binding's own timeout, cut to what remains of the run: with a 3 s deadline and a 1 s
        // timeout it is 1 s until 2 s have passed, then shrinks to zero.
        const auto left = std::min<std::chrono::steady_clock::duration>(policy.capture_timeout,
                                                                        deadline - std::chrono::steady_clock::now());
        // Tested before the time left, so a run both cancelled and late reports Cancelled.
        if (policy.cancel && policy.cancel->load()) {
            result.diagnostics.push_back({target.binding_id, Code::Cancelled,
                                          std::string(kAraCaptureCancelledText)});
        } else if (left <= std::chrono::steady_clock::duration::zero()) {
            result.diagnostics.push_back({target.binding_id, Code::DeadlineExceeded,
                                          std::string(kAraCaptureDeadlineText)});
        } else {
            result.diagnostics.push_back({target.binding_id, Code::RuntimeUnavailable,
                                          "ARA bridge runtime is not active"});
        }
    }
    return result;
}

} // namespace korvanel::persistence
