/*
 * Tracks which ARA bridges are wanted, which are live and which archives can stand in for them.
 * configure installs the plans, register_active accepts a bridge only for a plan that still
 * stands, and a capture hands out a ticket that accept_raw_archive spends to put the archive in
 * the last-good cache. The generation given at registration ties a ticket to one bridge, even when
 * another takes over the same binding id. Whatever changes last_good_ must change last_good_bytes_
 * under the same lock.
 */
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvanel::ara_bridge_registry {

namespace {

using ara_bridge::AraBridgeRuntimeState;

// Counters step from the largest value to 1, so 0 is never a generation or a sequence.
std::uint64_t next_counter(std::uint64_t& counter) noexcept {
    counter = counter == std::numeric_limits<std::uint64_t>::max() ? 1 : counter + 1;
    return counter;
}

// The check subtracts instead of adding, so it cannot overflow itself. With a two below the
// maximum and b = 5, 5 > 2 holds and the result is the maximum, where a plain sum would wrap round
// to 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool contains_source(std::span<const AudioSourceId> sources, AudioSourceId source) noexcept {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

} // namespace

// Gates are shared and may outlive the registry, so they are closed here and not just released. No
// lock is taken: every other use of the registry must have ended by now.
AraBridgeRuntimeRegistry::~AraBridgeRuntimeRegistry() {
    for (auto& [binding_id, bridge] : active_) {
        bridge.gate->close();
    }
}

// The lookup tables are built before the lock is taken. Under it the live bridges are sorted out
// first, because both the cache and the statuses depend on which of them survive.
AraBridgeConfigureResult AraBridgeRuntimeRegistry::configure(std::vector<AraBridgeCompiledBinding> compiled) {
    daw::core::TextMap<AraBridgeDesiredPlan> desired;
    desired.reserve(compiled.size());
    for (const AraBridgeCompiledBinding& binding : compiled) {
        // A binding without a plan still gets its status below. If two plans name the same
        // instance id, the later one wins.
        if (binding.plan) desired.insert_or_assign(binding.plan->instance_id, *binding.plan);
    }
    // This table and the list below point into `desired`, so neither may be used once that map has
    // been moved into desired_.
    daw::core::TextMap<const AraBridgeDesiredPlan*> plan_by_binding;
    plan_by_binding.reserve(desired.size());
    std::vector<const AraBridgeDesiredPlan*> plans_in_id_order;
    plans_in_id_order.reserve(desired.size());
    for (const auto& [instance_id, plan] : desired) {
        plan_by_binding.insert_or_assign(plan.binding_id, &plan);
        plans_in_id_order.push_back(&plan);
    }
    // Sorting keeps the map's iteration order from deciding which archives fit the budget.
    std::sort(plans_in_id_order.begin(), plans_in_id_order.end(),
              [](const AraBridgeDesiredPlan* a, const AraBridgeDesiredPlan* b) { return a->binding_id < b->binding_id; });

    AraBridgeConfigureResult result;
    // These are declared before the lock on purpose. Locals are destroyed in reverse order, so the
    // mutex is released first and the old bridges, archives and plans are freed after it.
    Retired retired;
    daw::core::TextMap<AraBridgeRawArchive> old_last_good;
    daw::core::TextMap<AraBridgeDesiredPlan> old_desired;
    std::lock_guard lock(mutex_);

    std::vector<std::string_view> surviving;
    surviving.reserve(active_.size());
    for (auto it = active_.begin(); it != active_.end();) {
        ActiveAraBridge& bridge = it->second;
        const auto plan = plan_by_binding.find(bridge.binding_id);
        if (plan != plan_by_binding.end() && same_active_session_identity(*plan->second, bridge.plan)) {
            // Only the plan is replaced. Control, gate and generation stay as they are, so a
            // ticket already handed out for this bridge still matches.
            bridge.plan = *plan->second;
            surviving.push_back(it->first);
            ++it;
            continue;
        }
        bridge.gate->close();
        result.released_sources.push_back(bridge.source_id);
        retired.push_back(std::move(bridge));
        it = active_.erase(it);
    }
    // A surviving bridge's capture may still commit; a released one's never will.
    std::erase_if(pending_commits_, [&](const auto& entry) { return !active_.contains(entry.first); });

    std::sort(surviving.begin(), surviving.end());
    old_last_good = std::exchange(last_good_, {});
    last_good_bytes_ = 0;
    for (const std::string_view binding_id : surviving) {
        const auto archive = old_last_good.find(binding_id);
        if (archive == old_last_good.end()) continue;
        const std::uint64_t total = last_good_bytes_ + archive->second.size();
        // An archive that does not fit is skipped and the loop goes on, so a smaller one may still
        // get in. With 60 MiB held, one of 10 MiB is passed over, while a following one of 3 MiB
        // brings the total to 63 MiB.
        if (total > kAraLastGoodBudgetBytes) continue;
        last_good_.insert_or_assign(archive->first, std::move(archive->second));
        last_good_bytes_ = total;
    }
    for (const AraBridgeDesiredPlan* plan : plans_in_id_order) {
        // An archive carried over from a surviving bridge takes precedence over the one stored in
        // the plan. If the carried one did not fit, the plan's is tried instead.
        if (!plan->archive || last_good_.contains(plan->binding_id)) continue;
        const std::uint64_t total = last_good_bytes_ + plan->archive->size();
        if (total > kAraLastGoodBudgetBytes) continue;
        last_good_.insert_or_assign(plan->binding_id, *plan->archive);
        last_good_bytes_ = total;
    }

    old_desired = std::exchange(desired_, std::move(desired));
    status_order_.clear();
    status_order_.reserve(compiled.size());
    statuses_.clear();
    for (AraBridgeCompiledBinding& binding : compiled) {
        status_order_.push_back(binding.status.binding_id);
        AraBridgeRuntimeStatus status = std::move(binding.status);
        // The compiled status knows nothing of bridges that stayed alive, so "connecting" becomes
        // active for those. Other states are kept as they came.
        if (status.state == AraBridgeRuntimeState::Connecting && active_.contains(status.binding_id)) {
            status = AraBridgeRuntimeStatus::active(std::move(status.binding_id));
        }
        std::string key = status.binding_id;
        statuses_.insert_or_assign(std::move(key), std::move(status));
    }
    result.statuses.reserve(status_order_.size());
    for (const std::string& binding_id : status_order_) {
        const auto status = statuses_.find(binding_id);
        if (status != statuses_.end()) result.statuses.push_back(status->second);
    }
    return result;
}

std::optional<AraBridgeDesiredPlan> AraBridgeRuntimeRegistry::desired_for_instance(std::string_view instance_id,
                                                                                   AudioSourceId source_id) const {
    std::lock_guard lock(mutex_);
    const auto plan = desired_.find(instance_id);
    if (plan == desired_.end() || plan->second.source_id != source_id) return std::nullopt;
    // The caller gets a copy to build the bridge from without the lock; register_active later
    // compares that copy with the plan in force.
    return plan->second;
}

std::expected<std::vector<AudioSourceId>, std::string>
AraBridgeRuntimeRegistry::register_active(const AraBridgeDesiredPlan& plan, std::shared_ptr<AraBridgeControl> control,
                                          std::shared_ptr<AtomicGatedTransportSink> gate,
                                          AraBridgeRuntimeStatus status) {
    Retired retired;
    std::vector<AudioSourceId> replaced;
    std::lock_guard lock(mutex_);
    const auto desired = desired_.find(plan.instance_id);
    // The whole plan is compared, not just its ids, so any change made by configure while the
    // bridge was being built refuses it. Nothing has been altered at this point, and the gate is
    // left as it was.
    if (desired == desired_.end() || desired->second != plan) {
        return std::unexpected(std::string(kAraDesiredPlanChanged));
    }
    // Every registration takes a new generation. A ticket still pending for a replaced bridge is
    // left in place, but accept_raw_archive refuses it because its generation no longer matches.
    ActiveAraBridge bridge{plan.binding_id, plan.instance_id, plan,           std::move(control),
                           std::move(gate), plan.source_id,   next_counter(generation_counter_)};
    // A new entry starts out empty and an existing one is emptied into `retired`; the assignment
    // below then fills either.
    const auto [entry, inserted] = active_.try_emplace(plan.binding_id);
    if (!inserted) {
        entry->second.gate->close();
        replaced.push_back(entry->second.source_id);
        retired.push_back(std::move(entry->second));
    }
    entry->second = std::move(bridge);
    statuses_.insert_or_assign(plan.binding_id, std::move(status));
    return replaced;
}

// A status for a binding that the last configure did not list is stored, but statuses() leaves it
// out because it walks status_order_.
void AraBridgeRuntimeRegistry::set_status(AraBridgeRuntimeStatus status) {
    std::lock_guard lock(mutex_);
    std::string key = status.binding_id;
    statuses_.insert_or_assign(std::move(key), std::move(status));
}

std::vector<AraBridgeRuntimeStatus> AraBridgeRuntimeRegistry::statuses() const {
    std::lock_guard lock(mutex_);
    std::vector<AraBridgeRuntimeStatus> result;
    result.reserve(status_order_.size());
    for (const std::string& binding_id : status_order_) {
        const auto status = statuses_.find(binding_id);
        // An id can be in the order without a status, for instance after remove_sources erased it,
        // and is then passed over.
        if (status != statuses_.end()) result.push_back(status->second);
    }
    return result;
}

std::vector<DisabledAraTransportGate> AraBridgeRuntimeRegistry::disable_sources(std::span<const AudioSourceId> sources) {
    std::lock_guard lock(mutex_);
    std::vector<DisabledAraTransportGate> disabled;
    for (auto& [binding_id, bridge] : active_) {
        if (!contains_source(sources, bridge.source_id)) continue;
        // close() answers whether the gate was open until now. A gate that was already closed is
        // recorded as false, so reopening can leave it closed.
        disabled.push_back({bridge.gate, bridge.gate->close()});
    }
    return disabled;
}

std::vector<DisabledAraTransportGate> AraBridgeRuntimeRegistry::disable_all() {
    std::lock_guard lock(mutex_);
    std::vector<DisabledAraTransportGate> disabled;
    disabled.reserve(active_.size());
    for (auto& [binding_id, bridge] : active_) {
        disabled.push_back({bridge.gate, bridge.gate->close()});
    }
    return disabled;
}

// Works in two passes: the first takes the matching bridges out of active_, the second settles
// status and archive for each one taken. Pending tickets are not touched, since accept_raw_archive
// refuses any whose bridge is gone.
std::vector<AudioSourceId> AraBridgeRuntimeRegistry::remove_sources(std::span<const AudioSourceId> sources) {
    Retired retired;
    std::vector<AudioSourceId> removed;
    std::lock_guard lock(mutex_);
    for (auto it = active_.begin(); it != active_.end();) {
        if (!contains_source(sources, it->second.source_id)) {
            ++it;
            continue;
        }
        it->second.gate->close();
        removed.push_back(it->second.source_id);
        retired.push_back(std::move(it->second));
        it = active_.erase(it);
    }
    for (const ActiveAraBridge& bridge : retired) {
        // desired_ is keyed by instance id, so finding a plan by its binding id takes a search
        // through the values.
        const auto plan = std::find_if(desired_.begin(), desired_.end(),
                                       [&](const auto& entry) { return entry.second.binding_id == bridge.binding_id; });
        if (plan == desired_.end()) {
            erase_last_good(bridge.binding_id);
            statuses_.erase(bridge.binding_id);
            continue;
        }
        statuses_.insert_or_assign(bridge.binding_id, plan->second.initial_status
                                                          ? *plan->second.initial_status
                                                          : AraBridgeRuntimeStatus::connecting(bridge.binding_id));
    }
    return removed;
}

std::vector<AudioSourceId> AraBridgeRuntimeRegistry::reset() {
    Retired retired;
    daw::core::TextMap<AraBridgeDesiredPlan> old_desired;
    daw::core::TextMap<AraBridgeRawArchive> old_last_good;
    std::vector<AudioSourceId> sources;
    std::lock_guard lock(mutex_);
    sources.reserve(active_.size());
    retired.reserve(active_.size());
    for (auto& [binding_id, bridge] : active_) {
        bridge.gate->close();
        sources.push_back(bridge.source_id);
        retired.push_back(std::move(bridge));
    }
    active_.clear();
    old_desired = std::exchange(desired_, {});
    old_last_good = std::exchange(last_good_, {});
    last_good_bytes_ = 0;
    statuses_.clear();
    status_order_.clear();
    pending_commits_.clear();
    // The counters are kept: a ticket or generation handed out before the
    // reset must never match a bridge registered after it.
    return sources;
}

// Runs in three steps: read the state under the lock, let the plug-in store without it, then lock
// again and check that the same bridge is still live. The flag in the fallback outcomes is false
// when no store was attempted and true after one was.
AraArchiveCaptureOutcome AraBridgeRuntimeRegistry::capture_raw_archive(std::string_view binding_id,
                                                                       std::chrono::milliseconds timeout) {
    std::shared_ptr<AraBridgeControl> control;
    std::uint64_t generation = 0;
    std::optional<AraBridgeRawArchive> snapshot;
    {
        std::lock_guard lock(mutex_);
        // Starting a capture voids the binding's earlier ticket, even if this capture then fails.
        if (const auto pending = pending_commits_.find(binding_id); pending != pending_commits_.end()) {
            pending_commits_.erase(pending);
        }
        if (const auto bridge = active_.find(binding_id); bridge != active_.end()) {
            // The copied pointer keeps the control alive through the store, even if the bridge is
            // torn down meanwhile.
            control = bridge->second.control;
            generation = bridge->second.generation;
        }
        if (const auto archive = last_good_.find(binding_id); archive != last_good_.end()) {
            // Copied now because the cache entry may be gone by the time the store ends.
            snapshot = archive->second;
        }
    }
    if (!control) {
        if (snapshot) return ara_bridge::ara_capture::LastGood{std::move(*snapshot), false};
        return ara_bridge::ara_capture::Unavailable{std::string(kAraRuntimeNotActive), false};
    }

    auto stored = control->store_archive(timeout);
    // If the bridge was torn down during the store, this may be the last reference. Dropping it
    // before locking again keeps the control's destruction out of the mutex.
    control.reset();
    if (!stored) {
        using Kind = ara_bridge::AraBridgeStoreFailure::Kind;
        std::string message;
        // The text reaches the caller only when no earlier archive can be offered instead.
        switch (stored.error().kind) {
        case Kind::Unsupported: message = "ARA plug-in does not support document archive storage"; break;
        case Kind::TooLarge: message = "ARA document archive exceeds the bounded storage limit"; break;
        case Kind::Failed: message = "ARA plug-in failed to store its document archive"; break;
        case Kind::Error: message = std::move(stored.error().text); break;
        }
        return last_good_or_unavailable(binding_id, snapshot, std::move(message));
    }

    std::unique_lock lock(mutex_);
    const auto bridge = active_.find(binding_id);
    // The binding may have lost its bridge or gained another under the same id; only the
    // generation shows the second case. The fresh archive is then discarded in favour of the
    // snapshot.
    if (bridge == active_.end() || bridge->second.generation != generation) {
        lock.unlock();
        if (snapshot) return ara_bridge::ara_capture::LastGood{std::move(*snapshot), true};
        return ara_bridge::ara_capture::Unavailable{std::string(kAraBridgeChangedWhileStoring), true};
    }
    // The second number tells apart two captures of the same bridge: tickets {3, 7} and {3, 8}
    // share generation 3, but only the one stored last can be committed.
    const AraArchiveCommitTicket ticket{generation, next_counter(commit_counter_)};
    pending_commits_.insert_or_assign(std::string(binding_id), ticket);
    // The archive is not in the cache yet; it gets there only when the caller hands it back to
    // accept_raw_archive with this ticket.
    return ara_bridge::ara_capture::Captured{std::move(*stored), ticket};
}

AraArchiveCaptureOutcome
AraBridgeRuntimeRegistry::last_good_or_unavailable(std::string_view binding_id,
                                                   const std::optional<AraBridgeRawArchive>& snapshot,
                                                   std::string message) const {
    {
        // The cache may have changed during the store, so its present entry is preferred to the
        // older snapshot. This locks the mutex itself and must be called without it.
        std::lock_guard lock(mutex_);
        if (const auto archive = last_good_.find(binding_id); archive != last_good_.end()) {
            return ara_bridge::ara_capture::LastGood{archive->second, true};
        }
    }
    if (snapshot) return ara_bridge::ara_capture::LastGood{*snapshot, true};
    return ara_bridge::ara_capture::Unavailable{std::move(message), true};
}

std::expected<void, std::string> AraBridgeRuntimeRegistry::accept_raw_archive(std::string_view binding_id,
                                                                              const AraArchiveCommitTicket& ticket,
                                                                              const AraBridgeRawArchive& archive) {
    // Holds the old archive until after the lock is released, so that freeing it does not lengthen
    // the locked section.
    std::optional<AraBridgeRawArchive> replaced;
    std::lock_guard lock(mutex_);
    // A ticket is consumed by its commit attempt, whatever the outcome; an
    // older capture's ticket never consumes the newer capture's.
    const auto pending = pending_commits_.find(binding_id);
    const bool held = pending != pending_commits_.end() && pending->second == ticket;
    if (held) pending_commits_.erase(pending);
    const auto bridge = active_.find(binding_id);
    if (!held || bridge == active_.end() || bridge->second.generation != ticket.generation) {
        return std::unexpected(std::string(kAraCaptureStale));
    }

    const auto current = last_good_.find(binding_id);
    const std::uint64_t current_size = current != last_good_.end() ? current->second.size() : 0;
    // The archive being replaced is taken off before the new one is counted. With 60 MiB held, 10
    // MiB of it for this binding, a new archive of 12 MiB gives 62 MiB and fits, though 60 + 12
    // would not.
    const std::uint64_t total = saturating_add(last_good_bytes_ - std::min(current_size, last_good_bytes_), archive.size());
    if (total > kAraLastGoodBudgetBytes) {
        // On refusal the previous archive stays in the cache, but the ticket is spent, so another
        // try needs a new capture.
        return std::unexpected("ARA runtime last-good cache would use " + std::to_string(total) +
                               " bytes; maximum is " + std::to_string(kAraLastGoodBudgetBytes) + " bytes");
    }
    if (current != last_good_.end()) {
        replaced = std::exchange(current->second, archive);
    } else {
        last_good_.emplace(std::string(binding_id), archive);
    }
    last_good_bytes_ = total;
    return {};
}

std::uint64_t AraBridgeRuntimeRegistry::last_good_bytes() const {
    std::lock_guard lock(mutex_);
    return last_good_bytes_;
}

// The caller must already hold the mutex, as remove_sources does; locking here would deadlock. A
// binding without an archive leaves the byte count alone.
void AraBridgeRuntimeRegistry::erase_last_good(std::string_view binding_id) {
    const auto archive = last_good_.find(binding_id);
    if (archive == last_good_.end()) return;
    last_good_bytes_ -= archive->second.size();
    last_good_.erase(archive);
}

} // namespace korvanel::ara_bridge_registry
