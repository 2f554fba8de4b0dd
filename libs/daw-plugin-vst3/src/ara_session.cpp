// The ARA session over the shim after opening: the native session's close or
// quarantine, the three teardown phases, installing the bridge model,
// binding, restoring, assigning, musical context updates and stores, the
// playback callback and the role check.

#include "daw/plugin_vst3/ara/session.hpp"

#include "ara_bridge_model_names.hpp"
#include "ara_shim_code_text.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/plugin_vst3/ara/musical_context.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace daw::plugin_vst3 {

namespace {

// What a session whose close the shim refused leaves for the plug-in.
struct QuarantinedAraSession {
    // Never passed to the shim again: the close was refused, and the owning session forgets the
    // handle.
    DawPluginVst3AraProbeSession* native;
    std::optional<AraPcmSource> pcm;
    std::shared_ptr<PlaybackMailbox> playback;
};

// A compiled musical context in the shim's record layout; the record points
// into the lists, so it lives no longer than this.
class MusicalContextRecord {
public:
    explicit MusicalContextRecord(const CompiledMusicalContext& compiled) {
        tempo_.reserve(compiled.tempo_entries.size());
        for (const AraTempoEntry& entry : compiled.tempo_entries) {
            tempo_.push_back({entry.time_position, entry.quarter_position});
        }
        bars_.reserve(compiled.bar_signatures.size());
        for (const AraBarSignature& bar : compiled.bar_signatures) {
            bars_.push_back({bar.numerator, bar.denominator, bar.position});
        }
        // Filled in last, once both lists have their final size, because a later push_back could
        // move the storage that the data() pointers refer to.
        content_.struct_size = sizeof content_;
        content_.revision = compiled.revision;
        content_.tempo_entry_count = static_cast<std::uint32_t>(tempo_.size());
        content_.tempo_entries = tempo_.data();
        content_.bar_signature_count = static_cast<std::uint32_t>(bars_.size());
        content_.bar_signatures = bars_.data();
    }
    // A copy's record would still point into the lists of the object it was copied from.
    MusicalContextRecord(const MusicalContextRecord&) = delete;
    MusicalContextRecord& operator=(const MusicalContextRecord&) = delete;

    [[nodiscard]] const DawPluginVst3AraMusicalContextContent* get() const noexcept { return &content_; }

private:
    std::vector<DawPluginVst3AraTempoEntry> tempo_;
    std::vector<DawPluginVst3AraBarSignature> bars_;
    DawPluginVst3AraMusicalContextContent content_{};
};

using ShimPhase = std::int32_t (*)(DawPluginVst3AraProbeSession*) noexcept;

// Shared by the three teardown phases. A session that was closed or moved from has a null handle
// and gets an error here instead of reaching the shim. The handle stays with the session whether
// the phase succeeds or fails, so close() still has to run afterwards.
std::expected<void, std::string> run_phase(const AraNativeSession& native, ShimPhase phase, std::string_view label) {
    if (native.get() == nullptr) return std::unexpected("ARA " + std::string(label) + " received a closed session");
    if (const std::int32_t code = phase(native.get()); code != 0) {
        return std::unexpected(shim_code_text("ARA " + std::string(label) + " failed (code=", code));
    }
    return {};
}

// Destroys a stored archive the shim handed out when it goes.
class StoredResult {
public:
    explicit StoredResult(const AraShimFunctions& shim) noexcept : shim_(shim) {}
    // Covers each way out of store_archive, early failures included, so the result must be
    // declared before the shim is called.
    ~StoredResult() { shim_.destroy_archive_result(result_); }
    StoredResult(const StoredResult&) = delete;
    StoredResult& operator=(const StoredResult&) = delete;

    [[nodiscard]] DawPluginVst3AraArchiveResultV1** out() noexcept { return &result_; }
    [[nodiscard]] const DawPluginVst3AraArchiveResultV1* get() const noexcept { return result_; }

private:
    const AraShimFunctions& shim_;
    DawPluginVst3AraArchiveResultV1* result_ = nullptr;
};

// Borrows the text without a terminator; the string behind it has to outlive the shim call that
// reads the span.
DawPluginVst3AraByteSpanV1 byte_span_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// ------------------------------------------------------------ native session

AraNativeSession::AraNativeSession() noexcept : shim_(&ara_vst3_shim_functions()) {}

// Takes over the handle and a share of the mailbox. The shim was given the mailbox as a raw
// pointer at open, so this share is what keeps the callback's target alive.
AraNativeSession::AraNativeSession(const AraShimFunctions& shim, DawPluginVst3AraProbeSession* native,
                                   std::shared_ptr<PlaybackMailbox> playback) noexcept
    : shim_(&shim), native_(native), playback_(std::move(playback)) {}

// The source's handle becomes null, so its destructor does not close the session a second time.
AraNativeSession::AraNativeSession(AraNativeSession&& other) noexcept
    : shim_(other.shim_), native_(std::exchange(other.native_, nullptr)), pcm_(std::move(other.pcm_)),
      playback_(std::move(other.playback_)) {
    // A moved-from optional still reports a value; without the reset the emptied session would
    // claim to have samples installed.
    other.pcm_.reset();
}

AraNativeSession& AraNativeSession::operator=(AraNativeSession&& other) noexcept {
    if (this != &other) {
        // The session held so far is closed before its members are overwritten, otherwise its
        // handle would be lost. The self-check above keeps an assignment to itself from closing
        // the live session.
        close();
        shim_ = other.shim_;
        native_ = std::exchange(other.native_, nullptr);
        pcm_ = std::move(other.pcm_);
        other.pcm_.reset();
        playback_ = std::move(other.playback_);
    }
    return *this;
}

AraNativeSession::~AraNativeSession() { close(); }

// The shim is asked to close first, and samples and mailbox are let go only afterwards, since the
// plug-in can use both until then. If the shim refuses, they move into the quarantine together
// with the handle. Either way the session ends up empty, so a second call, such as the
// destructor's after an explicit close, does nothing.
void AraNativeSession::close() noexcept {
    if (native_ != nullptr && shim_->close_probe_session(native_) != 0) {
        // Not all three phases ran: the plug-in may still read the samples
        // or send requests, so none of it may ever be freed.
        quarantine_shared_owner(std::make_shared<const QuarantinedAraSession>(
            QuarantinedAraSession{native_, std::move(pcm_), std::move(playback_)}));
    }
    native_ = nullptr;
    pcm_.reset();
    playback_.reset();
}

// ---------------------------------------------------------------- teardown

std::expected<void, std::string> AraShimSession::prepare_companion_destroy() {
    return run_phase(native_, native_.shim().prepare_companion_destroy, "companion destroy preparation");
}

std::expected<void, std::string> AraShimSession::destroy_document_controller_before_companion() {
    return run_phase(native_, native_.shim().destroy_document_controller_before_companion,
                     "Document Controller destroy");
}

std::expected<void, std::string> AraShimSession::release_companion_entry_points() {
    return run_phase(native_, native_.shim().release_companion_entry_points, "companion entry point release");
}

// ------------------------------------------------------------------ unbound

std::expected<void, std::string> AraUnboundSession::install_bridge_model(AraBridgeDocumentSpec spec,
                                                                         const transport::ProcessTimeline& timeline) {
    // The spec, the names and the timeline are all checked before the samples are handed to the
    // session, so a refusal at these stages leaves nothing installed and a corrected call can
    // follow.
    if (auto valid = spec.validate(); !valid) return valid;
    // Replacing the samples would free buffers that the shim may still point into. Because they
    // are kept before the shim answers, this also turns away a second try after the shim itself
    // refused the model.
    if (native_.pcm().has_value()) return std::unexpected("ARA bridge model is already installed");
    DawPluginVst3AraBridgeModel model{};
    model.struct_size = sizeof model;
    if (auto named = set_bridge_model_names(spec, model); !named) return named;
    const auto compiled = CompiledMusicalContext::compile(timeline);
    if (!compiled) return std::unexpected(compiled.error());

    // From here the shim may keep pointers into the samples, whatever it answers.
    native_.keep_pcm(std::move(spec.pcm));
    // Read back from the session, because spec.pcm has been moved from by now.
    const AraPcmSource& pcm = *native_.pcm();
    // This pointer list and the context record below are locals and end with this call; only the
    // sample buffers live on in the session.
    const std::vector<const float*> channels = pcm.channel_pointers();
    const MusicalContextRecord context(*compiled);
    model.sample_rate = pcm.sample_rate();
    model.start_in_playback_seconds = spec.playback_start;
    model.duration_seconds = spec.playback_duration;
    model.sample_count = static_cast<std::int64_t>(pcm.frame_count());
    model.channel_count = pcm.channel_count();
    model.channels = channels.data();
    model.musical_context = context.get();
    if (const std::int32_t code = native_.shim().install_bridge_model(native_.get(), &model); code != 0) {
        return std::unexpected(shim_code_text("ARA bridge model installation failed (code=", code));
    }
    return {};
}

// Takes the session by value and hands one back in either case: a bound session on success,
// otherwise the same unbound one, so that the caller can still tear it down.
AraBindOutcome AraUnboundSession::bind(AraUnboundSession session, std::uint32_t known_roles,
                                       std::uint32_t assigned_roles) {
    RawProbeResult raw;
    raw.record.struct_size = sizeof raw.record;
    const AraNativeSession& native = session.native_;
    // A failing call overrides whatever status the shim wrote, so the check below cannot take it
    // for a successful bind.
    if (native.shim().bind_probe_session(native.get(), known_roles, assigned_roles, &raw.record) != 0) {
        raw.record.status = DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED;
    }
    AraVst3ProbeReport report = raw.report();
    // The record's text comes from fixed-size fields; the metadata read at open replaces it.
    report.use_factory_metadata(session.compatibility_.metadata);
    // The status decides, not the return code alone: a call that returns 0 may still report that
    // it did not bind.
    if (report.status.kind != AraVst3ProbeStatus::Bound) return {std::move(session), std::move(report)};
    // A session may be opened with a null mailbox but must not become bound with one. The check
    // has to precede the transfer, as native refers to the very member that is moved from on the
    // next line.
    if (!native.playback()) core::fatal_invariant("ARA playback mailbox owner exists until bound transfer");
    AraBoundSession bound(session.compatibility_, std::move(session.native_));
    return {std::move(bound), std::move(report)};
}

// -------------------------------------------------------------------- bound

AraArchiveRestoreOutcome AraBoundSession::restore_archive(const std::optional<AraArchive>& archive,
                                                          std::uint64_t max_archive_bytes) {
    // The caller can lower the limit but not raise it above kAraArchiveMaxBytes.
    const std::uint64_t limit = std::min(max_archive_bytes, kAraArchiveMaxBytes);
    if (!archive) return ara_restore::NoArchive{};
    const AraArchiveMetadata& written = archive->metadata();
    const AraArchiveMetadata& own = compatibility_.metadata;
    // From here down to the size check, an archive is refused before the shim sees any of it. The
    // order decides which outcome is reported when several apply: bad metadata, then factory, then
    // archive ID, then size.
    if (!written.validate()) return ara_restore::Failed{};
    // These two outcomes are built in one place because both the checks here and the shim's codes
    // 3 and 4 lead to them.
    const auto factory_mismatch = [&] { return ara_restore::FactoryMismatch{written.factory_id, own.factory_id}; };
    const auto id_incompatible = [&] {
        return ara_restore::ArchiveIdIncompatible{written.document_archive_id, own.document_archive_id};
    };
    const std::uint64_t size = archive->bytes().size();
    if (written.factory_id != own.factory_id) return factory_mismatch();
    // An archive passes with the factory's current ID or with one it lists as compatible. If the
    // current ID is "v3" and the list holds "v1" and "v2", then "v2" is accepted and "v4" is not.
    const auto& compatible = compatibility_.compatible_document_archive_ids;
    if (written.document_archive_id != own.document_archive_id &&
        std::find(compatible.begin(), compatible.end(), written.document_archive_id) == compatible.end()) {
        return id_incompatible();
    }
    // A size equal to the limit still passes.
    if (size > limit) return ara_restore::TooLarge{size, limit};

    // The spans borrow from the archive and its metadata, which the caller keeps alive for the
    // length of the call.
    DawPluginVst3AraArchiveRestoreRequestV1 request{};
    request.struct_size = sizeof request;
    request.version = 1;
    request.max_archive_bytes = limit;
    request.factory_id = byte_span_of(written.factory_id);
    request.archive_id = byte_span_of(written.document_archive_id);
    request.archive = byte_span_of(archive->bytes());
    // Any code without a case of its own ends as Failed, so an unfamiliar answer is not mistaken
    // for a restore.
    switch (native_.shim().restore_archive(native_.get(), &request)) {
    case 0: return ara_restore::Restored{};
    case 1: return ara_restore::NoArchive{};
    case 2: return ara_restore::Unsupported{};
    case 3: return factory_mismatch();
    case 4: return id_incompatible();
    case 5: return ara_restore::TooLarge{size, limit};
    default: return ara_restore::Failed{};
    }
}

std::expected<void, std::string> AraBoundSession::assign_bridge_model() {
    // Only the handle is passed; samples kept by an earlier install_bridge_model moved into this
    // session along with it.
    if (const std::int32_t code = native_.shim().assign_bridge_model(native_.get()); code != 0) {
        return std::unexpected(shim_code_text("ARA bridge role assignment failed (code=", code));
    }
    return {};
}

std::expected<std::uint64_t, std::string>
AraBoundSession::update_musical_context(const transport::ProcessTimeline& timeline) {
    // Compiled anew for each update. The revision is returned only after the shim has accepted the
    // context, so the caller can record it as the one in effect.
    const auto compiled = CompiledMusicalContext::compile(timeline);
    if (!compiled) return std::unexpected(compiled.error());
    const MusicalContextRecord context(*compiled);
    if (const std::int32_t code = native_.shim().update_musical_context(native_.get(), context.get()); code != 0) {
        return std::unexpected("ARA musical context update failed (code=" + std::to_string(code) +
                               ", revision=" + std::to_string(compiled->revision) + ")");
    }
    return compiled->revision;
}

AraArchiveStoreOutcome AraBoundSession::store_archive(std::uint64_t max_archive_bytes) {
    // The same cap as for restoring, so a larger limit from the caller has no effect here either.
    const std::uint64_t limit = std::min(max_archive_bytes, kAraArchiveMaxBytes);
    const AraShimFunctions& shim = native_.shim();
    StoredResult result(shim);
    const std::int32_t code = shim.store_archive(native_.get(), limit, result.out());
    // Codes 2 and 5 mean the same as in restore_archive, but success is 7 here, not 0. A 0, or a 7
    // without a result, therefore ends as Failed.
    if (code == 2) return ara_store::Unsupported{};
    if (code == 5) return ara_store::TooLarge{limit};
    if (code != 7 || result.get() == nullptr) return ara_store::Failed{};
    DawPluginVst3AraByteSpanV1 view{};
    if (shim.archive_result_view(result.get(), &view) != 0) return ara_store::Failed{};
    // The shim was told the limit, yet the length it actually returned is checked again before
    // anything is copied.
    if (view.len > limit) return ara_store::TooLarge{limit};
    if (view.len > 0 && view.data == nullptr) return ara_store::Failed{};
    AraArchiveBytes bytes;
    // The bytes are copied while result still holds the shim's buffer, which is destroyed on
    // return. Running out of memory for a large archive becomes an ordinary Failed outcome.
    try {
        bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(view.data),
                                                    static_cast<std::size_t>(view.len));
    } catch (const std::bad_alloc&) {
        return ara_store::Failed{};
    }
    auto archive = AraArchive::create(compatibility_.metadata, std::move(bytes));
    if (!archive) return ara_store::Failed{};
    return ara_store::Stored{std::move(*archive)};
}

// ------------------------------------------------------------ plain helpers

void enqueue_playback_request(void* context, std::int32_t kind, double first, double second) noexcept {
    // The context is the raw mailbox pointer that open_with_playback gave the shim. The native
    // session keeps its owner until the close succeeds, or moves it to the quarantine.
    if (context != nullptr) static_cast<PlaybackMailbox*>(context)->submit_raw(kind, first, second);
}

std::expected<AraVst3RoleAssignment, std::string> AraVst3RoleAssignment::create(std::uint32_t known_roles,
                                                                                std::uint32_t assigned_roles) {
    // Looks for assigned bits outside the known ones: known 0b0111 accepts 0b0101, while 0b1001
    // leaves 0b1000 over and is refused. Assigning no roles at all passes.
    if ((assigned_roles & ~known_roles) != 0) {
        return std::unexpected("ARA assigned roles must be a subset of known roles");
    }
    return AraVst3RoleAssignment(known_roles, assigned_roles);
}

} // namespace daw::plugin_vst3
