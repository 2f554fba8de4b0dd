/*
 * Runs one capture over a project copy in two passes that share a running total of stored archive
 * bytes. Each target asks the port for an archive, is weighed against the budget, and is then
 * encoded, committed and written into the copy, in that order. Growing archives that do not fit at
 * first are asked for again once the others are done. A failure becomes a diagnostic and the loop
 * goes on, so a cancelled or late run still returns a project.
 */
#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"

#include "korvanel/persistence/ara_archive_codec.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <variant>

namespace korvanel::ara_archive_capture {
namespace {

using Clock = std::chrono::steady_clock;
using Code = persistence::AraArchiveCaptureDiagnosticCode;
namespace capture = ara_bridge::ara_capture;

constexpr std::string_view kLastGoodUsedText =
    "ARA runtime is inactive; the last successfully captured archive was preserved";
constexpr std::string_view kLastGoodAfterFailureText =
    "live ARA archive capture failed; a previous last-good archive was retained, so the manual save must not publish";

// Stops at the largest value instead of wrapping, so an enormous sum cannot come out as a small
// total that seems to fit the budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The total once the target's stored archive is replaced by one of `size` bytes.
std::uint64_t replaced_total(std::uint64_t total, std::uint64_t stored_bytes, std::uint64_t size) noexcept {
    // The comparison keeps the unsigned subtraction from wrapping. With a total of 60, 30 stored
    // and a size of 40 the result is 70.
    return total < stored_bytes ? size : saturating_add(total - stored_bytes, size);
}

// Expects Captured or LastGood; capture_candidate has already turned Unavailable into nullopt, and
// std::get would throw on it. The reference points into the candidate, which has to outlive it.
const ara_bridge::AraBridgeRawArchive& candidate_archive(const AraArchiveCaptureOutcome& candidate) {
    if (const auto* captured = std::get_if<capture::Captured>(&candidate)) return captured->archive;
    return std::get<capture::LastGood>(candidate).archive;
}

// Used for the budget decision and its message only; the running total is later updated with the
// byte length of the encoded archive.
std::uint64_t counted_size(const AraArchiveCaptureOutcome& candidate) noexcept {
    return std::min(candidate_archive(candidate).size(), kCountedArchiveBytesLimit);
}

// Walks all bindings, including those that are not capture targets, because their archives take up
// the same project budget.
std::uint64_t stored_total(const project::Project& project) noexcept {
    std::uint64_t total = 0;
    for (const auto& binding : project.extras.ara_extension_bindings) {
        total = saturating_add(total, persistence::archive_budget_upper_bound(binding.document_archive));
    }
    return total;
}

// The values are matched by position, so their order must follow the fields of AraArchiveMetadata.
persistence::AraArchiveMetadata codec_metadata(const ara_bridge::AraBridgeArchiveMetadata& metadata) {
    return {metadata.factory_id,        metadata.document_archive_id, metadata.plug_in_name,
            metadata.manufacturer_name, metadata.information_url,     metadata.plug_in_version};
}

} // namespace

Clock::time_point capture_deadline(Clock::time_point now, std::chrono::milliseconds span) noexcept {
    if (span <= std::chrono::milliseconds::zero()) return now;
    const auto room = Clock::time_point::max() - now;
    // Compared in milliseconds, because converting a huge span to the finer ticks of the clock
    // could overflow before the comparison.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(room) < span) return now;
    return now + span;
}

std::optional<AraArchiveCaptureOutcome> capture_candidate(const CaptureTarget& target, AraArchiveCapturePort& port,
                                                          Clock::time_point deadline,
                                                          const AraArchiveCapturePolicy& policy,
                                                          std::vector<AraArchiveCaptureDiagnostic>& diagnostics) {
    // A policy without a flag cannot be cancelled.
    const auto cancelled = [&] { return policy.cancel && policy.cancel->load(std::memory_order_acquire); };
    const auto record = [&](Code code, std::string message) {
        diagnostics.push_back({target.binding_id, code, std::move(message)});
    };
    if (cancelled()) {
        record(Code::Cancelled, std::string(persistence::kAraCaptureCancelledText));
        return std::nullopt;
    }
    const auto left = deadline - Clock::now();
    // A per-binding timeout of zero or less is reported like a passed deadline, and the port is
    // not asked.
    if (left <= Clock::duration::zero() || policy.capture_timeout <= std::chrono::milliseconds::zero()) {
        record(Code::DeadlineExceeded, std::string(persistence::kAraCaptureDeadlineText));
        return std::nullopt;
    }
    // Rounded up, so that a few microseconds left are still a wait, not none.
    const auto timeout = std::min(policy.capture_timeout, std::chrono::ceil<std::chrono::milliseconds>(left));
    auto outcome = port.capture_archive(target.binding_id, timeout);
    // The wait in the port may be long, so the flag is read again. The outcome is dropped before
    // any commit, which leaves the port's last good archive as it was.
    if (cancelled()) {
        record(Code::Cancelled, std::string(persistence::kAraCaptureCancelledText));
        return std::nullopt;
    }
    // The rounded-up timeout may let the port return just after the deadline; such an archive is
    // dropped here.
    if (Clock::now() > deadline) {
        record(Code::DeadlineExceeded, std::string(persistence::kAraCaptureDeadlineText));
        return std::nullopt;
    }
    if (auto* unavailable = std::get_if<capture::Unavailable>(&outcome)) {
        // The two codes matter to the caller: a manual save is refused after CaptureFailed but
        // goes ahead after RuntimeUnavailable.
        record(unavailable->live_capture_failed ? Code::CaptureFailed : Code::RuntimeUnavailable,
               std::move(unavailable->message));
        return std::nullopt;
    }
    return outcome;
}

void apply_candidate(std::vector<project::AraExtensionBinding>& bindings, const CaptureTarget& target,
                     const AraArchiveCaptureOutcome& candidate, std::uint64_t& running_total,
                     AraArchiveCapturePort& port, std::vector<AraArchiveCaptureDiagnostic>& diagnostics) {
    const auto& archive = candidate_archive(candidate);
    // Encoding comes before the commit, so an archive the codec refuses does not become the port's
    // last good one.
    auto encoded = persistence::encode_archive(codec_metadata(archive.metadata), archive.view());
    if (!encoded) {
        diagnostics.push_back({target.binding_id, Code::EncodeFailed, encoded.error().display()});
        return;
    }
    // A LastGood candidate skips the commit, as it came from the port's own kept archive and
    // carries no ticket here.
    if (const auto* captured = std::get_if<capture::Captured>(&candidate)) {
        if (auto accepted = port.accept_archive(target.binding_id, captured->ticket, archive); !accepted) {
            diagnostics.push_back({target.binding_id, Code::CommitFailed, std::move(accepted.error())});
            return;
        }
    }
    // Must stay above the next statement, which moves the encoded archive away.
    running_total = replaced_total(running_total, target.stored_bytes, encoded->byte_length);
    bindings[target.binding_index].document_archive = project::AraDocumentArchivePayload{std::move(*encoded)};
    if (const auto* last_good = std::get_if<capture::LastGood>(&candidate)) {
        const bool failed = last_good->live_capture_failed;
        diagnostics.push_back({target.binding_id, failed ? Code::CaptureFailed : Code::LastGoodUsed,
                               std::string(failed ? kLastGoodAfterFailureText : kLastGoodUsedText)});
    }
}

AraArchiveCaptureResult capture_project_ara_archives_with_policy(project::Project copy, AraArchiveCapturePort& port,
                                                                 const AraArchiveCapturePolicy& policy) {
    const auto deadline = capture_deadline(Clock::now(), policy.deadline);
    AraArchiveCaptureResult result{std::move(copy), {}};
    auto& bindings = result.project.extras.ara_extension_bindings;
    // Taken before any binding changes. A binding is replaced at most once in a run, so the
    // stored_bytes noted in its target still match its share of this total.
    std::uint64_t running_total = stored_total(result.project);
    const auto targets = persistence::capture_targets(result.project, policy.max_bindings);
    if (targets.size() > policy.max_bindings) {
        result.diagnostics.push_back(persistence::binding_limit_diagnostic(targets, policy.max_bindings));
        return result;
    }
    // An archive that does not grow passes even when the project is already over its limit. The
    // lambda holds running_total by reference and so sees each update.
    const auto over_budget = [&](const CaptureTarget& target, std::uint64_t size) {
        return size > target.stored_bytes &&
               replaced_total(running_total, target.stored_bytes, size) > policy.max_project_archive_bytes;
    };

    // Shrinking and same-size archives first, so that growing ones are judged
    // against the total the others left.
    std::vector<const CaptureTarget*> put_aside;
    for (const auto& target : targets) {
        auto candidate = capture_candidate(target, port, deadline, policy, result.diagnostics);
        // The loop is not left on cancel or a passed deadline; each remaining target then records
        // its own diagnostic without a call to the port.
        if (!candidate) continue;
        if (over_budget(target, counted_size(*candidate))) {
            // Only the target is kept, not the candidate, so the second pass captures afresh under
            // the same deadline. The pointers stay valid because targets is const.
            put_aside.push_back(&target);
            continue;
        }
        apply_candidate(bindings, target, *candidate, running_total, port, result.diagnostics);
    }
    for (const CaptureTarget* target : put_aside) {
        auto candidate = capture_candidate(*target, port, deadline, policy, result.diagnostics);
        if (!candidate) continue;
        // The second capture may differ in size from the first, so it is measured and judged
        // again.
        const std::uint64_t size = counted_size(*candidate);
        if (over_budget(*target, size)) {
            result.diagnostics.push_back(
                {target->binding_id, Code::AggregateLimitExceeded,
                 "ARA archive capture would use " +
                     std::to_string(replaced_total(running_total, target->stored_bytes, size)) +
                     " bytes; Project maximum is " + std::to_string(policy.max_project_archive_bytes) + " bytes"});
            continue;
        }
        apply_candidate(bindings, *target, *candidate, running_total, port, result.diagnostics);
    }
    return result;
}

} // namespace korvanel::ara_archive_capture
