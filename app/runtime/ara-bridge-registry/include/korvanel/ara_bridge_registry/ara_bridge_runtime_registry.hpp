#pragma once
// The application-wide record of ARA bridges: the plans the open project
// wants (by effect instance id), the live bridges with their control handles
// and transport gates, every binding's status, the last archive known good per
// binding (64 MiB in all) and the one capture per binding that may still be
// committed. One mutex guards it all, and it is never held while a plug-in or
// another subsystem runs: a capture releases it around the plug-in's store, and
// references to torn-down bridges are dropped after it is released. Tearing
// down only closes gates and forgets bridges; destroying instances and
// unregistering their musical context is the caller's work. Any thread but the
// audio thread; failures are texts.

#include "korvanel/ara_bridge_registry/atomic_gated_transport_sink.hpp"

#include "korvanel/ara_bridge/ara_archive_capture_port.hpp"
#include "korvanel/ara_bridge/ara_bridge_control.hpp"
#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"
#include "korvanel/ara_bridge/ara_bridge_status.hpp"

#include "daw/core/source_id.hpp"
#include "daw/core/text_map.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::ara_bridge_registry {

using ara_bridge::AraArchiveCaptureOutcome;
using ara_bridge::AraArchiveCommitTicket;
using ara_bridge::AraBridgeCompiledBinding;
using ara_bridge::AraBridgeControl;
using ara_bridge::AraBridgeDesiredPlan;
using ara_bridge::AraBridgeRawArchive;
using ara_bridge::AraBridgeRuntimeStatus;
using daw::core::AudioSourceId;

// The most the last-good archives may hold together.
inline constexpr std::uint64_t kAraLastGoodBudgetBytes = 67'108'864;

inline constexpr std::string_view kAraRuntimeNotActive = "ARA bridge runtime is not active";
inline constexpr std::string_view kAraBridgeChangedWhileStoring = "ARA bridge changed while storing its archive";
inline constexpr std::string_view kAraCaptureStale = "ARA archive capture became stale before commit";
inline constexpr std::string_view kAraDesiredPlanChanged = "ARA desired plan changed before runtime commit";

struct AraBridgeConfigureResult {
    std::vector<AraBridgeRuntimeStatus> statuses{};  // in project order
    std::vector<AudioSourceId> released_sources{}; // of the bridges the configuration tore down
};

class AraBridgeRuntimeRegistry final : public ara_bridge::AraArchiveCapturePort {
public:
    AraBridgeRuntimeRegistry() = default;
    AraBridgeRuntimeRegistry(const AraBridgeRuntimeRegistry&) = delete;
    AraBridgeRuntimeRegistry& operator=(const AraBridgeRuntimeRegistry&) = delete;
    // Closes the gate of every live bridge.
    ~AraBridgeRuntimeRegistry() override;

    // Installs a project's plans. A live bridge whose binding has a new plan
    // with the same session identity stays (with the new plan and its pending
    // capture); every other is torn down. The last-good cache keeps the
    // surviving bindings' archives, then takes the plans' stored archives, each
    // in byte order of binding id, as far as the budget allows.
    AraBridgeConfigureResult configure(std::vector<AraBridgeCompiledBinding> compiled);
    // The plan for an effect instance about to be created; absent when no plan
    // has this instance id or its source id differs.
    [[nodiscard]] std::optional<AraBridgeDesiredPlan> desired_for_instance(std::string_view instance_id,
                                                                          AudioSourceId source_id) const;
    // Records a newly instantiated bridge for exactly the plan it was built
    // from, replacing (and answering the source of) a bridge already live for
    // the binding; stores `status` for it. Fails when the plan changed meanwhile.
    std::expected<std::vector<AudioSourceId>, std::string>
    register_active(const AraBridgeDesiredPlan& plan, std::shared_ptr<AraBridgeControl> control,
                    std::shared_ptr<AtomicGatedTransportSink> gate, AraBridgeRuntimeStatus status);
    void set_status(AraBridgeRuntimeStatus status);
    // The statuses of the configured bindings that have one, in project order.
    [[nodiscard]] std::vector<AraBridgeRuntimeStatus> statuses() const;
    // Close gates ahead of a teardown; the bridges stay registered.
    std::vector<DisabledAraTransportGate> disable_sources(std::span<const AudioSourceId> sources);
    std::vector<DisabledAraTransportGate> disable_all();
    // Forgets the live bridges of these sources; a binding still wanted goes
    // back to its plan's starting status, one no longer wanted loses its
    // status and last-good archive.
    std::vector<AudioSourceId> remove_sources(std::span<const AudioSourceId> sources);
    // Closes every gate and forgets everything (project load). The generation
    // and capture counters go on, so a capture that was in flight across the
    // reset can never pass for one of the next project's bridges.
    std::vector<AudioSourceId> reset();

    // A fresh archive from the binding's live bridge, or its last good one.
    [[nodiscard]] AraArchiveCaptureOutcome capture_raw_archive(std::string_view binding_id,
                                                               std::chrono::milliseconds timeout);
    // Commits the archive of the binding's latest capture while its bridge is
    // still live, within the last-good budget.
    std::expected<void, std::string> accept_raw_archive(std::string_view binding_id,
                                                        const AraArchiveCommitTicket& ticket,
                                                        const AraBridgeRawArchive& archive);

    [[nodiscard]] AraArchiveCaptureOutcome capture_archive(std::string_view binding_id,
                                                           std::chrono::milliseconds timeout) override {
        return capture_raw_archive(binding_id, timeout);
    }
    [[nodiscard]] std::expected<void, std::string> accept_archive(std::string_view binding_id,
                                                                  const AraArchiveCommitTicket& ticket,
                                                                  const AraBridgeRawArchive& archive) override {
        return accept_raw_archive(binding_id, ticket, archive);
    }

    // The bytes the last-good cache holds now.
    [[nodiscard]] std::uint64_t last_good_bytes() const;

private:
    struct ActiveAraBridge {
        std::string binding_id;
        std::string instance_id;
        AraBridgeDesiredPlan plan;
        std::shared_ptr<AraBridgeControl> control;
        std::shared_ptr<AtomicGatedTransportSink> gate;
        AudioSourceId source_id;
        std::uint64_t generation = 0;
    };

    // Bridges torn down under the mutex, dropped once it is released: the last
    // reference to a control may end a plug-in's bridge.
    using Retired = std::vector<ActiveAraBridge>;

    [[nodiscard]] AraArchiveCaptureOutcome last_good_or_unavailable(std::string_view binding_id,
                                                                    const std::optional<AraBridgeRawArchive>& snapshot,
                                                                    std::string message) const;
    void erase_last_good(std::string_view binding_id);

    mutable std::mutex mutex_;
    std::vector<std::string> status_order_;
    daw::core::TextMap<AraBridgeDesiredPlan> desired_; // by instance id
    daw::core::TextMap<AraBridgeRuntimeStatus> statuses_;
    daw::core::TextMap<ActiveAraBridge> active_;
    daw::core::TextMap<AraBridgeRawArchive> last_good_;
    std::uint64_t last_good_bytes_ = 0; // the sizes in `last_good_`, summed
    daw::core::TextMap<AraArchiveCommitTicket> pending_commits_;
    std::uint64_t generation_counter_ = 0;
    std::uint64_t commit_counter_ = 0;
};

} // namespace korvanel::ara_bridge_registry
