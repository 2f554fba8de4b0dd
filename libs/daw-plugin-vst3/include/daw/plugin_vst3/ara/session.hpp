#pragma once
// ARA sessions: each owns one shim session and turns the shim's codes,
// records and borrowed spans into owned reports, outcomes and error texts.
// An unbound session is opened on a companion's component and receives the
// bridge model; binding turns it into a bound session, which restores and
// stores archives, assigns the model to the plug-in's roles and receives
// musical contexts. Both tear down in three phases.
//
// Threads: every session operation (and dropping a session) runs on the main
// thread under the companion module's operation lock, which the callers
// hold; sessions are moved between owners, never shared, and take no lock.
// The plug-in may call `enqueue_playback_request` from any thread. The
// report conversion, `copy_utf8_span` and the role check are plain functions.
//
// Failures are error texts naming the step and the shim's code; archive
// stores and restores answer with their outcomes instead. A session dropped
// before its three phases ran cannot be closed: its native session, PCM
// buffers and playback mailbox then stay in the process-wide quarantine for
// good, reachable for a plug-in that still reads samples or sends requests.

#include "daw/plugin_vst3/ara/archive.hpp"
#include "daw/plugin_vst3/ara/ara_vst3_shim.h"
#include "daw/plugin_vst3/ara/document_spec.hpp"
#include "daw/plugin_vst3/ara/pcm_source.hpp"
#include "daw/plugin_vst3/ara/probe_report.hpp"
#include "daw/plugin_vst3/ara/shim_functions.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace daw::transport {
class ProcessTimeline;
}

namespace daw::plugin_vst3 {

class PlaybackMailbox;

// The bounds of the factory's archive metadata a session copies.
inline constexpr std::size_t kAraMetadataTextMaxBytes = 65'535;
inline constexpr std::size_t kAraMetadataBudgetBytes = 1'048'576;
inline constexpr std::uint64_t kAraMaxCompatibleArchiveIds = 4'096;

// The metadata of a session whose factory metadata could not be read.
inline constexpr char kAraUnavailableFactoryId[] = "__ara_unavailable_factory__";
inline constexpr char kAraUnavailableDocumentArchiveId[] = "__ara_unavailable_document_archive__";

// Copies one metadata span labelled `label` (as "plug-in name"), charging its
// length to `budget`: at most 65,535 bytes, within the budget, data present
// unless empty, valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string>
copy_utf8_span(std::string_view label, const DawPluginVst3AraByteSpanV1& span, std::size_t& budget);

// The playback-request callback handed to the shim; the context is the
// session's `PlaybackMailbox` (null is ignored). Any thread; never blocks,
// and a failure inside ends the process instead of reaching the plug-in.
void enqueue_playback_request(void* context, std::int32_t kind, double first, double second) noexcept;

// The ARA roles a bridge knows and assigns: bits 1 playback renderer, 2
// editor renderer, 4 editor view.
class AraVst3RoleAssignment {
public:
    // Fails when an assigned role is not a known one; the sets' bounds are
    // the shim's to check.
    [[nodiscard]] static std::expected<AraVst3RoleAssignment, std::string> create(std::uint32_t known_roles,
                                                                                  std::uint32_t assigned_roles);

    [[nodiscard]] std::uint32_t known_roles() const noexcept { return known_; }
    [[nodiscard]] std::uint32_t assigned_roles() const noexcept { return assigned_; }

private:
    AraVst3RoleAssignment(std::uint32_t known, std::uint32_t assigned) noexcept : known_(known), assigned_(assigned) {}

    std::uint32_t known_;
    std::uint32_t assigned_;
};

// The teardown of an ARA session in the order the bridge teardown runs it:
// phase 1, phase 2, then the companion is destroyed, then phase 3.
class AraPhasedTeardownSession {
public:
    virtual ~AraPhasedTeardownSession() = default;

    virtual std::expected<void, std::string> prepare_companion_destroy() = 0;
    virtual std::expected<void, std::string> destroy_document_controller_before_companion() = 0;
    virtual std::expected<void, std::string> release_companion_entry_points() = 0;

protected:
    AraPhasedTeardownSession() = default;
    AraPhasedTeardownSession(const AraPhasedTeardownSession&) = default;
    AraPhasedTeardownSession& operator=(const AraPhasedTeardownSession&) = default;
};

// The shim session of one bridge with what the plug-in points into: the PCM
// source once a bridge model reached the shim, and the playback mailbox (the
// callback's context). Closes the shim session when destroyed, releasing
// both; a close the shim refuses quarantines all three for good.
class AraNativeSession {
public:
    AraNativeSession() noexcept;
    AraNativeSession(const AraShimFunctions& shim, DawPluginVst3AraProbeSession* native,
                     std::shared_ptr<PlaybackMailbox> playback) noexcept;
    AraNativeSession(AraNativeSession&& other) noexcept;
    AraNativeSession& operator=(AraNativeSession&& other) noexcept;
    ~AraNativeSession();

    [[nodiscard]] DawPluginVst3AraProbeSession* get() const noexcept { return native_; }
    [[nodiscard]] const AraShimFunctions& shim() const noexcept { return *shim_; }
    [[nodiscard]] const std::optional<AraPcmSource>& pcm() const noexcept { return pcm_; }
    void keep_pcm(AraPcmSource pcm) noexcept { pcm_ = std::move(pcm); }
    [[nodiscard]] const std::shared_ptr<PlaybackMailbox>& playback() const noexcept { return playback_; }

private:
    void close() noexcept;

    const AraShimFunctions* shim_;
    DawPluginVst3AraProbeSession* native_ = nullptr;
    std::optional<AraPcmSource> pcm_;
    std::shared_ptr<PlaybackMailbox> playback_;
};

// What both session kinds hold: the factory's archive compatibility and the
// native session; the three teardown phases over the shim.
class AraShimSession : public AraPhasedTeardownSession {
public:
    [[nodiscard]] const AraFactoryArchiveCompatibility& compatibility() const noexcept { return compatibility_; }
    // False once the native session moved into a bound session.
    [[nodiscard]] bool has_native_session() const noexcept { return native_.get() != nullptr; }

    std::expected<void, std::string> prepare_companion_destroy() override;
    std::expected<void, std::string> destroy_document_controller_before_companion() override;
    std::expected<void, std::string> release_companion_entry_points() override;

protected:
    AraShimSession(AraFactoryArchiveCompatibility compatibility, AraNativeSession native) noexcept
        : compatibility_(std::move(compatibility)), native_(std::move(native)) {}
    AraShimSession(AraShimSession&&) noexcept = default;
    AraShimSession& operator=(AraShimSession&&) noexcept = default;

    AraFactoryArchiveCompatibility compatibility_;
    AraNativeSession native_;
};

struct AraSessionOpenOutcome;
struct AraBindOutcome;

class AraUnboundSession final : public AraShimSession {
public:
    // Opens a session on the companion's component (the VST3 interface the
    // shim queries for the ARA entry points) with `playback` as the context
    // of its playback requests, and reads the factory's archive metadata.
    [[nodiscard]] static AraSessionOpenOutcome
    open_with_playback(void* component, std::shared_ptr<PlaybackMailbox> playback,
                       const AraShimFunctions& shim = ara_vst3_shim_functions());

    // Validates the spec, compiles the timeline's musical context and hands
    // the model to the shim. The PCM source stays in the session from the
    // moment the model goes to the shim, whatever it answers, so a second
    // install is refused.
    [[nodiscard]] std::expected<void, std::string> install_bridge_model(AraBridgeDocumentSpec spec,
                                                                        const transport::ProcessTimeline& timeline);

    // Binds the plug-in extension with the roles: a bound session, or this
    // session given back unchanged; the report either way.
    [[nodiscard]] static AraBindOutcome bind(AraUnboundSession session, std::uint32_t known_roles,
                                             std::uint32_t assigned_roles);

    AraUnboundSession(AraUnboundSession&&) noexcept = default;
    AraUnboundSession& operator=(AraUnboundSession&&) noexcept = default;

private:
    AraUnboundSession(AraFactoryArchiveCompatibility compatibility, AraNativeSession native) noexcept
        : AraShimSession(std::move(compatibility), std::move(native)) {}
};

class AraBoundSession final : public AraShimSession {
public:
    // Restores `archive` (nothing to do without one), at most `max_archive_bytes`
    // long and never more than 64 MiB, when it comes from this factory under
    // a document archive ID it reads.
    [[nodiscard]] AraArchiveRestoreOutcome restore_archive(const std::optional<AraArchive>& archive,
                                                           std::uint64_t max_archive_bytes);
    [[nodiscard]] std::expected<void, std::string> assign_bridge_model();
    // The revision installed.
    [[nodiscard]] std::expected<std::uint64_t, std::string>
    update_musical_context(const transport::ProcessTimeline& timeline);
    // Stores the document as an archive of at most `max_archive_bytes`, never more than 64 MiB.
    [[nodiscard]] AraArchiveStoreOutcome store_archive(std::uint64_t max_archive_bytes);

    AraBoundSession(AraBoundSession&&) noexcept = default;
    AraBoundSession& operator=(AraBoundSession&&) noexcept = default;

private:
    friend class AraUnboundSession;
    AraBoundSession(AraFactoryArchiveCompatibility compatibility, AraNativeSession native) noexcept
        : AraShimSession(std::move(compatibility), std::move(native)) {}
};

// The outcomes of opening, in declaration order.
namespace ara_open {
struct ShimFailed { // the open function failed; there is no session
    AraVst3ProbeReport report;
    std::string message;
};
struct NoSession { // the component offers no ARA entry point
    AraVst3ProbeReport report;
};
struct MetadataUnavailable { // a session with placeholder metadata, to be torn down
    AraUnboundSession session;
    AraVst3ProbeReport report;
    std::string message;
};
struct Opened { // a session with validated metadata
    AraUnboundSession session;
    AraVst3ProbeReport report;
};
} // namespace ara_open

struct AraSessionOpenOutcome {
    std::variant<ara_open::ShimFailed, ara_open::NoSession, ara_open::MetadataUnavailable, ara_open::Opened> value;
};

struct AraBindOutcome {
    std::variant<AraBoundSession, AraUnboundSession> session;
    AraVst3ProbeReport report;
};

} // namespace daw::plugin_vst3
