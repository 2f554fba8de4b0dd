/*
 * Counts the view factories and editor views still in use, so that a bridge teardown can wait for
 * them. Permits do the counting: acquiring one raises a count and its destructor lowers it. The
 * expected order is begin_closing, which stops new permits, and then wait_until_idle. One mutex
 * guards the counts and both flags.
 */
#include "daw/plugin_vst3/ara_bridge/view_lease.hpp"

#include <cstdio>
#include <string>

namespace daw::plugin_vst3 {

AraBridgeViewPermit::~AraBridgeViewPermit() {
    // A permit without a lease, such as a moved-from one, gives nothing back.
    if (lease_) lease_->release(kind_);
}

std::optional<AraBridgeViewPermit> AraBridgeViewLease::acquire_factory() {
    std::lock_guard lock(mutex_);
    if (closing_) return std::nullopt;
    ++outstanding_factories_;
    // The permit shares ownership of the lease, so the lease must itself be held by a shared_ptr.
    return AraBridgeViewPermit(shared_from_this(), AraBridgeViewPermit::Kind::Factory);
}

std::expected<AraBridgeViewPermit, plugin_api::PluginError> AraBridgeViewLease::acquire_view() {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return std::unexpected(plugin_api::PluginError{plugin_api::PluginErrorKind::ViewFailed,
                                                       "ARA plug-in is closing; a new editor view cannot be opened"});
    }
    ++open_views_;
    return AraBridgeViewPermit(shared_from_this(), AraBridgeViewPermit::Kind::View);
}

std::uint64_t AraBridgeViewLease::begin_closing() {
    std::lock_guard lock(mutex_);
    // The acquire calls test this flag under the same mutex, so from here on the counts can only
    // fall.
    closing_ = true;
    return open_views_;
}

void AraBridgeViewLease::release(AraBridgeViewPermit::Kind kind) {
    {
        std::lock_guard lock(mutex_);
        std::uint64_t& count = kind == AraBridgeViewPermit::Kind::View ? open_views_ : outstanding_factories_;
        // Stops at zero, as the unsigned count would otherwise wrap.
        if (count > 0) --count;
        if (!idle()) return;
    }
    // Notified after unlocking, so a woken waiter can take the mutex at once. The permit still
    // holds the lease during the call.
    idle_changed_.notify_all();
}

void AraBridgeViewLease::wait_until_idle(std::chrono::nanoseconds report_after) {
    std::unique_lock lock(mutex_);
    teardown_waiting_ = true;
    const auto is_idle = [&] { return idle(); };
    // With report_after at 5 s, an editor closed after 3 s leaves no message; one closed after 8 s
    // causes a single line at 5 s. Zero or less reports at once.
    if (!is_idle() &&
        (report_after <= std::chrono::nanoseconds::zero() || !idle_changed_.wait_for(lock, report_after, is_idle))) {
        // The wait has no bound: an editor kept open postpones the teardown
        // for as long as it stays open, so say what it waits for.
        const std::string line = "[ara] bridge teardown is waiting for " + std::to_string(open_views_) +
                                 " open editor view(s) and " + std::to_string(outstanding_factories_) +
                                 " view factory(ies)\n";
        std::fputs(line.c_str(), stderr);
        idle_changed_.wait(lock, is_idle);
    }
    teardown_waiting_ = false;
}

std::uint64_t AraBridgeViewLease::open_views() const {
    std::lock_guard lock(mutex_);
    return open_views_;
}

std::uint64_t AraBridgeViewLease::outstanding_factories() const {
    std::lock_guard lock(mutex_);
    return outstanding_factories_;
}

bool AraBridgeViewLease::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

bool AraBridgeViewLease::teardown_waiting() const {
    std::lock_guard lock(mutex_);
    return teardown_waiting_;
}

std::expected<std::unique_ptr<plugin_api::PluginViewHandle>, plugin_api::PluginError> AraBridgeViewFactory::open_view(
    plugin_api::NativeViewParent parent) {
    // The permit is taken before the view is opened, so a closing lease refuses first. If the
    // inner open fails, the permit's destructor takes the count back.
    auto permit = permit_.lease().acquire_view();
    if (!permit) return std::unexpected(std::move(permit.error()));
    auto opened = inner_->open_view(parent);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::make_unique<AraBridgeViewHandle>(std::move(*opened), std::move(*permit));
}

} // namespace daw::plugin_vst3
